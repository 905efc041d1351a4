#include "dsp/decimator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/dot.hpp"
#include "dsp/lowpass.hpp"

namespace {

using C = std::complex<float>;
constexpr double kPi = std::numbers::pi;

std::vector<C> noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> d(0.0f, 1.0f);
  std::vector<C> x(n);
  for (auto& v : x) v = {d(gen), d(gen)};
  return x;
}

TEST(BlackmanLowpass, TapsFollowTheWindowedSinc) {
  const auto taps = dsp::blackman_lowpass(20.0, 0.1, 41);
  ASSERT_EQ(taps.size(), 41u);
  EXPECT_FLOAT_EQ(taps[20], 0.2f);  // window 1 and 2·fc at the centre
  EXPECT_NEAR(taps[0], 0.0f, 1e-9f);
  for (std::size_t n = 0; n < 20; ++n) EXPECT_EQ(taps[n], taps[40 - n]) << n;
  const double w = 0.42 - 0.5 * std::cos(2 * kPi * 7 / 40) + 0.08 * std::cos(4 * kPi * 7 / 40);
  EXPECT_FLOAT_EQ(taps[7], static_cast<float>(w * std::sin(2 * kPi * 0.1 * -13) / (kPi * -13)));
  EXPECT_EQ(dsp::blackman_lowpass(0.0, 0.25, 1), std::vector<float>{0.5f});  // no window for one tap
  EXPECT_TRUE(dsp::blackman_lowpass(1.0, 0.2, 0).empty());

  const auto unity = dsp::blackman_lowpass_unity(20.0, 0.1, 41);
  double sum = 0.0;
  for (const float t : unity) sum += t;
  EXPECT_NEAR(sum, 1.0, 1e-6);
  EXPECT_FLOAT_EQ(unity[20] / unity[10], taps[20] / taps[10]);
}

// Magnitude of the taps' response at f cycles per sample.
double response(std::span<const float> taps, double f) {
  std::complex<double> acc = 0.0;
  for (std::size_t n = 0; n < taps.size(); ++n) acc += static_cast<double>(taps[n]) * std::polar(1.0, -2 * kPi * f * n);
  return std::abs(acc);
}

TEST(BlackmanLowpass, PassesBelowAndStopsAboveTheCutOff) {
  const auto taps = dsp::blackman_lowpass_unity(40.0, 0.084, 81);  // the LRPT decimator by 5
  EXPECT_NEAR(response(taps, 0.0), 1.0, 1e-6);
  EXPECT_NEAR(response(taps, 0.03), 1.0, 1e-3);
  EXPECT_NEAR(response(taps, 0.084), 0.5, 0.02);                                          // half at the cut-off
  for (const double f : {0.14, 0.2, 0.3, 0.45}) EXPECT_LT(response(taps, f), 1e-3) << f;  // −60 dB
}

TEST(DecimatingFir, ChecksItsSettings) {
  EXPECT_EQ(dsp::DecimatingFir::create({}, 2, 16).error(), "Filtre sans coefficient");
  EXPECT_EQ(dsp::DecimatingFir::create({0.5f, NAN}, 2, 16).error(), "Coefficient de filtre invalide");
  EXPECT_EQ(dsp::DecimatingFir::create({1.0f}, 0, 16).error(), "Facteur de décimation invalide");
  EXPECT_EQ(dsp::DecimatingFir::create({1.0f}, 2, 0).error(), "Facteur de décimation invalide");
  dsp::DecimatingFir pass;  // one tap of 1, no decimation
  std::vector<C> out;
  pass.process(std::vector<C>{{1, 2}, {3, 4}}, out);
  EXPECT_EQ(out, (std::vector<C>{{1, 2}, {3, 4}}));
}

// Every factor-th output of the full convolution (zeros before the first input), whatever the
// blocks: each output has the bits of dsp::dot over its window, and is the exact sum to rounding.
// The off-centre design is not symmetric, so it also shows the first tap meeting the oldest sample.
TEST(DecimatingFir, OutputsAreTheDotProductsOfEveryFactorthWindow) {
  const auto x = noise(3000, 4);
  for (const auto& taps : {dsp::blackman_lowpass_unity(16.0, 0.2, 33), dsp::blackman_lowpass_unity(6.0, 0.2, 33)})
    for (const std::size_t factor : {1u, 2u, 5u})
      for (const std::size_t block : {1u, 7u, 256u, 1280u}) {
        SCOPED_TRACE(::testing::Message() << "centre tap " << taps[16] << " factor " << factor << " block " << block);
        const auto paired = dsp::paired_taps(taps);
        auto fir = *dsp::DecimatingFir::create(taps, factor, block);
        std::vector<C> out;
        // Irregular calls: the phase of the decimation carries over.
        for (std::size_t i = 0, step = 1; i < x.size(); i += step, step = step * 3 % 1000 + 1)
          fir.process(std::span(x).subspan(i, std::min(step, x.size() - i)), out);
        ASSERT_EQ(out.size(), x.size() / factor);
        std::vector<C> padded(taps.size() - 1);
        padded.insert(padded.end(), x.begin(), x.end());
        for (std::size_t m = 0; m < out.size(); ++m) {
          const std::size_t newest = (m + 1) * factor - 1;  // input index completing output m
          const C* window = padded.data() + newest;         // taps.size() samples, oldest first
          ASSERT_EQ(out[m], dsp::dot(paired, window)) << m;
          std::complex<double> exact = 0.0;
          for (std::size_t k = 0; k < taps.size(); ++k)
            exact += static_cast<double>(taps[k]) * std::complex<double>(window[k]);
          ASSERT_NEAR(std::abs(std::complex<double>(out[m]) - exact), 0.0, 1e-5) << m;
        }
      }
}

TEST(DecimatingFir, ResetStartsAgain) {
  const auto taps = dsp::blackman_lowpass_unity(8.0, 0.1, 17);
  const auto x = noise(500, 9);
  auto fir = *dsp::DecimatingFir::create(taps, 3, 64);
  std::vector<C> first, second;
  fir.process(x, first);
  fir.reset();
  fir.process(x, second);
  EXPECT_EQ(first, second);
}

}  // namespace
