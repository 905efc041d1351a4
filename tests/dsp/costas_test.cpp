/*
 * Tests two tracking loops on synthetic input: the carrier loop, which follows the phase and
 * frequency of a QPSK signal, and the symbol timing loop, which adjusts an accumulator and its
 * step. The caller of the carrier loop rotates each sample by the loop phase, advances the loop,
 * then feeds the rotated rails to update. Frequencies inside the loops are in radians per update,
 * so the tests convert from hertz with 2π / update_rate.
 */
#include "dsp/costas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>

#include "dsp/symbol_timing.hpp"

namespace {

constexpr double kPi = std::numbers::pi;

// Wide gains are derived from 20 Hz and narrow ones from 1 Hz. At 72000 updates per second the
// sweep limit of 1200 Hz is about 0.105 rad per update, well inside the clamp of 0.3 rad, or about
// 3400 Hz.
dsp::CostasLoop::Settings settings(double update_rate) {
  return {.wide = dsp::loop_gains(2 * kPi * 20 / update_rate),
          .narrow = dsp::loop_gains(2 * kPi / update_rate),
          .frequency_clamp = 0.3f,
          .sweep_limit = static_cast<float>(2 * kPi * 1200 / update_rate),
          .update_rate = static_cast<float>(update_rate)};
}

// QPSK symbols of amplitude 130 turning by `hz` at the update rate: the loop pulls in, locks with
// its narrow gains and reports the offset; with locking not allowed it never locks.
TEST(CostasLoop, LocksOntoARotatingQpskCarrier) {
  for (const double hz : {-900.0, 0.0, 350.0}) {
    SCOPED_TRACE(hz);
    const double u = 72000;
    for (const bool may_lock : {true, false}) {
      auto loop = *dsp::CostasLoop::create(settings(u));
      // The fixed seed repeats the same symbols for each offset and for both values of may_lock.
      std::mt19937 gen(5);
      double phase = 0.4;
      for (int n = 0; n < 200000; ++n) {
        const std::complex<float> s(gen() & 1 ? 130.0f : -130.0f, gen() & 1 ? 130.0f : -130.0f);
        const auto v = s * std::polar(1.0f, static_cast<float>(phase));
        // Multiplies v by the conjugate of the loop's phasor. The phase must be read before
        // advance moves it on to the next symbol.
        const float c = std::cos(loop.phase()), sn = std::sin(loop.phase());
        const float i = v.real() * c + v.imag() * sn, q = v.imag() * c - v.real() * sn;
        loop.advance();
        loop.update(i, q, may_lock);
        // Wrapping keeps the phase small, so the conversion to float above loses little precision.
        // At 350 Hz the carrier turns by about 0.031 rad per update.
        phase = std::fmod(phase + 2 * kPi * hz / u, 2 * kPi);
      }
      EXPECT_EQ(loop.locked(), may_lock);
      // Also shows that a loop forbidden to lock did not do so even briefly during the run.
      EXPECT_EQ(loop.locked_once(), may_lock);
      if (may_lock) {
        EXPECT_NEAR(loop.offset_hz(), hz, 2.0);
        EXPECT_EQ(loop.gains().alpha, settings(u).narrow.alpha);
        EXPECT_LT(loop.metric(), 85.0f);
      }
    }
  }
}

// Without error only the sweep moves the frequency, 10⁻⁶ rad per update, turning back past the
// sweep limit; the frequency never leaves the clamp.
TEST(CostasLoop, UnlockedLoopSweepsBetweenItsLimits) {
  auto s = settings(144000);
  auto loop = *dsp::CostasLoop::create(s);
  float low = 0, high = 0, previous = 0;
  int reversals = 0;
  float direction = 1;
  for (int n = 0; n < 400000; ++n) {
    loop.update(0.0f, 0.0f, false);  // the metric falls below 85: it would lock
    const float step = loop.frequency() - previous;
    // The tolerance leaves room for float rounding: steps of 1e-6 are added to a frequency of up
    // to about 0.05.
    ASSERT_NEAR(std::abs(step), 1e-6f, 2e-8f) << n;
    // The limit is about 0.052 rad, so the first turn comes after some 52000 updates and the
    // following ones about 105000 apart. A first step downwards would count as a turn too.
    if ((step > 0) != (direction > 0)) ++reversals, direction = -direction;
    low = std::min(low, loop.frequency());
    high = std::max(high, loop.frequency());
    previous = loop.frequency();
  }
  EXPECT_GE(reversals, 2);
  // One step is about 0.023 Hz here, so the tolerance covers the small overshoot before the sweep
  // turns back.
  EXPECT_NEAR(high * s.update_rate / (2 * kPi), 1200.0, 0.1);
  EXPECT_NEAR(low * s.update_rate / (2 * kPi), -1200.0, 0.1);

  s.frequency_clamp = 0.01f;
  auto clamped = *dsp::CostasLoop::create(s);
  clamped.set_frequency(0.5f);
  // The frequency set above lies far outside the clamp; a single update is enough to bring it back
  // to the edge.
  clamped.update(0.0f, 0.0f, false);
  EXPECT_EQ(clamped.frequency(), 0.01f);
}

// hand_off takes a limit in hertz, removes at most that much from the loop's frequency and returns
// the part removed, with its sign, for the caller to apply elsewhere.
TEST(CostasLoop, HandOffAndDropLock) {
  auto loop = *dsp::CostasLoop::create(settings(72000));
  const float per_hz = 2.0f * std::numbers::pi_v<float> / 72000.0f;
  loop.set_frequency(50.0f * per_hz);
  EXPECT_EQ(loop.hand_off(20.0f), 0.0f);  // unlocked: nothing moves
  // Lock on a clean carrier at rest, then move 50 Hz into the loop.
  for (int n = 0; n < 100000; ++n) loop.update(130.0f, 130.0f, true), loop.advance();
  // The rest depends on the lock, since an unlocked loop hands nothing off.
  ASSERT_TRUE(loop.locked());
  // The frequency is set again because the loop sweeps it while unlocked.
  loop.set_frequency(50.0f * per_hz);
  EXPECT_FLOAT_EQ(loop.hand_off(20.0f), 20.0f);
  // 50 Hz less the 20 Hz handed off.
  EXPECT_NEAR(loop.offset_hz(), 30.0f, 1e-3f);
  loop.set_frequency(-5.0f * per_hz);
  // An offset smaller than the limit is handed off whole, leaving the loop at zero.
  EXPECT_FLOAT_EQ(loop.hand_off(20.0f), -5.0f);
  EXPECT_NEAR(loop.frequency(), 0.0f, 1e-9f);
  loop.drop_lock();
  EXPECT_FALSE(loop.locked());
  // Dropping the lock restores the wide gains and the high metric but keeps the memory of having
  // locked; only the reset below clears it.
  EXPECT_TRUE(loop.locked_once());
  EXPECT_EQ(loop.metric(), 1000.0f);
  EXPECT_EQ(loop.gains().alpha, settings(72000).wide.alpha);
  loop.reset();
  EXPECT_FALSE(loop.locked_once());
  EXPECT_EQ(loop.phase(), 0.0f);
}

// Each update compares the new value with the previous one. The error moves the accumulator
// through phase_gain, on top of one full turn of 2π, and the step through step_gain. In the first
// case a previous value of zero counts as positive.
TEST(SymbolTiming, ErrorMovesTheAccumulatorAndTheStepWithinTheDeviation) {
  const float two_pi = 2.0f * std::numbers::pi_v<float>;
  const dsp::SymbolTiming::Settings s{.nominal = 0.1f, .deviation = 0.001f, .phase_gain = 0.01f, .step_gain = 0.0001f};
  struct Case {
    float previous, q;
    float error;  // q·sgn(previous) − previous·sgn(q)
  } cases[] = {{0.0f, 2.0f, 2.0f}, {1.0f, 1.0f, 0.0f}, {1.0f, -3.0f, -2.0f}, {-2.0f, 1.0f, 1.0f}, {-1.0f, -1.0f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.previous << " then " << c.q);
    auto t = *dsp::SymbolTiming::create(s);
    // Loads the previous value. This update already moves the step and the accumulator, so the
    // accumulator is set and the step is read only afterwards.
    t.update(c.previous);
    t.set_accumulator(7.0f);
    const float step = t.step();
    t.update(c.q);
    // For 1 then -3 the error is -2, so the accumulator becomes 7 + 0.02 - 2π, about 0.737.
    EXPECT_FLOAT_EQ(t.accumulator(), 7.0f - (0.01f * c.error + two_pi));
    EXPECT_FLOAT_EQ(t.step(), 0.1f + std::clamp(step - 0.1f - 0.0001f * c.error, -0.001f, 0.001f));
    EXPECT_EQ(t.previous_q(), c.q);
  }
  // A rail value far beyond any level moves the accumulator by half a symbol at most, either way.
  for (const float q : {1e12f, -1e12f, 3e38f}) {
    SCOPED_TRACE(q);
    auto huge = *dsp::SymbolTiming::create(s);
    huge.update(1.0f);
    huge.set_accumulator(7.0f);
    huge.update(q);
    // Half a symbol is π. For a positive q this gives 7 - 3π, about -2.42; for a negative one 7 -
    // π, about 3.86.
    EXPECT_FLOAT_EQ(huge.accumulator(), 7.0f - (q > 0 ? 1.0f : -1.0f) * std::numbers::pi_v<float> - two_pi);
    EXPECT_FLOAT_EQ(huge.step(), 0.1f + (q > 0 ? -0.001f : 0.001f));
  }
  // A steady error (rising values of one sign: e = q − q₋₁ = 1) drives the step to the edge of the
  // deviation and no further.
  auto t = *dsp::SymbolTiming::create(s);
  // Each update lowers the step by 0.0001, so the deviation of 0.001 is used up after ten updates
  // and the remaining ones must leave the step at the edge.
  for (int n = 0; n < 1000; ++n) t.update(static_cast<float>(n + 1));
  EXPECT_NEAR(t.step(), 0.1f - 0.001f, 1e-7f);
  t.reset();
  EXPECT_EQ(t.step(), 0.1f);
  EXPECT_EQ(t.accumulator(), 0.0f);
}

// A negative limit would swap the ends of a range that runs from minus the limit to plus the
// limit, so both factories must refuse it, along with values that are not finite.
TEST(CostasLoop, SettingsThatWouldReverseAClampAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  auto with = [](auto change) {
    auto s = settings(72000);
    change(s);
    return s;
  };
  EXPECT_TRUE(dsp::CostasLoop::create(settings(72000)));
  for (const auto& s : {with([](auto& s) { s.update_rate = 0; }), with([&](auto& s) { s.update_rate = nan; }),
                        with([](auto& s) { s.frequency_clamp = -0.1f; }), with([&](auto& s) { s.sweep_limit = inf; }),
                        with([&](auto& s) { s.sweep_limit = nan; })}) {
    const auto loop = dsp::CostasLoop::create(s);
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), "Réglages de boucle de porteuse invalides");
  }
  using T = dsp::SymbolTiming::Settings;
  // The gains are left at their defaults, so the refusals below come from the field each one
  // spoils.
  EXPECT_TRUE(dsp::SymbolTiming::create(T{.nominal = 0.1f, .deviation = 0.001f}));
  for (const T& s : {T{.nominal = 0.0f}, T{.nominal = nan}, T{.nominal = 0.1f, .deviation = -1e-3f},
                     T{.nominal = 0.1f, .deviation = inf}, T{.nominal = 0.1f, .phase_gain = nan}}) {
    const auto timing = dsp::SymbolTiming::create(s);
    ASSERT_FALSE(timing);
    EXPECT_EQ(timing.error(), "Réglages de boucle de rythme invalides");
  }
}

}  // namespace
