// FSK ID: the short 45.45 baud burst that carries the callsign after a picture. Frame building for
// transmission and the receiver that finds such frames anywhere in the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/tone_correlator.hpp"

namespace fsk_id {

inline constexpr double BIT_SECONDS = 0.022002200220022;
inline constexpr double BAUD = 45.45;
inline constexpr double MARK_HZ = 1900.0;   // bit 1
inline constexpr double SPACE_HZ = 2100.0;  // bit 0
inline constexpr double TAIL_SECONDS = 0.05;
inline constexpr std::uint8_t FRAME_START = 0x2A;
inline constexpr std::uint8_t FRAME_END = 0x01;

// Trimmed, upper-cased callsign, when it passes the FSK identification's check
// (callsign::is_fsk_id_callsign).
std::optional<std::string> normalize_callsign(std::string_view text);

// The frame bytes (0x2A, characters − 0x20, 0x01, XOR), or absent for an invalid callsign.
std::optional<std::vector<std::uint8_t>> callsign_frame(std::string_view text);

// Bit tones of the frame, 6 bits per byte, least significant first: 1900 Hz for 1, 2100 Hz for 0.
std::optional<std::vector<double>> encode_callsign(std::string_view text);

// Finds FSK ID frames anywhere in a stream of samples, trying every alignment on a grid of about
// 1 ms, and returns the callsigns they hold. One receiver per reception, used by one thread.
class FskIdDecoder {
 public:
  explicit FskIdDecoder(std::uint32_t sample_rate);

  // Takes in all the samples, then searches; callsigns in the order found, usually none.
  std::vector<std::string> process(std::span<const float> samples);
  // Back to the state of a new receiver at the same rate.
  void reset();

  std::uint32_t sample_rate() const { return sample_rate_; }
  std::size_t window_len() const { return window_len_; }
  std::size_t step() const { return step_; }
  double bit_samples() const { return bit_samples_; }
  // Absolute metric index at which the next frame is looked for.
  std::uint64_t search_from() const { return search_from_; }
  // Metrics still held (those not yet searched plus the frame being read).
  std::size_t held_metrics() const { return metrics_.size(); }

 private:
  void take(float x);
  float metric() const;
  std::optional<float> bit_value(std::uint64_t a, std::size_t k) const;
  // Result of examining a frame start at metric index a.
  enum class Outcome { Unavailable, Rejected, Accepted };
  Outcome try_frame(std::uint64_t a, std::string& call, std::size_t& bytes) const;

  std::uint32_t sample_rate_;
  std::size_t window_len_;
  std::size_t step_;
  double bit_samples_;
  dsp::ToneCorrelator correlator_;  // the last N samples against 1900 and 2100 Hz
  std::size_t step_count_ = 0;
  std::deque<float> metrics_;
  std::uint64_t first_metric_ = 0;
  std::uint64_t search_from_ = 0;
};

}  // namespace fsk_id
