/*
 * Wraps the raw arrays and sizes that the embedding tool generates as read-only views without
 * copying them.
 */
#include "assets/assets.hpp"

#include <cstddef>

// Declared outside the namespace because the generated sources define these names at global scope;
// the size leaves out the extra zero byte.
extern const unsigned char quelmar_logo_png[];
extern const std::size_t quelmar_logo_png_size;
extern const unsigned char quelmar_land_geojson[];
extern const std::size_t quelmar_land_geojson_size;
extern const unsigned char quelmar_earth_jpeg[];
extern const std::size_t quelmar_earth_jpeg_size;

namespace assets {

std::span<const std::uint8_t> logo_png() { return {quelmar_logo_png, quelmar_logo_png_size}; }

std::string_view land_geojson() {
  return {reinterpret_cast<const char*>(quelmar_land_geojson), quelmar_land_geojson_size};
}

std::span<const std::uint8_t> earth_jpeg() { return {quelmar_earth_jpeg, quelmar_earth_jpeg_size}; }

}  // namespace assets
