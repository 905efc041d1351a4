/*
 * Supplies the read_into overloads that the field rules pick by member type, plus the reading and
 * writing of colours and colour lists. A failure travels up as a core::Status or core::Result
 * carrying the reader's error, and the target member is assigned after its value has been read in
 * full.
 */
#include "records/record_json.hpp"

namespace records {

namespace {

// Bridges a reader's Result to the Status a field rule returns. On failure out keeps its old
// value.
template <class T>
core::Status store(core::Result<T> value, T& out) {
  if (!value) return core::fail(value.error());
  out = std::move(*value);
  return {};
}

}  // namespace

core::Status read_into(Reader& r, std::string& out) { return store(r.read_string(), out); }
core::Status read_into(Reader& r, bool& out) { return store(r.read_bool(), out); }
core::Status read_into(Reader& r, std::uint32_t& out) { return store(r.read_u32(), out); }
core::Status read_into(Reader& r, std::uint64_t& out) { return store(r.read_u64(), out); }
core::Status read_into(Reader& r, float& out) { return store(r.read_f32(), out); }
core::Status read_into(Reader& r, double& out) { return store(r.read_f64(), out); }

// read_null has three outcomes: an error, a null, or another value still to be read. A null clears
// whatever the default record held, whereas a missing key would leave it in place.
core::Status read_into(Reader& r, std::optional<std::string>& out) {
  auto null = r.read_null();
  if (!null) return core::fail(null.error());
  if (*null) {
    out.reset();
    return {};
  }
  auto s = r.read_string();
  if (!s) return core::fail(s.error());
  out = std::move(*s);
  return {};
}

core::Status read_into(Reader& r, std::optional<std::uint64_t>& out) {
  auto null = r.read_null();
  if (!null) return core::fail(null.error());
  if (*null) {
    out.reset();
    return {};
  }
  auto v = r.read_u64();
  if (!v) return core::fail(v.error());
  out = *v;
  return {};
}

core::Result<Color> read_color(Reader& r) {
  static constexpr std::string_view kExpected = "an array of length 3";
  if (auto s = r.open_array(kExpected); !s) return core::fail(s.error());
  Color color{};
  core::json::Elements elements;
  // For [10, 20] the third round finds no element at i = 2, so the error reports length 2.
  for (std::size_t i = 0; i < color.size(); ++i) {
    auto more = r.next_element(elements);
    if (!more) return core::fail(more.error());
    if (!*more) {
      // The array is closed before the length error is made, so a malformed end is reported in
      // place of the short length.
      if (auto c = r.close_array(); !c) return core::fail(c.error());
      return core::fail(r.here(core::json::invalid_length(i, kExpected)));
    }
    auto v = r.read_u8();
    if (!v) return core::fail(v.error());
    color[i] = *v;
  }
  // A fourth element is not read by the loop; close_array meets it where the bracket should be.
  if (auto c = r.close_array(); !c) return core::fail(c.error());
  return color;
}

core::Status read_into(Reader& r, Color& out) { return store(read_color(r), out); }

void write_color(Writer& w, const Color& color) {
  w.begin_array();
  for (auto c : color) w.unsigned_int(c);
  w.end_array();
}

core::Result<std::vector<Color>> read_color_list(Reader& r) { return read_list<Color>(r, read_color); }

void write_color_list(Writer& w, const std::vector<Color>& colors) {
  w.begin_array();
  for (const auto& c : colors) write_color(w, c);
  w.end_array();
}

}  // namespace records
