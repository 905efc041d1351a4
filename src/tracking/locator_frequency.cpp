/*
 * Checks a trimmed, upper-cased locator character by character, then adds up its field, square and
 * optional subsquare offsets, with half of the smallest cell added to reach the centre.
 */
#include "tracking/locator_frequency.hpp"

#include "core/text.hpp"

namespace tracking {

std::optional<LatLon> locator_to_lat_lon(std::string_view text) {
  const std::string l = core::to_upper_ascii(core::trim(text));
  if (l.size() != 4 && l.size() != 6) return std::nullopt;
  const auto in = [](char c, char lo, char hi) { return c >= lo && c <= hi; };
  if (!in(l[0], 'A', 'R') || !in(l[1], 'A', 'R') || !in(l[2], '0', '9') || !in(l[3], '0', '9')) return std::nullopt;
  if (l.size() == 6 && (!in(l[4], 'A', 'X') || !in(l[5], 'A', 'X'))) return std::nullopt;
  const float field_lon = static_cast<float>(l[0] - 'A');
  const float field_lat = static_cast<float>(l[1] - 'A');
  const float square_lon = static_cast<float>(l[2] - '0');
  const float square_lat = static_cast<float>(l[3] - '0');
  if (l.size() == 4) {
    // JN18 gives latitude 8 + 40 + 0.5 = 48.5 and longitude 2 + 0 + 1 = 3.
    return LatLon{square_lat + (field_lat * 10.0f - 90.0f) + 0.5f,
                  square_lon * 2.0f + (field_lon * 20.0f - 180.0f) + 1.0f};
  }
  const float sub_lon = static_cast<float>(l[4] - 'A');
  const float sub_lat = static_cast<float>(l[5] - 'A');
  // The last constants are half a subsquare, 1/48 and 1/24 degree: JN18DU adds 20/24 + 1/48 to
  // latitude 48.
  return LatLon{square_lat + (field_lat * 10.0f - 90.0f) + (sub_lat / 24.0f + 0.020833334f),
                square_lon * 2.0f + (field_lon * 20.0f - 180.0f) + (sub_lon / 12.0f + 0.041666668f)};
}

}  // namespace tracking
