// Pictures for the fusion tests: fine random detail (every shift looks different), smooth scenes
// (distinct at the scale of a fingerprint cell), shifted and noisy copies.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <random>

#include "image/picture.hpp"
#include "library/fusion.hpp"

namespace fusion {
inline void PrintTo(const Shift& s, std::ostream* os) { *os << "(" << s.dx << ", " << s.dy << ")"; }
}  // namespace fusion

namespace fusion_test {

using image::RgbPicture;

// Independent values in 40..215 on every channel: received rows, no clipping, no two shifts alike.
inline RgbPicture detailed(std::size_t w, std::size_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(40, 215);
  RgbPicture p = RgbPicture::filled(w, h, 0, 0, 0);
  for (auto& v : p.rgb) v = static_cast<std::uint8_t>(value(rng));
  return p;
}

// A few random waves per channel: content at the scale of bands and cells.
inline RgbPicture scene(std::size_t w, std::size_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  struct Wave {
    double fx, fy, phase, weight;
  };
  std::vector<Wave> waves[3];
  for (auto& list : waves)
    for (int k = 0; k < 4; ++k) list.push_back({1 + 4 * u(rng), 1 + 4 * u(rng), 2 * std::numbers::pi * u(rng), u(rng)});
  RgbPicture p = RgbPicture::filled(w, h, 0, 0, 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (const Wave& wv : waves[c])
          v += wv.weight * std::sin(2 * std::numbers::pi * (wv.fx * x / w + wv.fy * y / h) + wv.phase);
        p.pixel(x, y)[c] = static_cast<std::uint8_t>(std::clamp(128.0 + 45.0 * v, 20.0, 235.0));
      }
  return p;
}

// The content moved by (dx, dy): the result's (x, y) is the source's (x − dx, y − dy); uncovered
// pixels take `fill`.
inline RgbPicture moved(const RgbPicture& source, int dx, int dy, std::uint8_t fill = 128) {
  RgbPicture p = RgbPicture::filled(source.width, source.height, fill, fill, fill);
  const auto w = static_cast<int>(source.width), h = static_cast<int>(source.height);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx = x - dx, sy = y - dy;
      if (sx >= 0 && sx < w && sy >= 0 && sy < h) std::copy_n(source.pixel(sx, sy), 3, p.pixel(x, y));
    }
  return p;
}

// Gaussian noise of `sigma` on every value, clamped to 0..255.
inline RgbPicture noisy(RgbPicture p, double sigma, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, sigma);
  for (auto& v : p.rgb) v = static_cast<std::uint8_t>(std::clamp(std::lround(v + n(rng)), 0L, 255L));
  return p;
}

inline void fill_row(RgbPicture& p, std::size_t y, std::uint8_t value) {
  std::fill_n(p.pixel(0, y), 3 * p.width, value);
}

}  // namespace fusion_test
