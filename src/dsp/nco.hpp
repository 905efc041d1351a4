// Numerically controlled oscillator and complex mixer. The phase follows the exact recurrence
// φ ← (φ + step) mod 2π; sin φ and cos φ come from rotating the previous pair and are recomputed
// from φ itself every 256 samples, so the rotation error never exceeds about 1e-13.
//
//   auto nco = dsp::Nco::create(48000, 1900);   // rate and frequency in Hz, or a French text
//   std::complex<double> z = nco->mix_down(x);  // x·e^(−iφ), then one step
#pragma once

#include <cmath>
#include <complex>
#include <numbers>
#include <span>

#include "core/result.hpp"

namespace dsp {

class Nco {
 public:
  Nco() = default;  // 0 Hz: a constant phase of 0
  static core::Result<Nco> create(double rate, double hz);

  struct Phasor {
    double cos = 1.0;
    double sin = 0.0;
  };

  // cos φ and sin φ of the current phase, then one step.
  Phasor step() {
    if (resync_ == 0) {
      sin_phase_ = std::sin(phase_);
      cos_phase_ = std::cos(phase_);
      resync_ = 256;
    }
    const double s = sin_phase_, c = cos_phase_;
    --resync_;
    sin_phase_ = s * cos_step_ + c * sin_step_;
    cos_phase_ = c * cos_step_ - s * sin_step_;
    phase_ = std::fmod(phase_ + phase_step_, two_pi);
    if (phase_ < 0.0) phase_ += two_pi;
    return {c, s};
  }

  // The sample moved down by the oscillator's frequency: x·e^(−iφ).
  std::complex<double> mix_down(float x) {
    const Phasor p = step();
    return {x * p.cos, -x * p.sin};
  }
  // out[i] = in[i]·e^(−iφ) for each sample in turn; out holds at least in.size() values.
  void process(std::span<const float> in, std::span<std::complex<double>> out);
  // Back to phase 0.
  void reset();

  double phase() const { return phase_; }
  double phase_step() const { return phase_step_; }

 private:
  static constexpr double two_pi = 2.0 * std::numbers::pi;
  double phase_ = 0.0;
  double phase_step_ = 0.0;
  double sin_step_ = 0.0;
  double cos_step_ = 1.0;
  double sin_phase_ = 0.0;
  double cos_phase_ = 1.0;
  unsigned resync_ = 0;
};

}  // namespace dsp
