// Sync tracking: mode recognition from sync rhythm, lock and unlock, timer placements, the search
// window, the clock measurement, the time-out and the slant redraw.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include "sstv/rx_fixtures.hpp"

namespace {

using namespace rx_fixtures;
using sstv::LineTracker;

const auto& scottie1 = sstv_modes::MODES[0];
const auto& martin1 = sstv_modes::MODES[3];
const auto& robot36 = sstv_modes::MODES[5];
const auto& pd120 = sstv_modes::MODES[9];

// Processes the writer's samples from `from` on, one at a time, and returns the counter at which
// `cond` first held (0 when never).
template <class Cond>
std::uint64_t run_until(sstv::SstvDecoder& d, const std::vector<float>& s, std::size_t from, Cond cond) {
  for (std::size_t i = from; i < s.size(); ++i) {
    d.process(std::span<const float>(&s[i], 1));
    if (cond(d)) return d.inspect().counter;
  }
  return 0;
}

struct Recognition {
  const char* what;
  double sync, period;
  std::vector<int> sent;  // which of the periods carry a pulse
  const char* mode;       // expected, or null for none
};

// Pulse trains without any header: recognised at the fifth matching pulse, one missing pulse
// tolerated, the Scottie modes told apart by their period.
TEST(ModeRecognition, FromTheRhythmOfSyncPulses) {
  const Recognition table[] = {
      {"PD120", 0.020, 0.50848, {0, 1, 2, 3, 4}, "PD120"},
      {"PD120 with one pulse missing", 0.020, 0.50848, {0, 1, 3, 4, 5}, "PD120"},
      {"PD120, four pulses", 0.020, 0.50848, {0, 1, 2, 3}, nullptr},
      {"PD120, two missing", 0.020, 0.50848, {0, 2, 4, 5, 6}, nullptr},
      {"Scottie 1 period", 0.009, 0.42822, {0, 1, 2, 3, 4}, "Scottie 1"},
      {"Scottie 2 period", 0.009, 0.277692, {0, 1, 2, 3, 4}, "Scottie 2"},
      {"Robot 36 period", 0.009, 0.150, {0, 1, 2, 3, 4}, "Robot 36"},
      {"Martin 1 period", 0.004862, 0.446446, {0, 1, 2, 3, 4}, "Martin 1"},
      {"pulses too short for any mode", 0.0025, 0.446446, {0, 1, 2, 3, 4, 5, 6}, nullptr},
      {"irregular", 0.020, 0.50848, {0, 1, 2, 3, 4}, nullptr},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    ToneWriter w(48000);
    w.add(0.1, 1500);
    std::size_t last_end = 0;
    int slot = 0;
    for (int k : c.sent) {
      for (; slot < k; ++slot) w.add(c.period, 1500);
      const double jitter = std::string_view(c.what) == "irregular" ? 0.013 * (slot % 2) : 0.0;
      w.add(jitter, 1500).add(c.sync, 1200);
      last_end = w.size();
      w.add(c.period - c.sync - jitter, 1500);
      ++slot;
    }
    auto d = decoder();
    const auto at =
        run_until(d, w.samples(), 0, [](const sstv::SstvDecoder& x) { return x.inspect().tracker.has_value(); });
    if (!c.mode) {
      EXPECT_EQ(at, 0u);
      continue;
    }
    ASSERT_GT(at, last_end);
    EXPECT_LT(at, last_end + 240);  // within 5 ms of the last pulse's end
    EXPECT_EQ(d.inspect().picture.mode_name, c.mode);
    EXPECT_EQ(d.inspect().picture.status, fmt::format("{} \u2022 reconnu sans VIS par ses synchros", c.mode));
    EXPECT_TRUE(d.inspect().sync_history.empty() ||
                d.inspect().tracker->mode.family == sstv_modes::ModeFamily::Scottie);
    const bool scottie = d.inspect().tracker->mode.family == sstv_modes::ModeFamily::Scottie;
    EXPECT_EQ(d.inspect().tracker->locked, !scottie);  // Scottie waits for two scans before a sync
    EXPECT_TRUE(d.inspect().tracker->has_reference);
    EXPECT_EQ(d.inspect().tracker->reference, at - 67);  // the pulse position, 1.4 ms before its detection
  }
}

// A Scottie picture recognised from its syncs locks on the next sync and decodes its first line.
TEST(ModeRecognition, ScottieLocksOnTheNextSync) {
  ToneWriter w(48000);
  pulse_train(w, 5, 0.009, 0.42822);
  const std::size_t fifth = w.size();
  pulse_train(w, 2, 0.009, 0.42822);
  auto d = decoder();
  run_until(d, w.samples(), 0, [&](const sstv::SstvDecoder& x) { return x.inspect().counter == fifth; });
  ASSERT_TRUE(d.inspect().tracker);
  EXPECT_FALSE(d.inspect().tracker->locked);
  EXPECT_EQ(d.inspect().picture.lines, 0u);
  const auto locked =
      run_until(d, w.samples(), fifth, [](const sstv::SstvDecoder& x) { return x.inspect().tracker->locked; });
  EXPECT_NEAR(static_cast<double>(locked), fifth + 0.009 * 48000 + 130, 100);  // the sixth pulse
  EXPECT_EQ(d.inspect().picture.lines, 0u);
  run_until(d, w.samples(), static_cast<std::size_t>(locked),
            [](const sstv::SstvDecoder& x) { return x.inspect().picture.lines == 1; });
  EXPECT_EQ(d.inspect().picture.lines, 1u);
  EXPECT_EQ(d.inspect().picture.status, "Scottie 1 \u2022 1 / 256 lignes");
  EXPECT_EQ(d.inspect().tracker->decoder_state.green.size(), 320u);
}

std::vector<Tone> header_tones(std::uint8_t code) { return vis_header(code); }

// After a Martin 1 header with no sync following, the expected first sync is accepted as an
// estimate once its window has passed.
TEST(SyncTracking, FirstSyncByEstimate) {
  ToneWriter w(48000);
  w.add(header_tones(44)).add(0.3, 1500);
  auto d = decoder();
  const auto started =
      run_until(d, w.samples(), 0, [](const sstv::SstvDecoder& x) { return x.inspect().tracker.has_value(); });
  ASSERT_GT(started, 0u);
  ASSERT_TRUE(d.inspect().tracker->expected_first_sync);
  const std::uint64_t q = *d.inspect().tracker->expected_first_sync;
  EXPECT_EQ(q, started - 1 + 233);  // round(48000 × 4.862 ms) after the counter at the header
  const auto accepted = run_until(d, w.samples(), static_cast<std::size_t>(started),
                                  [](const sstv::SstvDecoder& x) { return x.inspect().picture.estimated_syncs == 1; });
  EXPECT_EQ(accepted, q + 720 + 1);  // the 15 ms window, then the next sample
  EXPECT_TRUE(d.inspect().tracker->locked);
  EXPECT_FALSE(d.inspect().tracker->expected_first_sync);
  EXPECT_FALSE(d.inspect().tracker->waiting_for_first_sync);
  EXPECT_EQ(d.inspect().tracker->reference, q);
}

TEST(SyncTracking, SearchWindow) {
  struct Case {
    double period;
    std::uint64_t misses, locked_syncs;
    double window;
  } table[] = {
      {0.446446, 1, 0, 0.035}, {0.446446, 2, 9, 0.045}, {0.446446, 3, 9, 0.055},
      {0.446446, 9, 9, 0.055}, {0.150, 1, 9, 0.033},    {0.150, 0, 4, 0.004},
      {0.150, 0, 3, 0.012},    {0.446446, 0, 3, 0.015}, {0.446446, 0, 0, 0.015},
  };
  for (const auto& c : table) {
    LineTracker t;
    t.timing.period = c.period;
    t.misses = c.misses;
    t.locked_syncs = c.locked_syncs;
    EXPECT_NEAR(sstv::sync_search_window(t), c.window, 1e-12) << c.period << " " << c.misses;
  }
}

// Martin 1 header, regular syncs, then an interruption: lines keep coming from the timer and the
// window widens; a pulse far from the prediction after a miss unlocks and relocks on it.
struct Outage {
  const char* what;
  double late_ms;       // offset of the pulse after the gap (0: no pulse comes back)
  bool weak;            // the missing syncs are sent too long (tone present, no valid pulse)
  std::uint64_t epoch;  // expected epoch after the returning pulse
};

TEST(SyncTracking, MissingSyncsAndRelock) {
  const double p = 0.446446, ls = 0.004862;
  const Outage table[] = {
      {"pulses stop", 0.0, false, 0},
      {"weak pulses", 0.0, true, 0},
      {"pulse back 5 ms late", 5.0, false, 1},
      {"pulse back 3 ms late", 3.0, false, 0},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    ToneWriter w(48000);
    w.add(header_tones(44));
    pulse_train(w, 8, ls, p);
    const std::size_t gap = w.size();
    for (int i = 0; i < 3; ++i) {
      if (c.weak)
        w.add(3 * ls, 1200).add(p - 3 * ls, 1500);
      else
        w.add(p, 1500);
    }
    if (c.late_ms > 0) {
      w.add(c.late_ms / 1000.0, 1500);
      pulse_train(w, 2, ls, p);
    } else {
      w.add(p, 1500);
    }
    auto d = decoder();
    run_until(d, w.samples(), 0, [&](const sstv::SstvDecoder& x) { return x.inspect().counter == gap; });
    ASSERT_TRUE(d.inspect().tracker);
    ASSERT_TRUE(d.inspect().tracker->locked);
    EXPECT_EQ(d.inspect().tracker->misses, 0u);
    const auto lines = d.inspect().picture.lines;
    const auto offsets = d.inspect().picture.sync_offsets.size();
    std::vector<double> windows;
    std::uint64_t misses = 0;
    for (std::size_t i = gap; i < gap + static_cast<std::size_t>((3 * p + 0.003) * 48000); ++i) {
      d.process(std::span<const float>(&w.samples()[i], 1));
      if (d.inspect().tracker->misses > misses) windows.push_back(sstv::sync_search_window(*d.inspect().tracker));
      misses = d.inspect().tracker->misses;
    }
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_NEAR(windows[0], 0.035, 1e-12);
    EXPECT_NEAR(windows[1], 0.045, 1e-12);
    EXPECT_NEAR(windows[2], 0.055, 1e-12);
    // The line of the last pulse, then one line per timer placement.
    EXPECT_EQ(d.inspect().picture.lines, lines + 4);
    std::size_t timer_lines = 0;
    for (const auto& r : d.inspect().tracker->records) timer_lines += !r.measured;
    EXPECT_EQ(timer_lines, 3u);
    ASSERT_EQ(d.inspect().picture.sync_offsets.size(), offsets + 3);
    for (std::size_t i = offsets; i < offsets + 3; ++i) {
      EXPECT_FALSE(d.inspect().picture.sync_offsets[i].measured);
      EXPECT_EQ(d.inspect().picture.sync_offsets[i].offset_ms, 0.0f);
    }
    EXPECT_EQ(d.inspect().picture.estimated_syncs, c.weak ? 0u : 3u);
    EXPECT_EQ(d.inspect().picture.timed_syncs, c.weak ? 3u : 0u);
    d.process(std::span<const float>(w.samples()).subspan(d.inspect().counter));
    ASSERT_TRUE(d.inspect().tracker);
    EXPECT_EQ(d.inspect().tracker->sync_epoch, c.epoch);
    if (c.late_ms > 0) {
      EXPECT_EQ(d.inspect().tracker->misses, 0u);
      const auto& back = d.inspect().picture.sync_offsets[offsets + 3];
      EXPECT_TRUE(back.measured);
      EXPECT_NEAR(back.offset_ms, c.late_ms, 0.5);
      if (c.epoch == 1) {
        EXPECT_EQ(d.inspect().tracker->locked_syncs, 1u);  // the clock restarts from the relock
        EXPECT_NEAR(static_cast<double>(d.inspect().tracker->reference - d.inspect().tracker->lock_start), p * 48000,
                    300);
      }
    }
  }
}

// A line period 200 ppm longer than nominal, counted in input samples: the clock is measured from
// the fifth sync of the lock on and, with auto clock, becomes the timing rate.
TEST(SyncTracking, ClockMeasuredFromTheSyncs) {
  for (bool auto_clock : {true, false}) {
    SCOPED_TRACE(auto_clock);
    const double period = 0.446446 * 1.0002;
    ToneWriter w(48000);
    w.add(0.2, 1500);
    pulse_train(w, 60, 0.004862, period);
    auto d = decoder(48000, 0, auto_clock, martin1);
    sstv::start_manually(d);
    std::vector<std::size_t> set_at;
    std::optional<double> last;
    for (float x : w.samples()) {
      d.process(std::span<const float>(&x, 1));
      if (d.inspect().tracker && d.inspect().picture.clock_ppm != last) {
        last = d.inspect().picture.clock_ppm;
        set_at.push_back(d.inspect().tracker->locked_syncs);
      }
    }
    ASSERT_TRUE(d.inspect().tracker);
    ASSERT_FALSE(set_at.empty());
    EXPECT_EQ(set_at.front(), 4u);  // the fifth sync of the lock
    ASSERT_TRUE(d.inspect().picture.clock_ppm);
    EXPECT_NEAR(*d.inspect().picture.clock_ppm, 200.0, 10.0);
    if (auto_clock)
      EXPECT_DOUBLE_EQ(d.inspect().tracker->timing_rate, 48000.0 * (1.0 + *d.inspect().picture.clock_ppm * 1e-6));
    else
      EXPECT_EQ(d.inspect().tracker->timing_rate, 48000.0);
  }
}

TEST(SyncTracking, InitialSyncTimeOut) {
  const double p = 0.446446;
  ToneWriter w(48000);
  w.add(3 * p + 0.01, 1500);
  auto d = decoder(48000, 0, true, martin1);
  sstv::start_manually(d);
  const auto revision = d.inspect().picture.revision;
  const auto gone = run_until(d, w.samples(), 0, [](const sstv::SstvDecoder& x) { return !x.inspect().tracker; });
  EXPECT_EQ(gone, static_cast<std::uint64_t>(std::floor(3 * p * 48000)) + 1);
  EXPECT_EQ(d.inspect().picture.status,
            "Synchronisation initiale introuvable : v\u00e9rifier le mode et le signal audio");
  EXPECT_EQ(d.inspect().picture.revision, revision);
  EXPECT_TRUE(d.inspect().finished.empty());
}

// Positions are unsigned: offsets of syncs before their prediction, a sync index before the line
// buffer and the cap of the offset list.
TEST(SyncTracking, AcceptSyncAtTheBoundaries) {
  auto d = decoder(48000, 0, false);
  sstv::start_picture(d, martin1, "m");
  LineTracker t = *d.inspect().tracker;  // a copy with hand-made records
  sstv::RxPicture pic = d.status().clone();
  const sstv::ClockSetting clock{d.inspect().auto_clock, d.inspect().nominal_rate};
  const std::uint64_t step = 21429;  // round(0.446446 × 48000)
  t.locked = true;
  t.has_reference = true;
  t.reference = 100000;
  t.locked_syncs = 9;
  sstv::accept_sync(t, pic, clock, 100000 + step - 48, 100000 + step + 100, true, true);  // 1 ms early
  ASSERT_EQ(pic.sync_offsets.size(), 1u);
  EXPECT_NEAR(pic.sync_offsets[0].offset_ms, -1.0, 1e-6);
  EXPECT_TRUE(t.line_buffer.empty());  // h clamps at 0 when the sync precedes the buffer
  const std::uint64_t r = t.reference;
  t.line_buffer.assign(500, vis::Product(1.0f, 0.0f));
  sstv::accept_sync(t, pic, clock, r + step + 48, r + step + 48 + 200, true, true);  // 1 ms late, 200 samples ago
  EXPECT_NEAR(pic.sync_offsets[1].offset_ms, 1.0, 1e-6);
  EXPECT_EQ(t.line_buffer.size(), 200u);
  for (int i = 0; i < 298; ++i) {
    const std::uint64_t next = t.reference + step + static_cast<std::uint64_t>(i % 5);
    sstv::accept_sync(t, pic, clock, next, next + 10, true, true);
  }
  ASSERT_EQ(pic.sync_offsets.size(), 256u);
  // The newest 256 of 300, in arrival order: entries 44 … 299.
  for (std::size_t k = 0; k < 256; ++k) {
    const int i = static_cast<int>(k) + 44 - 2;
    EXPECT_NEAR(pic.sync_offsets[k].offset_ms, (i % 5) * 1000.0 / 48000.0, 1e-4) << k;
  }
}

// Slant redraw on a hand-made tracker: 16 decoded lines whose stored signal is a steady 1900 Hz.
struct SlantCase {
  const char* what;
  std::size_t lines;
  int late_line;                     // −1: none
  double late_samples;               // how late that sync lies
  std::uint64_t store_start_offset;  // store start after the first sync (0: before it)
  double stretch;                    // line spacing relative to nominal, minus 1
  bool redraws;
  bool rows_written;
};

TEST(SlantCorrection, RedrawsOnlyWhatIsCrooked) {
  const SlantCase table[] = {
      {"16 straight lines", 16, -1, 0, 0, 0.0, false, false},
      {"one sync 1 ms late", 16, 5, 48, 0, 0.0, true, true},
      {"8 lines, one late", 8, 3, 48, 0, 0.0, false, false},
      {"store starts after the first sync", 16, 5, 48, 100, 0.0, true, false},
      {"lines 0.5 % long, one late", 16, 5, 48, 0, 0.005, true, true},
      {"lines 0.5 % short, one late", 16, 5, 48, 0, -0.005, true, true},
      {"lines 0.7 % long, one late", 16, 5, 48, 0, 0.007, false, false},
      {"lines 0.7 % short, one late", 16, 5, 48, 0, -0.007, false, false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    auto d = decoder();
    sstv::start_picture(d, martin1, "m");
    LineTracker t = *d.inspect().tracker;  // a copy with hand-made records
    sstv::RxPicture pic = d.status().clone();
    const double step = 0.446446 * 48000 * (1.0 + c.stretch);
    const std::uint64_t first = 200000;
    for (std::size_t i = 0; i < c.lines; ++i) {
      double pos = static_cast<double>(first) + step * static_cast<double>(i);
      if (static_cast<int>(i) == c.late_line) pos += c.late_samples;
      t.records.push_back({i, static_cast<std::uint64_t>(std::llround(pos)), true, 0});
    }
    t.decimation = 3;
    t.store_start = c.store_start_offset ? first + c.store_start_offset : first - 1000;
    t.store.assign(static_cast<std::size_t>((step * (c.lines + 2)) / 3), vis::Product(3.0f, 0.0f));
    const auto revision = pic.revision;
    sstv::redraw_slant(t, pic, d.inspect().rate);
    EXPECT_EQ(pic.revision, revision + (c.redraws ? 1 : 0));
    const std::size_t row_bytes = 320 * 3;
    for (std::size_t row = 0; row < 20; ++row) {
      const std::uint8_t v = pic.rgb[row * row_bytes + 160 * 3];
      const bool drawn = c.rows_written && row < c.lines;
      EXPECT_EQ(v, drawn ? 128 : 0) << row;
    }
  }
}

}  // namespace

namespace {

// Scottie redraw: a line whose green and blue scans would start before sample 0 is skipped, and the
// redraw goes on with the next line.
TEST(SlantCorrection, ScottieLineBeforeItsScansIsSkipped) {
  auto d = rx_fixtures::decoder();
  sstv::start_picture(d, sstv_modes::MODES[0], "s");
  sstv::LineTracker t = *d.inspect().tracker;  // a copy with hand-made records
  sstv::RxPicture pic = d.status().clone();
  const double step = 0.42822 * 48000;
  const std::uint64_t first = 1000;  // m2 = ceil(48000 × (0.009 + 2 × 0.13824 + 0.004)) = 13904 > 1001
  for (std::size_t i = 0; i < 16; ++i) {
    double pos = static_cast<double>(first) + step * static_cast<double>(i);
    if (i == 5) pos += 48;
    t.records.push_back({i, static_cast<std::uint64_t>(std::llround(pos)), true, 0});
  }
  t.decimation = 3;
  t.store_start = 0;
  t.store.assign(static_cast<std::size_t>(step * 18 / 3), vis::Product(3.0f, 0.0f));
  const auto revision = pic.revision;
  sstv::redraw_slant(t, pic, d.inspect().rate);
  EXPECT_EQ(pic.revision, revision + 1);
  const std::size_t row_bytes = 320 * 3;
  EXPECT_EQ(pic.rgb[160 * 3], 0);  // row 0 skipped
  for (std::size_t row = 1; row < 16; ++row)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(pic.rgb[row * row_bytes + 160 * 3 + c], 128) << row;
}

}  // namespace

namespace {

// After six consecutive unmeasured syncs the rhythm of the pulses is examined again during the
// picture: the same mode at another phase re-anchors the tracker in a new epoch, another mode ends
// the picture (kept, as more than a fifth of it arrived) and starts the new one.
TEST(ModeRecognition, DuringAPictureAfterSixMisses) {
  struct Case {
    const char* what;
    double sync, period, shift;
    const char* mode;
  };
  const double p = 0.446446, ls = 0.004862;
  const Case table[] = {
      {"Martin 1 again, 150 ms later", ls, p, 0.15, "Martin 1"},
      {"PD120 pulses", 0.020, 0.50848, 0.0, "PD120"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    ToneWriter w(48000);
    w.add(header_tones(44));
    pulse_train(w, 60, ls, p);
    w.add(7 * p + c.shift, 1500);
    const std::size_t back = w.size();
    pulse_train(w, 8, c.sync, c.period);
    auto d = decoder();
    run_until(d, w.samples(), 0, [&](const sstv::SstvDecoder& x) { return x.inspect().counter == back; });
    ASSERT_TRUE(d.inspect().tracker);
    ASSERT_GE(d.inspect().tracker->misses, 6u);
    const auto lines = d.inspect().picture.lines;
    ASSERT_GE(lines * 5, 256u);
    d.process(std::span<const float>(w.samples()).subspan(back));
    ASSERT_TRUE(d.inspect().tracker);
    EXPECT_EQ(d.inspect().picture.mode_name, c.mode);
    EXPECT_TRUE(d.inspect().tracker->locked);
    if (std::string_view(c.mode) == "Martin 1") {
      EXPECT_TRUE(d.inspect().finished.empty());
      EXPECT_EQ(d.inspect().tracker->sync_epoch, 1u);
      EXPECT_EQ(d.inspect().tracker->misses, 0u);
      EXPECT_TRUE(d.inspect().tracker->last_sync_measured);
      EXPECT_GT(d.inspect().picture.lines, lines);
    } else {
      ASSERT_EQ(d.inspect().finished.size(), 1u);
      EXPECT_EQ(d.inspect().finished[0].mode_name, "Martin 1");
      EXPECT_EQ(d.inspect().finished[0].status,
                fmt::format("Martin 1 interrompue \u00e0 {} / 256 lignes", d.inspect().finished[0].lines));
      EXPECT_GE(d.inspect().finished[0].lines, lines);
      EXPECT_EQ(d.inspect().tracker->misses, 0u);
    }
  }
}

}  // namespace

namespace {

// The clock is taken from the fifth sync of a lock only while it lies within ±5000 ppm.
TEST(SyncTracking, ClockBeyondFiveThousandPpmIsIgnored) {
  for (double ppm : {4000.0, -4000.0, 6000.0, -6000.0}) {
    SCOPED_TRACE(ppm);
    auto d = decoder(48000, 0, true);
    sstv::start_picture(d, martin1, "m");
    const double step = 0.446446 * 48000 * (1.0 + ppm * 1e-6);
    const std::uint64_t first = 100000;
    for (int i = 0; i <= 4; ++i) {
      const auto q = first + static_cast<std::uint64_t>(std::llround(step * i));
      sstv::accept_sync(d, q, q + 10, true, true);
    }
    const bool kept = std::fabs(ppm) < 5000.0;
    ASSERT_EQ(d.inspect().picture.clock_ppm.has_value(), kept);
    if (kept) {
      EXPECT_NEAR(*d.inspect().picture.clock_ppm, ppm, 12.0);  // one sample in four line periods
      EXPECT_DOUBLE_EQ(d.inspect().tracker->timing_rate, 48000 * (1.0 + *d.inspect().picture.clock_ppm * 1e-6));
    } else {
      EXPECT_EQ(d.inspect().tracker->timing_rate, 48000.0);
    }
  }
}

}  // namespace
