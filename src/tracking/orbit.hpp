// Catalogue satellites and what the station sees of them: look angles at one instant and the
// passes above a threshold elevation during the next 48 hours.
//
//   auto sat = orbit::satellite_from_elements(std::move(elements));  // the propagator's own fault text
//   auto seen = orbit::look_angles(*sat, core::now(), 48.85, 2.29);
//   auto passes = orbit::predict_passes(*sat, core::now(), 48.85, 2.29, 10.0);
//
// The observer stands on the WGS-84 ellipsoid at height 0; the Earth turns by Greenwich mean
// sidereal time (IAU 1982) from UTC, without polar motion or nutation. Everything is pure and may
// run on any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "tracking/elements.hpp"
#include "tracking/sgp4.hpp"

namespace orbit {

// A catalogue entry: built once, then only read.
struct CatalogueSatellite {
  sgp4::Propagator propagator;
  elements::OrbitalElements elements;  // what the propagator was prepared from
};

core::Result<CatalogueSatellite> satellite_from_elements(elements::OrbitalElements elements);
// The object name when the elements carry one (even empty), else "NORAD 25544".
std::string satellite_label(const CatalogueSatellite& satellite);

struct LookAngles {
  double latitude = 0.0;    // sub-satellite point, geodetic, degrees
  double longitude = 0.0;   // sub-satellite point, degrees in [-180, 180]
  double altitude = 0.0;    // above the ellipsoid, km
  double azimuth = 0.0;     // degrees clockwise from true north, [0, 360)
  double elevation = 0.0;   // degrees above the horizon plane
  double range = 0.0;       // km
  double range_rate = 0.0;  // m/s, positive moving away
};

struct PredictedPass {
  double max_elevation = 0.0;          // largest 10-second sample while above, degrees
  core::TimePoint aos{};               // rise to the threshold, or the search start
  std::optional<core::TimePoint> los;  // none when still above at the end of the window
  bool started_above = false;          // already above at the search start
};

// Faults: the propagator's texts, or "Propagation non finie : vérifier les éléments orbitaux".
core::Result<LookAngles> look_angles(const CatalogueSatellite& satellite, core::TimePoint instant, double latitude,
                                     double longitude);

// Samples every 10 s from `start` to 48 h after it; each crossing is refined by five halvings to
// the first examined instant on the new side (never early, at most 0.3125 s late). A NaN elevation
// counts as below. Any fault ends the search with its text and no list.
core::Result<std::vector<PredictedPass>> predict_passes(const CatalogueSatellite& satellite, core::TimePoint start,
                                                        double latitude, double longitude, double threshold);

}  // namespace orbit
