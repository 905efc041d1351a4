#include "dsp/dot.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

namespace {

TEST(Dot, MatchesADirectSumForEveryLength) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (std::size_t n : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 65u, 81u, 161u}) {
    std::vector<float> taps(n);
    std::vector<std::complex<float>> x(n + 3);
    for (auto& t : taps) t = u(gen);
    for (auto& v : x) v = {u(gen), u(gen)};
    std::complex<double> ref;
    for (std::size_t k = 0; k < n; ++k) ref += static_cast<double>(taps[k]) * std::complex<double>(x[k + 3]);
    const auto y = dsp::dot(dsp::paired_taps(taps), x.data() + 3);
    EXPECT_NEAR(y.real(), ref.real(), 1e-5 * (1.0 + n)) << n;
    EXPECT_NEAR(y.imag(), ref.imag(), 1e-5 * (1.0 + n)) << n;
  }
}

// dot4 is four dot products side by side; each must have the bits of the single one, whatever the
// length (full groups of eight floats, a pair left over, or neither) and the stride.
TEST(Dot, FourAtATimeGiveTheSameBitsAsOne) {
  std::mt19937 gen(9);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 16u, 65u, 81u, 161u})
    for (std::size_t stride : {1u, 5u, 10u}) {
      std::vector<float> taps(n);
      std::vector<std::complex<float>> x(n + 3 * stride + 1);
      for (auto& t : taps) t = u(gen);
      for (auto& v : x) v = {u(gen) * 1000.0f, u(gen) * 0.001f};
      const auto paired = dsp::paired_taps(taps);
      std::complex<float> y[4];
      dsp::dot4(paired, x.data() + 1, stride, y);
      for (std::size_t m = 0; m < 4; ++m)
        EXPECT_EQ(y[m], dsp::dot(paired, x.data() + 1 + m * stride)) << n << " " << stride << " " << m;
    }
}

TEST(Dot, PairedTapsAndShortInput) {
  const std::vector<float> taps{0.5f, -2.0f, 3.0f};
  EXPECT_EQ(dsp::paired_taps(taps), (std::vector<float>{0.5f, 0.5f, -2.0f, -2.0f, 3.0f, 3.0f}));
  const auto paired = dsp::paired_taps(taps);
  const std::vector<std::complex<float>> x{{1, 2}, {3, 4}, {5, 6}};
  EXPECT_EQ(dsp::dot(paired, std::span<const std::complex<float>>(x)),
            std::complex<float>(0.5f - 6.0f + 15.0f, 1.0f - 8.0f + 18.0f));
  // Fewer samples than taps: nothing is read past the end, the result is 0.
  EXPECT_EQ(dsp::dot(paired, std::span<const std::complex<float>>(x).first(2)), std::complex<float>{});
}

}  // namespace
