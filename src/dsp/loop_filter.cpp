/*
 * Computes the phase loop's gains and wraps the phases that the inline wrap_phase finds outside
 * one turn.
 */
#include "dsp/loop_filter.hpp"

#include <cmath>
#include <numbers>

namespace dsp {

LoopGains loop_gains(double w) {
  const double d = w * w + std::numbers::sqrt2 * w + 1.0;
  return {static_cast<float>(2.0 * std::numbers::sqrt2 * w / d), static_cast<float>(4.0 * w * w / d)};
}

float wrap_phase_slow(float phase) {
  constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
  if (phase >= 0.0f && phase < two_pi) return phase;
  // fmod of an infinity gives NaN, which would stay in the loop's phase from then on.
  if (!std::isfinite(phase)) return 0.0f;
  phase = std::fmod(phase, two_pi);
  if (phase < 0.0f) phase += two_pi;
  return phase < two_pi ? phase : 0.0f;  // −tiny + 2π rounds to 2π
}

}  // namespace dsp
