// Automatic gain control for complex symbols: the output magnitude is driven toward a target by a
// multiplicative gain that moves fast for a first number of updates, then slowly.
//
//   auto agc = dsp::Agc::create({.target = 190, .fast_rate = 0.005f, .slow_rate = 0.0002f,
//                                .fast_updates = 10000, .min_gain = 1e-6f, .max_gain = 1e9f});
//   std::complex<float> y = agc->process(x);    // x · gain, then the gain is updated from |y|
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>

#include "core/result.hpp"

namespace dsp {

class Agc {
 public:
  struct Settings {
    float target = 1.0f;       // wanted output magnitude (> 0)
    float fast_rate = 0.01f;   // gain step for the first `fast_updates` updates, in (0, 1]
    float slow_rate = 0.001f;  // gain step afterwards, in (0, 1]
    std::uint64_t fast_updates = 0;
    float min_gain = 1e-6f;  // 0 < min_gain ≤ initial gain ≤ max_gain
    float max_gain = 1e6f;
    float initial_gain = 1.0f;
  };

  static core::Result<Agc> create(const Settings& settings);

  // x · gain; then gain ← gain · (1 + rate · clamp((target − |y|) / target, −1, 1)), kept within the bounds.
  std::complex<float> process(std::complex<float> x) {
    const float re = x.real() * gain_, im = x.imag() * gain_;
    const float m = std::sqrt(re * re + im * im);
    const float rate = updates_ < settings_.fast_updates ? settings_.fast_rate : settings_.slow_rate;
    const float err = std::clamp((settings_.target - m) * inverse_target_, -1.0f, 1.0f);
    gain_ = std::clamp(gain_ * (1.0f + rate * err), settings_.min_gain, settings_.max_gain);
    ++updates_;
    return {re, im};
  }

  float gain() const { return gain_; }
  std::uint64_t updates() const { return updates_; }
  const Settings& settings() const { return settings_; }
  void reset();

 private:
  explicit Agc(const Settings& s) : settings_(s), inverse_target_(1.0f / s.target), gain_(s.initial_gain) {}
  Settings settings_;
  float inverse_target_ = 1.0f;
  float gain_ = 1.0f;
  std::uint64_t updates_ = 0;
};

}  // namespace dsp
