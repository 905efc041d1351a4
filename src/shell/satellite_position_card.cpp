/*
 * Turns the tracking state and the station profile into the scene the globe view draws.
 * position_label fills the scene in stages, from what needs least to what needs most: track,
 * station, name, then position and text lines. It returns early when a stage lacks its data, so
 * the globe still shows what is known. The scene is rebuilt on each call and nothing is kept
 * between frames.
 */
#include "shell/satellite_position_card.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "shell/station_app.hpp"
#include "tracking/locator_frequency.hpp"

namespace quelmar::main {

namespace {

constexpr std::uint64_t kIssNorad = 25544;
constexpr double kEarthMu = 398600.4;    // km³/s²
constexpr double kEarthRadius = 6371.0;  // km
constexpr std::uint64_t kPastPoints = 15;

// No decimals, and no "-0" for a value that rounds to zero.
std::string whole(double v) { return fmt::format("{:.0f}", std::round(v) + 0.0); }

bool finite(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

// Exactly 0° counts as below the horizon, as for above_horizon in position_label. The test uses
// the unrounded value, so 0.3° reads as visible with "él. 0°".
std::string visibility_line(const orbit::LookAngles& look) {
  if (look.elevation > 0)
    return fmt::format("Visible du QTH : él. {}° · az. {}° · {} km", whole(look.elevation), whole(look.azimuth),
                       whole(look.range));
  return fmt::format("Sous l’horizon du QTH (él. {}°)", whole(look.elevation));
}

// Takes the first pass not yet over, so `passes` must be in time order. At 12:05, with passes
// 10:00–10:12 and 12:00–12:11, the first is skipped and the second gives "jusqu’à 12:11 UTC". A
// pass without a LOS never counts as over.
std::optional<std::string> next_pass_line(const std::vector<orbit::PredictedPass>& passes, core::TimePoint now) {
  const auto next =
      std::find_if(passes.begin(), passes.end(), [&](const orbit::PredictedPass& p) { return !p.los || *p.los > now; });
  if (next == passes.end()) return std::nullopt;
  if (now >= next->aos) {
    if (!next->los) return std::string("Passage en cours");
    return fmt::format("Passage en cours jusqu’à {} UTC", core::format_time(core::to_utc(*next->los), "%H:%M"));
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(next->aos - now).count();
  return fmt::format("Prochain passage dans {} · max {}°", delay_text(seconds), whole(next->max_elevation));
}

}  // namespace

double circular_speed_kmh(double altitude_km) {
  // The square root of mu over the orbit's radius gives km/s, and 3600 makes it km/h: 420 km gives
  // a radius of 6791 km and about 27,580 km/h. The clamp keeps the radius positive.
  return 3600.0 * std::sqrt(kEarthMu / (std::max(altitude_km, 0.0) + kEarthRadius));
}

std::string delay_text(long long seconds) {
  seconds = std::max(seconds, 0LL);
  // Minutes are cut, not rounded: 59 s gives "0 min" and 3599 s "59 min". Hours are not turned
  // into days, so 90000 s gives "25 h 00 min".
  if (seconds < 3600) return fmt::format("{} min", seconds / 60);
  return fmt::format("{} h {:02} min", seconds / 3600, (seconds / 60) % 60);
}

globe::GlobeScene position_label(const station::Station& profile, const tracking::TrackingState& tracking,
                                 core::TimePoint now) {
  globe::GlobeScene label;
  label.past_points = kPastPoints;
  label.track = tracking.ground_track;

  const auto station = tracking::locator_to_lat_lon(profile.locator);
  if (station) {
    label.qth = true;
    label.qth_lat = station->first;
    label.qth_lon = station->second;
  }

  if (const auto* satellite = tracking::tracked_satellite(tracking, profile)) {
    label.name = orbit::satellite_label(*satellite);
    // Either the catalogue number or "ISS" anywhere in the label, in capitals, is enough.
    label.iss_icon = satellite->elements.norad_id == kIssNorad || label.name.find("ISS") != std::string::npos;
  }

  if (!tracking.look_angles) return label;
  const orbit::LookAngles& look = *tracking.look_angles;
  // Tested before the casts and the text lines, so that neither the globe nor the card gets a NaN
  // or an infinity as position.
  if (!finite(look.latitude, look.longitude, look.altitude)) return label;

  label.satellite = true;
  label.sat_lat = static_cast<float>(look.latitude);
  label.sat_lon = static_cast<float>(look.longitude);
  label.sat_alt = static_cast<float>(look.altitude);

  label.info.push_back(label.name);
  label.info.push_back(
      fmt::format("Altitude {} km · {} km/h", whole(look.altitude), whole(circular_speed_kmh(look.altitude))));
  label.info.push_back(fmt::format("Lat {:+.1f}° · Lon {:+.1f}°", look.latitude, look.longitude));
  // Visibility needs a valid locator and has its own finiteness test; if either fails, the
  // position lines above stay and only this one is missing.
  if (station && finite(look.elevation, look.azimuth, look.range)) {
    label.info.push_back(visibility_line(look));
    label.above_horizon = look.elevation > 0;
  }
  if (auto line = next_pass_line(tracking.passes, now)) label.info.push_back(std::move(*line));
  return label;
}

void satellite_position_card(StationApp& app, ui::GuiContext& ctx, float height) {
  const globe::GlobeScene label = position_label(app.station, app.tracking, app.tracking.clock.now_utc());
  globe::show_globe_window(ctx, app.globe, height, app.station.map_globe, label, app.land_outlines.rings);
}

}  // namespace quelmar::main
