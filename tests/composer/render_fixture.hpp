// Small pictures and probes shared by the composer's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "image/picture.hpp"
#include "records/contact.hpp"

namespace composer_test {

using Rgb = std::array<std::uint8_t, 3>;

inline Rgb at(const image::RgbPicture& p, std::size_t x, std::size_t y) {
  const std::uint8_t* q = p.pixel(x, y);
  return {q[0], q[1], q[2]};
}

// A picture whose every pixel tells its position: (x mod 251, y mod 241, (x + 2y) mod 239).
inline image::RgbPicture position_picture(std::size_t w, std::size_t h) {
  image::RgbPicture p = image::RgbPicture::filled(w, h, 0, 0, 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* q = p.pixel(x, y);
      q[0] = static_cast<std::uint8_t>(x % 251), q[1] = static_cast<std::uint8_t>(y % 241);
      q[2] = static_cast<std::uint8_t>((x + 2 * y) % 239);
    }
  return p;
}

// The rectangle of `p` as its own picture, for comparing boxes without the code under test.
inline image::RgbPicture cut(const image::RgbPicture& p, std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
  image::RgbPicture out = image::RgbPicture::filled(w, h, 0, 0, 0);
  for (std::size_t j = 0; j < h; ++j)
    for (std::size_t i = 0; i < w; ++i) std::copy_n(p.pixel(x + i, y + j), 3, out.pixel(i, j));
  return out;
}

struct Bounds {
  std::size_t x0 = SIZE_MAX, y0 = SIZE_MAX, x1 = 0, y1 = 0;  // x1, y1 one past
  bool empty() const { return x0 == SIZE_MAX; }
};

// Where two pictures of one size differ.
inline Bounds changed(const image::RgbPicture& a, const image::RgbPicture& b) {
  Bounds r;
  for (std::size_t y = 0; y < a.height; ++y)
    for (std::size_t x = 0; x < a.width; ++x)
      if (at(a, x, y) != at(b, x, y)) {
        r.x0 = std::min(r.x0, x), r.y0 = std::min(r.y0, y);
        r.x1 = std::max(r.x1, x + 1), r.y1 = std::max(r.y1, y + 1);
      }
  return r;
}

// Fixed variables and a fixed clock.
inline records::Contact contact() {
  records::Contact c;
  c.callsign = "F4XYZ";
  c.locator = "JN18DU";
  c.other = "ON4ABC";
  c.report = "595";
  c.name = "Marc";
  return c;
}

inline core::TimePoint frozen_time() { return core::from_unix_seconds(1798380300.0); }  // 2026-12-27 14:05 UTC

}  // namespace composer_test
