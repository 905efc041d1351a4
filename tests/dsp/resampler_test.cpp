#include "dsp/resampler.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

std::vector<float> sine(std::size_t n, double hz, double rate, double amp, double phase) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amp * std::sin(kTwoPi * hz * i / rate + phase));
  return x;
}

TEST(Resampler, RatiosOutsideHalfToDoubleAreRefused) {
  for (const double r : {0.0, 0.49, 2.01, -1.0, std::nan("")}) {
    auto rs = dsp::Resampler::create(r);
    ASSERT_FALSE(rs) << r;
    EXPECT_EQ(rs.error(), fmt::format("Rapport de rééchantillonnage invalide : {}", r));
    EXPECT_TRUE(dsp::resample(std::vector<float>(100, 1.0f), r).empty());
  }
  EXPECT_TRUE(dsp::Resampler::create(0.5));
  EXPECT_TRUE(dsp::Resampler::create(2.0));
}

// Tone response: the resampled sine is the same sine read at n / ratio, within the pass band.
TEST(Resampler, MatchesTheSlowerOrFasterSine) {
  struct Case {
    double ratio, hz, limit;
  };
  const Case table[] = {{1.00025, 1900, 3e-5},
                        {0.999, 1900, 3e-5},
                        {1.0, 1900, 3e-5},
                        {48000.0 / 44100.0, 3000, 3e-5},
                        {1.002, 20000, 3e-4}};
  for (const Case& c : table) {
    const auto x = sine(96000, c.hz, 48000, 0.8, 0.3);
    const auto y = dsp::resample(x, c.ratio);
    EXPECT_EQ(y.size(), static_cast<std::size_t>(std::floor(96000 * c.ratio))) << c.ratio;
    double worst = 0;
    for (std::size_t n = 100; n + 100 < y.size(); ++n)
      worst = std::max(worst, std::abs(y[n] - 0.8 * std::sin(kTwoPi * c.hz * (n / c.ratio) / 48000 + 0.3)));
    EXPECT_LT(worst, c.limit) << c.ratio << " " << c.hz;
  }
}

// Stop band: doubling the rate of a 10 kHz tone leaves no image at 38 kHz (48 − 10) in the output.
TEST(Resampler, UpsamplingLeavesNoImage) {
  const auto x = sine(48000, 10000, 48000, 0.8, 0.0);
  const auto y = dsp::resample(x, 2.0);
  ASSERT_EQ(y.size(), 96000u);
  double image = 0;
  for (std::size_t n = 400; n + 400 < y.size(); ++n)
    image = std::max(image, std::abs(y[n] - 0.8 * std::sin(kTwoPi * 10000 * (n / 2.0) / 48000)));
  EXPECT_LT(image, 0.8 * 1e-3);
}

// Fed in blocks of any size, with a flush at the end: the same samples as the whole signal at once.
TEST(Resampler, BlocksGiveTheWholeSignal) {
  auto x = sine(30000, 700, 8000, 0.5, 0.0);
  for (std::size_t i = 0; i < x.size(); i += 97) x[i] += 0.3f;  // not a pure tone
  for (const double ratio : {1.002, 0.98, 1.0}) {
    const auto whole = dsp::resample(x, ratio);
    for (const std::size_t block : {1u, 100u, 4097u, 30000u}) {
      auto rs = *dsp::Resampler::create(ratio);
      std::vector<float> out;
      for (std::size_t i = 0; i < x.size(); i += block) {
        const auto part = rs.process(std::span<const float>(x).subspan(i, std::min(block, x.size() - i)));
        out.insert(out.end(), part.begin(), part.end());
      }
      const auto rest = rs.flush();
      out.insert(out.end(), rest.begin(), rest.end());
      EXPECT_EQ(out, whole) << ratio << " " << block;
      // After the flush it starts a new signal.
      EXPECT_TRUE(rs.process(std::vector<float>(10, 1.0f)).empty());
      EXPECT_EQ(rs.flush().size(), static_cast<std::size_t>(std::floor(10 * ratio)));
    }
  }
  EXPECT_TRUE(dsp::resample({}, 1.1).empty());
}

}  // namespace
