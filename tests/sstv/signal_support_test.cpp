// The test signal helpers are measuring instruments for the SSTV tests: check them against
// closed-form signals.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support/signal.hpp"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The phase is in radians. The sine is worked out in double, so the final rounding to float is the
// main error left in a sample.
std::vector<float> sine(std::size_t n, double hz, double rate, double amp = 1.0, double phase = 0.0) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amp * std::sin(kTwoPi * hz * i / rate + phase));
  return x;
}

TEST(SignalSupport, GoertzelReadsSquaredAmplitude) {
  // 4800 samples at 48 kHz hold exactly 100 cycles of 1000 Hz, so nothing leaks out of the bin and
  // the reading is 0.5² = 0.25.
  const auto x = sine(4800, 1000, 48000, 0.5);
  EXPECT_NEAR(test_support::goertzel_power(x, 1000, 48000), 0.25, 1e-3);
  EXPECT_LT(test_support::goertzel_power(x, 1200, 48000), 1e-4);  // 10 Hz bins: 1200 is a null
  EXPECT_EQ(test_support::goertzel_power({}, 1000, 48000), 0.0);
}

TEST(SignalSupport, NoiseHasTheRequestedSnrInBandAndIsSeeded) {
  const auto tone = sine(480000, 1500, 48000, 0.5);  // power 0.125
  for (const double snr : {10.0, 0.0, -5.0}) {
    const auto noisy = test_support::add_noise(tone, snr, 48000, 42);
    std::vector<float> noise(tone.size());
    for (std::size_t i = 0; i < tone.size(); ++i) noise[i] = noisy[i] - tone[i];
    // The ratio is defined in a 2500 Hz band, while the noise spreads evenly over 0 to 24000 Hz.
    // Only 2500 / 24000 of its power counts: at 0 dB the whole noise has a mean power of 0.125 ×
    // 9.6 = 1.2.
    const double in_band = test_support::mean_power(noise) * 2500.0 / 24000.0;
    EXPECT_NEAR(10.0 * std::log10(0.125 / in_band), snr, 0.05) << snr;
  }
  EXPECT_EQ(test_support::add_noise(tone, 3, 48000, 7), test_support::add_noise(tone, 3, 48000, 7));
  EXPECT_NE(test_support::add_noise(tone, 3, 48000, 7), test_support::add_noise(tone, 3, 48000, 8));
  // Given signal power wins over the measured one.
  const auto quiet = test_support::add_noise(std::vector<float>(48000, 0.0f), 0.0, 48000, 1, 0.5);
  EXPECT_NEAR(test_support::mean_power(quiet), 0.5 * 24000.0 / 2500.0, 0.2);
}

TEST(SignalSupport, ShiftMovesEveryFrequencyAcrossBlockJoints) {
  const std::size_t n = 200000;  // several FFT blocks
  std::vector<float> x = sine(n, 1000, 48000, 0.4);
  const auto x2 = sine(n, 2300, 48000, 0.3, 1.0);
  for (std::size_t i = 0; i < n; ++i) x[i] += x2[i];
  for (const double shift : {150.0, -400.0}) {
    const auto y = test_support::shift_frequency(x, shift, 48000);
    ASSERT_EQ(y.size(), n);
    double worst = 0;
    // The first and last 2000 samples are left out, so the closed form is compared only away from
    // the ends of the signal.
    for (std::size_t i = 2000; i + 2000 < n; ++i) {
      const double want = 0.4 * std::sin(kTwoPi * (1000 + shift) * i / 48000) +
                          0.3 * std::sin(kTwoPi * (2300 + shift) * i / 48000 + 1.0);
      worst = std::max(worst, std::abs(y[i] - want));
    }
    EXPECT_LT(worst, 3e-5) << shift;
  }
}

TEST(SignalSupport, Psnr) {
  std::vector<std::uint8_t> a(300, 100), b = a;
  EXPECT_TRUE(std::isinf(test_support::psnr(a, b)));
  b[5] = 110;  // 100 / 300 squared error per byte
  // One byte in 300 that is off by 10 gives a mean squared error of 1/3, hence about 52.9 dB.
  EXPECT_NEAR(test_support::psnr(a, b), 10 * std::log10(255.0 * 255.0 / (100.0 / 300.0)), 1e-9);
  EXPECT_TRUE(std::isnan(test_support::psnr(a, std::vector<std::uint8_t>(299, 100))));
}

}  // namespace
