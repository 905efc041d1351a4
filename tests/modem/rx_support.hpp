// Transmissions of the transmit chain for the receiver tests: a small file sent with chosen
// parameters between stretches of silence, and the same audio at other capture rates.
#pragma once

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "dsp/resampler.hpp"
#include "modem/drm_rx.hpp"
#include "modem/drm_tx.hpp"
#include "modem/drm_tx_frames.hpp"
#include "support/signal.hpp"

namespace rx_support {

struct Tx {
  std::uint64_t mode = 1;
  bool wide = false;
  std::uint64_t qam = 1;
  bool long_interleave = false;
  std::optional<std::uint64_t> turbo{};
  bool protection = true;
  std::uint64_t rs = 0;
};

inline drm_tx::DrmTxParams params_of(const Tx& t) {
  drm_tx::DrmTxParams p;
  p.mode = t.mode;
  p.wide = t.wide;
  p.qam = t.qam;
  p.long_interleave = t.long_interleave;
  p.turbo = t.turbo.has_value();
  p.rate = t.turbo.value_or(0);
  p.label = "F4ABC";
  p.protection = t.protection;
  p.rs = t.rs;
  return p;
}

// The frames of a small file, with `lead` seconds of silence before and one second after.
struct Transmission {
  std::vector<float> audio;  // 48 kHz
  std::size_t frames_start = 0;
  std::size_t frames = 0;
  double power = 0.0;  // of the frames
  std::vector<std::uint8_t> file;
};
inline Transmission transmission(const Tx& t, std::size_t bytes = 400, double lead = 0.7) {
  std::vector<std::uint8_t> file(bytes);
  for (std::size_t i = 0; i < bytes; ++i) file[i] = static_cast<std::uint8_t>(i * 37 + 11);
  auto frames = drm_tx::modulate_object(params_of(t), "photo.jpg", 0x2345, file, 1, std::nullopt);
  EXPECT_TRUE(frames);
  Transmission out;
  out.file = file;
  out.frames_start = static_cast<std::size_t>(lead * 48000);
  out.frames = frames->size() / drm_cells::FRAME_SAMPLES;
  out.power = test_support::mean_power(*frames);
  out.audio.assign(out.frames_start, 0.0f);
  out.audio.insert(out.audio.end(), frames->begin(), frames->end());
  out.audio.resize(out.audio.size() + 48000, 0.0f);
  return out;
}

// The audio at another capture rate.
inline std::vector<float> at_rate(std::span<const float> audio, std::uint32_t rate) {
  if (rate == 48000) return {audio.begin(), audio.end()};
  if (rate == 12000) {
    // Band-limited first: a 481-tap low-pass well inside 6 kHz, then every fourth sample.
    const auto taps = drm_rx::lowpass_taps(240, 4000.0 / 48000, 481);
    const double sum = std::accumulate(taps.begin(), taps.end(), 0.0);
    std::vector<float> out;
    for (std::size_t i = 0; i < audio.size(); i += 4) {
      double acc = 0.0;
      for (std::size_t k = 0; k < taps.size(); ++k)
        if (i + 240 >= k && i + 240 - k < audio.size()) acc += taps[k] * audio[i + 240 - k];
      out.push_back(static_cast<float>(acc / sum));
    }
    return out;
  }
  return dsp::resample(audio, rate / 48000.0);  // 44.1 and 96 kHz
}

}  // namespace rx_support
