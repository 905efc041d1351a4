#include "dsp/fir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

TEST(Fir, DesignAndTapsAreChecked) {
  struct Case {
    double rate, cutoff;
    std::size_t length;
    const char* error;
  };
  const Case table[] = {
      {48000, 1000, 0, "Longueur de filtre invalide : 0"},
      {48000, 1000, 120, "Longueur de filtre invalide : 120"},
      {48000, 0, 121, "Coupure de filtre invalide : 0 Hz à 48000 Hz"},
      {48000, 24000, 121, "Coupure de filtre invalide : 24000 Hz à 48000 Hz"},
      {0, 1000, 121, "Coupure de filtre invalide : 1000 Hz à 0 Hz"},
      {NAN, 1000, 121, "Coupure de filtre invalide : 1000 Hz à nan Hz"},
  };
  for (const Case& c : table) {
    const auto taps = dsp::lowpass_hamming(c.rate, c.cutoff, c.length);
    ASSERT_FALSE(taps) << c.error;
    EXPECT_EQ(taps.error(), c.error);
  }
  EXPECT_EQ(dsp::Fir::create({}).error(), "Filtre sans coefficient");
  EXPECT_EQ(dsp::Fir::create({0.5, NAN}).error(), "Coefficient de filtre invalide");
  const auto one = dsp::lowpass_hamming(8000, 1000, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, std::vector<double>{1.0});
}

// Gain of the steady response to e^(i·2π·f·t), once the delay line is full.
double gain_at(dsp::Fir& fir, double f, double rate) {
  fir.reset();
  double peak = 0.0;
  for (std::size_t n = 0; n < 4 * fir.length(); ++n) {
    const auto y = fir.filter(std::polar(1.0, kTwoPi * f * static_cast<double>(n) / rate));
    if (n >= fir.length()) peak = std::max(peak, std::abs(y));
  }
  return peak;
}

// The 1000 Hz Hamming low-pass of the SSTV demodulator at 48 kHz: flat below 600 Hz, half
// amplitude at the cut-off, more than 50 dB down beyond 2.5 kHz, at either sign of frequency.
TEST(Fir, HammingLowPassResponse) {
  auto fir = dsp::Fir::create(*dsp::lowpass_hamming(48000, 1000, 121));
  ASSERT_TRUE(fir);
  struct Band {
    double hz, lo, hi;
  };
  const Band table[] = {{0, 1 - 1e-12, 1 + 1e-12}, {300, 0.98, 1.01}, {600, 0.9, 1.01},  {1000, 0.45, 0.55},
                        {1500, 0.0, 0.1},          {2500, 0.0, 3e-3}, {5000, 0.0, 3e-3}, {12000, 0.0, 3e-3}};
  for (const Band& b : table)
    for (const double sign : {1.0, -1.0}) {
      const double g = gain_at(*fir, sign * b.hz, 48000);
      EXPECT_GE(g, b.lo) << sign * b.hz;
      EXPECT_LE(g, b.hi) << sign * b.hz;
    }
}

TEST(Fir, StepAndImpulseResponse) {
  const auto taps = *dsp::lowpass_hamming(44100, 1000, 111);
  auto fir = *dsp::Fir::create(taps);
  // Impulse: the taps in order, newest sample against taps[0].
  std::vector<std::complex<double>> x(taps.size() + 5, 0.0);
  x[0] = {1.0, -2.0};
  fir.process(x);
  for (std::size_t k = 0; k < taps.size(); ++k) {
    EXPECT_DOUBLE_EQ(x[k].real(), taps[k]) << k;
    EXPECT_DOUBLE_EQ(x[k].imag(), -2.0 * taps[k]) << k;
  }
  EXPECT_EQ(x.back(), std::complex<double>(0.0));
  // Step: half way at the centre tap, and the input itself once the line is full (unity gain at 0 Hz).
  fir.reset();
  std::vector<std::complex<double>> step(3 * taps.size(), 1.0);
  fir.process(step);
  const std::size_t c = taps.size() / 2;  // the centre tap counts half
  EXPECT_NEAR(step[c].real(), 0.5 + taps[c] / 2, 1e-12);
  for (std::size_t n = taps.size() - 1; n < step.size(); ++n) EXPECT_NEAR(step[n].real(), 1.0, 1e-12) << n;
  // One call per sample or a block: the same numbers.
  fir.reset();
  for (std::size_t n = 0; n < step.size(); ++n) EXPECT_EQ(fir.filter(1.0), step[n]) << n;
}

}  // namespace
