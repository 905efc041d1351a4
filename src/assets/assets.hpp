// Files embedded in the program at build time: the logo PNG, the land outlines, the earth map and the fonts.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace assets {

// The 256 × 256 RGBA logo, as PNG bytes.
std::span<const std::uint8_t> logo_png();
// Natural Earth 1:110m land polygons, GeoJSON text.
std::string_view land_geojson();
// The earth map: an equirectangular JPEG, longitude −180° at the left, latitude +90° at the top.
std::span<const std::uint8_t> earth_jpeg();

// TrueType fonts of the window: DejaVu Sans, DejaVu Sans Mono, and Symbola for symbols and pictographs.
std::span<const std::uint8_t> font_sans();
std::span<const std::uint8_t> font_mono();
std::span<const std::uint8_t> font_symbols();

}  // namespace assets
