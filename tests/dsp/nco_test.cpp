#include "dsp/nco.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

TEST(Nco, BadSettingsAreRefused) {
  EXPECT_EQ(dsp::Nco::create(0, 1900).error(), "Oscillateur invalide : 1900 Hz à 0 Hz");
  EXPECT_EQ(dsp::Nco::create(48000, INFINITY).error(), "Oscillateur invalide : inf Hz à 48000 Hz");
  EXPECT_EQ(dsp::Nco::create(-8000, 100).error(), "Oscillateur invalide : 100 Hz à -8000 Hz");
  EXPECT_TRUE(dsp::Nco::create(8000, -700));
}

// Over a million samples the phase is the exact modulo recurrence and the rotated pair stays on it.
TEST(Nco, PhaseStaysExactOverLongRuns) {
  struct Case {
    double rate, hz;
  };
  for (const Case c : {Case{48000, 1900}, Case{44100, 2300.5}, Case{8000, -700}, Case{48000, 0}, Case{11025, 5512}}) {
    auto nco = *dsp::Nco::create(c.rate, c.hz);
    const double step = kTwoPi * c.hz / c.rate;
    double phase = 0.0, worst = 0.0;
    for (int n = 0; n < 1'000'000; ++n) {
      const auto p = nco.step();
      worst = std::max({worst, std::abs(p.cos - std::cos(phase)), std::abs(p.sin - std::sin(phase))});
      phase = std::fmod(phase + step, kTwoPi);
      if (phase < 0.0) phase += kTwoPi;
      ASSERT_EQ(nco.phase(), phase) << n;
    }
    EXPECT_LT(worst, 1e-12) << c.hz;
  }
}

// Mixing a tone down by its own frequency leaves a constant (half of it, from the real cosine)
// plus the image at twice the frequency, which averages away over whole periods.
TEST(Nco, MixingMovesTheToneToZero) {
  constexpr double rate = 48000, hz = 1500;  // 32 samples per period
  auto nco = *dsp::Nco::create(rate, hz);
  std::vector<float> x(4800);
  for (std::size_t n = 0; n < x.size(); ++n) x[n] = static_cast<float>(std::cos(kTwoPi * hz * n / rate + 0.4));
  std::vector<std::complex<double>> y(x.size());
  nco.process(x, y);
  std::complex<double> mean = 0.0;
  for (const auto& v : y) mean += v;
  mean /= static_cast<double>(y.size());
  EXPECT_NEAR(std::abs(mean), 0.5, 1e-6);
  EXPECT_NEAR(std::arg(mean), 0.4, 1e-6);
  // Reset starts the same sequence again.
  nco.reset();
  std::vector<std::complex<double>> again(x.size());
  nco.process(x, again);
  EXPECT_EQ(again, y);
}

}  // namespace
