// Files embedded in the program at build time: the logo PNG and the land outlines.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace assets {

// The 256 × 256 RGBA logo, as PNG bytes.
std::span<const std::uint8_t> logo_png();
// Natural Earth 1:110m land polygons, GeoJSON text.
std::string_view land_geojson();

}  // namespace assets
