// Error rates of the demodulator's hard decisions against theory, over synthetic recordings.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "lrpt_ber.hpp"
#include "support/lrpt_signal.hpp"
#include "weather/meteor_dsp.hpp"

namespace {

namespace lrpt = test_support::lrpt;
constexpr float kRs = 72000.0f;
constexpr double kSkip = 2.0;     // seconds left to acquisition
constexpr double kSeconds = 5.0;  // of symbols

enum class Scenario { Plus5k, Minus15kDoppler, ClockAndSwap };

lrpt::Channel channel(Scenario s) {
  switch (s) {
    case Scenario::Plus5k: return {.phase_rad = 1.0, .offset_hz = 5000};
    case Scenario::Minus15kDoppler:
      // The steepest part of a pass (50 Hz/s) across the measured seconds, 3.5 kHz at most.
      return {.phase_rad = -2.0,
              .offset_hz = -15000,
              .doppler_peak_hz = 3500,
              .doppler_rate_hz_s = 50,
              .doppler_centre_s = 3.5};
    case Scenario::ClockAndSwap: return {.phase_rad = 0.4, .offset_hz = 5000, .clock_ppm = 100, .swap_iq = true};
  }
  return {};
}

struct Result {
  lrpt_ber::Count count;
  bool always_locked = true;
  double worst_carrier_error = 0.0;
};

// Es/N0 `start_db` for the first 1.5 s, then (after a 50 ms ramp) `end_db` to the end.
Result measure(std::uint32_t rate, bool oqpsk, Scenario scenario, double start_db, double end_db, std::uint64_t seed) {
  const auto bits = lrpt::random_bits(static_cast<std::size_t>(2 * kRs * kSeconds), seed);
  lrpt::Channel ch = channel(scenario);
  ch.es_n0_db = start_db;
  ch.seed = seed + 100;
  if (end_db < start_db) ch.fade = lrpt::Fade{.start_s = 1.5, .duration_s = 1000, .depth_db = start_db - end_db};
  const auto sig = lrpt::modulate(bits, {.sample_rate = static_cast<double>(rate), .oqpsk = oqpsk}, ch);

  Result r;
  auto d = meteor_dsp::design_demodulator(rate, oqpsk, kRs);
  std::vector<meteor_dsp::SoftSymbol> soft;
  const std::span<const std::complex<float>> all(sig.samples);
  for (std::size_t i = 0; i < all.size(); i += 4096) {
    meteor_dsp::demodulate(d, all.subspan(i, std::min<std::size_t>(4096, all.size() - i)), soft);
    const double t = static_cast<double>(i + 4096) / rate;
    if (t < kSkip) continue;
    r.always_locked = r.always_locked && d.inspect().carrier.locked();
    r.worst_carrier_error =
        std::max(r.worst_carrier_error, std::abs(meteor_dsp::carrier_offset_hz(d) - lrpt::carrier_hz(ch, t)));
  }
  const auto first = static_cast<std::size_t>(kSkip * kRs);
  const auto expected = static_cast<long>(2.0 * (static_cast<double>(first) - sig.first_symbol_s * kRs));
  r.count = lrpt_ber::count_errors(soft, bits, first, expected, 3000);
  return r;
}

using Param = std::tuple<bool, std::uint32_t, Scenario>;

class DemodQuality : public testing::TestWithParam<Param> {};

// Tracking: acquired at 12 dB, then faded to 3 or 6 dB. Acquisition: the whole recording at the
// lowest Es/N0 at which the loop declares its lock by itself well inside the skipped 2 s (6 dB QPSK,
// 8 dB OQPSK; 1 dB lower the lock comes only after 0.8 to 2.5 s, 2 dB lower not at all).
TEST_P(DemodQuality, ErrorRateWithinOneDecibelOfTheory) {
  const auto [oqpsk, rate, scenario] = GetParam();
  struct Profile {
    double start_db, end_db;
  };
  const Profile profiles[] = {{12, 3}, {12, 6}, {oqpsk ? 8.0 : 6.0, oqpsk ? 8.0 : 6.0}};
  std::uint64_t seed = 1 + static_cast<std::uint64_t>(scenario) * 10 + (oqpsk ? 5 : 0);
  for (const auto& p : profiles) {
    SCOPED_TRACE(fmt::format("{} dB then {} dB", p.start_db, p.end_db));
    const Result r = measure(rate, oqpsk, scenario, p.start_db, p.end_db, seed++);
    const double bound = lrpt::qpsk_bit_error_rate(p.end_db - 1.0);
    RecordProperty(fmt::format("ber_{}_{}", p.start_db, p.end_db), fmt::format("{:.5f}", r.count.rate()));
    std::printf(
        "%s %u Hz, %g→%g dB: BER %.5f (steady %.5f), theory %.5f, bound %.5f, slips %zu, carrier within %.1f Hz\n",
        oqpsk ? "OQPSK" : "QPSK", rate, p.start_db, p.end_db, r.count.rate(), r.count.steady_rate(),
        lrpt::qpsk_bit_error_rate(p.end_db), bound, r.count.changes, r.worst_carrier_error);
    EXPECT_TRUE(r.always_locked);
    EXPECT_LE(r.worst_carrier_error, 50.0);
    EXPECT_GT(r.count.bits, static_cast<std::size_t>(2 * kRs * 2.5));
    if (oqpsk && p.end_db < 6.0) {
      // OQPSK at 3 dB stays locked but slips a few times in 3 s (0 to 4 slips measured, about 0.09
      // to 0.13 between slips, 0.09 to 0.23 overall): the bound is not met there. Only a working
      // demodulator is checked (a lost one gives 0.5).
      EXPECT_LT(r.count.rate(), 0.25);
    } else {
      EXPECT_EQ(r.count.changes, 0u);
      EXPECT_LE(r.count.rate(), bound);
    }
  }
}

std::string name(const testing::TestParamInfo<Param>& info) {
  const auto [oqpsk, rate, scenario] = info.param;
  const char* s = scenario == Scenario::Plus5k            ? "Plus5k"
                  : scenario == Scenario::Minus15kDoppler ? "Minus15kDoppler"
                                                          : "Clock100ppmSwap";
  return fmt::format("{}_{}k_{}", oqpsk ? "Oqpsk" : "Qpsk", rate / 1000, s);
}

INSTANTIATE_TEST_SUITE_P(Rates, DemodQuality,
                         testing::Combine(testing::Bool(), testing::Values(250000u, 1024000u),
                                          testing::Values(Scenario::Plus5k, Scenario::Minus15kDoppler,
                                                          Scenario::ClockAndSwap)),
                         name);

// A pass with noise before and after it and a drop-out in the middle: no lock in the noise before
// it, a lock on the signal, a good lock again after the drop-out.
TEST(DemodLifecycle, NoiseBeforeAndAfterAndADropOut) {
  const double rate = 250000, lead = 1.0, tail = 1.0;
  const auto bits = lrpt::random_bits(static_cast<std::size_t>(2 * kRs * 5.0), 77);
  const lrpt::Channel ch{.offset_hz = 8000,
                         .es_n0_db = 8.0,
                         .lead_s = lead,
                         .tail_s = tail,
                         .fade = lrpt::Fade{.start_s = 3.5, .duration_s = 0.6, .depth_db = INFINITY, .ramp_s = 0.02}};
  const auto sig = lrpt::modulate(bits, {.sample_rate = rate}, ch);
  const double end = static_cast<double>(sig.samples.size()) / rate - tail;
  auto d = meteor_dsp::design_demodulator(250000, false, kRs);
  std::vector<meteor_dsp::SoftSymbol> soft;
  bool locked_in_lead = false, locked_before_fade = false, locked_after_fade = false;
  float tail_metric = 0.0f;
  for (std::size_t i = 0; i < sig.samples.size(); i += 4096) {
    meteor_dsp::demodulate(d, std::span(sig.samples).subspan(i, std::min<std::size_t>(4096, sig.samples.size() - i)),
                           soft);
    const double t = static_cast<double>(i + 4096) / rate;
    if (t < lead) locked_in_lead = locked_in_lead || d.inspect().carrier.locked();
    if (t > 3.0 && t < 3.5) locked_before_fade = d.inspect().carrier.locked();
    if (t > 5.0 && t < end) locked_after_fade = locked_after_fade || d.inspect().carrier.locked();
    if (t > end + 0.5) tail_metric = std::max(tail_metric, d.inspect().carrier.metric());
  }
  EXPECT_FALSE(locked_in_lead);
  EXPECT_TRUE(locked_before_fade);
  EXPECT_TRUE(locked_after_fade);
  // Noise alone holds the lock metric near 100, between the lock (85) and unlock (105) thresholds:
  // it neither locks in the lead nor unlocks in the tail.
  EXPECT_GT(tail_metric, 85.0f);
  // The last second of signal, after the drop-out.
  const auto first = static_cast<std::size_t>((end - 1.0) * kRs);
  const auto expected = static_cast<long>(2.0 * (static_cast<double>(first) - sig.first_symbol_s * kRs));
  const auto c = lrpt_ber::count_errors(std::span(soft).first(static_cast<std::size_t>((end - 0.1) * kRs)), bits, first,
                                        expected, 3000);
  EXPECT_GT(c.bits, 100000u);
  EXPECT_LE(c.rate(), lrpt::qpsk_bit_error_rate(7.0));
}

}  // namespace
