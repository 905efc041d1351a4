// The station's locator as an observer position, and frequencies as typed and shown in the French
// way (MHz with a decimal comma, core/mhz.hpp, under their tracking names). Pure: the tracking
// workers and the weather receiver call them off the GUI thread.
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

#include "core/mhz.hpp"

namespace tracking {

// Latitude then longitude, degrees.
using LatLon = std::pair<float, float>;

// A 4- or 6-character Maidenhead locator, blanks around it and lower case accepted: the centre of
// its square or subsquare. Nothing for any other text.
std::optional<LatLon> locator_to_lat_lon(std::string_view text);

using core::mhz_display;
using core::parse_frequency_text;

}  // namespace tracking
