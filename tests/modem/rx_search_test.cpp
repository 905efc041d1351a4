// The receiver's search on inputs without a transmission: window timing, mode ties, the FAC-pair
// rule, and no lock on silence or a steady tone.
#include <gtest/gtest.h>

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
    EXPECT_EQ(rx.next_search, s.next_search) << rx.end();
    EXPECT_FALSE(rx.locked());
  }
}

TEST(RxSearch, EqualMetricsGoToTheEarlierMode) {
  // A constant baseband repeats itself at every lag of every mode: metric 1 for A, B and E.
  auto rx = Receiver::create(12000);
  rx.baseband.assign(18400, drm_rx::Complex(0.3f, -0.2f));
  const auto peak = drm_rx::search_mode(rx, 0);
  EXPECT_EQ(peak.mode, 0);
  EXPECT_EQ(peak.pos, 0u);
  EXPECT_NEAR(peak.metric, 1.0f, 1e-4);
  EXPECT_NEAR(peak.fine_hz, 0.0, 1e-6);
  // Silence has no metric at all.
  rx.baseband.assign(18400, {});
  EXPECT_EQ(drm_rx::search_mode(rx, 0).metric, 0.0f);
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

TEST(RxSearch, NoLockOnSilenceOrASteadyTone) {
  for (const double hz : {0.0, 350.0, 1200.0, 1900.0}) {
    SCOPED_TRACE(hz);
    auto rx = Receiver::create(48000);
    std::vector<float> x(48000 * 20);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = hz == 0.0 ? 0.0f : static_cast<float>(0.5 * std::cos(2 * std::numbers::pi * hz * i / 48000));
    for (std::size_t i = 0; i < x.size(); i += 4800) rx.process(std::span(x).subspan(i, 4800));
    EXPECT_FALSE(rx.locked());
    EXPECT_FALSE(rx.status.synced);
    EXPECT_EQ(rx.status.fac_ok + rx.status.fac_errors, 0u);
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
    auto rx = Receiver::create(12000);
    rx.baseband.assign(c.length, drm_rx::Complex(1.0f, 0.0f));
    rx.baseband.back() = drm_rx::Complex(2.0f, 0.0f);
    rx.next_search = c.next_search;
    if (c.locked) {
      rx.sync = drm_rx::Synced{};
      rx.plan = rx.narrow_plans[1];
      rx.t0 = 1000.7;
      rx.ts = 320.0;
      rx.frame_index = c.frame_index;
    }
    rx.trim();
    EXPECT_EQ(rx.base, c.base_after);
    EXPECT_EQ(rx.end(), c.length);
    EXPECT_EQ(rx.baseband.back(), drm_rx::Complex(2.0f, 0.0f));
  }
}

}  // namespace
