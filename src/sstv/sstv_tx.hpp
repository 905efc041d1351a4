// SSTV transmit chain: a picture becomes the 48 kHz audio of one transmission (VIS header, line
// periods, closing tone), followed by the FSK and CW identification; the tune signal; WAV export.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "image/picture.hpp"
#include "sstv/sstv_modes.hpp"

namespace drm_tx {
struct SegmentTimeline;  // defined by the digital modem; only carried here
}

namespace sstv_tx {

// A prepared transmission, shared by the preparation, the playback, the export and the panels.
struct TxSignal {
  sstv::RgbPicture picture;          // for SSTV: the picture after it was brought to the mode's size
  std::optional<std::string> label;  // display text of signals that are not SSTV pictures
  sstv_modes::SstvMode mode = sstv_modes::MODES[0];
  std::shared_ptr<std::vector<float>> samples = std::make_shared<std::vector<float>>();  // mono, −1..1
  std::shared_ptr<const drm_tx::SegmentTimeline> timeline;  // digital signals only; null when absent
  std::uint32_t rate = 48000;
  bool looped = false;

  std::size_t sample_count() const { return samples ? samples->size() : 0; }
  double duration_seconds() const { return rate ? static_cast<double>(sample_count()) / rate : 0.0; }
};

struct TxIdentification {
  std::optional<std::string> fsk_callsign;  // absent: no FSK ID
  std::optional<std::string> cw_text;       // absent: no CW ID
  std::uint32_t cw_wpm = 20;
  double cw_tone_hz = 800.0;
};

// The longest CW text sent, in characters: well above a callsign and a short text, while a text of
// this length at 5 words per minute stays within minutes of audio.
inline constexpr std::size_t MAX_CW_CHARS = 100;

inline constexpr double TONE_AMPLITUDE = 0.8;
inline constexpr double CW_AMPLITUDE = 0.7;
inline constexpr double TUNE_HZ = 1750.0;

// The whole transmission of `picture` in `mode`. `cancel` is read once before each line period.
// Errors: "Image ou fréquence audio TX invalide", "Préparation annulée".
core::Result<TxSignal> generate(const sstv::RgbPicture& picture, const sstv_modes::SstvMode& mode, std::uint32_t rate,
                                const std::atomic<bool>& cancel);

// Mean over the row pair (row & ~1, row | 1) of the colour difference `component` (1 = Cr, 2 = Cb) at `column`.
double pixel_pair_average(const sstv::RgbPicture& picture, std::size_t column, std::size_t row, int component);

// Appends `more` to `out`, in order (the identification tail, the parts of a digital transmission).
void append_samples(std::vector<float>& out, std::span<const float> more);

// Appends the FSK ID and the CW ID as chosen; never fails (an invalid callsign drops the FSK ID, a
// CW text longer than MAX_CW_CHARS drops the CW ID: callers refuse such a text before).
void append_identification(TxSignal& signal, const TxIdentification& id);

// The steady 1750 Hz tone, one second long, marked for repetition.
std::shared_ptr<TxSignal> tune_signal();

// Writes the samples as a new mono 16-bit PCM WAV file at the signal's rate, scaled by `level`.
// The file appears only complete: it is written under a temporary name beside `path` and moved into
// place at the end; an existing file is never replaced. Errors: "Niveau TX invalide" or the system's text.
core::Status write_wav(const std::filesystem::path& path, const TxSignal& signal, float level);

// CW element: tone on or off for a number of dot units.
struct CwElement {
  bool tone = false;
  std::uint32_t units = 0;
  bool operator==(const CwElement&) const = default;
};

// Element list of a CW text (upper-cased, split at white space, uncoded characters skipped).
std::vector<CwElement> cw_elements(std::string_view text);

}  // namespace sstv_tx
