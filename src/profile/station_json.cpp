/*
 * Turns the profile's JSON text into records in one forward pass over a json::Reader, without
 * building a tree. read_record picks the keyed or the positional reader from the opening bracket;
 * both start from a default record, choose a member by field number and call the read_into
 * overload for its type, which returns to read_record for nested records. The reader's position is
 * shared by all steps, so each must consume exactly its own part of the text. The first failure
 * ends the read, and no partial record is returned.
 */
#include "profile/station_json.hpp"

#include <bitset>

#include "profile/fields.hpp"

namespace station {

namespace json = core::json;

namespace {

// Declared ahead because read_into for a nested record calls it, and it reaches read_into again
// through its members.
template <class R>
core::Result<R> read_record(json::Reader& r);

// Moves the value into `out` only on success; on failure `out` keeps what it had and the error
// goes up.
template <class T>
core::Status assign(T& out, core::Result<T>&& value) {
  if (!value) return core::fail(std::move(value.error()));
  out = std::move(*value);
  return {};
}

// These take non-const references, so a member binds only to the overload of its exact type: a
// field of a new integer width needs its own line here, or the build stops.
core::Status read_into(std::string& out, json::Reader& r) { return assign(out, r.read_string()); }
core::Status read_into(bool& out, json::Reader& r) { return assign(out, r.read_bool()); }
core::Status read_into(std::uint8_t& out, json::Reader& r) { return assign(out, r.read_u8()); }
core::Status read_into(std::uint16_t& out, json::Reader& r) { return assign(out, r.read_u16()); }
core::Status read_into(std::uint32_t& out, json::Reader& r) { return assign(out, r.read_u32()); }
core::Status read_into(std::uint64_t& out, json::Reader& r) { return assign(out, r.read_u64()); }
core::Status read_into(std::int32_t& out, json::Reader& r) { return assign(out, r.read_i32()); }
core::Status read_into(std::int64_t& out, json::Reader& r) { return assign(out, r.read_i64()); }
core::Status read_into(float& out, json::Reader& r) { return assign(out, r.read_f32()); }
core::Status read_into(double& out, json::Reader& r) { return assign(out, r.read_f64()); }

core::Status read_into(std::optional<std::uint8_t>& out, json::Reader& r) {
  return assign(out, read_optional_vis_json(r));
}

// Fills the pair in place, so a failure at the second number leaves the first already changed; the
// record readers then drop the whole record. `[7]` fails with length 1, because `i` equals the
// count of elements read so far.
core::Status read_into(std::array<std::int64_t, 2>& out, json::Reader& r) {
  constexpr std::string_view expected = "an array of length 2";
  if (auto st = r.open_array(expected); !st) return st;
  json::Elements elements;
  for (std::size_t i = 0; i < 2; ++i) {
    auto more = r.next_element(elements);
    if (!more) return core::fail(std::move(more.error()));
    if (!*more) return core::fail(r.peeked(json::invalid_length(i, expected)));
    if (auto st = read_into(out[i], r); !st) return st;
  }
  return r.close_array();
}

core::Status read_into(std::map<std::string, double>& out, json::Reader& r) {
  if (auto st = r.open_object(json::kExpectMap); !st) return st;
  // Collected aside so that `out` is replaced only once the closing brace has been read.
  std::map<std::string, double> table;
  json::Members members;
  while (true) {
    auto key = r.next_key(members);
    if (!key) return core::fail(std::move(key.error()));
    if (!*key) break;
    std::string device(**key);
    if (auto st = r.colon(); !st) return st;
    auto ppm = r.read_f64();
    if (!ppm) return core::fail(std::move(ppm.error()));
    table.insert_or_assign(std::move(device), *ppm);  // a repeated name keeps the later value
  }
  if (auto st = r.close_object(); !st) return st;
  out = std::move(table);
  return {};
}

// Takes both brackets itself; `read_elements` must stop at the end of the list and leave the
// closing one.
template <class T, class ReadList>
core::Status read_list(std::vector<T>& out, json::Reader& r, ReadList read_elements) {
  if (auto st = r.open_array(json::kExpectSequence); !st) return st;
  auto list = read_elements(r);
  if (!list) return core::fail(std::move(list.error()));
  if (auto st = r.close_array(); !st) return st;
  out = std::move(*list);
  return {};
}

core::Status read_into(std::vector<ArmedSatellite>& out, json::Reader& r) {
  return read_list(out, r, read_armed_satellites_json);
}
core::Status read_into(std::vector<LogTarget>& out, json::Reader& r) {
  return read_list(out, r, read_log_targets_json);
}

// A nested record starts from its own type's default, not from the value its parent holds:
// `"callbook": {}` gives auto_lookup false, while a profile without that key keeps true.
template <class R>
  requires requires { detail::Fields<R>::name; }
core::Status read_into(R& out, json::Reader& r) {
  return assign(out, read_record<R>(r));
}

template <class R>
core::Result<R> read_object(json::Reader& r) {
  // Starting from the default is the same as filling the absent fields from it at the end.
  R record{};
  std::bitset<detail::field_count<R>> filled;
  json::Members members;
  while (true) {
    auto key = r.next_key(members);
    if (!key) return core::fail(std::move(key.error()));
    if (!*key) break;
    const auto field = detail::field_of<R>(**key);
    // Checked before the colon and value are consumed, so that the error is placed at the key.
    // Unknown keys have no bit and may repeat.
    if (field && filled[*field - 1]) return core::fail(r.here(json::duplicate_field(**key)));
    if (auto st = r.colon(); !st) return core::fail(std::move(st.error()));
    if (!field) {
      // The value still has to be consumed, or the next next_key would start in the middle of this
      // member.
      if (auto st = r.skip_value(); !st) return core::fail(std::move(st.error()));
      continue;
    }
    filled[*field - 1] = true;
    auto st = detail::visit_field<R>(record, *field, [&](auto& member) { return read_into(member, r); });
    if (!st) return core::fail(std::move(st.error()));
  }
  if (auto st = r.close_object(); !st) return core::fail(std::move(st.error()));
  return record;
}

// Elements fill fields 1, 2 and so on: a Udp given as `["shack"]` gets that host and keeps port
// 2333. After the last field the loop asks for no further element and leaves the rest to
// close_array.
template <class R>
core::Result<R> read_positional(json::Reader& r) {
  R record{};
  json::Elements elements;
  for (std::size_t i = 1; i <= detail::field_count<R>; ++i) {
    auto more = r.next_element(elements);
    if (!more) return core::fail(std::move(more.error()));
    if (!*more) break;  // the remaining fields keep the default
    auto st = detail::visit_field<R>(record, i, [&](auto& member) { return read_into(member, r); });
    if (!st) return core::fail(std::move(st.error()));
  }
  if (auto st = r.close_array(); !st) return core::fail(std::move(st.error()));
  return record;
}

template <class R>
core::Result<R> read_record(json::Reader& r) {
  auto form = r.open_record(detail::Fields<R>::name);
  if (!form) return core::fail(std::move(form.error()));
  return *form == json::Form::Object ? read_object<R>(r) : read_positional<R>(r);
}

}  // namespace

core::Result<Station> read_station_json(std::string_view text) {
  json::Reader r(text);
  auto station = read_record<Station>(r);
  if (!station) return station;
  // Only the outermost record may demand that the text ends here; nested ones are followed by more
  // of their parent.
  if (auto st = r.finish(); !st) return core::fail(std::move(st.error()));
  return station;
}

core::Result<Choice> read_choice_json(json::Reader& r) { return read_record<Choice>(r); }
core::Result<LogSettings> read_log_settings_json(json::Reader& r) { return read_record<LogSettings>(r); }
core::Result<Udp> read_udp_json(json::Reader& r) { return read_record<Udp>(r); }
core::Result<Credentials> read_credentials_json(json::Reader& r) { return read_record<Credentials>(r); }
core::Result<ArmedSatellite> read_armed_satellite_json(json::Reader& r) { return read_record<ArmedSatellite>(r); }

core::Result<LogTarget> read_log_target_json(json::Reader& r) {
  auto index = r.read_variant(kLogTargetNames);
  if (!index) return core::fail(std::move(index.error()));
  // The index is a position in kLogTargetNames, so the cast holds only while that table and the
  // enum keep the same order: `N1mm` is index 2 in both.
  return static_cast<LogTarget>(*index);
}

core::Result<std::vector<ArmedSatellite>> read_armed_satellites_json(json::Reader& r) {
  std::vector<ArmedSatellite> list;
  json::Elements elements;
  while (true) {
    auto more = r.next_element(elements);
    if (!more) return core::fail(std::move(more.error()));
    if (!*more) return list;
    auto satellite = read_armed_satellite_json(r);
    if (!satellite) return core::fail(std::move(satellite.error()));
    list.push_back(std::move(*satellite));
  }
}

core::Result<std::vector<LogTarget>> read_log_targets_json(json::Reader& r) {
  std::vector<LogTarget> list;
  json::Elements elements;
  while (true) {
    auto more = r.next_element(elements);
    if (!more) return core::fail(std::move(more.error()));
    if (!*more) return list;
    auto target = read_log_target_json(r);
    if (!target) return core::fail(std::move(target.error()));
    list.push_back(*target);
  }
}

// The null test must leave any other value in place, because read_u8 then reads it from the same
// position.
core::Result<std::optional<std::uint8_t>> read_optional_vis_json(json::Reader& r) {
  auto is_null = r.read_null();
  if (!is_null) return core::fail(std::move(is_null.error()));
  if (*is_null) return std::optional<std::uint8_t>();
  auto code = r.read_u8();
  if (!code) return core::fail(std::move(code.error()));
  return std::optional<std::uint8_t>(*code);
}

}  // namespace station
