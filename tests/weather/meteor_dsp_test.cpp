#include "weather/meteor_dsp.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "support/lrpt_signal.hpp"

namespace {

namespace lrpt = test_support::lrpt;
using meteor_dsp::SoftSymbol;

constexpr double kPi = std::numbers::pi;
constexpr float kRs = 72000.0f;

TEST(MeteorDsp, DesignValues) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t factor;  // 0: no decimator
    std::size_t taps;
    float decimated;
    float limit;
  } cases[] = {
      {140000, 0, 0, 140000, 21800},  {250000, 0, 0, 250000, 40000},   {399999, 0, 0, 399999, 40000},
      {400000, 2, 33, 200000, 40000}, {1024000, 5, 81, 204800, 40000}, {2048000, 10, 161, 204800, 40000},
  };
  for (const auto& c : cases) {
    for (bool oqpsk : {false, true}) {
      SCOPED_TRACE(fmt::format("{} Hz oqpsk {}", c.rate, oqpsk));
      const auto d = meteor_dsp::design_demodulator(c.rate, oqpsk, kRs);
      ASSERT_EQ(d.inspect().decimator.has_value(), c.factor != 0);
      if (d.inspect().decimator) {
        EXPECT_EQ(d.inspect().decimator->factor(), c.factor);
        ASSERT_EQ(d.inspect().decimator->taps().size(), c.taps);
        double sum = 0.0;
        for (std::size_t k = 0; k < c.taps; ++k) {
          sum += d.inspect().decimator->taps()[k];
          EXPECT_EQ(d.inspect().decimator->taps()[k], d.inspect().decimator->taps()[c.taps - 1 - k]);
        }
        EXPECT_NEAR(sum, 1.0, 1e-6);
      }
      EXPECT_FLOAT_EQ(meteor_dsp::decimated_rate(d), c.decimated);
      EXPECT_FLOAT_EQ(d.inspect().search.limit_hz, c.limit);

      ASSERT_EQ(d.inspect().filter.prototype.size(), 325u);
      EXPECT_NEAR(d.inspect().filter.prototype[162], 0.45464793f, 1e-7f);
      for (std::size_t r = 0; r < 5; ++r) {
        ASSERT_EQ(d.inspect().filter.bank[r].size(), 65u);
        for (std::size_t k = 0; k < 65; ++k)
          EXPECT_EQ(d.inspect().filter.bank[r][k], d.inspect().filter.prototype[r + 5 * k]);
      }
      EXPECT_EQ(d.inspect().filter.prototype[0], d.inspect().filter.prototype[324]);

      const double u = oqpsk ? 2.0 * kRs : kRs, v = oqpsk ? kRs : 2.0 * kRs;
      const auto gains = [](double w) {
        const double q = w * w + std::sqrt(2.0) * w + 1.0;
        return std::pair{2.0 * std::sqrt(2.0) * w / q, 4.0 * w * w / q};
      };
      EXPECT_FLOAT_EQ(d.inspect().carrier.settings().wide.alpha, gains(2 * kPi * 20 / v).first);
      EXPECT_FLOAT_EQ(d.inspect().carrier.settings().wide.beta, gains(2 * kPi * 20 / v).second);
      EXPECT_FLOAT_EQ(d.inspect().carrier.settings().narrow.alpha, gains(2 * kPi / v).first);
      EXPECT_FLOAT_EQ(d.inspect().carrier.settings().narrow.beta, gains(2 * kPi / v).second);
      EXPECT_EQ(d.inspect().carrier.gains().alpha, d.inspect().carrier.settings().wide.alpha);
      EXPECT_FLOAT_EQ(d.inspect().carrier.settings().update_rate, static_cast<float>(u));
      EXPECT_FLOAT_EQ(d.inspect().carrier.settings().frequency_clamp, oqpsk ? 0.15f : 0.3f);
      EXPECT_NEAR(d.inspect().carrier.settings().sweep_limit * u / (2 * kPi), 1200.0, 1e-3);
      EXPECT_FLOAT_EQ(d.inspect().timing.settings().nominal, static_cast<float>(2 * kPi * kRs / (5.0 * c.decimated)));
      EXPECT_FLOAT_EQ(d.inspect().timing.settings().deviation, d.inspect().timing.settings().nominal / 4096);
      EXPECT_EQ(d.inspect().carrier.metric(), 1000.0f);
      EXPECT_EQ(d.inspect().agc.gain(), 1.0f);
      EXPECT_FALSE(d.inspect().carrier.locked());
    }
  }
}

TEST(MeteorDsp, BlackmanSincTaps) {
  const auto taps = meteor_dsp::blackman_sinc_taps(20.0, 0.1, 41);
  ASSERT_EQ(taps.size(), 41u);
  EXPECT_FLOAT_EQ(taps[20], 0.2f);    // 2·fc, window 1 at the centre
  EXPECT_NEAR(taps[0], 0.0f, 1e-9f);  // the window is 0 at both ends
  EXPECT_NEAR(taps[40], 0.0f, 1e-9f);
  const double n = 7, x = n - 20.0, w = 0.42 - 0.5 * std::cos(2 * kPi * n / 40) + 0.08 * std::cos(4 * kPi * n / 40);
  EXPECT_FLOAT_EQ(taps[7], static_cast<float>(std::sin(2 * kPi * 0.1 * x) / (kPi * x) * w));
  for (std::size_t k = 0; k < 41; ++k) EXPECT_FLOAT_EQ(taps[k], taps[40 - k]);
  // Off-grid centre and a single tap.
  EXPECT_FLOAT_EQ(meteor_dsp::blackman_sinc_taps(0.0, 0.25, 1)[0], 0.5f);
  EXPECT_TRUE(meteor_dsp::blackman_sinc_taps(1.0, 0.2, 0).empty());
}

std::vector<std::uint8_t> bits_for(double seconds, std::uint64_t seed = 3) {
  return lrpt::random_bits(static_cast<std::size_t>(2 * kRs * seconds), seed);
}

// Feeds the samples in blocks of `block` and calls `after(design, samples_so_far)` after each.
template <class F>
std::vector<SoftSymbol> run(meteor_dsp::DemodDesign& d, std::span<const std::complex<float>> samples, std::size_t block,
                            F after) {
  std::vector<SoftSymbol> out;
  for (std::size_t i = 0; i < samples.size(); i += block) {
    const std::size_t n = std::min(block, samples.size() - i);
    meteor_dsp::demodulate(d, samples.subspan(i, n), out);
    after(d, i + n);
  }
  return out;
}

// The first estimate replaces the coarse offset unless the loop has declared a lock by then. A
// clean carrier 5 kHz off does get a lock first: the loop frequency is clamped at about 3.4 kHz,
// but the wide loop's proportional path follows the remaining 1.6 kHz so closely that the lock
// metric drops below 85. That lock is wrong, the first estimate disagrees with it, and the second
// unlocks and replaces the offset. With noise (6 dB) the false lock does not happen. (At 140 kHz
// the 72 kHz scoring window covers half the band, so in noise the best score stays under 1.3 times
// the smallest and no estimate is made; that row is clean.)
TEST(MeteorDsp, CarrierSearchReplacesTheCoarseOffset) {
  struct Case {
    std::uint32_t rate;
    bool tone;  // an unmodulated carrier instead of QPSK
    std::optional<double> es_n0_db;
    std::size_t transforms;  // transforms per evaluation: (n + 1) ≥ fs'/8192
  } cases[] = {{250000, false, 6.0, 30},          {140000, false, std::nullopt, 17}, {1024000, false, 6.0, 24},
               {250000, false, std::nullopt, 30}, {250000, true, std::nullopt, 30},  {2048000, true, std::nullopt, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} Hz tone {} noise {}", c.rate, c.tone, c.es_n0_db.has_value()));
    std::vector<std::complex<float>> samples;
    if (c.tone) {
      samples.resize(c.rate * 5 / 4);
      for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] = std::polar(0.3f, static_cast<float>(std::fmod(2 * kPi * 5000.0 * n / c.rate, 2 * kPi)));
    } else {
      samples = lrpt::modulate(bits_for(1.25), {.sample_rate = static_cast<double>(c.rate)},
                               {.offset_hz = 5000, .es_n0_db = c.es_n0_db})
                    .samples;
    }
    auto d = meteor_dsp::design_demodulator(c.rate, false, kRs);
    const std::size_t factor = d.inspect().decimator ? d.inspect().decimator->factor() : 1;
    struct Evaluation {
      float coarse;
      bool locked;
      std::uint32_t disagreements;
    };
    std::vector<Evaluation> evaluations;
    std::uint32_t transforms = 0;
    run(d, samples, 4096 * factor, [&](const auto& d, std::size_t) {
      if (d.inspect().search.transforms == 0) {
        EXPECT_EQ(transforms + 1, c.transforms);
        ASSERT_TRUE(d.inspect().search.previous);
        evaluations.push_back(
            {d.inspect().coarse_offset_hz, d.inspect().carrier.locked(), d.inspect().search.disagreements});
      } else if (evaluations.empty() && !d.inspect().carrier.locked_once()) {
        EXPECT_EQ(d.inspect().coarse_offset_hz, 0.0f);  // nothing moves it before the first estimate but the hand-off
      }
      transforms = d.inspect().search.transforms;
    });
    ASSERT_GE(evaluations.size(), 2u);
    // A tone's centroid is exact to a fraction of a bin; random data makes the spectrum lumpy.
    const float tolerance = c.tone ? 30.0f : 400.0f;
    if (c.es_n0_db || !evaluations[0].locked) {
      EXPECT_FALSE(evaluations[0].locked);
      EXPECT_NEAR(evaluations[0].coarse, 5000.0f, tolerance);
    } else {
      EXPECT_TRUE(evaluations[0].locked);
      EXPECT_EQ(evaluations[0].disagreements, 1u);
      EXPECT_LT(std::abs(evaluations[0].coarse), 2000.0f);  // only hand-off steps so far
      EXPECT_FALSE(evaluations[1].locked);
      EXPECT_NEAR(evaluations[1].coarse, 5000.0f, tolerance);
    }
  }
}

TEST(MeteorDsp, NoLockBeforeTenThousandAgcUpdates) {
  for (bool oqpsk : {false, true}) {
    SCOPED_TRACE(oqpsk);
    const auto sig = lrpt::modulate(bits_for(0.3), {.oqpsk = oqpsk}, {});
    auto d = meteor_dsp::design_demodulator(250000, oqpsk, kRs);
    std::uint64_t at_lock = 0;
    float metric = 0;
    run(d, sig.samples, 1, [&](const auto& d, std::size_t) {
      if (d.inspect().carrier.locked() && !at_lock) at_lock = d.inspect().agc.updates();
      if (d.inspect().agc.updates() == 9990) metric = d.inspect().carrier.metric();
    });
    EXPECT_LT(metric, 85.0f);  // the lock metric is low long before the lock is allowed
    EXPECT_GE(at_lock, 10000u);
    EXPECT_LE(at_lock, 10002u);
    EXPECT_TRUE(d.inspect().carrier.locked_once());
    EXPECT_EQ(d.inspect().carrier.gains().alpha, d.inspect().carrier.settings().narrow.alpha);
  }
}

TEST(MeteorDsp, UnlockedLoopSweepsBetweenPlusAndMinus1200Hz) {
  for (bool oqpsk : {false, true}) {
    SCOPED_TRACE(oqpsk);
    auto d = meteor_dsp::design_demodulator(250000, oqpsk, kRs);
    const float limit = d.inspect().carrier.settings().sweep_limit;
    float previous = d.inspect().carrier.frequency(), low = 0, high = 0;
    int reversals = 0;
    float direction = 1;
    for (int n = 0; n < 600000; ++n) {
      meteor_dsp::costas_update(d, 0.0f, 0.0f);  // no error: only the sweep moves the frequency
      const float f = d.inspect().carrier.frequency(), step = f - previous;
      ASSERT_NEAR(std::abs(step), 1e-6f, 2e-8f) << n;
      if ((step > 0) != (direction > 0)) {
        ++reversals;
        direction = -direction;
        EXPECT_GE(std::abs(previous), limit) << n;  // it turns only once past a limit
      }
      low = std::min(low, f);
      high = std::max(high, f);
      previous = f;
    }
    EXPECT_GE(reversals, 2);
    EXPECT_NEAR(high * d.inspect().carrier.settings().update_rate / (2 * kPi), 1200.0, 0.1);
    EXPECT_NEAR(low * d.inspect().carrier.settings().update_rate / (2 * kPi), -1200.0, 0.1);
    EXPECT_FALSE(d.inspect().carrier.locked());
  }
}

TEST(MeteorDsp, LockedHandOffMovesAtMost20HzPer4096Samples) {
  // A clean carrier 5 kHz off is first locked wrongly with the loop frequency near its clamp
  // (about 3.4 kHz): while that lock lasts the hand-off carries 20 Hz, no more, into the coarse
  // offset every 4096 samples. The first estimate then replaces the offset and the loop locks
  // again where the moves stay below 20 Hz.
  const auto sig = lrpt::modulate(bits_for(3.0), {}, {.offset_hz = 5000});
  auto d = meteor_dsp::design_demodulator(250000, false, kRs);
  std::size_t capped = 0;
  float coarse = 0.0f;
  std::optional<float> estimate;
  run(d, sig.samples, 4096, [&](const auto& d, std::size_t) {
    const auto& s = d.inspect();
    const float move = s.coarse_offset_hz - coarse;
    coarse = s.coarse_offset_hz;
    if (s.search.previous != estimate) {  // this block's estimate may have replaced the offset
      estimate = s.search.previous;
      return;
    }
    EXPECT_LE(std::abs(move), 20.0f + 1e-3f);
    if (!estimate && s.carrier.locked()) {
      EXPECT_NEAR(move, 20.0f, 0.01f);
      ++capped;
    }
  });
  EXPECT_GE(capped, 10u);  // 21 measured
  EXPECT_TRUE(d.inspect().carrier.locked());
  EXPECT_NEAR(d.inspect().coarse_offset_hz, 5000.0f, 20.0f);
  EXPECT_NEAR(meteor_dsp::carrier_offset_hz(d), 5000.0f, 5.0f);
}

TEST(MeteorDsp, TwoDisagreeingEstimatesUnlock) {
  // Locked on a clean signal 20 kHz up, then a strong tone appears 60 kHz below it: outside the
  // matched filter, so the loop keeps its lock, but the spectrum's estimate moves to the tone.
  const double fs = 250000;
  auto sig = lrpt::modulate(bits_for(3.6), {}, {.offset_hz = 20000, .es_n0_db = 20.0});
  const std::size_t period = 30 * 4096;  // samples between evaluations
  ASSERT_GE(sig.samples.size(), 7 * period);
  const std::size_t tone_from = 4 * period;
  for (std::size_t n = tone_from; n < sig.samples.size(); ++n)
    sig.samples[n] += std::polar(3.0f, static_cast<float>(std::fmod(-2 * kPi * 40000.0 * n / fs, 2 * kPi)));
  auto d = meteor_dsp::design_demodulator(250000, false, kRs);
  std::vector<bool> locked;  // after each evaluation
  run(d, std::span<const std::complex<float>>(sig.samples).first(7 * period), period,
      [&](const auto& d, std::size_t) { locked.push_back(d.inspect().carrier.locked()); });
  ASSERT_EQ(locked.size(), 7u);
  EXPECT_TRUE(locked[3]);
  EXPECT_TRUE(locked[4]);   // one estimate far off: still locked
  EXPECT_FALSE(locked[5]);  // the second in a row unlocks
  EXPECT_NEAR(d.inspect().coarse_offset_hz, -40000.0f, 2000.0f);
}

TEST(MeteorDsp, OffsetFarBeyondTheSearchLimitNeverLocks) {
  for (double offset : {70000.0, -70000.0}) {
    SCOPED_TRACE(offset);
    const auto sig = lrpt::modulate(bits_for(4.0), {}, {.offset_hz = offset, .es_n0_db = 20.0});
    auto d = meteor_dsp::design_demodulator(250000, false, kRs);
    bool ever = false;
    run(d, sig.samples, 4096, [&](const auto& d, std::size_t) { ever = ever || d.inspect().carrier.locked(); });
    EXPECT_FALSE(ever);
    EXPECT_FALSE(d.inspect().carrier.locked_once());
  }
}

TEST(MeteorDsp, BlockSizeDoesNotMatter) {
  for (std::uint32_t rate : {250000u, 1024000u}) {
    SCOPED_TRACE(rate);
    const auto sig = lrpt::modulate(bits_for(1.2), {.sample_rate = static_cast<double>(rate), .oqpsk = true},
                                    {.offset_hz = -3000, .es_n0_db = 8.0});
    auto whole = meteor_dsp::design_demodulator(rate, true, kRs);
    std::vector<SoftSymbol> reference;
    meteor_dsp::demodulate(whole, sig.samples, reference);
    ASSERT_GT(reference.size(), 80000u);
    for (std::size_t block : {std::size_t{1}, std::size_t{997}, std::size_t{65536}}) {
      SCOPED_TRACE(block);
      auto d = meteor_dsp::design_demodulator(rate, true, kRs);
      const auto out = run(d, sig.samples, block, [](const auto&, std::size_t) {});
      EXPECT_TRUE(out == reference);
      EXPECT_EQ(meteor_dsp::carrier_offset_hz(d), meteor_dsp::carrier_offset_hz(whole));
      EXPECT_EQ(d.inspect().carrier.locked(), whole.inspect().carrier.locked());
      EXPECT_EQ(d.inspect().agc.gain(), whole.inspect().agc.gain());
    }
  }
}

// Bad samples in a run and alone between good ones (odd and even positions), with and without the
// decimator.
TEST(MeteorDsp, NonFiniteSamplesCountAsSilence) {
  for (const double rate : {250000.0, 1024000.0}) {
    SCOPED_TRACE(rate);
    auto sig = lrpt::modulate(bits_for(2.0), {.sample_rate = rate}, {.offset_hz = 5000, .es_n0_db = 10.0});
    auto zeros = sig.samples;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const auto bad = [&](std::size_t n) {
      return n % 3 == 0   ? std::complex<float>(nan, 0)
             : n % 3 == 1 ? std::complex<float>(0.1f, inf)
                          : std::complex<float>(-inf, nan);
    };
    for (std::size_t n = 200000; n < 200100; ++n) {
      sig.samples[n] = bad(n);
      zeros[n] = {};
    }
    for (std::size_t n = 300001; n < 301000; n += 7) {
      sig.samples[n] = bad(n);
      zeros[n] = {};
    }
    auto a = meteor_dsp::design_demodulator(static_cast<std::uint32_t>(rate), false, kRs), b = a;
    std::vector<SoftSymbol> out_a, out_b;
    meteor_dsp::demodulate(a, sig.samples, out_a);
    meteor_dsp::demodulate(b, zeros, out_b);
    EXPECT_TRUE(out_a == out_b);
    EXPECT_TRUE(a.inspect().carrier.locked());
    EXPECT_TRUE(std::isfinite(a.inspect().agc.gain()));
    EXPECT_NEAR(meteor_dsp::carrier_offset_hz(a), 5000.0f, 50.0f);
  }
}

// One pair of every size at two places of a 3 s recording, at the signal's level and 10⁻⁴ of it,
// with and without the decimator. Beyond the bound the pair is taken as 0 and counted: the output is
// that of the recording with zeros there. At the bound the pair is kept: the DC estimate, the gain
// and the loops take it in and let it go within the next second, and the clock never stops.
TEST(MeteorDsp, AbsurdSamplesCountAsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::complex<float> bad;
    bool zeroed;
  };
  const Case cases[] = {
      {"at the bound", {meteor_dsp::ABSURD_SAMPLE, -meteor_dsp::ABSURD_SAMPLE}, false},
      {"just past the bound", {0.1f, std::nextafter(meteor_dsp::ABSURD_SAMPLE, inf)}, true},
      {"1e12", {1e12f, 1e12f}, true},
      {"1e16 on I", {1e16f, 0.2f}, true},
      {"3e38", {3e38f, -3e38f}, true},
      {"infinity", {-inf, 0.0f}, true},
      {"NaN", {0.0f, nan}, true},
  };
  for (const double rate : {250000.0, 1024000.0})
    for (const float level : {1.0f, 1e-4f}) {
      auto sig = lrpt::modulate(bits_for(3.0), {.sample_rate = rate}, {.offset_hz = 5000, .es_n0_db = 10.0});
      for (auto& x : sig.samples) x *= level;
      const std::size_t at[] = {static_cast<std::size_t>(1.2 * rate), static_cast<std::size_t>(1.2 * rate) + 7};
      auto zeros = sig.samples;
      for (const std::size_t n : at) zeros[n] = {};
      auto reference = meteor_dsp::design_demodulator(static_cast<std::uint32_t>(rate), false, kRs);
      std::vector<SoftSymbol> want;
      meteor_dsp::demodulate(reference, zeros, want);
      ASSERT_TRUE(reference.status().carrier_locked);
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, level " << level << ", " << c.what);
        auto samples = sig.samples;
        for (const std::size_t n : at) samples[n] = c.bad;
        auto d = meteor_dsp::design_demodulator(static_cast<std::uint32_t>(rate), false, kRs);
        std::vector<SoftSymbol> got;
        for (std::size_t i = 0; i < samples.size(); i += 65536)
          meteor_dsp::demodulate(d, std::span(samples).subspan(i, std::min<std::size_t>(65536, samples.size() - i)),
                                 got);
        const auto status = d.status();
        EXPECT_EQ(status.zeroed_pairs, c.zeroed ? 2u : 0u);
        EXPECT_TRUE(std::isfinite(status.carrier_offset_hz));
        EXPECT_TRUE(std::isfinite(d.inspect().agc.gain()));
        EXPECT_TRUE(std::isfinite(d.inspect().timing.accumulator()));
        if (c.zeroed) {
          EXPECT_TRUE(got == want);
          continue;
        }
        // The clock went on (a few symbols slip at most), and the last second is as clean as without it.
        EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(want.size()), 200.0);
        const auto clean = [](std::span<const SoftSymbol> soft) {
          std::size_t n = 0;
          for (const auto& x : soft.last(static_cast<std::size_t>(kRs)))
            n += std::abs(x.first) >= 40 && std::abs(x.second) >= 40;
          return static_cast<double>(n) / kRs;
        };
        EXPECT_NEAR(clean(got), clean(want), 0.01);
        EXPECT_TRUE(status.carrier_locked);
        EXPECT_NEAR(status.carrier_offset_hz, 5000.0f, 50.0f);
      }
    }
}

// Silence, samples that are all NaN, and a signal followed by silence: no carrier lock at the end
// (after a signal, once the gain has risen to its bound, some 1.5 s into the silence).
TEST(MeteorDsp, NoCarrierLockWithoutSignal) {
  auto sig = lrpt::modulate(bits_for(1.5), {}, {.offset_hz = 5000, .es_n0_db = 10.0});
  struct Case {
    const char* what;
    std::vector<std::complex<float>> samples;
    bool signal;
  };
  auto then_silence = sig.samples;
  then_silence.resize(then_silence.size() + 3 * 250000);
  const Case cases[] = {
      {"zeros", std::vector<std::complex<float>>(750000), false},
      {"NaN", std::vector<std::complex<float>>(750000, {std::numeric_limits<float>::quiet_NaN(), 0.0f}), false},
      {"signal, then 3 s of zeros", then_silence, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = meteor_dsp::design_demodulator(250000, false, kRs);
    std::vector<SoftSymbol> out;
    bool ever_locked = false;
    for (std::size_t i = 0; i < c.samples.size(); i += 4096) {
      meteor_dsp::demodulate(d, std::span(c.samples).subspan(i, std::min<std::size_t>(4096, c.samples.size() - i)),
                             out);
      ever_locked = ever_locked || d.status().carrier_locked;
    }
    EXPECT_FALSE(d.status().carrier_locked);
    EXPECT_TRUE(std::isfinite(d.status().carrier_offset_hz));
    EXPECT_EQ(ever_locked, c.signal);
  }
}

}  // namespace
