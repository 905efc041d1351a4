// The slant and phase correction: its edge cases as one table, and arbitrary values against a
// computation of the same definition written independently (double precision, integer wrap).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>

#include "library/slant_phase.hpp"

namespace {

// Each channel differs by position so a wrong column or a swapped channel shows.
sstv::RgbPicture ramp(std::size_t w, std::size_t h) {
  sstv::RgbPicture p{w, h, std::vector<std::uint8_t>(w * h * 3)};
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      auto* px = p.pixel(x, y);
      px[0] = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
      px[1] = static_cast<std::uint8_t>((x * 13 + 50) % 256);
      px[2] = static_cast<std::uint8_t>((255 - x * 5 - y) % 256);
    }
  return p;
}

// Source column read by output column x at `shift` pixels to the right: x − shift on a ring of w.
std::size_t wrapped(long x, long w) { return static_cast<std::size_t>(((x % w) + w) % w); }

sstv::RgbPicture shifted_rows(const sstv::RgbPicture& src, auto shift_of_row) {
  sstv::RgbPicture out = src;
  for (std::size_t y = 0; y < src.height; ++y)
    for (std::size_t x = 0; x < src.width; ++x) {
      const std::size_t from = wrapped(static_cast<long>(x) - shift_of_row(y), static_cast<long>(src.width));
      for (int c = 0; c < 3; ++c) out.pixel(x, y)[c] = src.pixel(from, y)[c];
    }
  return out;
}

TEST(ApplySlantPhase, EdgeCases) {
  struct Case {
    const char* what;
    std::size_t w, h;
    float phase, slant;
    std::function<sstv::RgbPicture(const sstv::RgbPicture&)> expected;
  };
  const auto same = [](const sstv::RgbPicture& s) { return s; };
  const auto half = [](const sstv::RgbPicture& s) {
    sstv::RgbPicture out = s;
    for (std::size_t y = 0; y < s.height; ++y)
      for (std::size_t x = 0; x < s.width; ++x) {
        const std::size_t left = wrapped(static_cast<long>(x) - 1, static_cast<long>(s.width));
        for (int c = 0; c < 3; ++c) {
          const int sum = s.pixel(left, y)[c] + s.pixel(x, y)[c];
          out.pixel(x, y)[c] = static_cast<std::uint8_t>((sum + 1) / 2);  // half away from zero
        }
      }
    return out;
  };
  const Case cases[] = {
      {"phase 0, slant 0: a copy", 40, 30, 0.0f, 0.0f, same},
      {"phase W: a copy", 40, 30, 40.0f, 0.0f, same},
      {"phase 3W: a copy", 40, 30, 120.0f, 0.0f, same},
      {"phase −2W: a copy", 40, 30, -80.0f, 0.0f, same},
      {"phase 1: one pixel to the right, the last column in column 0", 40, 30, 1.0f, 0.0f,
       [](const sstv::RgbPicture& s) { return shifted_rows(s, [](std::size_t) { return 1L; }); }},
      {"phase 0.5: mean of two neighbours, column 0 with the last", 40, 30, 0.5f, 0.0f, half},
      {"slant 10 on 256 lines: row 0 kept, row 255 ten to the right", 64, 256, 0.0f, 10.0f,
       // Only the first and last rows are whole shifts; those two are compared.
       [](const sstv::RgbPicture& s) { return shifted_rows(s, [](std::size_t y) { return y == 255 ? 10L : 0L; }); }},
      {"a single line: D = 1, the slant does not move row 0", 12, 1, 2.0f, 37.0f,
       [](const sstv::RgbPicture& s) { return shifted_rows(s, [](std::size_t) { return 2L; }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto src = ramp(c.w, c.h);
    const auto out = sstv_library::apply_slant_phase(c.w, c.h, c.phase, c.slant, src);
    ASSERT_EQ(out.width, c.w);
    ASSERT_EQ(out.height, c.h);
    const auto want = c.expected(src);
    if (c.slant != 0.0f && c.h > 1) {
      for (std::size_t y : {std::size_t{0}, c.h - 1})
        for (std::size_t x = 0; x < c.w; ++x)
          for (int k = 0; k < 3; ++k) ASSERT_EQ(out.pixel(x, y)[k], want.pixel(x, y)[k]) << x << "," << y;
    } else {
      EXPECT_EQ(out.rgb, want.rgb);
    }
  }
}

// The definition in double precision with integer wrap-around; float rounding may put a value
// exactly on a half differently, hence one level of tolerance.
TEST(ApplySlantPhase, MatchesAnIndependentComputation) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> phase_of(-700.0f, 700.0f), slant_of(-200.0f, 200.0f);
  for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{320, 256}, {97, 3}, {5, 2}, {1, 4}}) {
    auto src = ramp(w, h);
    for (auto& b : src.rgb) b = static_cast<std::uint8_t>(rng());
    for (int round = 0; round < 4; ++round) {
      const float phase = phase_of(rng), slant = slant_of(rng);
      SCOPED_TRACE(testing::Message() << w << "×" << h << " phase " << phase << " slant " << slant);
      const auto out = sstv_library::apply_slant_phase(w, h, phase, slant, src);
      const double d = static_cast<double>(std::max<std::size_t>(h, 2) - 1);
      int worst = 0;
      for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
          const double s = static_cast<double>(x) - (static_cast<double>(y) * slant / d + phase);
          const double fl = std::floor(s);
          const long k = static_cast<long>(fl);
          const std::size_t a = wrapped(k, static_cast<long>(w)), b = wrapped(k + 1, static_cast<long>(w));
          const double f = s - fl;
          for (int c = 0; c < 3; ++c) {
            const double v = src.pixel(a, y)[c] * (1 - f) + src.pixel(b, y)[c] * f;
            worst = std::max(worst, std::abs(out.pixel(x, y)[c] - static_cast<int>(std::lround(v))));
          }
        }
      EXPECT_LE(worst, 1);
    }
  }
}

TEST(ApplySlantPhase, RowsAreNeverMixed) {
  // Each row a single colour: whatever the correction, the row keeps it.
  sstv::RgbPicture src{16, 9, std::vector<std::uint8_t>(16 * 9 * 3)};
  for (std::size_t y = 0; y < 9; ++y)
    for (std::size_t x = 0; x < 16; ++x) src.pixel(x, y)[0] = src.pixel(x, y)[1] = src.pixel(x, y)[2] = y * 20;
  const auto out = sstv_library::apply_slant_phase(16, 9, 3.3f, -7.9f, src);
  EXPECT_EQ(out.rgb, src.rgb);
}

}  // namespace
