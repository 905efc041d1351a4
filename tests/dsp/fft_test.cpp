/*
 * Holds dsp::Fft to two promises: create refuses a size that is not a power of two from 2 up with
 * a French text, and forward replaces its input with an unscaled spectrum, compared here with a
 * slow double-precision sum.
 */
#include "dsp/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

TEST(Fft, SizesOtherThanPowersOfTwoAreRefused) {
  for (std::size_t n : {0u, 1u, 3u, 6u, 1000u}) {
    auto fft = dsp::Fft::create(n);
    ASSERT_FALSE(fft) << n;
    EXPECT_EQ(fft.error(), "Taille de FFT invalide : " + std::to_string(n));
  }
  EXPECT_TRUE(dsp::Fft::create(2));
  EXPECT_TRUE(dsp::Fft::create(4096));
}

// The sizes cross the transform's paths: scalar below 16 points, four lanes, then eight.
TEST(Fft, MatchesADirectTransform) {
  for (std::size_t n : {2u, 4u, 8u, 16u, 32u, 256u, 1024u}) {
    std::vector<std::complex<float>> x(n);
    for (std::size_t i = 0; i < n; ++i)
      x[i] = {static_cast<float>(std::sin(0.37 * i) + 0.1 * i / n), static_cast<float>(std::cos(1.3 * i * i))};
    std::vector<std::complex<double>> ref(n);
    // Reducing j * k modulo n keeps the angle under one turn, so the reference stays precise at n
    // = 1024, where the product passes a million.
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t j = 0; j < n; ++j)
        ref[k] += std::complex<double>(x[j]) * std::polar(1.0, -2.0 * std::numbers::pi * double(j * k % n) / double(n));
    auto fft = dsp::Fft::create(n);
    ASSERT_TRUE(fft);
    fft->forward(x);
    for (std::size_t k = 0; k < n; ++k)
      EXPECT_LT(std::abs(std::complex<double>(x[k]) - ref[k]), 1e-3 * n) << n << " " << k;
  }
}

TEST(Fft, ToneOnABinGivesOneLine) {
  constexpr std::size_t n = 512;
  std::vector<std::complex<float>> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = std::polar(1.0f, static_cast<float>(2.0 * std::numbers::pi * 37.0 * i / n));
  dsp::Fft::create(n)->forward(x);
  // The tone makes 37 whole turns in 512 samples, so its terms add up to 512 in bin 37 and cancel
  // in the others.
  for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(std::abs(x[k]), k == 37 ? float(n) : 0.0f, 0.02f) << k;
}

}  // namespace
