// Symbol-timing loop: a phase accumulator that advances by `step` per sub-sample and gives a
// symbol each time it passes its threshold, corrected from the sign changes of one rail between
// successive symbols. The accumulator runs in the caller's loop; the loop reads and writes it
// around each symbol.
//
//   auto t = *dsp::SymbolTiming::create({.nominal = 2π·Rs / (5·fs), .deviation = nominal / 4096});
//   acc += t.step();  if (acc ≥ 2π) { t.set_accumulator(acc); …symbol…; t.update(q); acc = t.accumulator(); }
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/result.hpp"

namespace dsp {

class SymbolTiming {
 public:
  struct Settings {
    float nominal = 0.0f;    // radians per sub-step
    float deviation = 0.0f;  // allowed |step − nominal|
    float phase_gain = 0.00004f;
    float step_gain = 0.0000000004f;
  };

  SymbolTiming() = default;
  // Refuses a non-positive nominal step and negative or non-finite deviation and gains.
  static core::Result<SymbolTiming> create(const Settings& s) {
    const auto ok = [](float x) { return x >= 0.0f && std::isfinite(x); };
    if (!(s.nominal > 0.0f) || !std::isfinite(s.nominal) || !ok(s.deviation) || !ok(s.phase_gain) || !ok(s.step_gain))
      return core::fail("Réglages de boucle de rythme invalides");
    return SymbolTiming(s);
  }

  // One symbol with rail value q: error e = q·sgn(q₋₁) − q₋₁·sgn(q) (sgn 0 = +1); the accumulator
  // loses one symbol (2π) and phase_gain·e, at most half a symbol either way; the step moves by
  // −step_gain·e within the deviation.
  void update(float q) {
    const auto sgn = [](float x) { return x < 0.0f ? -1.0f : 1.0f; };
    const float error = q * sgn(previous_q_) - previous_q_ * sgn(q);
    previous_q_ = q;
    // A rail value far beyond the gain control's level (a corrupt sample) would otherwise push the
    // accumulator so far below 0 that a step no longer moves it in float, and the clock would stop.
    accumulator_ -= std::clamp(settings_.phase_gain * error, -half_symbol, half_symbol) + two_pi;
    step_ = settings_.nominal + std::clamp(step_ - settings_.nominal - settings_.step_gain * error,
                                           -settings_.deviation, settings_.deviation);
  }
  void set_accumulator(float radians) { accumulator_ = radians; }
  // Back to the nominal step and a zero accumulator.
  void reset() { *this = SymbolTiming(settings_); }

  float accumulator() const { return accumulator_; }
  float step() const { return step_; }
  float previous_q() const { return previous_q_; }
  const Settings& settings() const { return settings_; }

 private:
  explicit SymbolTiming(const Settings& s) : settings_(s), step_(s.nominal) {}

  static constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
  static constexpr float half_symbol = std::numbers::pi_v<float>;
  Settings settings_{};
  float accumulator_ = 0.0f;  // radians
  float step_ = 0.0f;
  float previous_q_ = 0.0f;
};

}  // namespace dsp
