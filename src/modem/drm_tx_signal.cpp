/*
 * Builds the complete audio of a transmission and the record that playback uses. build_tx_signal
 * modulates the object first, so a file that cannot be sent fails before any text is rendered; it
 * then clips and filters the frames alone, and only afterwards joins opening text, silence,
 * frames, silence and closing text. The timeline is computed last because it needs the position of
 * the frames and the final length in seconds.
 */
#include "modem/drm_tx_signal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "modem/drm_tx_frames.hpp"
#include "modem/drm_wftext.hpp"
#include "sstv/sstv_modes.hpp"

namespace drm_tx {

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::size_t HALF = BANDPASS_TAPS / 2;
// Outputs computed together: their sums stay in registers while the taps stream past.
constexpr std::size_t BLOCK = 32;

constexpr sstv_modes::SstvMode scottie1() {
  for (const auto& m : sstv_modes::MODES)
    if (m.name == "Scottie 1") return m;
  return sstv_modes::MODES[0];
}

// y[i] = Σ_j padded[i + j]·h[1200 − j], summed in j order in 32-bit floats. `padded` holds the
// signal with HALF zeros before it and HALF + BLOCK after it.
void convolve(const std::vector<float>& padded, const std::vector<float>& reversed, std::span<float> y) {
  const std::size_t n = y.size();
  const float* __restrict h = reversed.data();
  for (std::size_t i0 = 0; i0 < n; i0 += BLOCK) {
    float acc[BLOCK] = {};
    // Blocks start at multiples of 32 below n, so the furthest read is padded[n − 1 + 1200 + 31],
    // inside the n + 1232 values that clip_and_filter allocates.
    const float* __restrict p = padded.data() + i0;
    for (std::size_t j = 0; j < BANDPASS_TAPS; ++j) {
      const float tap = h[j];
      for (std::size_t b = 0; b < BLOCK; ++b) acc[b] += p[j + b] * tap;
    }
    // The last block may be partial: for n = 40 the second one computes 32 sums and stores 8.
    std::copy_n(acc, std::min(BLOCK, n - i0), y.data() + i0);
  }
}

void append_zeros(std::vector<float>& out, std::size_t count) { out.insert(out.end(), count, 0.0f); }

}  // namespace

std::vector<float> bandpass_taps() {
  std::vector<float> h(BANDPASS_TAPS);
  const double last = static_cast<double>(BANDPASS_TAPS - 1);
  for (std::size_t i = 0; i < BANDPASS_TAPS; ++i) {
    const double d = static_cast<double>(i) - static_cast<double>(HALF);
    // At the centre tap the quotient would be 0/0, so its limit 2·f/RATE is used: 0.1229 here and
    // 0.0096 for the low edge. The window is 1 there, which makes the centre tap about 0.1133.
    const double hi = d == 0.0
                          ? 2.0 * BANDPASS_HIGH_HZ / RATE
                          : std::sin(2.0 * std::numbers::pi * BANDPASS_HIGH_HZ * d / RATE) / (std::numbers::pi * d);
    const double lo = d == 0.0 ? 2.0 * BANDPASS_LOW_HZ / RATE
                               : std::sin(2.0 * std::numbers::pi * BANDPASS_LOW_HZ * d / RATE) / (std::numbers::pi * d);
    const double w = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / last) +
                     0.08 * std::cos(4.0 * std::numbers::pi * static_cast<double>(i) / last);
    h[i] = static_cast<float>(w * (hi - lo));
  }
  return h;
}

void clip_and_filter(std::vector<float>& x, float level_db) {
  const std::size_t n = x.size();
  if (n == 0) return;
  const auto h = bandpass_taps();
  const std::vector<float> reversed(h.rbegin(), h.rend());
  std::vector<float> padded(n + 2 * HALF + BLOCK, 0.0f);
  for (int pass = 0; pass < 2; ++pass) {
    // The RMS is measured again in each pass, because the first filtering changes the level and
    // lets clipped peaks grow back.
    double sum = 0.0;
    for (const float v : x) sum += static_cast<double>(v) * v;
    const double rms = std::sqrt(sum / static_cast<double>(n));
    // A level of 9 dB puts the limit at 2.82 times the RMS, 7 dB at 2.24 times.
    const auto limit = static_cast<float>(rms * std::pow(10.0, static_cast<double>(level_db) / 20.0));
    // Only the middle is rewritten, so the zeros on both sides survive into the second pass.
    // Output i is centred on padded[600 + i], which is x[i]: the filter adds no delay and the
    // length stays n.
    for (std::size_t i = 0; i < n; ++i) padded[HALF + i] = std::clamp(x[i], -limit, limit);
    convolve(padded, reversed, x);
  }
  float peak = 0.0f;
  for (const float v : x) peak = std::max(peak, std::fabs(v));
  // The floor of 1e-9 keeps an all-zero signal from dividing by zero.
  const float scale = FINAL_PEAK / std::max(peak, 1e-9f);
  for (float& v : x) v *= scale;
}

std::optional<float> clip_level_db(std::uint8_t clip) {
  if (clip == 1) return 9.0f;
  if (clip == 2) return 7.0f;
  return std::nullopt;
}

std::string transmission_title(const station::Choice& choice, std::string_view name, std::uint64_t bytes,
                               const std::optional<std::vector<std::uint64_t>>& resend) {
  std::string title = summary_label(choice);
  // A resend is tested before the name, so it decides the title even for an object called bsr.bin.
  if (resend) return title + fmt::format(" · renvoi de {} segment(s)", resend->size());
  if (name == "bsr.bin") return title + " · BSR (demande des segments manquants)";
  if (choice.repeat) title += " · segments ×2";
  // Rounded up: 1025 bytes show as 2 Ko.
  return title + fmt::format(" · {} Ko", (bytes + 1023) / 1024);
}

core::Result<DrmTxSignal> build_tx_signal(const sstv::RgbPicture& picture, std::string_view name,
                                          std::optional<std::uint16_t> transport_id,
                                          std::span<const std::uint8_t> bytes, const station::Choice& choice,
                                          std::string_view callsign,
                                          const std::optional<std::vector<std::uint64_t>>& resend) {
  // Resends and segment requests go out once and without waterfall texts, whatever the choice
  // says.
  const bool normal = !resend && name != "bsr.bin";
  const auto texts = normal ? waterfall_texts(choice, callsign) : WaterfallTexts{};
  const auto params = params_from_choice(choice, callsign);
  const std::uint64_t repetitions = normal && choice.repeat ? 2 : 1;

  auto frames = modulate_object(params, name, transport_id, bytes, repetitions, resend);
  if (!frames) return core::fail(frames.error());
  // Without a clipping level the frames keep the scale modulate_object gave them; the final peak
  // of 0.9 applies only to the clipped path.
  if (const auto level = clip_level_db(choice.clip)) clip_and_filter(*frames, *level);

  auto samples = std::make_shared<std::vector<float>>();
  if (texts.start) {
    append_samples(*samples, drm_wftext::render(*texts.start, RATE));
    append_zeros(*samples, SILENCE_SAMPLES);
  }
  // Must be taken before the frames are added: it is the offset of the first frame, and 0 when
  // there is no opening text.
  const double frames_start = static_cast<double>(samples->size()) / RATE;
  // With nothing in front, the frames are moved instead of copied.
  if (samples->empty()) {
    *samples = std::move(*frames);
  } else {
    append_samples(*samples, *frames);
    *frames = {};
  }
  if (texts.end) {
    append_zeros(*samples, SILENCE_SAMPLES);
    append_samples(*samples, drm_wftext::render(*texts.end, RATE));
  }
  const double end = static_cast<double>(samples->size()) / RATE;

  DrmTxSignal signal;
  signal.picture = picture;
  signal.label = transmission_title(choice, name, bytes.size(), resend);
  signal.mode = scottie1();
  signal.samples = std::move(samples);
  signal.timeline = std::make_shared<const SegmentTimeline>(
      segment_timeline(params, name, bytes.size(), repetitions, resend, frames_start, end));
  signal.rate = RATE;
  signal.looped = false;
  return signal;
}

}  // namespace drm_tx
