// Small audio and picture fixtures for the receive tests: phase-continuous tone sequences,
// hand-made VIS headers, sync pulse trains and a smooth test card.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "image/picture.hpp"
#include "sstv/sstv.hpp"
#include "sstv/sstv_tx.hpp"

namespace sstv_modes {
// Test names and failure messages show the mode by name.
inline void PrintTo(const SstvMode& m, std::ostream* os) { *os << m.name; }
}  // namespace sstv_modes

namespace rx_fixtures {

struct Tone {
  double seconds;
  double hz;  // 0: silence
};

// Phase-continuous tones at amplitude 0.8, each segment ending at its rounded ideal position.
class ToneWriter {
 public:
  explicit ToneWriter(double rate) : rate_(rate) {}
  ToneWriter& add(double seconds, double hz) {
    position_ += seconds * rate_;
    const auto target = static_cast<std::size_t>(std::llround(position_));
    while (samples_.size() < target) {
      samples_.push_back(hz > 0.0 ? static_cast<float>(0.8 * std::sin(phase_)) : 0.0f);
      phase_ = std::fmod(phase_ + 2.0 * std::numbers::pi * hz / rate_, 2.0 * std::numbers::pi);
    }
    return *this;
  }
  ToneWriter& add(const std::vector<Tone>& tones) {
    for (const Tone& t : tones) add(t.seconds, t.hz);
    return *this;
  }
  std::vector<float>& samples() { return samples_; }
  std::size_t size() const { return samples_.size(); }

 private:
  double rate_;
  double position_ = 0.0;
  double phase_ = 0.0;
  std::vector<float> samples_;
};

// The ten 30 ms slots after the leader: start bit, seven data bits, parity, stop bit.
inline std::vector<Tone> vis_slots(std::uint8_t code, bool parity_error = false) {
  std::vector<Tone> t{{0.03, 1200.0}};
  int ones = 0;
  for (int b = 0; b < 7; ++b) {
    const bool bit = (code >> b) & 1;
    ones += bit;
    t.push_back({0.03, bit ? 1100.0 : 1300.0});
  }
  const bool odd = (ones % 2 == 1) != parity_error;
  t.push_back({0.03, odd ? 1100.0 : 1300.0});
  t.push_back({0.03, 1200.0});
  return t;
}

// Leader, break, leader, then the slots: the 910 ms header of the transmit chain.
inline std::vector<Tone> vis_header(std::uint8_t code, bool parity_error = false) {
  std::vector<Tone> t{{0.3, 1900.0}, {0.01, 1200.0}, {0.3, 1900.0}};
  for (const Tone& s : vis_slots(code, parity_error)) t.push_back(s);
  return t;
}

// A train of sync pulses of `sync` seconds at `period` spacing, filled with 1500 Hz between.
inline void pulse_train(ToneWriter& w, int pulses, double sync, double period, double hz = 1200.0) {
  for (int i = 0; i < pulses; ++i) {
    w.add(sync, hz);
    w.add(period - sync, 1500.0);
  }
}

// Smooth colours with no hard edges, so that every family can render it closely.
inline sstv::RgbPicture smooth_card(std::size_t w, std::size_t h) {
  sstv::RgbPicture p;
  p.width = w;
  p.height = h;
  p.rgb.resize(w * h * 3);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / static_cast<double>(w - 1);
      const double v = static_cast<double>(y) / static_cast<double>(h - 1);
      std::uint8_t* q = p.pixel(x, y);
      q[0] = static_cast<std::uint8_t>(std::lround(30 + 195 * u));
      q[1] = static_cast<std::uint8_t>(std::lround(30 + 195 * v));
      q[2] = static_cast<std::uint8_t>(
          std::lround(128 + 90 * std::sin(2 * std::numbers::pi * u) * std::cos(2 * std::numbers::pi * v)));
    }
  return p;
}

// Black picture with one white vertical bar: its edge shows slant and horizontal shifts.
inline sstv::RgbPicture bar_card(std::size_t w, std::size_t h, std::size_t x0, std::size_t x1) {
  sstv::RgbPicture p = sstv::RgbPicture::filled(w, h, 0, 0, 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = x0; x < x1; ++x) {
      std::uint8_t* q = p.pixel(x, y);
      q[0] = q[1] = q[2] = 255;
    }
  return p;
}

inline std::vector<float> transmit(const sstv::RgbPicture& picture, const sstv_modes::SstvMode& mode,
                                   std::uint32_t rate = 48000) {
  std::atomic<bool> cancel{false};
  auto sig = sstv_tx::generate(picture, mode, rate, cancel);
  if (!sig) return {};
  return *sig->samples;
}

inline sstv::SstvDecoder decoder(std::uint32_t rate = 48000, double ppm = 0.0, bool auto_clock = true,
                                 std::optional<sstv_modes::SstvMode> forced = std::nullopt) {
  return std::move(sstv::SstvDecoder::create(rate, ppm, auto_clock, forced).value());
}

inline const sstv_modes::SstvMode& mode_named(std::string_view name) {
  for (const auto& m : sstv_modes::MODES)
    if (m.name == name) return m;
  return sstv_modes::MODES[0];
}

}  // namespace rx_fixtures
