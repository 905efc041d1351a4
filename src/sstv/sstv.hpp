// The SSTV receive decoder: received picture record, VIS start, sync tracking, clock
// measurement and slant correction. One decoder per reception, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "sstv/line_decode.hpp"
#include "sstv/sstv_modes.hpp"
#include "sstv/vis.hpp"

namespace sstv {

using sstv_modes::ModeFamily;
using sstv_modes::SstvMode;

struct SyncOffset {
  bool measured = false;
  float offset_ms = 0.0f;  // found minus predicted position; 0 when not measured
};

struct RxPicture {
  std::optional<double> clock_ppm;
  std::string mode_name;
  std::vector<std::uint8_t> rgb;
  std::string status;
  std::vector<SyncOffset> sync_offsets;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t lines = 0;
  std::size_t estimated_syncs = 0;
  std::size_t timed_syncs = 0;
  double tuning_offset_hz = 0.0;
  std::uint64_t revision = 0;
  std::uint32_t sample_rate = 0;
  bool complete = false;

  static RxPicture waiting();
  RxPicture clone() const { return *this; }
};

inline constexpr std::size_t max_sync_offsets = 256;

// Line timing of a family, in seconds: sync length, signal after the sync, line period.
struct LineTiming {
  double sync_length = 0.0;
  double after_sync = 0.0;
  double period = 0.0;
};
LineTiming line_timing(const SstvMode& mode);

struct LineRecord {
  std::size_t row = 0;
  std::uint64_t sync_position = 0;
  bool measured = false;
  std::uint64_t sync_epoch = 0;
};

struct LineTracker {
  SstvMode mode;
  LineTiming timing;
  std::uint64_t start = 0;
  double timing_rate = 0.0;
  bool has_reference = false;
  std::uint64_t reference = 0;
  bool locked = false;
  std::uint64_t lock_start = 0;
  std::uint64_t locked_syncs = 0;
  // Start of the clock measurement: the lock start when that sync was a measured pulse, else
  // the first measured pulse of the lock (an estimated position would bias the clock).
  bool clock_anchored = false;
  std::uint64_t clock_start = 0;
  std::uint64_t clock_syncs = 0;
  std::uint64_t misses = 0;
  std::uint64_t sync_epoch = 0;
  std::optional<std::uint64_t> expected_first_sync;
  bool waiting_for_first_sync = true;
  bool line_decoded = false;
  bool last_sync_measured = false;
  double evidence_1200 = 0.0;
  double evidence_1500 = 0.0;
  double evidence_900 = 0.0;
  std::uint64_t evidence_count = 0;
  std::vector<vis::Product> line_buffer;
  std::vector<vis::Product> store;  // decimated products for the slant redraw
  std::uint64_t store_start = 0;
  std::uint64_t decimation = 1;
  vis::Product partial{0.0f, 0.0f};
  std::uint64_t partial_count = 0;
  // The store missed samples while auto slant was off: no redraw for the rest of the picture.
  bool store_broken = false;
  std::vector<LineRecord> records;
  LineDecoderState decoder_state;
};

// Recent sync pulses: (end position, duration in seconds), oldest first.
using SyncHistory = std::deque<std::pair<std::uint64_t, double>>;

enum class ToneClass : std::uint16_t { None = 0, Sync = 1200, Leader = 1900 };

// The decoder's running state.
struct SstvState {
  vis::VisDetector vis_detector;
  vis::SyncToneDetector sync_detector;
  vis::FmDemodulator demodulator;
  RxPicture picture;
  std::vector<RxPicture> finished;
  std::optional<LineTracker> tracker;
  SyncHistory sync_history;
  std::optional<SstvMode> forced_mode;
  double offset_in_use = 0.0;
  double rate = 0.0;
  std::uint64_t counter = 0;
  double smoothed_frequency = 0.0;
  ToneClass tone_class = ToneClass::None;
  std::uint64_t run_start = 0;
  std::uint32_t nominal_rate = 0;
  bool auto_clock = false;
  bool auto_slant = true;
  bool sync_tone_present = false;
};

class SstvDecoder;
void start_manually(SstvDecoder& d);
void reset_after_sample_loss(SstvDecoder& d);
void start_picture(SstvDecoder& d, const SstvMode& mode, std::string status);
void finish_picture(SstvDecoder& d);
void accept_sync(SstvDecoder& d, std::uint64_t position, std::uint64_t now, bool evidence, bool measured);
void track_picture(SstvDecoder& d, vis::Product p);
void redraw_slant(SstvDecoder& d);

// The decoder: its state moves only through `process` and the operations below.
class SstvDecoder : private SstvState {
 public:
  static core::Result<SstvDecoder> create(std::uint32_t nominal_rate, double clock_correction_ppm, bool auto_clock,
                                          std::optional<SstvMode> forced_mode);

  void process(std::span<const float> samples);
  // Moves the finished pictures out, oldest first.
  std::vector<RxPicture> take_finished() { return std::exchange(finished, {}); }
  // Moves the picture in progress out (the end of a recording); the decoder is done with it.
  RxPicture release_picture() { return std::move(picture); }
  // Slant correction on or off from the next sample.
  void set_auto_slant(bool on) { auto_slant = on; }

  // The picture in progress (or the last one) as the receive side shows it.
  const RxPicture& status() const { return picture; }
  std::uint32_t capture_rate() const { return nominal_rate; }
  // Read-only view of the whole state, for tests and diagnostics.
  const SstvState& inspect() const { return *this; }

 private:
  SstvDecoder() = default;
  void process_sample(float x);
  void on_vis_code(std::uint8_t code);
  void on_sync_pulse(double duration);
  double smoothing_ = 0.0;  // 1 − e^(−1/(rate × 0.4 ms))

  friend void start_manually(SstvDecoder&);
  friend void reset_after_sample_loss(SstvDecoder&);
  friend void start_picture(SstvDecoder&, const SstvMode&, std::string);
  friend void finish_picture(SstvDecoder&);
  friend void accept_sync(SstvDecoder&, std::uint64_t, std::uint64_t, bool, bool);
  friend void track_picture(SstvDecoder&, vis::Product);
  friend void redraw_slant(SstvDecoder&);
};

// Operations shared by the VIS start and the sync tracking (declared above): start_picture,
// finish_picture, accept_sync; track_picture is the picture-in-progress step, once per sample
// while a tracker exists; redraw_slant the slant correction over the current sync epoch (auto
// slant on).
double sync_search_window(const LineTracker& t);

// The clock settings of a decoder that accept_sync reads.
struct ClockSetting {
  bool auto_clock = false;
  std::uint32_t nominal_rate = 0;
};
// accept_sync and redraw_slant over a tracker and its picture: the decoder's operations on its own
// tracker and picture, and on any other pair (tests of hand-made line records).
void accept_sync(LineTracker& t, RxPicture& picture, const ClockSetting& clock, std::uint64_t position,
                 std::uint64_t now, bool evidence, bool measured);
void redraw_slant(LineTracker& t, RxPicture& picture, double rate);

}  // namespace sstv
