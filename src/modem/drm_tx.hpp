// Transmit-side computations of the digital modes: the parameters of a transmission derived from
// the user's choice, bytes per frame, segment counts and air time, the segment timeline of a
// prepared signal with its send progress, the waterfall texts, the summary line, protected names.
//
//   const auto params = drm_tx::params_from_choice(choice, callsign);
//   drm_tx::count_segments(params, bytes.size());          // segments the receiver collects
//   drm_tx::estimate_airtime(params, bytes.size(), 1);     // seconds on the air
//   drm_tx::segment_send_counts(timeline, seconds_played); // the segment map while it plays
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modem/drm_cells.hpp"
#include "profile/station.hpp"

namespace drm_tx {

inline constexpr double FRAME_SECONDS = 0.4;
inline constexpr std::uint64_t MAX_RS_LEVEL = 4;

// The parameters one transmission is built with.
struct DrmTxParams {
  bool turbo = false;
  std::uint64_t rate = 0;  // fast-mode code-rate index 0..3
  std::string label;       // the callsign trimmed and upper-cased
  bool protection = true;
  bool wide = true;
  bool long_interleave = false;
  std::uint64_t mode = 1;  // robustness mode index 0..2
  std::uint64_t qam = 1;   // Qam index 0..2
  std::uint64_t rs = 2;    // outer-code level 0..4
};

DrmTxParams params_from_choice(const station::Choice& choice, std::string_view callsign);

drm_cells::RobustnessMode robustness(const DrmTxParams& params);
drm_cells::Qam qam(const DrmTxParams& params);
// The plan of the parameters' (mode, bandwidth).
drm_cells::CellPlan cell_plan(const DrmTxParams& params);
// Interleaving depth L: 1 with long interleaving, else 0.
inline std::uint64_t interleave_l(const DrmTxParams& params) { return params.long_interleave ? 1 : 0; }

// Bytes the MSC of one frame carries (the packet size).
std::uint64_t segment_size(const DrmTxParams& params, const drm_cells::CellPlan& plan);
std::uint64_t segment_size(const DrmTxParams& params);

// Payload bytes once protected by the outer code: ⌈(n + 7) / k⌉ × 255 at levels 1..4, else n.
std::uint64_t protected_size(const DrmTxParams& params, std::uint64_t bytes);

// Segments of `bytes` payload bytes at a segment size S: ⌈bytes / max(S − 14, 1)⌉.
std::uint64_t segments_for_size(std::uint64_t bytes, std::uint64_t segment_size);
// Body segments the receiver has to collect for a file of `bytes` bytes.
std::uint64_t count_segments(const DrmTxParams& params, std::uint64_t bytes);

// Packets (frames) each schedule entry takes: one, or more for a data group split over several
// packets (a header segment with small packets).
std::vector<std::uint64_t> entry_packets(std::string_view content_name, std::uint64_t body_size,
                                         std::uint64_t packet_size, const std::vector<std::int64_t>& entries);
// Their sum.
std::uint64_t schedule_frames(std::string_view content_name, std::uint64_t body_size, std::uint64_t packet_size,
                              const std::vector<std::int64_t>& entries);

// Seconds on the air of a file of `bytes` bytes sent `sends` times (1, or 2 with repetition).
double estimate_airtime(const DrmTxParams& params, std::uint64_t bytes, std::uint64_t sends);

// The segment schedule of a prepared transmission, shared read-only with the player.
struct SegmentTimeline {
  std::vector<std::int64_t> entries;  // ≥ 0: body segment; < 0: header segment
  double frames_start = 0.0;          // seconds from the signal's start to its first frame
  double end = 0.0;                   // the signal's length in seconds
  std::uint64_t segments = 0;         // body segments of the object
  std::uint64_t first_frame = 1;      // 4·L + 1
  // Frame (counted from first_frame) that carries the last packet of entry i: i itself unless
  // data groups are split over several packets.
  std::vector<std::uint64_t> entry_frames;
};

SegmentTimeline segment_timeline(const DrmTxParams& params, std::string_view name, std::uint64_t bytes,
                                 std::uint64_t repetitions, const std::optional<std::vector<std::uint64_t>>& resend,
                                 double frames_start, double end);

struct SendProgress {
  std::vector<std::uint8_t> counts;  // times each body segment has been sent, saturating at 255
  bool sending = false;
  std::int64_t current = 0;  // the entry on the air when `sending`
};

// Progress at `t` seconds from the start of the signal.
SendProgress segment_send_counts(const SegmentTimeline& timeline, double t);

struct WaterfallTexts {
  std::optional<std::string> start;
  std::optional<std::string> end;
};
WaterfallTexts waterfall_texts(const station::Choice& choice, std::string_view callsign);

// "DRM mode B · QAM 16 · 2,5 kHz · RS2", "Turbo mode A · QAM 64 · 2,2 kHz · code 3/4".
std::string summary_label(const station::Choice& choice);

// The name sent for a content name protected at an outer-code level: unchanged at level 0 and for
// "bsr.bin", otherwise the name without the text from its last "." on, ".rs" and the level
// (photo.jpg at level 2: photo.rs2).
std::string rs_file_name(std::string_view name, std::uint64_t level);
// The extension tag that goes with it: the text after the last "." (empty without one).
std::string_view rs_extension_tag(std::string_view name);

}  // namespace drm_tx
