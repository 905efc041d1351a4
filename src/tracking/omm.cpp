/*
 * Parses orbital element records from JSON text in one forward pass. The entry point looks at the
 * kind of the first value, then hands each object to the record reader, which matches keys against
 * a fixed table and sends each value to a small typed reader. All of them advance the same JSON
 * reader, so every value must be consumed before the next key is asked for. The first failure at
 * any level is passed straight up and no partial list is returned.
 */
#include "tracking/omm.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/json_text.hpp"
#include "core/time.hpp"

namespace omm {

namespace {

namespace json = core::json;
using core::Result;
using elements::OrbitalElements;

// The values index both kKeys and the `seen` flags, so the two lists must stay in the same order.
// The two keys that may be absent come first; from kNoradCatId on, each key is required.
enum Key {
  kObjectName,
  kObjectId,
  kNoradCatId,
  kClassificationType,
  kEpoch,
  kMeanMotionDot,
  kMeanMotionDdot,
  kBstar,
  kElementSetNo,
  kInclination,
  kRaOfAscNode,
  kEccentricity,
  kArgOfPericenter,
  kMeanAnomaly,
  kMeanMotion,
  kRevAtEpoch,
  kEphemerisType,
  kKeyCount
};

constexpr std::array<std::string_view, kKeyCount> kKeys = {
    "OBJECT_NAME",       "OBJECT_ID",    "NORAD_CAT_ID",   "CLASSIFICATION_TYPE", "EPOCH",          "MEAN_MOTION_DOT",
    "MEAN_MOTION_DDOT",  "BSTAR",        "ELEMENT_SET_NO", "INCLINATION",         "RA_OF_ASC_NODE", "ECCENTRICITY",
    "ARG_OF_PERICENTER", "MEAN_ANOMALY", "MEAN_MOTION",    "REV_AT_EPOCH",        "EPHEMERIS_TYPE"};

constexpr std::string_view kExpectRecord = "an OMM record";
constexpr std::string_view kExpectRecords = "an OMM record or a sequence of OMM records";
constexpr std::string_view kExpectUnsigned = "an unsigned integer";
constexpr std::string_view kExpectNumber = "a number";
constexpr std::string_view kExpectEpoch = "an ISO 8601 date and time";
constexpr std::array<std::string_view, 3> kClassifications = {"U", "C", "S"};

// The whole text must be digits that fit 64 bits: std::from_chars takes no blanks or sign here, so
// "", " 5", "+5", "-1" and "12a" all give nothing, as does an overflow.
std::optional<std::uint64_t> unsigned_text(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A leading plus is dropped because std::from_chars refuses one: "+.00016717" reads as 0.00016717.
// The finite test at the end is still needed for "-inf", whose minus sign gets past the check of
// the first character.
std::optional<double> number_text(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || !(s[0] == '-' || s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return std::nullopt;  // no "inf"
  double v = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Peeking consumes nothing, so the kind picks the path first: a bare JSON number goes to the
// reader's own check, a string through unsigned_text. 25544 and "25544" give the same value, and
// both paths word a failure with the same expectation.
Result<std::uint64_t> read_unsigned(json::Reader& r) {
  auto kind = r.peek_kind();
  if (!kind) return core::fail(kind.error());
  if (*kind != json::Kind::String) return r.read_unsigned(UINT64_MAX, kExpectUnsigned);
  auto s = r.read_string_view();
  if (!s) return core::fail(s.error());
  if (auto v = unsigned_text(*s)) return *v;
  return core::fail(r.here(json::invalid_value(json::found_string(*s), kExpectUnsigned)));
}

Result<double> read_number(json::Reader& r) {
  auto kind = r.peek_kind();
  if (!kind) return core::fail(kind.error());
  if (*kind != json::Kind::String) {
    auto n = r.read_number(kExpectNumber);
    if (!n) return core::fail(n.error());
    return n->as_double();
  }
  auto s = r.read_string_view();
  if (!s) return core::fail(s.error());
  if (auto v = number_text(*s)) return *v;
  return core::fail(r.here(json::invalid_value(json::found_string(*s), kExpectNumber)));
}

// An explicit null gives an empty optional, while an empty string is kept as a present but empty
// text.
Result<std::optional<std::string>> read_optional_text(json::Reader& r) {
  auto null = r.read_null();
  if (!null) return core::fail(null.error());
  if (*null) return std::optional<std::string>();
  auto s = r.read_string();
  if (!s) return core::fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

// "YYYY-MM-DDTHH:MM:SS[.fraction]", read as UTC; years the nanosecond clock holds with room.
Result<core::TimePoint> read_epoch(json::Reader& r) {
  auto s = r.read_string_view();
  if (!s) return core::fail(s.error());
  const std::string_view text = *s;
  // The year is checked from the first four characters before the full parse, so 1899 or 2200 is
  // refused as an invalid epoch without reaching parse_iso. A text shorter than four characters
  // has no year and fails the same way.
  const auto year = text.size() >= 4 ? unsigned_text(text.substr(0, 4)) : std::nullopt;
  const auto t = year && *year >= 1900 && *year < 2200 ? core::parse_iso(text) : std::nullopt;
  if (!t) return core::fail(r.here(json::invalid_value(json::found_string(text), kExpectEpoch)));
  return *t;
}

Result<OrbitalElements> read_record(json::Reader& r) {
  if (auto o = r.open_object(kExpectRecord); !o) return core::fail(o.error());
  OrbitalElements e;
  std::array<bool, kKeyCount> seen{};
  // Unknown keys are remembered as well, so that a repeated one is refused like a repeated known
  // key, even though its value is skipped.
  std::set<std::string, std::less<>> other_keys;
  json::Members members;
  while (true) {
    auto next = r.next_key(members);
    if (!next) return core::fail(next.error());
    if (!*next) break;
    const std::string key(**next);
    // Stays at -1 for an unknown key, which then reaches the default branch of the switch.
    int index = -1;
    for (int i = 0; i < kKeyCount; ++i)
      if (kKeys[i] == key) index = i;
    bool again = false;
    if (index >= 0) {
      again = seen[index];
      seen[index] = true;
    } else {
      again = !other_keys.insert(key).second;
    }
    // Tested before the colon and the value are read, so a repeated key fails whatever its second
    // value is, and the first value is never overwritten.
    if (again) return core::fail(r.here(json::duplicate_field(key)));
    if (auto c = r.colon(); !c) return core::fail(c.error());

    core::Status ok;
    // Stores a good value in its field, or else moves the error into `ok`. The single check after
    // the switch then serves all the cases; a new case must report through `ok` too, or its
    // failure would be lost.
    auto take = [&ok](auto result, auto& field) {
      if (result)
        field = std::move(*result);
      else
        ok = core::fail(result.error());
    };
    switch (index) {
      case kObjectName: take(read_optional_text(r), e.object_name); break;
      case kObjectId: take(read_optional_text(r), e.object_id); break;
      case kNoradCatId: take(read_unsigned(r), e.norad_id); break;
      case kClassificationType: {
        auto c = r.read_string_view();
        if (!c) {
          ok = core::fail(c.error());
          break;
        }
        // Only these exact upper-case letters match; "u" or an empty string is an unknown variant.
        if (*c == "U")
          e.classification = elements::Classification::Unclassified;
        else if (*c == "C")
          e.classification = elements::Classification::Classified;
        else if (*c == "S")
          e.classification = elements::Classification::Secret;
        else
          ok = core::fail(r.here(json::unknown_variant(*c, kClassifications)));
        break;
      }
      case kEpoch: take(read_epoch(r), e.epoch); break;
      case kMeanMotionDot: take(read_number(r), e.mean_motion_dot); break;
      case kMeanMotionDdot: take(read_number(r), e.mean_motion_ddot); break;
      case kBstar: take(read_number(r), e.bstar); break;
      case kElementSetNo: take(read_unsigned(r), e.element_set_no); break;
      case kInclination: take(read_number(r), e.inclination); break;
      case kRaOfAscNode: take(read_number(r), e.ra_of_asc_node); break;
      case kEccentricity: take(read_number(r), e.eccentricity); break;
      case kArgOfPericenter: take(read_number(r), e.arg_of_pericenter); break;
      case kMeanAnomaly: take(read_number(r), e.mean_anomaly); break;
      case kMeanMotion: take(read_number(r), e.mean_motion); break;
      case kRevAtEpoch: take(read_unsigned(r), e.rev_at_epoch); break;
      case kEphemerisType: take(read_unsigned(r), e.ephemeris_type); break;
      // The value must still be consumed, or the reader would not stand at the next key.
      default: ok = r.skip_value(); break;
    }
    if (!ok) return core::fail(ok.error());
  }
  if (auto c = r.close_object(); !c) return core::fail(c.error());
  // Absence can only be known once the object is closed. The error names the first missing key in
  // enum order, whatever the order in the text; OBJECT_NAME and OBJECT_ID lie before the start of
  // the loop.
  for (int i = kNoradCatId; i < kKeyCount; ++i)
    if (!seen[i]) return core::fail(r.here(json::missing_field(kKeys[i])));
  return e;
}

}  // namespace

Result<std::vector<OrbitalElements>> read(std::string_view text) {
  json::Reader r(text);
  auto kind = r.peek_kind();
  if (!kind) return core::fail(kind.error());
  std::vector<OrbitalElements> out;
  // An array gives its records in their order, and an empty one an empty list without error; a
  // lone object gives a list of one.
  if (*kind == json::Kind::Array) {
    if (auto a = r.open_array(kExpectRecords); !a) return core::fail(a.error());
    json::Elements elements;
    while (true) {
      auto more = r.next_element(elements);
      if (!more) return core::fail(more.error());
      if (!*more) break;
      auto e = read_record(r);
      if (!e) return core::fail(e.error());
      out.push_back(std::move(*e));
    }
    if (auto c = r.close_array(); !c) return core::fail(c.error());
  } else if (*kind == json::Kind::Object) {
    auto e = read_record(r);
    if (!e) return core::fail(e.error());
    out.push_back(std::move(*e));
  } else {
    return core::fail(r.invalid_type_here(kExpectRecords));
  }
  // Without this, text after a complete value would go unnoticed.
  if (auto f = r.finish(); !f) return core::fail(f.error());
  return out;
}

}  // namespace omm
