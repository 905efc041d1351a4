// The logo drawn from its geometry: used by the build to render the embedded PNG and, should that
// PNG ever fail to decode, at run time instead of it. Depends on nothing but the standard library.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace assets {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, rows top to bottom, unmultiplied alpha
};

// Colour (r, g, b, a in 0..1) of the logo at (u, v) in the unit square, u to the right, v downwards.
std::array<float, 4> draw_procedural_logo(float u, float v, bool stripes);

// The logo at `size` × `size` pixels, 4 × 4 samples per pixel.
RgbaImage render_procedural_logo(int size, bool stripes);

}  // namespace assets
