// Second-order (proportional + integral) phase loop, as used by carrier-recovery loops.
//
//   dsp::PhaseLoop loop;                                  // phase 0, frequency 0 rad/update
//   loop.gains = dsp::loop_gains(2π · 20 / update_rate);  // normalised bandwidth, damping 1/√2
//   auto z = x * std::polar(1.0f, -loop.phase);           // derotate with the current phase
//   loop.advance();                                       // phase += frequency
//   loop.correct(phase_error);                            // phase += α·e, frequency += β·e
#pragma once

namespace dsp {

struct LoopGains {
  float alpha = 0.0f;  // proportional: phase step per unit of error
  float beta = 0.0f;   // integral: frequency step per unit of error
};

// Gains of a loop of normalised bandwidth w (radians per update) and damping 1/√2:
// α = 2√2·w / (w² + √2·w + 1), β = 4·w² / (w² + √2·w + 1).
LoopGains loop_gains(double w);

// Wraps a phase into [0, 2π).
float wrap_phase_slow(float phase);
inline float wrap_phase(float phase) {
  constexpr float two_pi = 6.28318530717958647692f;
  return phase >= 0.0f && phase < two_pi ? phase : wrap_phase_slow(phase);
}

struct PhaseLoop {
  float phase = 0.0f;      // radians, in [0, 2π)
  float frequency = 0.0f;  // radians per update
  LoopGains gains;

  void advance() { phase = wrap_phase(phase + frequency); }
  void correct(float error) {
    phase = wrap_phase(phase + gains.alpha * error);
    frequency += gains.beta * error;
  }
};

}  // namespace dsp
