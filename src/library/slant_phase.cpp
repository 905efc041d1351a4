#include "library/slant_phase.hpp"

#include <algorithm>
#include <cmath>

namespace sstv_library {

namespace {

// dst[j] = a1[j] × f + a0[j] × (1 − f), rounded, for n bytes; contiguous so that it vectorises.
void blend(const std::uint8_t* a0, const std::uint8_t* a1, std::uint8_t* dst, std::size_t n, float f) {
  const float g = 1.0f - f;
  for (std::size_t j = 0; j < n; ++j) {
    // Non-negative, so adding a half and truncating rounds halves away from zero.
    const float v = static_cast<float>(a1[j]) * f + static_cast<float>(a0[j]) * g + 0.5f;
    dst[j] = static_cast<std::uint8_t>(std::min(v, 255.0f));
  }
}

}  // namespace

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
    // u = x − shift taken modulo W is x + t with t = −shift modulo W, so the column offset and the
    // fraction between two columns are the same along a row.
    const float shift = static_cast<float>(y) * slant / d + phase;
    float t = std::fmod(-shift, w);
    if (t < 0) t += w;
    const float base = std::floor(t);
    const float f = t - base;
    const std::size_t k = static_cast<std::size_t>(base) % width;  // a value that rounded up to W wraps to 0
    const std::uint8_t* row = source.rgb.data() + y * width * 3;
    std::uint8_t* dst = out.rgb.data() + y * width * 3;
    // Output column x reads columns i0 = (x + k) mod W and i0 + 1 mod W: a run from column k, the
    // column that blends the right edge with the left one, then a run from column 0.
    const std::size_t first = width - k - 1;
    blend(row + k * 3, row + (k + 1) * 3, dst, first * 3, f);
    blend(row + (width - 1) * 3, row, dst + first * 3, 3, f);
    blend(row, row + 3, dst + (first + 1) * 3, k * 3, f);
  }
  return out;
}

}  // namespace sstv_library
