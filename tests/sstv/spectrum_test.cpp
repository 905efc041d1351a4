/*
 * Checks the audio spectrum display data: how many samples a ring holds for a given rate, and what
 * a frame computed from that ring reports. Samples go through push_sample_ring into a ring made
 * for the rate, and compute_frame turns a full ring into bin levels, RMS, peak and a clipping
 * flag. The levels are compared with a slow DFT written out here and with signals whose values are
 * known in advance. A ring that is one sample short yields the empty frame, so the tests fill it
 * to capacity before they look at levels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "sstv/spectrum.hpp"
#include "support/signal.hpp"

using spectrum::SpectrumFrame;
using spectrum::SpectrumRing;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The caller must pass at least ring_capacity(rate) samples, otherwise compute_frame returns an
// empty frame.
SpectrumRing full_ring(std::uint32_t rate, const std::vector<float>& x) {
  SpectrumRing ring = spectrum::make_ring(rate);
  sstv::push_sample_ring(ring, x);
  return ring;
}

// A whole number of cycles over the n samples puts the tone exactly on the bin of that number.
std::vector<float> sine(std::size_t n, double cycles_per_n, double amp) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amp * std::sin(kTwoPi * cycles_per_n * i / n));
  return x;
}

TEST(Spectrum, SizeRuleAndBins) {
  const struct {
    std::uint32_t rate;
    std::uint64_t n;
    double bin_hz;
    std::size_t bins;
    double highest;
  } cases[] = {
      {8000, 1024, 7.8125, 449, 3500.0},    {11025, 1024, 10.7666, 326, 3499.1},
      {16000, 2048, 7.8125, 449, 3500.0},   {22050, 2048, 10.7666, 326, 3499.1},
      {24000, 2048, 11.71875, 299, 3492.2}, {32000, 4096, 7.8125, 449, 3500.0},
      {44100, 4096, 10.7666, 326, 3499.1},  {48000, 4096, 11.71875, 299, 3492.2},
      {96000, 8192, 11.71875, 299, 3492.2}, {192000, 16384, 11.71875, 299, 3492.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    // The expected sizes follow the smallest power of two that holds 85 ms, kept within 1024 to
    // 16384. At 48000 Hz that is 4080 samples, so 4096; at 24000 Hz it is 2040, so 2048.
    EXPECT_EQ(spectrum::ring_capacity(c.rate), c.n);
    const SpectrumFrame f = spectrum::compute_frame(full_ring(c.rate, std::vector<float>(c.n, 0.1f)));
    EXPECT_NEAR(f.bin_hz, c.bin_hz, 1e-4);
    // Bins run from 0 Hz up to and including 3500 Hz. At 48000 Hz, 3500 / 11.71875 = 298.7 gives
    // bins 0 to 298, so 299; at 8000 Hz bin 448 falls exactly on 3500 Hz and still counts, so 449.
    ASSERT_EQ(f.bins_db.size(), c.bins);
    EXPECT_NEAR(f.bin_hz * static_cast<double>(c.bins - 1), c.highest, 0.05);
  }
  // Limits of the rule: tiny rates take 1024, huge ones stop at 16384.
  for (const std::uint32_t rate : {0u, 1u, 23u, 12000u}) EXPECT_EQ(spectrum::ring_capacity(rate), 1024u) << rate;
  for (const std::uint32_t rate : {384000u, 4294967295u}) EXPECT_EQ(spectrum::ring_capacity(rate), 16384u) << rate;
  EXPECT_EQ(spectrum::ring_capacity(12048), 1024u);  // 1024.08 truncates to 1024
  EXPECT_EQ(spectrum::ring_capacity(12060), 2048u);  // 1025.1: the next power of two
  // Bin count at the extremes: a rate of 0 makes every bin 0 Hz wide, so all N / 2 lie below
  // 3500 Hz; at the highest rate only bin 0 does.
  const struct {
    std::uint32_t rate;
    std::size_t bins;
  } extremes[] = {{0, 512}, {1, 512}, {4294967295u, 1}};
  for (const auto& c : extremes) {
    const std::size_t n = spectrum::ring_capacity(c.rate);
    EXPECT_EQ(spectrum::compute_frame(full_ring(c.rate, std::vector<float>(n, 0.1f))).bins_db.size(), c.bins) << c.rate;
  }
}

// Reference: mean removed, symmetric Hann window, DFT by the definition in double. The mean is
// summed in single precision as the frame does, since bin 0 sees what is left of it.
std::vector<double> reference_db(const std::vector<float>& x, std::size_t bins) {
  const std::size_t n = x.size();
  float fsum = 0;
  for (const float v : x) fsum += v;
  const double mean = fsum / static_cast<float>(n);
  double wsum = 0;
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The symmetric form divides by n − 1, so both end samples get weight 0. Dividing by n would
    // give the periodic window and slightly different levels.
    const double w = 0.5 - 0.5 * std::cos(kTwoPi * i / static_cast<double>(n - 1));
    y[i] = (x[i] - mean) * w;
    wsum += w;
  }
  std::vector<double> db(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    std::complex<double> acc = 0;
    // The phase repeats every n steps, so k · i is reduced as an integer first. This keeps the
    // angle below one turn and the sine and cosine accurate.
    for (std::size_t i = 0; i < n; ++i) acc += y[i] * std::polar(1.0, -kTwoPi * static_cast<double>((k * i) % n) / n);
    // Twice the magnitude over the window sum reads as the amplitude of a sine, so full scale is 0
    // dB. The lower limit of 0.00001 sets the floor at −100 dB and keeps log10 away from 0.
    db[k] = 20.0 * std::log10(std::max(2.0 * std::abs(acc) / wsum, 0.00001));
  }
  return db;
}

TEST(Spectrum, MatchesDirectDft) {
  for (const std::uint32_t rate : {48000u, 8000u, 44100u}) {
    SCOPED_TRACE(rate);
    const std::size_t n = spectrum::ring_capacity(rate);
    auto x = test_support::white_noise(n, 0.05, rate);
    for (std::size_t i = 0; i < n; ++i)
      x[i] += static_cast<float>(0.2 + 0.4 * std::sin(kTwoPi * 1900.3 * i / rate) +
                                 0.1 * std::sin(kTwoPi * 1234.5 * i / rate));
    const SpectrumFrame f = spectrum::compute_frame(full_ring(rate, x));
    const auto want = reference_db(x, f.bins_db.size());
    double worst = 0;
    for (std::size_t k = 0; k < want.size(); ++k) {
      worst = std::max(worst, std::abs(f.bins_db[k] - want[k]));
    }
    EXPECT_LT(worst, 0.01);
    double sq = 0, peak = 0;
    for (const float v : x) sq += static_cast<double>(v) * v, peak = std::max(peak, std::abs(static_cast<double>(v)));
    EXPECT_NEAR(f.rms_dbfs, 10 * std::log10(sq / n), 0.001);  // includes the DC offset
    EXPECT_NEAR(f.peak_dbfs, 20 * std::log10(peak), 0.001);
  }
}

TEST(Spectrum, FullScaleSineSilenceAndConstant) {
  const std::size_t n = 4096;
  const struct {
    const char* what;
    std::vector<float> x;
    float bin_db;  // level of bin 256 (3000 Hz)
    float rms, peak;
    bool clipped;
  } cases[] = {
      {"full-scale sine on a bin", sine(n, 256, 1.0), 0.0f, -3.0103f, 0.0f, true},
      {"sine at 0.98", sine(n, 256, 0.98), -0.1755f, -3.1857f, -0.1755f, false},
      {"silence", std::vector<float>(n, 0.0f), -100.0f, -100.0f, -100.0f, false},
      {"constant 0.5", std::vector<float>(n, 0.5f), -100.0f, -6.0206f, -6.0206f, false},
      {"constant -127/128", std::vector<float>(n, -0.9921875f), -100.0f, -0.0681f, -0.0681f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SpectrumFrame f = spectrum::compute_frame(full_ring(48000, c.x));
    ASSERT_EQ(f.bins_db.size(), 299u);
    EXPECT_NEAR(f.bins_db[256], c.bin_db, 0.01);
    EXPECT_NEAR(f.rms_dbfs, c.rms, 0.01);
    EXPECT_NEAR(f.peak_dbfs, c.peak, 0.01);
    // The flag goes by sample level: a peak of 0.98 leaves it clear, and 127/128 = 0.9921875 sets
    // it, for negative samples too.
    EXPECT_EQ(f.clipped, c.clipped);
    for (const float b : f.bins_db) EXPECT_GE(b, -100.0f);
    if (c.bin_db == -100.0f) {
      // Exact equality holds because 0.5 and 127/128 sum without rounding in float. Removing the
      // mean then leaves exactly 0 in every sample.
      EXPECT_EQ(*std::max_element(f.bins_db.begin(), f.bins_db.end()), -100.0f);
    } else {
      EXPECT_LT(f.bins_db[200], -100.0f + 40.0f);  // far from the tone: near the floor
    }
  }
}

TEST(Spectrum, RingKeepsNewestFiniteSamples) {
  SpectrumRing ring = spectrum::make_ring(48000);
  ASSERT_EQ(ring.capacity, 4096u);
  // N − 1 samples: the empty frame.
  sstv::push_sample_ring(ring, std::vector<float>(4095, 0.7f));
  EXPECT_EQ(spectrum::compute_frame(ring), SpectrumFrame{});
  EXPECT_TRUE(spectrum::compute_frame(ring).bins_db.empty());
  // N + 10 in several pushes: the newest N, in order.
  std::vector<float> ramp(4106);
  // Dividing by a power of two is exact in float, so the stored samples can be compared with ==.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 8192.0f;
  sstv::push_sample_ring(ring, std::span<const float>(ramp).first(1000));
  sstv::push_sample_ring(ring, std::span<const float>(ramp).subspan(1000));
  ASSERT_EQ(ring.samples.size(), 4096u);
  // 4106 samples went in and 4096 stay, so the oldest one left is ramp[10]. The 0.7 samples from
  // before are pushed out as well.
  for (std::size_t i = 0; i < 4096; ++i) ASSERT_EQ(ring.samples[i], ramp[i + 10]) << i;
  // NaN and infinity are stored as 0.0 and never reach the frame.
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  sstv::push_sample_ring(ring, bad);
  EXPECT_EQ(ring.samples.size(), 4096u);
  // The three bad values take the last three places, 4093 to 4095. They are replaced rather than
  // dropped, so the samples keep their spacing in time.
  EXPECT_EQ(ring.samples[4093], 0.0f);
  EXPECT_EQ(ring.samples[4095], 0.0f);
  const SpectrumFrame f = spectrum::compute_frame(ring);
  EXPECT_TRUE(std::isfinite(f.rms_dbfs));
  EXPECT_TRUE(std::isfinite(f.peak_dbfs));
  for (const float b : f.bins_db) ASSERT_TRUE(std::isfinite(b));
  // The frame does not change the ring.
  const auto before = ring.samples;
  (void)spectrum::compute_frame(ring);
  // Removing the mean or applying the window in place would show up here.
  EXPECT_EQ(ring.samples, before);
}

}  // namespace
