#include "library/slant_phase.hpp"

#include <algorithm>
#include <cmath>

namespace sstv_library {

sstv::RgbPicture apply_slant_phase(std::size_t width, std::size_t height, float phase, float slant,
                                   const sstv::RgbPicture& source) {
  sstv::RgbPicture out;
  out.width = width;
  out.height = height;
  out.rgb.assign(width * height * 3, 0);
  // Callers pass the source's size; anything else must not read outside it.
  if (width == 0 || height == 0 || source.width != width || source.height < height ||
      source.rgb.size() < width * height * 3)
    return out;
  const float w = static_cast<float>(width);
  const float d = static_cast<float>(std::max<std::size_t>(height - 1, 1));
  for (std::size_t y = 0; y < height; ++y) {
    const float shift = static_cast<float>(y) * slant / d + phase;
    const std::uint8_t* row = source.rgb.data() + y * width * 3;
    std::uint8_t* dst = out.rgb.data() + y * width * 3;
    for (std::size_t x = 0; x < width; ++x) {
      float u = std::fmod(static_cast<float>(x) - shift, w);
      if (u < 0) u += w;
      const float base = std::floor(u);
      const float f = u - base;
      std::size_t i0 = static_cast<std::size_t>(base);
      if (i0 >= width) i0 = 0;  // a value that rounded up to W
      const std::size_t i1 = (i0 + 1) % width;
      for (int c = 0; c < 3; ++c) {
        const float v = static_cast<float>(row[i1 * 3 + c]) * f + static_cast<float>(row[i0 * 3 + c]) * (1.0f - f);
        dst[x * 3 + c] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
      }
    }
  }
  return out;
}

}  // namespace sstv_library
