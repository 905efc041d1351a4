/*
 * Tests the automatic gain control through its factory and its sample-by-sample processing.
 * Settings are checked on creation; after that each call scales one complex sample and adapts the
 * gain, at the fast rate for the first fast_updates calls and at the slow rate from then on. The
 * gain stays between min_gain and max_gain, and reset starts the sequence again.
 */
#include "dsp/agc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(Agc, InvalidSettingsAreRefused) {
  const dsp::Agc::Settings good{.target = 190,
                                .fast_rate = 0.005f,
                                .slow_rate = 0.0002f,
                                .fast_updates = 10,
                                .min_gain = 1e-6f,
                                .max_gain = 1e9f};
  ASSERT_TRUE(dsp::Agc::create(good));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Changes one field of a copy of good, which was accepted above, so a refusal can come from that
  // field alone.
  auto with = [&](auto change) {
    auto s = good;
    change(s);
    return s;
  };
  // The two initial gains are refused for lying outside the bounds: 2e9 is above max_gain 1e9,
  // 1e-7 below min_gain 1e-6.
  const dsp::Agc::Settings bad[] = {
      with([](auto& s) { s.target = 0; }),          with([&](auto& s) { s.target = nan; }),
      with([&](auto& s) { s.target = inf; }),       with([](auto& s) { s.fast_rate = 0; }),
      with([](auto& s) { s.slow_rate = 1.5f; }),    with([](auto& s) { s.min_gain = 0; }),
      with([](auto& s) { s.initial_gain = 2e9f; }), with([](auto& s) { s.initial_gain = 1e-7f; }),
      with([&](auto& s) { s.max_gain = inf; }),
  };
  for (const auto& s : bad) {
    auto agc = dsp::Agc::create(s);
    ASSERT_FALSE(agc);
    EXPECT_EQ(agc.error(), "Réglages de CAG invalides");
  }
}

TEST(Agc, ReachesTheTargetFastThenMovesSlowly) {
  auto agc = *dsp::Agc::create({.target = 190,
                                .fast_rate = 0.005f,
                                .slow_rate = 0.0002f,
                                .fast_updates = 10000,
                                .min_gain = 1e-6f,
                                .max_gain = 1e9f});
  const std::complex<float> x{0.3f, -0.4f};  // magnitude 0.5: the gain must reach 380
  std::complex<float> y;
  for (int n = 0; n < 10000; ++n) y = agc.process(x);
  EXPECT_EQ(agc.updates(), 10000u);
  EXPECT_NEAR(std::abs(y), 190.0f, 2.0f);
  // The gain step after the fast updates: at most 0.02 % of the gain for a magnitude twice the target.
  const float before = agc.gain();
  // This is the first slow update. The output is near 380 × 2 = 760, four times the target, yet
  // the gain drops by just one slow_rate: 380 × 0.0002 = 0.076. The error is thus limited before
  // it is applied.
  agc.process(x * 4.0f);
  EXPECT_NEAR(agc.gain(), before * (1.0f - 0.0002f), before * 1e-6f);
  agc.reset();
  EXPECT_EQ(agc.gain(), 1.0f);
  EXPECT_EQ(agc.updates(), 0u);
}

TEST(Agc, GainStaysWithinItsBounds) {
  auto agc = *dsp::Agc::create({.target = 1, .fast_rate = 0.5f, .slow_rate = 0.5f, .min_gain = 0.25f, .max_gain = 8});
  // Silence never reaches the target, so the gain climbs until max_gain holds it.
  for (int n = 0; n < 100; ++n) agc.process({0.0f, 0.0f});
  EXPECT_EQ(agc.gain(), 8.0f);
  // Even at the lowest gain the output is 250000 against a target of 1, so the gain rests on
  // min_gain.
  for (int n = 0; n < 100; ++n) agc.process({1e6f, 0.0f});
  EXPECT_EQ(agc.gain(), 0.25f);
}

}  // namespace
