// A picture for transmit and receive round trips through real audio.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/picture.hpp"

namespace test_support {

// A different smooth gradient in each channel (sharp edges blur in any SSTV mode).
inline sstv::RgbPicture gradient_card(std::size_t w, std::size_t h) {
  sstv::RgbPicture p{w, h, std::vector<std::uint8_t>(w * h * 3)};
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / static_cast<double>(w - 1);
      const double v = static_cast<double>(y) / static_cast<double>(h - 1);
      std::uint8_t* px = p.pixel(x, y);
      px[0] = static_cast<std::uint8_t>(std::lround(40 + 180 * v));
      px[1] = static_cast<std::uint8_t>(std::lround(220 - 180 * u));
      px[2] = static_cast<std::uint8_t>(std::lround(40 + 90 * (u + v)));
    }
  }
  return p;
}

}  // namespace test_support
