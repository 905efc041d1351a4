// One complete digital transmission as 48 kHz audio: the announcing waterfall text, the OFDM
// frames of the object, optional clipping and band-pass filtering, the closing waterfall text,
// a one-line title and the segment timeline shown while it plays. Runs on a preparation thread.
//
//   auto signal = drm_tx::build_tx_signal(picture, file.name, tid, file.bytes, choice, callsign, std::nullopt);
//   if (!signal) show(signal.error());   // a file the outer code or the segment numbers cannot carry
//   sstv_tx_audio::start_playback(std::make_shared<const drm_tx::DrmTxSignal>(std::move(*signal)), ...);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "image/picture.hpp"
#include "modem/drm_tx.hpp"
#include "profile/station.hpp"
#include "sstv/sstv_tx.hpp"

namespace drm_tx {

// The prepared transmission: the SSTV chain's record, so playback, export and panels take either.
// `label` holds the title, `timeline` the segment timeline, `mode` the Scottie 1 row.
using DrmTxSignal = sstv_tx::TxSignal;

using sstv_tx::append_samples;

inline constexpr std::size_t SILENCE_SAMPLES = 14400;  // 300 ms between a text and the frames
inline constexpr std::size_t BANDPASS_TAPS = 1201;
inline constexpr double BANDPASS_LOW_HZ = 230.0;
inline constexpr double BANDPASS_HIGH_HZ = 2950.0;
inline constexpr float FINAL_PEAK = 0.9f;

// The band-pass of the clipping step, Blackman-windowed, not normalised.
std::vector<float> bandpass_taps();

// Twice: clamp at `level_db` above the RMS, then the centred band-pass; then scaled to a peak of
// 0.9. An empty list stays empty.
void clip_and_filter(std::vector<float>& samples, float level_db);

// The clipping level of Choice.clip: 9 dB for 1, 7 dB for 2, none otherwise.
std::optional<float> clip_level_db(std::uint8_t clip);

// The one-line title: the summary, then what is sent (segments re-sent, the size in Ko, or the
// segment request).
std::string transmission_title(const station::Choice& choice, std::string_view name, std::uint64_t bytes,
                               const std::optional<std::vector<std::uint64_t>>& resend);

// The whole transmission. Fails only for a file that cannot be sent (the outer code's block
// count, or more segments than a segment number holds), with the French text.
core::Result<DrmTxSignal> build_tx_signal(const sstv::RgbPicture& picture, std::string_view name,
                                          std::optional<std::uint16_t> transport_id,
                                          std::span<const std::uint8_t> bytes, const station::Choice& choice,
                                          std::string_view callsign,
                                          const std::optional<std::vector<std::uint64_t>>& resend);

}  // namespace drm_tx
