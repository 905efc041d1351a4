/*
 * Turns the user's choice into transmission parameters and works out, without modulating anything,
 * how much a frame carries, how many segments a file needs and how long it stays on the air. The
 * cell plan gives the packet size, the outer code gives the protected size, and entry_packets
 * converts the resulting drm_mot schedule into frames. segment_timeline stores that schedule as
 * running frame numbers, which segment_send_counts compares with the playing time. The functions
 * share no state, but their names and sizes have to follow the same rules as modulate_object.
 */
#include "modem/drm_tx.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/text.hpp"
#include "core/text_case.hpp"
#include "modem/drm_fec.hpp"
#include "modem/drm_mot.hpp"
#include "modem/drm_rs.hpp"
#include "modem/turbo_fec.hpp"

namespace drm_tx {

namespace {

std::string upper_callsign(std::string_view callsign) { return text_case::to_upper(core::trim(callsign)); }

// Seconds after which a second send adds air time: the lead of the schedule is not repeated.
double repeat_threshold(bool turbo) { return turbo ? 4.8 : 13.6; }

}  // namespace

// Out-of-range indices are capped rather than rejected: a mode of 7 becomes 2. protection is
// copied even with turbo set, where PacketCoder and fac_bits ignore it.
DrmTxParams params_from_choice(const station::Choice& choice, std::string_view callsign) {
  DrmTxParams p;
  p.turbo = choice.turbo;
  p.rate = std::min<std::uint64_t>(choice.rate, 3);
  p.label = upper_callsign(callsign);
  p.protection = choice.protection != 0;
  p.wide = choice.wide;
  p.long_interleave = choice.long_interleave;
  p.mode = std::min<std::uint64_t>(choice.mode, 2);
  p.qam = static_cast<std::uint64_t>(drm_cells::qam_from_points(choice.qam));
  p.rs = std::min<std::uint64_t>(choice.rs, MAX_RS_LEVEL);
  return p;
}

drm_cells::RobustnessMode robustness(const DrmTxParams& params) { return drm_cells::robustness_mode(params.mode); }

drm_cells::Qam qam(const DrmTxParams& params) {
  return static_cast<drm_cells::Qam>(std::min<std::uint64_t>(params.qam, 2));
}

drm_cells::CellPlan cell_plan(const DrmTxParams& params) {
  return drm_cells::CellPlan::create(robustness(params), params.wide);
}

std::uint64_t segment_size(const DrmTxParams& params, const drm_cells::CellPlan& plan) {
  const std::uint64_t cells = plan.count(drm_cells::CELL_DATA);
  if (params.turbo) {
    // k of the fast-mode code, without building it: n = 2·b·C coded bits at rate a/d.
    const auto rate = turbo_fec::code_rate(params.rate);
    const std::uint64_t n = 2 * (static_cast<std::uint64_t>(qam(params)) + 1) * cells;
    // Multiplying first leaves the rounding to the end: n = 4000 at a rate of 3/4 gives 3000 bits,
    // or 375 bytes.
    return rate.numerator * n / rate.denominator / 8;
  }
  std::uint64_t bits = 0;
  for (const auto& level : drm_fec::msc_plan(qam(params), params.protection ? 1 : 0, cells).levels)
    bits += level.info_bits;
  return bits / 8;
}

std::uint64_t segment_size(const DrmTxParams& params) { return segment_size(params, cell_plan(params)); }

std::uint64_t protected_size(const DrmTxParams& params, std::uint64_t bytes) {
  if (!drm_rs::valid_level(params.rs)) return bytes;
  return drm_rs::block_count(bytes, params.rs) * drm_rs::CODEWORD;
}

// The floor of 1 prevents an unsigned wrap and a division by zero at sizes of 14 or less. With
// 200-byte segments d is 186, so 1000 bytes need 5 full segments and one of 70 bytes, 6 in all.
std::uint64_t segments_for_size(std::uint64_t bytes, std::uint64_t segment_size) {
  const std::uint64_t d = segment_size > 14 ? segment_size - 14 : 1;
  return bytes / d + (bytes % d != 0 ? 1 : 0);
}

std::uint64_t count_segments(const DrmTxParams& params, std::uint64_t bytes) {
  return segments_for_size(protected_size(params, bytes), segment_size(params));
}

std::vector<std::uint64_t> entry_packets(std::string_view content_name, std::uint64_t body_size,
                                         std::uint64_t packet_size, const std::vector<std::int64_t>& entries) {
  // A data group is its segment and 11 bytes (7 of header, 2 of segmentation header, 2 of CRC).
  const std::uint64_t header = drm_mot::encode_header(content_name, static_cast<std::uint32_t>(body_size)).size();
  const std::uint64_t m = drm_mot::body_segment_size(packet_size);
  std::vector<std::uint64_t> out;
  out.reserve(entries.size());
  for (const auto e : entries) {
    std::uint64_t segment = 0;
    // Header entries count down from -1: with a header of 120 bytes, -1 covers the first 98 bytes,
    // -2 the remaining 22, and -3 lies past the end and has none.
    if (e < 0) {
      const auto at = 98 * static_cast<std::uint64_t>(-1 - e);
      segment = at < header ? std::min<std::uint64_t>(98, header - at) : 0;
    } else {
      const auto at = m * static_cast<std::uint64_t>(e);
      segment = at < body_size ? std::min(m, body_size - at) : 0;
    }
    out.push_back(drm_mot::packets_for_group(segment + 11, packet_size));
  }
  return out;
}

std::uint64_t schedule_frames(std::string_view content_name, std::uint64_t body_size, std::uint64_t packet_size,
                              const std::vector<std::int64_t>& entries) {
  std::uint64_t frames = 0;
  for (const auto p : entry_packets(content_name, body_size, packet_size, entries)) frames += p;
  return frames;
}

// Only one send is planned, under the fixed name x.jpg, so the length of the real name does not
// enter the estimate; repeats are added by arithmetic.
double estimate_airtime(const DrmTxParams& params, std::uint64_t bytes, std::uint64_t sends) {
  const std::uint64_t n = protected_size(params, bytes);
  const std::uint64_t s = segment_size(params);
  const auto plan = drm_mot::plan_segments("x.jpg", n, s, 1, std::nullopt, params.turbo);
  const auto f = static_cast<double>(schedule_frames("x.jpg", n, s, plan.order));
  // The 4·L + 4 extra frames are the most that frame_packets can append: 2 copies and 2 of
  // padding, or 6 and 2 with long interleaving.
  const double l = (f + 4.0 * static_cast<double>(interleave_l(params)) + 4.0) * FRAME_SECONDS;
  const double b = static_cast<double>(std::max<std::uint64_t>(sends, 1));
  // For 100 scheduled frames without long interleaving, l is 104 × 0.4 = 41.6 s; a second send
  // adds 28 s, or 36.8 s in turbo mode. A send shorter than the threshold adds nothing, and zero
  // sends count as one.
  return l + std::max(l - repeat_threshold(params.turbo), 0.0) * (b - 1.0);
}

SegmentTimeline segment_timeline(const DrmTxParams& params, std::string_view name, std::uint64_t bytes,
                                 std::uint64_t repetitions, const std::optional<std::vector<std::uint64_t>>& resend,
                                 double frames_start, double end) {
  const std::uint64_t s = segment_size(params);
  std::string sent_name(name);
  std::uint64_t n = bytes;
  // bsr.bin goes out unprotected under its own name, as in modulate_object; a different rule here
  // would make the timeline disagree with the signal.
  if (name != "bsr.bin") {
    n = protected_size(params, bytes);
    sent_name = rs_file_name(name, params.rs);
  }
  auto plan = drm_mot::plan_segments(sent_name, n, s, repetitions, resend, params.turbo);
  SegmentTimeline t;
  t.frames_start = frames_start;
  t.end = end;
  t.segments = plan.body_segments;
  t.first_frame = 4 * interleave_l(params) + 1;
  t.entry_frames.reserve(plan.order.size());
  std::uint64_t frames = 0;
  for (const auto p : entry_packets(sent_name, n, s, plan.order)) {
    frames += p;
    // Entries of 2, 1 and 1 packets are stored as 1, 2 and 3.
    t.entry_frames.push_back(frames - 1);
  }
  t.entries = std::move(plan.order);
  return t;
}

// With first_frame 1 and entry_frames 1, 2, 3, a time 1.3 s after frames_start falls in frame 3:
// entry 0 ended in frame 2 and is counted, and entry 1 is on the air.
SendProgress segment_send_counts(const SegmentTimeline& timeline, double t) {
  SendProgress p;
  p.counts.assign(timeline.segments, 0);
  const double f = std::floor((t - timeline.frames_start) / FRAME_SECONDS);
  // An infinite or NaN time reports nothing sent; the clamp below keeps the integer conversion
  // defined for huge finite ones.
  if (!std::isfinite(f)) return p;
  const auto frame = static_cast<std::int64_t>(std::clamp(f, -1.0e15, 1.0e15));
  std::int64_t start = static_cast<std::int64_t>(timeline.first_frame);
  for (std::size_t i = 0; i < timeline.entries.size(); ++i) {
    const auto last = static_cast<std::int64_t>(timeline.first_frame) +
                      static_cast<std::int64_t>(i < timeline.entry_frames.size() ? timeline.entry_frames[i] : i);
    const auto v = timeline.entries[i];
    if (frame > last) {
      if (v >= 0 && static_cast<std::uint64_t>(v) < timeline.segments) {
        auto& c = p.counts[static_cast<std::size_t>(v)];
        if (c < 255) ++c;
      }
    } else if (frame >= start) {
      p.sending = true;
      p.current = v;
    }
    start = last + 1;
  }
  return p;
}

WaterfallTexts waterfall_texts(const station::Choice& choice, std::string_view callsign) {
  const std::string call = upper_callsign(callsign);
  // Typed text wins and keeps its case; a blank one falls back to the upper-cased callsign, and
  // without either there is no text even when the option is on.
  auto pick = [&](bool on, std::string_view typed) -> std::optional<std::string> {
    if (!on) return std::nullopt;
    const auto text = core::trim(typed);
    if (!text.empty()) return std::string(text);
    if (!call.empty()) return call;
    return std::nullopt;
  };
  return {pick(choice.wf_start, choice.wf_start_text), pick(choice.wf_end, choice.wf_end_text)};
}

std::string summary_label(const station::Choice& choice) {
  static constexpr const char* kModes[] = {"A", "B", "E"};
  static constexpr const char* kRates[] = {"1/2", "2/3", "3/4", "5/6"};
  std::string s = fmt::format("{} mode {} · QAM {} · {} kHz", choice.turbo ? "Turbo" : "DRM",
                              kModes[std::min<unsigned>(choice.mode, 2)], choice.qam, choice.wide ? "2,5" : "2,2");
  if (choice.turbo) s += fmt::format(" · code {}", kRates[std::min<unsigned>(choice.rate, 3)]);
  if (choice.rs != 0) s += fmt::format(" · RS{}", choice.rs);
  return s;
}

std::string rs_file_name(std::string_view name, std::uint64_t level) {
  if (level == 0 || name == "bsr.bin") return std::string(name);
  // Without a dot rfind returns npos and substr keeps the whole name: photo becomes photo.rs2.
  return fmt::format("{}.rs{}", name.substr(0, name.rfind('.')), level);
}

// rs_file_name drops the extension from the sent name, so modulate_object hands this tag to
// drm_rs::encode. The view points into the caller's characters and must not outlive them.
std::string_view rs_extension_tag(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace drm_tx
