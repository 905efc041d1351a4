/*
 * Validates gain control settings before an object can exist, and restores its starting state.
 */
#include "dsp/agc.hpp"

#include <algorithm>
#include <cmath>

namespace dsp {

core::Result<Agc> Agc::create(const Settings& s) {
  const auto rate_ok = [](float r) { return r > 0.0f && r <= 1.0f; };
  // The comparisons are negated so that a NaN fails them; a finite max_gain bounds the other
  // gains.
  if (!(s.target > 0.0f) || !std::isfinite(s.target) || !rate_ok(s.fast_rate) || !rate_ok(s.slow_rate) ||
      !(s.min_gain > 0.0f) || !(s.min_gain <= s.initial_gain) || !(s.initial_gain <= s.max_gain) ||
      !std::isfinite(s.max_gain))
    return core::fail("Réglages de CAG invalides");
  return Agc(s);
}

void Agc::reset() {
  gain_ = settings_.initial_gain;
  updates_ = 0;
}

}  // namespace dsp
