// The receiver's search on inputs without a transmission: window timing, mode ties, the FAC-pair
// rule, and no lock on silence or a steady tone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "modem/drm_rx.hpp"

namespace {

using drm_rx::Fac;
using drm_rx::Receiver;

TEST(RxSearch, WindowsNeed18400SamplesAndMove4800) {
  auto rx = Receiver::create(12000);  // one baseband sample per input sample
  struct Step {
    std::size_t feed;
    std::uint64_t next_search;
  };
  // The first window needs 1.53 s; each later one 400 ms more.
  for (const auto& s : {Step{18399, 0}, Step{1, 4800}, Step{4799, 4800}, Step{1, 9600}, Step{9600, 19200}}) {
    rx.process(std::vector<float>(s.feed, 0.0f));
    EXPECT_EQ(rx.inspect().next_search, s.next_search) << rx.end();
    EXPECT_FALSE(rx.locked());
  }
}

TEST(RxSearch, EqualMetricsGoToTheEarlierMode) {
  // A constant baseband repeats itself at every lag of every mode: metric 1 for A, B and E.
  const auto plans = Receiver::create(12000).inspect().narrow_plans;
  const std::vector<drm_rx::Complex> constant(18400, drm_rx::Complex(0.3f, -0.2f));
  const auto peak = drm_rx::search_mode(constant, plans);
  EXPECT_EQ(peak.mode, 0);
  EXPECT_EQ(peak.pos, 0u);
  EXPECT_NEAR(peak.metric, 1.0f, 1e-4);
  EXPECT_NEAR(peak.fine_hz, 0.0, 1e-6);
  // Silence has no metric at all.
  EXPECT_EQ(drm_rx::search_mode(std::vector<drm_rx::Complex>(18400), plans).metric, 0.0f);
}

TEST(RxSearch, FacPairsMustFollowEachOther) {
  using drm_cells::Bandwidth;
  using drm_cells::Qam;
  const Fac base{.frame = 0, .bandwidth = Bandwidth::Wide, .qam = Qam::Q16, .protection = 1, .turbo = std::nullopt};
  const auto with = [&](auto change) {
    Fac f = base;
    change(f);
    return f;
  };
  struct Case {
    Fac first, second;
    bool accepted;
  };
  const Case cases[] = {
      {with([](Fac& f) { f.frame = 0; }), with([](Fac& f) { f.frame = 1; }), true},
      {with([](Fac& f) { f.frame = 1; }), with([](Fac& f) { f.frame = 2; }), true},
      {with([](Fac& f) { f.frame = 2; }), with([](Fac& f) { f.frame = 0; }), true},
      {with([](Fac& f) { f.frame = 2; }), with([](Fac& f) { f.frame = 1; }), false},
      {with([](Fac& f) { f.frame = 0; }), with([](Fac& f) { f.frame = 0; }), false},
      {base, with([](Fac& f) { f.frame = 1, f.qam = Qam::Q64; }), false},
      {base, with([](Fac& f) { f.frame = 1, f.bandwidth = Bandwidth::Narrow; }), false},
      {base, with([](Fac& f) { f.frame = 1, f.long_interleave = true; }), false},
      {base, with([](Fac& f) { f.frame = 1, f.protection = 0; }), false},
      // The rate index and the label are not compared.
      {base, with([](Fac& f) { f.frame = 1, f.turbo = 2, f.label = {'A', 'B', 'C'}; }), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(drm_rx::consistent_pair(c.first, c.second), c.accepted) << c.first.frame << " " << c.second.frame;
}

// A bandwidth change is decoded again once: a frame whose FAC names the other bandwidth on each
// plan would otherwise switch the plan back and forth without end.
TEST(RxFrames, ABandwidthChangeIsDecodedAgainOnce) {
  using drm_cells::Bandwidth;
  using drm_rx::BandwidthStep;
  struct Case {
    bool plan_wide;
    Bandwidth announced;
    bool redecoding;
    BandwidthStep step;
  };
  const Case cases[] = {
      {false, Bandwidth::Narrow, false, BandwidthStep::Keep},
      {true, Bandwidth::Wide, false, BandwidthStep::Keep},
      {false, Bandwidth::Wide, false, BandwidthStep::Rebuild},
      {true, Bandwidth::Narrow, false, BandwidthStep::Rebuild},
      // Decoded again on the plan its first reading named: that bandwidth is kept and stored.
      {true, Bandwidth::Wide, true, BandwidthStep::Keep},
      {false, Bandwidth::Narrow, true, BandwidthStep::Keep},
      // The second reading names the other bandwidth again.
      {true, Bandwidth::Narrow, true, BandwidthStep::Contradicted},
      {false, Bandwidth::Wide, true, BandwidthStep::Contradicted},
  };
  for (const auto& c : cases)
    EXPECT_EQ(drm_rx::bandwidth_step(c.plan_wide, c.announced, c.redecoding), c.step)
        << c.plan_wide << " " << (c.announced == Bandwidth::Wide) << " " << c.redecoding;
}

TEST(RxSearch, NoLockOnSilenceOrASteadyTone) {
  for (const double hz : {0.0, 350.0, 1200.0, 1900.0}) {
    SCOPED_TRACE(hz);
    auto rx = Receiver::create(48000);
    std::vector<float> x(48000 * 20);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = hz == 0.0 ? 0.0f : static_cast<float>(0.5 * std::cos(2 * std::numbers::pi * hz * i / 48000));
    for (std::size_t i = 0; i < x.size(); i += 4800) rx.process(std::span(x).subspan(i, 4800));
    EXPECT_FALSE(rx.locked());
    EXPECT_FALSE(rx.status().synced);
    EXPECT_EQ(rx.status().fac_ok + rx.status().fac_errors, 0u);
  }
}

TEST(RxBuffer, TrimmingKeepsWhatTheNextStepNeedsAndAtMost40Seconds) {
  struct Case {
    const char* name;
    bool locked;
    std::uint64_t next_search;
    std::uint64_t frame_index;
    std::size_t length;
    std::uint64_t base_after;
  };
  const Case cases[] = {
      {"2 s before the next window, within the step", false, 30000, 0, 40000, 0},
      {"2 s before the next window", false, 50000, 0, 60000, 26000},
      {"40 s at most", false, 0, 0, 600000, 120000},
      {"six frames back", true, 0, 10, 60000, 20200},
      {"six frames back, within the step", true, 0, 3, 60000, 0},
      {"locked, 40 s at most", true, 0, 10, 700000, 220000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<drm_rx::LockTiming> lock;
    if (c.locked) lock = drm_rx::LockTiming{.t0 = 1000.7, .ts = 320.0, .frame_index = c.frame_index, .symbols = 15};
    EXPECT_EQ(drm_rx::trimmed_base(0, c.length, c.next_search, lock), c.base_after);
  }
}

// The receiver drops what the rule gives after every call and keeps the samples after it as they
// came: 60000 samples of a tone in one block leave the windows up to 43200 searched, so the buffer
// starts 24000 before.
TEST(RxBuffer, TheReceiverTrimsItsBufferAfterEachCall) {
  std::vector<float> x(60000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.5 * std::cos(0.37 * static_cast<double>(i)));
  drm_rx::FrontEnd front(12000);
  std::vector<drm_rx::Complex> whole;
  front.process(x, whole);
  auto rx = Receiver::create(12000);
  rx.process(x);
  const auto& state = rx.inspect();
  EXPECT_EQ(state.next_search, 43200u);
  EXPECT_EQ(state.base, 19200u);
  EXPECT_EQ(rx.end(), whole.size());
  ASSERT_EQ(state.baseband.size(), whole.size() - 19200);
  EXPECT_TRUE(std::equal(state.baseband.begin(), state.baseband.end(), whole.begin() + 19200));
}

}  // namespace
