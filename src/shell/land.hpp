// Land outlines for the globe and the map: rings of (longitude, latitude) from the embedded GeoJSON.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace quelmar {

using LandRing = std::vector<std::array<float, 2>>;  // (longitude, latitude) in degrees

struct LandOutlines {
  std::vector<LandRing> rings;  // outer and inner rings alike, in file order
};

}  // namespace quelmar

namespace quelmar::main {

// Rings of every feature's geometry whose coordinates are rings; rings under 2 usable points are dropped.
// Fails on text that is not JSON or lacks a "features" array.
core::Result<LandOutlines> parse_land_geojson(std::string_view geojson);
// The embedded data; a broken build stops the program here.
LandOutlines parse_land_geojson();

}  // namespace quelmar::main
