/*
 * Sets the oscillator's rotation per sample and mixes blocks through the header's mix_down, which
 * advances the phase, so successive blocks join without a jump.
 */
#include "dsp/nco.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace dsp {

core::Result<Nco> Nco::create(double rate, double hz) {
  if (!(std::isfinite(rate) && rate > 0.0 && std::isfinite(hz)))
    return core::fail(fmt::format("Oscillateur invalide : {} Hz à {} Hz", hz, rate));
  Nco n;
  n.phase_step_ = two_pi * hz / rate;
  n.sin_step_ = std::sin(n.phase_step_);
  n.cos_step_ = std::cos(n.phase_step_);
  return n;
}

void Nco::process(std::span<const float> in, std::span<std::complex<double>> out) {
  const std::size_t n = std::min(in.size(), out.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = mix_down(in[i]);
}

void Nco::reset() {
  phase_ = 0.0;
  sin_phase_ = 0.0;
  cos_phase_ = 1.0;
  // Zero makes the next step recompute sine and cosine from phase_.
  resync_ = 0;
}

}  // namespace dsp
