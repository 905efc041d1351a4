// The two numeric rules of drawing into pictures: rounding half away from zero, and float to
// integer conversions that saturate (NaN gives 0, a value outside the type's range its nearest limit).
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace image {

// 2.5 gives 3, −2.5 gives −3; what std::round gives, without its library call.
inline float round_half_away(float v) {
  // From 2^23 on every float is a whole number; NaN and the infinities stay as they are.
  if (!(std::fabs(v) < 8388608.0f)) return v;
  const float whole = static_cast<float>(static_cast<std::int32_t>(v));
  const float part = v - whole;  // exact
  return part >= 0.5f ? whole + 1.0f : part <= -0.5f ? whole - 1.0f : whole;
}

// A channel value: rounded half away from zero, then held to 0 … 255 (NaN gives 0). The
// blending's hot path: below 0 everything ends as 0 anyway, so only v ≥ 0 is rounded.
inline std::uint8_t channel_value(float v) {
  v = v > 0.0f ? v : 0.0f;
  v = v < 256.0f ? v : 256.0f;
  std::int32_t r = static_cast<std::int32_t>(v);
  r += v - static_cast<float>(r) >= 0.5f ? 1 : 0;  // the difference is exact
  return static_cast<std::uint8_t>(r < 255 ? r : 255);
}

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
