/*
 * Checks the loop gains against their closed formula, the folding of a phase into one turn, and a
 * whole PhaseLoop that uses both gains to follow a steadily turning carrier.
 */
#include "dsp/loop_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

TEST(LoopFilter, GainsFollowTheSecondOrderFormula) {
  for (double w : {1e-5, 8.7e-4, 0.01, 0.3}) {
    const double d = w * w + std::sqrt(2.0) * w + 1.0;
    const auto g = dsp::loop_gains(w);
    EXPECT_FLOAT_EQ(g.alpha, static_cast<float>(2.0 * std::sqrt(2.0) * w / d)) << w;
    EXPECT_FLOAT_EQ(g.beta, static_cast<float>(4.0 * w * w / d)) << w;
  }
}

TEST(LoopFilter, WrapPhaseKeepsZeroToTwoPi) {
  struct Case {
    float in, out;
  } cases[] = {{0.0f, 0.0f},
               {1.0f, 1.0f},
               {kTwoPi, 0.0f},
               {kTwoPi + 1.0f, 1.0f},
               {-1.0f, kTwoPi - 1.0f},
               {-kTwoPi, 0.0f},
               {20.0f, 20.0f - 3 * kTwoPi},
               {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
  for (const auto& c : cases) EXPECT_NEAR(dsp::wrap_phase(c.in), c.out, 1e-5f) << c.in;
  // In float, 2π - 1e-9 rounds to 2π itself, which the half-open range excludes, so adding one
  // turn is not enough here.
  const float tiny = dsp::wrap_phase(-1e-9f);
  EXPECT_GE(tiny, 0.0f);
  EXPECT_LT(tiny, kTwoPi);
}

TEST(LoopFilter, PhaseLoopLocksOntoAPhaseRamp) {
  // A carrier 0.05 rad per update away: the integral path must end up carrying all of it.
  dsp::PhaseLoop loop;
  loop.gains = dsp::loop_gains(0.02);
  double truth = 0.3;
  // The error is taken before advance and correct, and truth moves last, so after the final pass
  // truth and loop.phase belong to the same update.
  for (int n = 0; n < 5000; ++n) {
    const float error = std::sin(static_cast<float>(truth) - loop.phase);
    loop.advance();
    loop.correct(error);
    truth = std::fmod(truth + 0.05, 2.0 * std::numbers::pi);
  }
  EXPECT_NEAR(loop.frequency, 0.05f, 1e-4f);
  // The remainder folds the difference into ±π, so phases on either side of the wrap still count
  // as close.
  EXPECT_NEAR(std::remainder(static_cast<float>(truth) - loop.phase, kTwoPi), 0.0f, 1e-3f);  // no phase error left
}

}  // namespace
