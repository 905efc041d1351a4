// The test modulator itself, checked against an ideal receiver written here from the textbook
// formulas, so that the demodulator's error rates are measured against a sound signal.
#include "support/lrpt_signal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace {

namespace lrpt = test_support::lrpt;
constexpr double kPi = std::numbers::pi;

// Matched filter (the same root-raised-cosine, integrated numerically) sampled at symbol centres.
std::complex<double> matched(const lrpt::IqSignal& sig, double centre_s, double roll_off) {
  const double fs = sig.sample_rate, rs = sig.symbol_rate;
  const auto c = static_cast<long>(std::lround(centre_s * fs));
  const long span = static_cast<long>(9 * fs / rs);
  std::complex<double> sum;
  for (long n = std::max(0L, c - span); n <= std::min<long>(c + span, static_cast<long>(sig.samples.size()) - 1); ++n)
    sum += std::complex<double>(sig.samples[static_cast<std::size_t>(n)]) *
           lrpt::rrc_pulse((n - centre_s * fs) * rs / fs, roll_off);
  return sum * rs / fs;  // unit-energy pulse: a symbol of amplitude A comes out as A
}

TEST(LrptSignal, IdealReceiverRecoversEveryBitWithoutIntersymbolInterference) {
  for (bool oqpsk : {false, true}) {
    SCOPED_TRACE(oqpsk);
    const auto bits = lrpt::random_bits(2000, 9);
    // 720 kHz puts the symbol centres on samples: 10 per symbol.
    const auto sig = lrpt::modulate(bits, {.sample_rate = 720000, .oqpsk = oqpsk, .amplitude = 0.25}, {});
    ASSERT_EQ(sig.symbols, 1000u);
    EXPECT_DOUBLE_EQ(sig.first_symbol_s, 8.0 / 72000.0);
    double power = 0.0;
    for (std::size_t n = 2000; n + 2000 < sig.samples.size(); ++n) power += std::norm(sig.samples[n]);
    power /= static_cast<double>(sig.samples.size() - 4000);
    EXPECT_NEAR(power, sig.signal_power, 0.05 * sig.signal_power);
    EXPECT_DOUBLE_EQ(sig.signal_power, 2 * 0.25 * 0.25);
    for (std::size_t k = 20; k < 980; ++k) {
      const double t = sig.first_symbol_s + static_cast<double>(k) / 72000.0;
      const double i = matched(sig, t, 0.6).real();
      const double q = matched(sig, oqpsk ? t + 0.5 / 72000.0 : t, 0.6).imag();
      ASSERT_NEAR(i, bits[2 * k] ? -0.25 : 0.25, 0.005) << k;  // first bit on I, 0 → +A
      ASSERT_NEAR(q, bits[2 * k + 1] ? -0.25 : 0.25, 0.005) << k;
    }
  }
}

TEST(LrptSignal, NoiseDcLeadAndTail) {
  // No symbols at all: a recording of noise plus DC, whose variance follows Es/N0.
  const lrpt::Channel ch{.dc = {0.1, -0.05}, .es_n0_db = 3.0, .lead_s = 0.5, .tail_s = 0.5, .seed = 4};
  const auto sig = lrpt::modulate({}, {.sample_rate = 250000}, ch);
  ASSERT_EQ(sig.samples.size(), 250000u);
  std::complex<double> mean;
  for (auto x : sig.samples) mean += std::complex<double>(x);
  mean /= static_cast<double>(sig.samples.size());
  double var = 0.0;
  for (auto x : sig.samples) var += std::norm(std::complex<double>(x) - mean);
  var /= static_cast<double>(sig.samples.size());
  const double expected = 2 * 0.3 * 0.3 * 250000 / (72000 * std::pow(10.0, 0.3));
  EXPECT_NEAR(sig.noise_variance, expected, 1e-12);
  EXPECT_NEAR(var, expected, 0.01 * expected);
  EXPECT_NEAR(mean.real(), 0.1, 0.003);
  EXPECT_NEAR(mean.imag(), -0.05, 0.003);
  // With symbols, the signal starts after the lead and the tail follows the last pulse.
  const auto bits = lrpt::random_bits(200, 1);
  const auto s2 = lrpt::modulate(bits, {.sample_rate = 250000}, {.lead_s = 0.01, .tail_s = 0.02});
  // lead, 8 symbols of the first pulse, 100 symbols (the last OQPSK pulse half a symbol later), 8 symbols, tail
  EXPECT_EQ(s2.samples.size(), static_cast<std::size_t>(std::ceil((0.01 + (8 + 99.5 + 8) / 72000.0 + 0.02) * 250000)));
  for (std::size_t n = 0; n < 2500; ++n) ASSERT_EQ(s2.samples[n], std::complex<float>{}) << n;
  for (std::size_t n = s2.samples.size() - 5000; n < s2.samples.size(); ++n)
    ASSERT_EQ(s2.samples[n], std::complex<float>{});
}

TEST(LrptSignal, CarrierOffsetDopplerSwapAndFade) {
  // All-zero bits: every symbol (+A, +A), so away from the ends the baseband is a constant and
  // the phase steps between samples give the carrier frequency.
  const std::vector<std::uint8_t> bits(2 * 72000 * 3, 0);
  const double fs = 250000;
  struct Case {
    lrpt::Channel ch;
  } cases[] = {
      {{.offset_hz = 5000}},
      {{.offset_hz = -15000, .swap_iq = true}},
      {{.offset_hz = 1000, .doppler_peak_hz = 3500, .doppler_rate_hz_s = 50, .doppler_centre_s = 1.5}},
  };
  for (const auto& c : cases) {
    const auto sig = lrpt::modulate(bits, {.sample_rate = fs}, c.ch);
    for (double t : {0.5, 1.5, 2.5}) {
      const auto n = static_cast<std::size_t>(t * fs);
      const double step =
          std::arg(std::complex<double>(sig.samples[n + 1]) * std::conj(std::complex<double>(sig.samples[n])));
      EXPECT_NEAR(step * fs / (2 * kPi), lrpt::carrier_hz(c.ch, t), 0.5) << t;
    }
  }
  const lrpt::Channel doppler{.doppler_peak_hz = 3500, .doppler_rate_hz_s = 50, .doppler_centre_s = 100};
  EXPECT_NEAR(lrpt::carrier_hz(doppler, 100), 0.0, 1e-9);
  EXPECT_NEAR(lrpt::carrier_hz(doppler, 100.1) - lrpt::carrier_hz(doppler, 99.9), -10.0,
              0.01);  // 50 Hz/s at the centre
  EXPECT_NEAR(lrpt::carrier_hz(doppler, -1e6), 3500.0, 0.01);
  EXPECT_NEAR(lrpt::carrier_hz(doppler, 1e6), -3500.0, 0.01);

  const auto faded = lrpt::modulate(bits, {.sample_rate = fs},
                                    {.fade = lrpt::Fade{.start_s = 1.0, .duration_s = 1.0, .depth_db = 20}});
  const double full = std::abs(faded.samples[static_cast<std::size_t>(0.5 * fs)]);
  EXPECT_NEAR(std::abs(faded.samples[static_cast<std::size_t>(1.5 * fs)]) / full, 0.1, 1e-4);
  EXPECT_NEAR(std::abs(faded.samples[static_cast<std::size_t>(2.5 * fs)]) / full, 1.0, 1e-4);
  const double mid_ramp = std::abs(faded.samples[static_cast<std::size_t>(1.025 * fs)]) / full;
  EXPECT_NEAR(mid_ramp, 0.55, 0.01);  // half way down the raised-cosine ramp
}

TEST(LrptSignal, ClockErrorAndTheory) {
  const auto sig = lrpt::modulate(lrpt::random_bits(100, 2), {}, {.clock_ppm = 100});
  EXPECT_DOUBLE_EQ(sig.symbol_rate, 72000 * 1.0001);
  EXPECT_EQ(lrpt::modulate(lrpt::random_bits(101, 2), {}, {}).symbols, 51u);  // an odd bit count is padded
  EXPECT_NEAR(lrpt::qpsk_bit_error_rate(0.0), 0.158655, 1e-6);                // Q(1)
  EXPECT_NEAR(lrpt::qpsk_bit_error_rate(6.0), 0.0230, 1e-4);
  EXPECT_NEAR(lrpt::rrc_pulse(0.0, 0.6), 1 - 0.6 + 2.4 / kPi, 1e-12);
  // Continuous across the removable singularity at |t| = 1/(4β).
  EXPECT_NEAR(lrpt::rrc_pulse(1 / 2.4, 0.6), lrpt::rrc_pulse(1 / 2.4 + 1e-7, 0.6), 1e-6);
}

}  // namespace
