// The station's locator as an observer position, and frequencies as typed and shown in the French
// way (MHz with a decimal comma). Pure: the tracking workers and the weather receiver call them off
// the GUI thread; the frequency field (frequency_field.hpp) is built on the last two.
//
//   tracking::locator_to_lat_lon(" jn18du ")   → (48.854168, 2.2916667), the subsquare's centre
//   tracking::parse_frequency_text("437,550")  → 437550000 (a number below 10 000 is MHz)
//   tracking::mhz_display(14230000)            → "14,230000" (the field adds " MHz")
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tracking {

// Latitude then longitude, degrees.
using LatLon = std::pair<float, float>;

// A 4- or 6-character Maidenhead locator, blanks around it and lower case accepted: the centre of
// its square or subsquare. Nothing for any other text.
std::optional<LatLon> locator_to_lat_lon(std::string_view text);

// Only the digits, "," and "." count (a comma reads as a point); a finite number above 0 results,
// below 10 000 taken as MHz, else as Hz, rounded half away from zero. Nothing for an empty text,
// several points or 0.
std::optional<double> parse_frequency_text(std::string_view text);

// The frequency field's text: MHz with exactly six decimals and a decimal comma.
std::string mhz_display(std::uint64_t hz);

}  // namespace tracking
