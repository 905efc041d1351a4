// The two numeric rules of drawing into pictures: rounding half away from zero, and float to
// integer conversions that saturate (NaN gives 0, a value outside the type's range its nearest limit).
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace image {

// 2.5 gives 3, −2.5 gives −3.
inline float round_half_away(float v) { return std::round(v); }

// Truncates towards zero and saturates; NaN gives 0. Every float that becomes a pixel position,
// a pixel count or a channel value goes through here.
template <std::integral T>
T saturate(float v) {
  if (std::isnan(v)) return 0;
  constexpr T lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  // Compared in double, where every 32-bit limit is exact.
  const double d = static_cast<double>(v);
  if (d <= static_cast<double>(lo)) return lo;
  if (d >= static_cast<double>(hi)) return hi;
  return static_cast<T>(d);
}

}  // namespace image
