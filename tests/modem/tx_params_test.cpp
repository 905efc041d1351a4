// Transmit parameters: the choice table, bytes per frame, segment counts, air time recomputed from
// the schedule's shape, the timeline's progress, the waterfall texts and the summary line.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "modem/drm_mot.hpp"
#include "modem/drm_tx.hpp"
#include "modem/drm_tx_frames.hpp"

namespace {

using drm_tx::DrmTxParams;

station::Choice turbo_default() { return station::default_turbo_choice(); }

TEST(TxParams, FromChoice) {
  station::Choice c;
  c.qam = 32;
  c.mode = 7;
  c.rate = 9;
  c.rs = 6;
  c.protection = 0;
  c.wide = false;
  c.long_interleave = true;
  c.turbo = true;
  const auto p = drm_tx::params_from_choice(c, "  f4abc/p \t");
  EXPECT_EQ(p.qam, 1u);
  EXPECT_EQ(p.mode, 2u);
  EXPECT_EQ(p.rate, 3u);
  EXPECT_EQ(p.rs, 4u);
  EXPECT_FALSE(p.protection);
  EXPECT_FALSE(p.wide);
  EXPECT_TRUE(p.long_interleave);
  EXPECT_TRUE(p.turbo);
  EXPECT_EQ(p.label, "F4ABC/P");

  for (const auto& [points, index] : {std::pair{4, 0u}, {16, 1u}, {64, 2u}, {0, 1u}, {8, 1u}, {255, 1u}}) {
    c.qam = static_cast<std::uint8_t>(points);
    EXPECT_EQ(drm_tx::params_from_choice(c, "").qam, index) << points;
  }
  const auto d = drm_tx::params_from_choice(station::Choice{}, "");
  EXPECT_EQ(d.mode, 1u);
  EXPECT_EQ(d.qam, 1u);
  EXPECT_TRUE(d.wide && d.protection && !d.turbo && !d.long_interleave);
  EXPECT_EQ(d.rs, 2u);
}

TEST(TxParams, BytesPerFrame) {
  struct Row {
    std::uint8_t mode;
    bool wide;
    std::uint8_t qam;
    std::uint8_t protection;
    std::uint64_t bytes;
  };
  const Row conv[] = {
      {1, true, 4, 0, 78},   {1, true, 4, 1, 78},   {1, true, 16, 0, 130},  {1, true, 16, 1, 163},
      {1, true, 64, 0, 196}, {1, true, 64, 1, 235}, {0, false, 16, 0, 160}, {0, false, 16, 1, 200},
      {2, false, 4, 0, 49},  {2, false, 4, 1, 49},
  };
  for (const auto& r : conv) {
    station::Choice c;
    c.mode = r.mode;
    c.wide = r.wide;
    c.qam = r.qam;
    c.protection = r.protection;
    EXPECT_EQ(drm_tx::segment_size(drm_tx::params_from_choice(c, "")), r.bytes)
        << int(r.mode) << " " << r.wide << " " << int(r.qam) << " " << int(r.protection);
  }
  const std::uint64_t fast[] = {132, 176, 198, 220};
  for (std::uint8_t rate = 0; rate < 4; ++rate) {
    station::Choice c;
    c.turbo = true;
    c.rate = rate;
    EXPECT_EQ(drm_tx::segment_size(drm_tx::params_from_choice(c, "")), fast[rate]) << int(rate);
  }
}

TEST(TxParams, SegmentCounts) {
  const auto p = drm_tx::params_from_choice(station::Choice{}, "");
  EXPECT_EQ(drm_tx::protected_size(p, 1000), 1530u);
  EXPECT_EQ(drm_tx::segment_size(p), 163u);
  EXPECT_EQ(drm_tx::count_segments(p, 1000), 11u);
  // Each level's growth, and no growth without the outer code.
  for (const auto& [level, k] : {std::pair{1u, 224u}, {2u, 192u}, {3u, 160u}, {4u, 128u}}) {
    auto q = p;
    q.rs = level;
    EXPECT_EQ(drm_tx::protected_size(q, 20000), (20000u + 7 + k - 1) / k * 255) << level;
  }
  auto plain = p;
  plain.rs = 0;
  EXPECT_EQ(drm_tx::protected_size(plain, 1000), 1000u);
  EXPECT_EQ(drm_tx::count_segments(plain, 1000), 7u);  // ⌈1000 / 149⌉
  // A segment of 14 bytes or less carries one byte, never a division by zero.
  for (const std::uint64_t s : {0u, 1u, 13u, 14u}) EXPECT_EQ(drm_tx::segments_for_size(1530, s), 1530u) << s;
  EXPECT_EQ(drm_tx::segments_for_size(1530, 15), 1530u);
  EXPECT_EQ(drm_tx::segments_for_size(1530, 16), 765u);
  EXPECT_EQ(drm_tx::segments_for_size(0, 163), 0u);
}

// The schedule of a plain send of N ≥ 24 segments (one header segment): the lead (header, last,
// segments 0 .. lead − 2), the main pass with the header and last before every 50 entries, the
// tail the same way as the lead.
std::uint64_t plain_schedule_length(std::uint64_t segments, bool fast) {
  const std::uint64_t lead = fast ? 8 : 24, tail = fast ? 4 : 10;
  return (2 + lead - 1) + segments + 2 * ((segments + 49) / 50) + (2 + tail - 1);
}

TEST(TxParams, AirTimeOfTheDefaultSends) {
  struct Case {
    bool fast;
    std::uint64_t bytes;
  };
  for (const auto& c :
       {Case{false, 10000}, {false, 20000}, {false, 50000}, {true, 10000}, {true, 20000}, {true, 50000}}) {
    const station::Choice choice = c.fast ? turbo_default() : station::Choice{};
    const auto p = drm_tx::params_from_choice(choice, "");
    // Default DRM: mode B wide 16-QAM, 163 bytes a frame; default Turbo: mode A wide 16-QAM at 3/4:
    // k = 3/4 · 2 · 2 · 704 bits = 264 bytes. RS2 in both.
    const std::uint64_t s = c.fast ? 264 : 163;
    ASSERT_EQ(drm_tx::segment_size(p), s);
    const std::uint64_t grown = (c.bytes + 7 + 191) / 192 * 255;
    const std::uint64_t segments = (grown + s - 15) / (s - 14);
    EXPECT_EQ(drm_tx::count_segments(p, c.bytes), segments);
    const double l = static_cast<double>(plain_schedule_length(segments, c.fast) + 4) * 0.4;
    EXPECT_NEAR(drm_tx::estimate_airtime(p, c.bytes, 1), l, 1e-9) << c.bytes << " " << c.fast;
    EXPECT_NEAR(drm_tx::estimate_airtime(p, c.bytes, 0), l, 1e-9);
    EXPECT_NEAR(drm_tx::estimate_airtime(p, c.bytes, 2), 2 * l - (c.fast ? 4.8 : 13.6), 1e-9);
    RecordProperty(fmt::format("{}_{}", c.fast ? "turbo" : "drm", c.bytes),
                   fmt::format("{} segments, {:.1f} s", segments, l));
  }
  // 20 KB by default: 26 775 protected bytes, 180 segments, 224 entries, 91.2 s.
  EXPECT_NEAR(drm_tx::estimate_airtime(drm_tx::params_from_choice(station::Choice{}, ""), 20000, 1), 91.2, 1e-9);
  // Long interleaving adds four frames.
  station::Choice li;
  li.long_interleave = true;
  EXPECT_NEAR(drm_tx::estimate_airtime(drm_tx::params_from_choice(li, ""), 20000, 1), 91.2 + 1.6, 1e-9);
}

TEST(TxParams, AirTimeCountsTheFramesOfASplitHeader) {
  // Mode E narrow 4-QAM: 49-byte packets, so a header group of more than 46 bytes takes two frames.
  station::Choice c;
  c.mode = 2;
  c.wide = false;
  c.qam = 4;
  c.rs = 0;
  const auto p = drm_tx::params_from_choice(c, "");
  ASSERT_EQ(drm_tx::segment_size(p), 49u);
  const std::string name(60, 'n');
  const std::vector<std::uint8_t> body(3000, 0x5A);
  const auto plan = drm_mot::plan_segments(name, body.size(), 49, 1, std::nullopt, false);
  const auto packets = drm_mot::segment_object(name, std::nullopt, body, 49, 1, std::nullopt, false);
  ASSERT_GT(packets.size(), plan.order.size());
  EXPECT_EQ(drm_tx::schedule_frames(name, body.size(), 49, plan.order), packets.size());

  const auto t = drm_tx::segment_timeline(p, name, body.size(), 1, std::nullopt, 0.0, 100.0);
  ASSERT_EQ(t.entry_frames.size(), t.entries.size());
  EXPECT_EQ(t.entry_frames.back() + 1, packets.size());
  EXPECT_EQ(t.entry_frames[0], 1u);  // the header first: two frames
  EXPECT_EQ(t.entry_frames[1], 2u);
  // The progress follows the frames: the last segment (entry 1) is counted once frame
  // first_frame + 2 has passed, and while the header is on the air it is the current entry.
  const auto during_header = drm_tx::segment_send_counts(t, (t.first_frame + 1) * 0.4 + 0.1);
  EXPECT_TRUE(during_header.sending);
  EXPECT_EQ(during_header.current, -1);
  const auto after = drm_tx::segment_send_counts(t, (t.first_frame + 3) * 0.4 + 0.1);
  EXPECT_EQ(after.counts[static_cast<std::size_t>(t.entries[1])], 1u);
}

TEST(TxParams, TimelineOfASend) {
  station::Choice c;
  const auto p = drm_tx::params_from_choice(c, "");
  const auto t = drm_tx::segment_timeline(p, "photo.jpg", 1000, 1, std::nullopt, 2.5, 30.0);
  const auto plan = drm_mot::plan_segments("photo.rs2", 1530, 163, 1, std::nullopt, false);
  EXPECT_EQ(t.entries, plan.order);
  EXPECT_EQ(t.segments, 11u);
  EXPECT_EQ(t.first_frame, 1u);
  EXPECT_EQ(t.frames_start, 2.5);
  EXPECT_EQ(t.end, 30.0);
  for (std::size_t i = 0; i < t.entry_frames.size(); ++i) EXPECT_EQ(t.entry_frames[i], i);

  auto li = p;
  li.long_interleave = true;
  EXPECT_EQ(drm_tx::segment_timeline(li, "photo.jpg", 1000, 1, std::nullopt, 0, 0).first_frame, 5u);
  // A segment request keeps its name and size; a re-send follows its list.
  const auto bsr = drm_tx::segment_timeline(p, "bsr.bin", 40, 1, std::nullopt, 0, 0);
  EXPECT_EQ(bsr.entries, drm_mot::plan_segments("bsr.bin", 40, 163, 1, std::nullopt, false).order);
  const auto resend = drm_tx::segment_timeline(p, "photo.jpg", 1000, 1, std::vector<std::uint64_t>{3, 3, 99}, 0, 0);
  EXPECT_EQ(resend.entries, (std::vector<std::int64_t>{-1, 10, 3, 3, -1, 10, -1}));
}

TEST(TxParams, SendProgress) {
  drm_tx::SegmentTimeline t;
  t.entries = {-1, 1, 0, 1, 0, -1, 0, 5};
  t.segments = 2;
  t.first_frame = 1;
  t.frames_start = 2.0;
  for (std::size_t i = 0; i < t.entries.size(); ++i) t.entry_frames.push_back(i);

  struct Case {
    double t;
    std::vector<std::uint8_t> counts;
    bool sending;
    std::int64_t current;
  };
  const Case cases[] = {
      {0.0, {0, 0}, false, 0},  // before the frames
      {1.99, {0, 0}, false, 0},
      {2.0, {0, 0}, false, 0},   // frame 0: nothing reported yet
      {2.41, {0, 0}, true, -1},  // frame 1 = first_frame: entry 0 (a header) on the air
      {2.0 + 0.4 * 3 + 0.01, {0, 1}, true, 0},
      {2.0 + 0.4 * 7 + 0.01, {2, 2}, true, 0},
      {2.0 + 0.4 * 8 + 0.01, {3, 2}, true, 5},   // entry 7 is past the object's segments: never counted
      {2.0 + 0.4 * 9 + 0.01, {3, 2}, false, 0},  // after the last entry
      {1e300, {3, 2}, false, 0},
  };
  for (const auto& c : cases) {
    const auto p = drm_tx::segment_send_counts(t, c.t);
    EXPECT_EQ(p.counts, c.counts) << c.t;
    EXPECT_EQ(p.sending, c.sending) << c.t;
    if (c.sending) {
      EXPECT_EQ(p.current, c.current) << c.t;
    }
  }
  EXPECT_EQ(drm_tx::segment_send_counts(t, std::nan("")).counts, (std::vector<std::uint8_t>{0, 0}));

  // Counts saturate at 255.
  drm_tx::SegmentTimeline many;
  many.entries.assign(300, 0);
  many.segments = 1;
  const auto p = drm_tx::segment_send_counts(many, 1000.0);
  EXPECT_EQ(p.counts, std::vector<std::uint8_t>{255});
}

TEST(TxParams, WaterfallTexts) {
  struct Case {
    bool on;
    std::string text;
    std::string callsign;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {true, "  CQ de f4abc ", "q1aaa", "CQ de f4abc"},  // typed texts keep their case
      {true, "", " q1aaa/p ", "Q1AAA/P"},                // the callsign upper-cased
      {true, " \t", "q1aaa", "Q1AAA"},
      {true, "", "f4\u00dfl\u00e9", "F4SSL\u00c9"},  // full upper-casing, accented letters too
      {true, "", "", std::nullopt},
      {true, "", " \u00a0 ", std::nullopt},  // a blank callsign gives no text
      {false, "Bonjour", "q1aaa", std::nullopt},
  };
  for (const auto& c : cases) {
    station::Choice ch;
    ch.wf_start = c.on;
    ch.wf_start_text = c.text;
    const auto start = drm_tx::waterfall_texts(ch, c.callsign);
    EXPECT_EQ(start.start, c.expected) << c.text << "|" << c.callsign;
    EXPECT_FALSE(start.end);
    station::Choice ce;
    ce.wf_end = c.on;
    ce.wf_end_text = c.text;
    const auto end = drm_tx::waterfall_texts(ce, c.callsign);
    EXPECT_EQ(end.end, c.expected) << c.text << "|" << c.callsign;
    EXPECT_FALSE(end.start);
  }
}

TEST(TxParams, SummaryLabel) {
  EXPECT_EQ(drm_tx::summary_label(station::Choice{}), "DRM mode B · QAM 16 · 2,5 kHz · RS2");
  station::Choice t;
  t.turbo = true;
  t.mode = 0;
  t.qam = 64;
  t.wide = false;
  t.rate = 2;
  t.rs = 0;
  EXPECT_EQ(drm_tx::summary_label(t), "Turbo mode A · QAM 64 · 2,2 kHz · code 3/4");
  // Stored values as stored; indexes clamped.
  t.qam = 32;
  t.mode = 9;
  t.rate = 7;
  t.rs = 6;
  EXPECT_EQ(drm_tx::summary_label(t), "Turbo mode E · QAM 32 · 2,2 kHz · code 5/6 · RS6");
}

}  // namespace
