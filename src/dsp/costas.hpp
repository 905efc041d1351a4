// Costas carrier loop for QPSK rails: a second-order phase loop driven by the error
// tanh(I)·Q − tanh(Q)·I, with a lock detector on the error's running mean, wide gains while
// unlocked and narrow ones once locked, and a slow frequency sweep while unlocked.
//
//   auto loop = *dsp::CostasLoop::create({.wide = dsp::loop_gains(w), .narrow = dsp::loop_gains(w / 20),
//                         .frequency_clamp = 0.3f, .sweep_limit = 0.1f, .update_rate = 144000});
//   const float c = std::cos(loop.phase()), s = std::sin(loop.phase());   // derotate with it
//   loop.advance();
//   loop.update(i, q, /*may_lock=*/agc_settled);
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/result.hpp"
#include "dsp/loop_filter.hpp"

namespace dsp {

// tanh in single precision: beyond |x| = 10 it rounds to ±1 exactly, which spares the call on
// large rail values.
inline float tanh_f(float x) { return x >= 10.0f ? 1.0f : x <= -10.0f ? -1.0f : std::tanh(x); }

class CostasLoop {
 public:
  struct Settings {
    LoopGains wide{}, narrow{};
    float frequency_clamp = 0.0f;  // |frequency| at most this, rad per update
    float sweep_limit = 0.0f;      // the sweep turns back beyond ±this, rad per update
    float update_rate = 0.0f;      // updates per second
  };

  CostasLoop() = default;
  // Refuses a non-positive or non-finite update rate and negative or non-finite limits.
  static core::Result<CostasLoop> create(const Settings& s) {
    const auto limit_ok = [](float x) { return x >= 0.0f && std::isfinite(x); };
    if (!(s.update_rate > 0.0f) || !std::isfinite(s.update_rate) || !limit_ok(s.frequency_clamp) ||
        !limit_ok(s.sweep_limit))
      return core::fail("Réglages de boucle de porteuse invalides");
    return CostasLoop(s);
  }

  // One update with the derotated rails. The running mean of |error| locks the loop below 85 (when
  // `may_lock`) and unlocks it above 105; unlocked, the frequency sweeps by 10⁻⁶ rad per update.
  void update(float i, float q, bool may_lock) {
    const float error = tanh_f(i) * q - tanh_f(q) * i;
    loop_.correct(error);
    metric_ = 0.999f * metric_ + 0.001f * std::abs(error);
    if (metric_ < 85.0f && !locked_ && may_lock) {
      locked_ = true;
      locked_once_ = true;
      loop_.gains = settings_.narrow;
    } else if (metric_ > 105.0f && locked_) {
      locked_ = false;
      loop_.gains = settings_.wide;
      loop_.frequency += direction_ * 0.000001f;
    } else if (!locked_) {
      loop_.frequency += direction_ * 0.000001f;
    }
    if (loop_.frequency >= settings_.sweep_limit) direction_ = -1.0f;
    if (loop_.frequency <= -settings_.sweep_limit) direction_ = 1.0f;
    loop_.frequency = std::clamp(loop_.frequency, -settings_.frequency_clamp, settings_.frequency_clamp);
  }
  // phase += frequency, after the rails of an update were derotated.
  void advance() { loop_.advance(); }

  // Unlocked, with a fresh lock metric and the wide gains.
  void drop_lock() {
    locked_ = false;
    metric_ = 1000.0f;
    loop_.gains = settings_.wide;
  }
  void set_frequency(float rad_per_update) { loop_.frequency = rad_per_update; }
  // Moves up to ±`limit_hz` of the loop's frequency out of it while locked; returns the amount
  // moved in Hz (0 unlocked).
  float hand_off(float limit_hz) {
    if (!locked_) return 0.0f;
    const float per_hz = two_pi / settings_.update_rate;
    const float a = std::clamp(loop_.frequency / per_hz, -limit_hz, limit_hz);
    loop_.frequency -= a * per_hz;
    return a;
  }
  // Back to phase and frequency 0, unlocked.
  void reset() { *this = CostasLoop(settings_); }

  float phase() const { return loop_.phase; }
  float frequency() const { return loop_.frequency; }  // rad per update
  float offset_hz() const { return loop_.frequency * settings_.update_rate / two_pi; }
  const LoopGains& gains() const { return loop_.gains; }
  float metric() const { return metric_; }
  float direction() const { return direction_; }
  bool locked() const { return locked_; }
  bool locked_once() const { return locked_once_; }
  const Settings& settings() const { return settings_; }

 private:
  explicit CostasLoop(const Settings& s) : settings_(s) { loop_.gains = s.wide; }

  static constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
  Settings settings_{};
  PhaseLoop loop_{};
  float metric_ = 1000.0f;
  float direction_ = 1.0f;  // sweep direction, ±1
  bool locked_ = false;
  bool locked_once_ = false;
};

}  // namespace dsp
