// Tone correlators, FM demodulator and VIS header detection.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sstv/rx_fixtures.hpp"
#include "sstv/vis.hpp"
#include "support/signal.hpp"

#include <fmt/format.h>

namespace {

using namespace rx_fixtures;

struct Sizes {
  double rate;
  std::size_t sync_window, sync_step, sync_hold, vis_window, vis_step, taps;
};

TEST(MeasuringComponents, SizesFollowTheRate) {
  const Sizes table[] = {
      {48000, 192, 12, 36, 480, 96, 121},
      {44100, 176, 11, 33, 441, 88, 111},
      {8000, 32, 2, 6, 80, 16, 21},
      {48004.8, 192, 12, 36, 480, 96, 121},  // 48000 Hz with +100 ppm
  };
  for (const Sizes& s : table) {
    SCOPED_TRACE(s.rate);
    const auto det = vis::build_detector(s.rate, 0.0);
    EXPECT_EQ(det.window, s.sync_window);
    EXPECT_EQ(det.correlator.window(), s.sync_window);
    EXPECT_EQ(det.step, s.sync_step);
    EXPECT_EQ(det.hold_limit, s.sync_hold);
    const auto bank = vis::build_vis_filter(s.rate).bank;
    EXPECT_EQ(bank.window, s.vis_window);
    EXPECT_EQ(bank.step, s.vis_step);
    EXPECT_EQ(bank.next_evaluation, s.vis_window);
    EXPECT_EQ(bank.tones.references(), 4u);
    EXPECT_EQ(bank.leaders.references(), 17u);
    const auto dem = vis::build_smoothing_window(s.rate, 0.0);
    EXPECT_EQ(dem.lowpass.length(), s.taps);
    double sum = 0.0;
    for (double h : dem.lowpass.taps()) sum += h;
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
}

TEST(MeasuringComponents, RoundingOfCounts) {
  EXPECT_EQ(vis::round_count(2.5), 3u);
  EXPECT_EQ(vis::round_count(2.4999), 2u);
  EXPECT_EQ(vis::round_count(-0.5), 0u);
  EXPECT_EQ(vis::round_count(-7.0), 0u);
  EXPECT_EQ(vis::round_count(std::nan("")), 0u);
  EXPECT_EQ(vis::round_count(1e30), UINT64_MAX);
}

// Presence of a steady tone starts within one window; after the tone ends, presence falls exactly
// when the failed evaluations have lasted the hold limit.
TEST(SyncToneDetector, PresenceAndHold) {
  auto det = vis::build_detector(48000, 0.0);
  ToneWriter w(48000);
  w.add(0.02, 1200.0).add(0.02, 0.0);
  const auto& s = w.samples();
  std::size_t first_present = 0, last_pass = 0, fall = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool was = det.present;
    const bool now = det.process(s[i]);
    if (now && !first_present) first_present = i + 1;
    if (det.count % det.step == 0 && now && det.hold == 0) last_pass = i + 1;
    if (was && !now) fall = i + 1;
  }
  ASSERT_GT(first_present, 0u);
  EXPECT_LE(first_present, 192u);
  ASSERT_GT(fall, 960u);  // after the tone
  EXPECT_EQ(fall - last_pass, 36u);
}

// Between the two thresholds the previous verdict stays: 1200 Hz with a stronger 10 kHz tone
// gives E1200 ≈ 0.19, which neither starts nor ends presence.
TEST(SyncToneDetector, ThresholdsFormAHysteresis) {
  const double rate = 48000;
  auto mixed = [&](double seconds, double a1200, double a10k, std::size_t& n) {
    std::vector<float> v;
    for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * rate); ++i, ++n) {
      const double t = static_cast<double>(n) / rate;
      v.push_back(static_cast<float>(a1200 * std::sin(2 * std::numbers::pi * 1200 * t) +
                                     a10k * std::sin(2 * std::numbers::pi * 10000 * t)));
    }
    return v;
  };
  auto det = vis::build_detector(rate, 0.0);
  std::size_t n = 0;
  const double weak = 0.3, strong = 0.3 * 2.065;
  auto run = [&](const std::vector<float>& v, bool expect) {
    std::size_t agree = 0;
    for (float x : v) agree += det.process(x) == expect;
    return agree;
  };
  const auto a = mixed(0.05, weak, strong, n);
  EXPECT_EQ(run(a, false), a.size());
  EXPECT_GT(det.e1200, 0.16);
  EXPECT_LT(det.e1200, 0.22);
  const auto b = mixed(0.02, 0.5, 0.0, n);
  run(b, true);
  EXPECT_TRUE(det.present);
  const auto c = mixed(0.05, weak, strong, n);
  std::size_t tail_present = 0;
  for (std::size_t i = 0; i < c.size(); ++i)
    if (det.process(c[i]) && i >= 480) ++tail_present;
  EXPECT_EQ(tail_present, c.size() - 480);  // once the window holds only the mixture
}

TEST(MeasuringComponents, SilenceMeasuresNothing) {
  auto det = vis::build_detector(48000, 0.0);
  auto vd = vis::build_vis_filter(48000);
  auto dem = vis::build_smoothing_window(48000, 0.0);
  vis::VisEnergies e;
  e.tone.fill(9.0);
  bool evaluated = false;
  for (int i = 0; i < 2000; ++i) {
    EXPECT_FALSE(det.process(0.0f));
    evaluated |= vd.bank.process(0.0f, e);
    const auto out = dem.process(0.0f);
    EXPECT_EQ(out.frequency, 0.0f);
    EXPECT_EQ(out.product, vis::Product(0.0f, 0.0f));
  }
  ASSERT_TRUE(evaluated);
  for (double v : e.tone) EXPECT_EQ(v, 0.0);
  for (double v : e.leader) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(det.e1200, 0.0);
}

TEST(VisCorrelatorBank, EvaluatesEveryStepAfterAFullWindow) {
  auto vd = vis::build_vis_filter(48000);
  ToneWriter w(48000);
  w.add(0.05, 1900.0);
  std::vector<std::uint64_t> at;
  vis::VisEnergies e;
  for (float x : w.samples())
    if (vd.bank.process(x, e)) at.push_back(vd.bank.count);
  ASSERT_GE(at.size(), 3u);
  EXPECT_EQ(at[0], 480u);
  EXPECT_EQ(at[1], 576u);
  EXPECT_EQ(at[2], 672u);
  EXPECT_NEAR(e.tone[3], 1.0, 0.02);
  EXPECT_LT(e.tone[0], 0.01);
  std::size_t best = 0;
  for (std::size_t i = 0; i < 17; ++i)
    if (e.leader[i] > e.leader[best]) best = i;
  EXPECT_EQ(best, 8u);  // 1700 + 8 × 25
}

// The demodulator removes the offset: with 50 Hz, 1250 Hz reads 1200 and 1950 reads 1900.
TEST(FmDemodulator, ReadsOffsetCorrectedFrequency) {
  struct Case {
    double offset, input, reads;
  } cases[] = {{0, 1200, 1200}, {0, 2300, 2300}, {50, 1250, 1200}, {50, 1950, 1900}, {-120, 1380, 1500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto dem = vis::build_smoothing_window(48000, c.offset);
    ToneWriter w(48000);
    w.add(0.03, c.input);
    double sum = 0.0, angle = 0.0;
    std::size_t n = 0;
    vis::Product acc{0, 0};
    for (std::size_t i = 0; i < w.size(); ++i) {
      const auto out = dem.process(w.samples()[i]);
      if (i > 480) {
        sum += out.frequency;
        acc += out.product;
        ++n;
      }
    }
    EXPECT_NEAR(sum / static_cast<double>(n), c.reads, 1.0);
    angle = std::atan2(acc.imag(), acc.real());
    EXPECT_NEAR(1900.0 + 48000.0 * angle / (2 * std::numbers::pi), c.reads, 1.0);
  }
  auto det = vis::build_detector(48000, 50.0);
  ToneWriter w(48000);
  w.add(0.01, 1250.0);
  for (float x : w.samples()) det.process(x);
  EXPECT_TRUE(det.present);
}

vis::VisEnergies leader_at(double bin, double level = 0.9) {
  vis::VisEnergies e;
  for (std::size_t i = 0; i < 17; ++i)
    e.leader[i] = std::max(0.0, level - 0.3 * std::fabs(static_cast<double>(i) - bin));
  e.tone[3] = bin == 8.0 ? level : 0.1;
  return e;
}

vis::VisEnergies start_bit() {
  vis::VisEnergies e;
  e.tone = {0.05, 0.8, 0.05, 0.1};
  return e;
}

// The leader logic on hand-made energies: confirmation after 0.18 s, the refined offset, one
// stray evaluation tolerated, a second one restarting the estimate, the 25 ms drop-out.
TEST(VisDetector, LeaderConfirmationAndLoss) {
  auto fresh_confirmed = [](double bin) {
    auto v = vis::build_vis_filter(48000);
    for (int i = 0; i < 90; ++i) {
      EXPECT_FALSE(v.leader_confirmed);
      v.evaluate(leader_at(bin));
    }
    EXPECT_TRUE(v.leader_confirmed);  // 90 × 96 samples = 0.18 s
    return v;
  };
  auto v = fresh_confirmed(9.5);  // between 1925 and 1950 Hz
  EXPECT_NEAR(v.confirmed_offset, 37.5, 1e-9);

  v.evaluate(leader_at(4));  // 100 Hz off, once
  EXPECT_TRUE(v.leader_confirmed);
  EXPECT_NEAR(v.smoothed_offset, 37.5, 1e-9);
  v.evaluate(leader_at(9.5));
  v.evaluate(leader_at(4));
  v.evaluate(leader_at(4));  // twice in a row: the estimate restarts
  EXPECT_FALSE(v.leader_confirmed);
  EXPECT_NEAR(v.smoothed_offset, -100.0, 1e-9);
  EXPECT_EQ(v.leader_time, 96u);

  // A start bit after a confirmed leader opens the header; without one it does nothing.
  auto w = fresh_confirmed(8);
  w.bank.count = 100000;
  w.evaluate(start_bit());
  EXPECT_TRUE(w.vis_active);
  EXPECT_EQ(w.vis_start, 100000u - 240u);
  EXPECT_FALSE(w.leader_confirmed);
  auto idle = vis::build_vis_filter(48000);
  idle.evaluate(start_bit());
  EXPECT_FALSE(idle.vis_active);

  // More than 25 ms without a leader evaluation loses the confirmation.
  auto x = fresh_confirmed(8);
  vis::VisEnergies quiet;
  for (int i = 0; i < 13; ++i) x.evaluate(quiet);  // 13 × 2 ms = 26 ms
  EXPECT_FALSE(x.leader_confirmed);
  EXPECT_EQ(x.leader_time, 0u);
  auto y = fresh_confirmed(8);
  for (int i = 0; i < 12; ++i) y.evaluate(quiet);  // 24 ms
  EXPECT_TRUE(y.leader_confirmed);
}

// Feeds the audio in small blocks and reports the counter at which a picture first started.
std::optional<std::uint64_t> picture_start(sstv::SstvDecoder& d, const std::vector<float>& s, std::size_t limit) {
  for (std::size_t i = 0; i < std::min(limit, s.size()); i += 48) {
    d.process(std::span<const float>(s).subspan(i, std::min<std::size_t>(48, s.size() - i)));
    if (d.inspect().tracker) return d.inspect().tracker->start;
  }
  return std::nullopt;
}

constexpr std::uint64_t header_end = 43680;  // 910 ms at 48000 Hz
// The header is decided 0.3 s after the start bit's estimated start, on the 2 ms evaluation grid:
// 2 to 4 ms after the stop bit ends.
constexpr std::uint64_t decision_slack = 240;

TEST(VisDetection, EveryModeStartsAtTheEndOfItsHeader) {
  for (const auto& mode : sstv_modes::MODES) {
    SCOPED_TRACE(mode.name);
    const auto audio = transmit(smooth_card(64, 64), mode);
    auto d = decoder();
    const auto start = picture_start(d, audio, 60000);
    ASSERT_TRUE(start);
    EXPECT_GE(*start, header_end);
    EXPECT_LE(*start, header_end + decision_slack);
    EXPECT_EQ(d.inspect().picture.mode_name, mode.name);
    EXPECT_EQ(d.inspect().picture.status,
              fmt::format("{} • VIS {} reçu • attente de synchronisation", mode.name, mode.vis));
    EXPECT_EQ(d.inspect().tracker->has_reference, mode.family == sstv_modes::ModeFamily::Scottie);
    EXPECT_EQ(d.inspect().tracker->expected_first_sync.has_value(), mode.family != sstv_modes::ModeFamily::Scottie);
    EXPECT_NEAR(d.inspect().picture.tuning_offset_hz, 0.0, 3.0);
    EXPECT_EQ(d.inspect().picture.revision, 1u);
  }
}

struct Condition {
  const char* what;
  double snr_db;  // 0: no noise
  double shift_hz;
};

class VisUnderImpairment : public ::testing::TestWithParam<sstv_modes::SstvMode> {};

// The header of every mode, through white noise at 10 dB in 2.5 kHz and through a real frequency
// translation of the whole signal: the right mode starts at the end of the header and the estimated
// tuning offset is the shift.
TEST_P(VisUnderImpairment, DetectedAtTheEndOfTheHeader) {
  const auto mode = GetParam();
  auto full = transmit(smooth_card(64, 64), mode);
  full.resize(60000);
  const Condition table[] = {
      {"10 dB", 10, 0},    {"+60 Hz", 0, 60},    {"-60 Hz", 0, -60},
      {"+150 Hz", 0, 150}, {"-150 Hz", 0, -150}, {"10 dB and +150 Hz", 10, 150},
  };
  for (const Condition& c : table) {
    SCOPED_TRACE(c.what);
    std::vector<float> audio = full;
    if (c.shift_hz != 0.0) audio = test_support::shift_frequency(audio, c.shift_hz, 48000);
    if (c.snr_db != 0.0) audio = test_support::add_noise(audio, c.snr_db, 48000, 5 + mode.vis);
    auto d = decoder();
    const auto start = picture_start(d, audio, audio.size());
    ASSERT_TRUE(start);
    EXPECT_GE(*start, header_end);
    EXPECT_LE(*start, header_end + decision_slack);
    EXPECT_EQ(d.inspect().picture.mode_name, mode.name);
    EXPECT_NEAR(d.inspect().picture.tuning_offset_hz, c.shift_hz, 10.0);
    EXPECT_NEAR(d.inspect().demodulator.offset, c.shift_hz, 10.0);
  }
}

INSTANTIATE_TEST_SUITE_P(AllModes, VisUnderImpairment, ::testing::ValuesIn(sstv_modes::MODES), [](const auto& info) {
  std::string n;
  for (char ch : info.param.name)
    if (std::isalnum(static_cast<unsigned char>(ch))) n += ch;
  return n;
});

}  // namespace
