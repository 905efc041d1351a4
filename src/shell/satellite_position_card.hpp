// The card that shows where the followed satellite is: its name, a few lines (altitude and speed,
// sub-satellite point, visibility from the station, next pass), its ground track and the station,
// drawn by the globe view on the overview and on the Satellites page.
//
//   main::satellite_position_card(app, ctx, ui::slots::kOverviewPositionSize);  // every frame it shows
#pragma once

#include <string>

#include "core/time.hpp"
#include "profile/station.hpp"
#include "tracking/globe_window.hpp"
#include "tracking/tracking.hpp"
#include "ui/gui.hpp"

namespace quelmar {
class StationApp;
}

namespace quelmar::main {

// The circular orbital speed at `altitude_km` above the earth's mean radius, km/h (altitude below 0 as 0).
double circular_speed_kmh(double altitude_km);

// "59 min" below an hour, else "1 h 05 min"; whole seconds, none below 0.
std::string delay_text(long long seconds);

// The label of the followed satellite at `now` (UTC) from the profile's satellite and locator and
// the tracking state's last refresh. A position or look angles that are not finite count as unknown.
globe::GlobeScene position_label(const station::Station& profile, const tracking::TrackingState& tracking,
                                 core::TimePoint now);

// Builds the label at the tracking clock's UTC time and draws the globe view `height` points high.
void satellite_position_card(StationApp& app, ui::GuiContext& ctx, float height);

}  // namespace quelmar::main
