/*
 * Checks the SSTV transmit signal against a layout built here independently of the generator.
 * sstv_tx::generate takes a picture, a mode, a rate and a cancel flag; the tests rebuild the
 * expected list of tones and durations, then test each sample against it. Other tests cover the
 * accepted rates, empty pictures, resizing to the mode's size, the tones of known colours and
 * cancelling before or during the work. Test pictures come from a seeded generator, so a failure
 * can be repeated.
 */
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <thread>

#include "sstv/sstv_tx.hpp"
#include "support/process.hpp"
#include "support/signal.hpp"

using sstv::RgbPicture;
using sstv_modes::ModeFamily;
using sstv_modes::MODES;
using sstv_modes::SstvMode;
using sstv_tx::TxSignal;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// generate needs a cancel flag on each call; this one stays false, for the tests that run to the
// end.
const std::atomic<bool> kNoCancel{false};

// The same seed gives the same picture. The top byte of the state is used because the low bits of
// such a generator repeat after short cycles.
RgbPicture noise_picture(std::size_t w, std::size_t h, std::uint32_t seed) {
  RgbPicture p = RgbPicture::filled(w, h, 0, 0, 0);
  std::uint32_t s = seed;
  for (auto& b : p.rgb) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(s >> 24);
  }
  return p;
}

// Returns a reference into the mode table, so it stays valid for the whole run. An unknown name
// throws, which fails the test at once.
const SstvMode& mode_named(std::string_view name) {
  for (const auto& m : MODES)
    if (m.name == name) return m;
  throw std::runtime_error("no such mode");
}

// Turns a refusal into an exception that carries its text, so callers can use the signal without
// checking.
TxSignal make(const RgbPicture& pic, const SstvMode& mode, std::uint32_t rate = 48000) {
  auto r = sstv_tx::generate(pic, mode, rate, kNoCancel);
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

// Least-squares frequency of a steady sine over [begin, end): x[n-1] + x[n+1] = 2 cos ω x[n].
double measured_hz(const std::vector<float>& x, std::size_t begin, std::size_t end, double rate) {
  double num = 0.0, den = 0.0;
  // Each step reads both neighbours, so n stays one sample inside the range at either end and the
  // tone next to it does not enter the sums.
  for (std::size_t n = begin + 1; n + 1 < end; ++n) {
    num += static_cast<double>(x[n]) * (x[n - 1] + x[n + 1]);
    den += 2.0 * static_cast<double>(x[n]) * x[n];
  }
  // Rounding can push the ratio just past ±1, where acos gives NaN; the clamp prevents that.
  return std::acos(std::clamp(num / den, -1.0, 1.0)) * rate / kTwoPi;
}

// ---- Expected layout, written from the line layouts of the mode table --------------------------

struct Seg {
  double seconds;
  double hz;
};

// Black (0) is 1500 Hz and full level (255) is 2300 Hz. A neutral colour difference of 128 gives
// 1901.57 Hz.
double level_hz(double v) { return 1500.0 + v * 800.0 / 255.0; }
double lum(const std::uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }
// The result is not limited here: pure red gives 255.5. The limit is applied after two rows have
// been averaged.
double cr(const std::uint8_t* p) { return 128.0 + 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2]; }
double cb(const std::uint8_t* p) { return 128.0 - 0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2]; }

// Builds the signal as a list of steady tones in sending order: header, picture lines, closing
// tone. Durations stay in seconds and are not rounded, so the caller can place the joints at any
// rate without adding up errors.
std::vector<Seg> expected_layout(const RgbPicture& pic, const SstvMode& m) {
  std::vector<Seg> s;
  auto px = [&](std::size_t x, std::size_t y) { return pic.rgb.data() + (y * pic.width + x) * 3; };
  auto chan = [&](std::size_t y, int c, double t) {
    for (std::size_t x = 0; x < m.width; ++x) s.push_back({t, level_hz(px(x, y)[c])});
  };
  auto luma = [&](std::size_t y, double t) {
    // The three weights add up to 1, but in double white can come out a hair above 255.
    for (std::size_t x = 0; x < m.width; ++x) s.push_back({t, level_hz(std::min(lum(px(x, y)), 255.0))});
  };
  // Averages the two rows first and limits afterwards. The order matters: red (255.5) with grey
  // (128) gives 191.75, while limiting each row first would give 191.5. Passing the same row twice
  // yields that row's own value.
  auto diff = [&](std::size_t y0, std::size_t y1, double (*f)(const std::uint8_t*), double t) {
    for (std::size_t x = 0; x < m.width; ++x)
      s.push_back({t, level_hz(std::clamp((f(px(x, y0)) + f(px(x, y1))) / 2.0, 0.0, 255.0))});
  };
  s.push_back({0.3, 1900});
  s.push_back({0.01, 1200});
  s.push_back({0.3, 1900});
  s.push_back({0.03, 1200});
  int ones = 0;
  // Data bits go lowest first, with 1 as 1100 Hz and 0 as 1300 Hz.
  for (int b = 0; b < 7; ++b) {
    ones += (m.vis >> b) & 1;
    s.push_back({0.03, (m.vis >> b) & 1 ? 1100.0 : 1300.0});
  }
  // Even parity: an odd number of ones sends a 1. Code 44 has three ones, so its parity tone is
  // 1100 Hz.
  s.push_back({0.03, ones % 2 ? 1100.0 : 1300.0});
  s.push_back({0.03, 1200});
  // Time per pixel for the modes whose scans all have the same length. The two Robot modes use
  // their own times, since their colour scans are half as long as the luminance scan.
  const double t = m.scan_seconds / static_cast<double>(m.width);
  const double w = static_cast<double>(m.width);
  switch (m.family) {
    case ModeFamily::Scottie:
      // Sent once, before the first line. In this family the sync sits in the middle of a line,
      // between blue and red, so the first green scan would otherwise have no sync ahead of it.
      s.push_back({0.009, 1200});
      for (std::size_t y = 0; y < m.height; ++y) {
        s.push_back({0.0015, 1500});
        chan(y, 1, t);
        s.push_back({0.0015, 1500});
        chan(y, 2, t);
        s.push_back({0.009, 1200});
        s.push_back({0.0015, 1500});
        chan(y, 0, t);
      }
      break;
    case ModeFamily::Martin:
      for (std::size_t y = 0; y < m.height; ++y) {
        s.push_back({0.004862, 1200});
        // The colours go out as green, blue, red. With four gaps of 0.572 ms and three scans of
        // 146.432 ms, a Martin 1 line lasts 446.446 ms.
        for (int c : {1, 2, 0}) {
          s.push_back({0.000572, 1500});
          chan(y, c, t);
        }
        s.push_back({0.000572, 1500});
      }
      break;
    case ModeFamily::Pd:
      // One sync covers two picture rows: each has its own luminance scan, and both share the
      // averaged colour scans sent between them. The height must be even, since row y + 1 is read.
      for (std::size_t y = 0; y < m.height; y += 2) {
        s.push_back({0.02, 1200});
        s.push_back({0.00208, 1500});
        luma(y, t);
        diff(y, y + 1, cr, t);
        diff(y, y + 1, cb, t);
        luma(y + 1, t);
      }
      break;
    case ModeFamily::Robot36:
      for (std::size_t y = 0; y < m.height; ++y) {
        // Even rows carry Cr and odd rows Cb, and the tone before the colour scan tells which:
        // 1500 Hz or 2300 Hz.
        const bool odd = y % 2;
        s.push_back({0.009, 1200});
        s.push_back({0.003, 1500});
        luma(y, 0.088 / w);
        s.push_back({0.0045, odd ? 2300.0 : 1500.0});
        s.push_back({0.0015, 1900});
        // Clearing and setting the lowest bit finds the pair the row belongs to: rows 4 and 5 both
        // average rows 4 and 5.
        diff(y & ~std::size_t{1}, y | 1, odd ? cb : cr, 0.044 / w);
      }
      break;
    case ModeFamily::Robot72:
      for (std::size_t y = 0; y < m.height; ++y) {
        s.push_back({0.009, 1200});
        s.push_back({0.003, 1500});
        luma(y, 0.138 / w);
        s.push_back({0.0045, 1500});
        s.push_back({0.0015, 1900});
        diff(y, y, cr, 0.069 / w);
        s.push_back({0.0045, 2300});
        s.push_back({0.0015, 1900});
        diff(y, y, cb, 0.069 / w);
      }
      break;
    case ModeFamily::Wraase:
      for (std::size_t y = 0; y < m.height; ++y) {
        s.push_back({0.0055225, 1200});
        s.push_back({0.0005, 1500});
        // Red, green and blue follow each other with no gap between the scans.
        for (int c : {0, 1, 2}) chan(y, c, t);
      }
      break;
  }
  s.push_back({0.1, 1500});
  return s;
}

// Sample counts at 48000 Hz, from the exact durations (VIS 910 ms, Scottie start sync, lines, 100 ms).
struct CountRow {
  const char* name;
  std::size_t samples;
};
// The rows must be in the order of the mode table, as they are matched by index. Robot 36, for
// example, lasts 0.91 + 240 × 0.15 + 0.1 = 37.01 s, which is 1776480 samples.
const CountRow kCounts48k[] = {
    {"Scottie 1", 5310879}, {"Scottie 2", 3461191}, {"Scottie DX", 12954998},    {"Martin 1", 5534408},
    {"Martin 2", 2835374},  {"Robot 36", 1776480},  {"Robot 72", 3504480},       {"PD50", 2433335},
    {"PD90", 4367958},      {"PD120", 6101426},     {"PD160", 7770874},          {"PD180", 9026953},
    {"PD240", 11952480},    {"PD290", 13905228},    {"Wraase SC2-180", 8785524},
};

// Every mode at 48 kHz: exact length, VIS bits by an independent tone measurement, and every sample
// of every segment on its expected frequency with the phase carried across each joint.
TEST(SstvTx, EveryModeLengthVisAndPhaseContinuousLayout) {
  ASSERT_EQ(std::size(kCounts48k), MODES.size());
  for (std::size_t i = 0; i < MODES.size(); ++i) {
    const SstvMode& m = MODES[i];
    SCOPED_TRACE(std::string(m.name));
    ASSERT_EQ(m.name, kCounts48k[i].name);
    const RgbPicture pic = noise_picture(m.width, m.height, static_cast<std::uint32_t>(i + 1));
    const TxSignal sig = make(pic, m);
    const std::vector<float>& x = *sig.samples;
    EXPECT_EQ(x.size(), kCounts48k[i].samples);
    EXPECT_EQ(sig.rate, 48000u);
    EXPECT_FALSE(sig.looped);
    EXPECT_FALSE(sig.label);
    EXPECT_FALSE(sig.timeline);
    EXPECT_EQ(sig.mode, m);
    EXPECT_EQ(sig.picture, pic);  // already the mode's size: used unchanged

    // VIS: start bit at 610 ms, then 7 data bits, parity, stop bit, each 30 ms = 1440 samples.
    auto strongest = [&](std::size_t bit) {
      // 29280 samples are the 610 ms before the start bit. Leaving out 100 samples at each end of
      // a bit keeps the neighbouring tones out of the measurement.
      const std::span<const float> win(x.data() + 29280 + bit * 1440 + 100, 1240);
      double best = 0;
      int hz = 0;
      for (int f : {1100, 1200, 1300, 1900}) {
        const double p = test_support::goertzel_power(win, f, 48000);
        if (p > best) best = p, hz = f;
      }
      EXPECT_GT(best, 0.5);  // about 0.64 for a clean 0.8 tone
      return hz;
    };
    EXPECT_EQ(strongest(0), 1200);
    int code = 0, ones = 0;
    for (int b = 0; b < 7; ++b) {
      const int hz = strongest(1 + b);
      ASSERT_TRUE(hz == 1100 || hz == 1300) << hz;
      // Rebuilds the code lowest bit first and counts the ones for the parity check below.
      if (hz == 1100) code |= 1 << b, ++ones;
    }
    EXPECT_EQ(code, m.vis);
    EXPECT_EQ(strongest(8), ones % 2 ? 1100 : 1300);
    EXPECT_EQ(strongest(9), 1200);

    // Layout: within a segment x[n-1] + x[n+1] = 2 cos ω x[n], where x[n+1] may already be the
    // first sample of the next segment, so this also holds the phase across every joint.
    const auto segs = expected_layout(pic, m);
    double pos = 0;
    std::size_t begin = 0, bad = 0;
    double worst = 0;
    EXPECT_EQ(x[0], 0.0f);
    for (const Seg& s : segs) {
      pos += s.seconds * 48000.0;
      // Only the running total is rounded, never a single duration. A Martin 1 pixel is 21.96
      // samples long; rounding each one to 22 would make a 320-pixel scan about 11 samples too
      // long.
      const auto end = static_cast<std::size_t>(std::llround(pos));
      const double c = 2.0 * std::cos(kTwoPi * s.hz / 48000.0);
      // Starts one sample into the segment because x[n − 1] must already have this segment's tone.
      // A one-sample segment is therefore not tested.
      for (std::size_t n = begin + 1; n < end && n + 1 < x.size(); ++n) {
        const double r = std::abs(static_cast<double>(x[n - 1]) + x[n + 1] - c * x[n]);
        worst = std::max(worst, r);
        // The allowance covers float rounding only. A phase jump of 0.001 rad at a joint can
        // already leave a residual near 0.0008.
        if (r > 2e-5) ++bad;
      }
      begin = end;
    }
    // The last joint must fall on the end of the signal, so no samples are left over after the
    // closing tone.
    EXPECT_EQ(begin, x.size());
    EXPECT_EQ(bad, 0u) << "worst residual " << worst;
    const auto peak = std::max_element(x.begin(), x.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
    EXPECT_NEAR(std::abs(*peak), 0.8, 1e-3);
    // Closing 100 ms at black level.
    EXPECT_NEAR(measured_hz(x, x.size() - 4800, x.size(), 48000), 1500.0, 0.01);
  }
}

TEST(SstvTx, RateBoundsAndEmptyPicture) {
  const SstvMode& r36 = mode_named("Robot 36");
  const RgbPicture pic = noise_picture(320, 240, 7);
  const struct {
    std::uint32_t rate;
    std::size_t samples;  // 0: refused
  } cases[] = {{7999, 0}, {8000, 296080}, {11025, 408035}, {96000, 3552960}, {96001, 0}, {0, 0}};
  for (const auto& c : cases) {
    const auto r = sstv_tx::generate(pic, r36, c.rate, kNoCancel);
    // Rates from 8000 to 96000 Hz are accepted, both limits included. Rate 0 must come back as an
    // error like the others.
    if (c.samples == 0) {
      ASSERT_FALSE(r) << c.rate;
      EXPECT_EQ(r.error(), "Image ou fréquence audio TX invalide");
    } else {
      ASSERT_TRUE(r) << c.rate;
      EXPECT_EQ(r->samples->size(), c.samples) << c.rate;
      EXPECT_EQ(r->rate, c.rate);
    }
  }
  // Other modes at the rate limits, exact lengths.
  EXPECT_EQ(make(noise_picture(320, 256, 1), mode_named("Scottie 1"), 8000).samples->size(), 885147u);
  EXPECT_EQ(make(noise_picture(320, 256, 1), mode_named("Martin 2"), 96000).samples->size(), 5670748u);
  EXPECT_EQ(make(noise_picture(320, 256, 1), mode_named("PD50"), 8000).samples->size(), 405556u);

  // No width, no height, or neither: each is refused with the same text as a bad rate.
  for (const auto& empty : {RgbPicture::filled(0, 10, 1, 2, 3), RgbPicture::filled(10, 0, 1, 2, 3), RgbPicture{}}) {
    const auto r = sstv_tx::generate(empty, r36, 48000, kNoCancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Image ou fréquence audio TX invalide");
  }
}

TEST(SstvTx, PictureIsBroughtToModeSize) {
  // Left half red, right half blue, 640 × 480 into Scottie 1.
  RgbPicture pic = RgbPicture::filled(640, 480, 0, 0, 255);
  for (std::size_t y = 0; y < 480; ++y)
    for (std::size_t x = 0; x < 320; ++x) pic.pixel(x, y)[0] = 255, pic.pixel(x, y)[2] = 0;
  const TxSignal sig = make(pic, mode_named("Scottie 1"));
  ASSERT_EQ(sig.picture.width, 320u);
  ASSERT_EQ(sig.picture.height, 256u);
  ASSERT_EQ(sig.picture.rgb.size(), 320u * 256u * 3u);
  const std::uint8_t* left = sig.picture.pixel(40, 128);
  const std::uint8_t* right = sig.picture.pixel(280, 128);
  EXPECT_EQ(left[0], 255);
  EXPECT_EQ(left[2], 0);
  EXPECT_EQ(right[0], 0);
  EXPECT_EQ(right[2], 255);
  // The triangle filter blends only across the edge.
  const std::uint8_t* edge = sig.picture.pixel(159, 128);
  // Column 159 covers source columns 318 and 319, which are both red. Any blue in it can only come
  // from the filter reaching over the edge to column 320.
  EXPECT_GT(edge[0], 100);
  EXPECT_GT(edge[2], 0);
  // A small picture is stretched.
  const TxSignal up = make(RgbPicture::filled(3, 2, 10, 200, 30), mode_named("PD120"));
  // Stretching a uniform picture must return exactly the same colour, so the filter weights may
  // not shift a level by even one step.
  EXPECT_EQ(up.picture, RgbPicture::filled(640, 496, 10, 200, 30));
}

TEST(SstvTx, PixelTones) {
  // Uniform pictures, frequencies measured in the middle of the scans of the first line period.
  struct Case {
    const char* mode;
    std::array<std::uint8_t, 3> rgb;
    double scan_offset;  // seconds from the end of the VIS header (plus start sync) to the scan
    double hz;
  };
  const double pd50 = 0.09152, m1 = 0.146432;
  const Case cases[] = {
      {"Martin 1", {255, 255, 255}, 0.004862 + 0.000572, 2300.0},                   // green
      {"Martin 1", {0, 0, 0}, 0.004862 + 0.000572, 1500.0},                         // green
      {"Martin 1", {10, 20, 200}, 0.004862 + 2 * 0.000572 + m1, level_hz(200)},     // blue
      {"Martin 1", {10, 20, 200}, 0.004862 + 3 * 0.000572 + 2 * m1, level_hz(10)},  // red
      {"PD50", {255, 255, 255}, 0.02208, 2300.0},                                   // Y
      {"PD50", {255, 255, 255}, 0.02208 + pd50, 1901.57},                           // Cr = 128
      {"PD50", {0, 0, 0}, 0.02208 + 2 * pd50, 1901.57},                             // Cb = 128
      {"PD50", {255, 0, 0}, 0.02208 + pd50, 2300.0},                                // Cr 255.5 limited
      {"PD50", {0, 255, 0}, 0.02208 + pd50, 1566.6},                                // Cr 21.23
      {"PD50", {0, 255, 0}, 0.02208 + 2 * pd50, level_hz(43.53)},                   // Cb
      {"Robot 72", {0, 255, 0}, 0.012 + 0.138 + 0.006, 1566.6},                     // Cr of the row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.hz));
    const SstvMode& m = mode_named(c.mode);
    const TxSignal sig = make(RgbPicture::filled(m.width, m.height, c.rgb[0], c.rgb[1], c.rgb[2]), m);
    // The header takes 0.91 s. For a Scottie mode the offset would also have to include the 9 ms
    // start sync.
    const double start = (0.91 + c.scan_offset) * 48000;
    // The 1000 samples measured begin 200 samples into the scan, clear of the tone before it. They
    // span many pixels, which works because the picture is uniform and the tone does not change.
    const auto b = static_cast<std::size_t>(start + 200), e = static_cast<std::size_t>(start + 1200);
    EXPECT_NEAR(measured_hz(*sig.samples, b, e, 48000), c.hz, 0.05);
  }
  const RgbPicture red = RgbPicture::filled(2, 2, 255, 0, 0);
  // Channel 1 is Cr and channel 2 is Cb. The average comes back without a limit, so 255.5 is
  // expected here, not 255.
  EXPECT_NEAR(sstv_tx::pixel_pair_average(red, 0, 0, 1), 255.5, 1e-9);
  RgbPicture mix = RgbPicture::filled(1, 2, 0, 255, 0);
  mix.pixel(0, 1)[1] = 0;  // green over black
  // Row 1 is asked for here and row 0 below; either one must select the pair of rows 0 and 1.
  EXPECT_NEAR(sstv_tx::pixel_pair_average(mix, 0, 1, 1), (21.23456 + 128.0) / 2, 1e-4);
  EXPECT_NEAR(sstv_tx::pixel_pair_average(mix, 0, 0, 2), (43.52768 + 128.0) / 2, 1e-4);
}

TEST(SstvTx, CancelEndsWithText) {
  const SstvMode& dx = mode_named("Scottie DX");
  const RgbPicture pic = noise_picture(320, 256, 3);
  {
    // The flag is set before the call, so generate must notice it without any change during the
    // work.
    const std::atomic<bool> set{true};
    const auto r = sstv_tx::generate(pic, dx, 48000, set);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Préparation annulée");
  }
  // Mid-way: a long signal at the highest rate, cancelled from another thread.
  std::atomic<bool> flag{false};
  // Starts as a failure with an empty text, so the check on the text passes only if the worker
  // stored its own result.
  core::Result<TxSignal> r = core::fail("");
  std::thread worker([&] { r = sstv_tx::generate(pic, dx, 96000, flag); });
  // The signal has about 26 million samples, and generation must still be running after these 20
  // ms for the cancel to take effect.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  flag = true;
  // The result is written by the worker, so it may only be read after the join.
  worker.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Préparation annulée");
}

}  // namespace
