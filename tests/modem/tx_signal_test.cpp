// The whole transmission: titles, the layout of texts, silences and frames with the timeline's
// times, the levels with and without clipping, the filter, the spectrum, and the refusals that
// reach the caller.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "dsp/fft.hpp"
#include "modem/drm_rs.hpp"
#include "modem/drm_tx.hpp"
#include "modem/drm_tx_frames.hpp"
#include "modem/drm_tx_signal.hpp"
#include "modem/drm_wftext.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Resend = std::optional<std::vector<std::uint64_t>>;

// Every build_tx_signal call in these tests gets this same picture. Its pixels matter in one
// place, where the layout test checks that the signal hands them back unchanged.
const sstv::RgbPicture kPlaceholder = sstv::RgbPicture::filled(16, 16, 40, 60, 80);

// The pattern is fixed, so a failure can be reproduced. The shift term keeps the bytes from
// repeating every 256: b[0] is 0 while b[256] is 1792 + 8, which the cast cuts to 8. The pattern
// itself repeats after 8192 bytes, more than any test here asks for.
Bytes test_file(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 5));
  return b;
}

// Gives the reference samples that whole signals are compared with: the bare frames, without
// texts, silences or clipping. The callsign and the 12 must match what the tests pass to
// build_tx_signal, or the exact comparisons fail.
std::vector<float> frames_of(const station::Choice& c, std::string_view name, const Bytes& file,
                             std::uint64_t repetitions, const Resend& resend) {
  auto f = drm_tx::modulate_object(drm_tx::params_from_choice(c, "q1aaa"), name, 12, file, repetitions, resend);
  // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. On failure
  // the test is marked failed and the caller goes on with an empty vector.
  EXPECT_TRUE(f);
  return f ? *f : std::vector<float>{};
}

// The squares are summed in double so that long signals lose no precision. An empty span gives 0
// and not 0 / 0.
double rms(std::span<const float> x) {
  double s = 0.0;
  for (const float v : x) s += static_cast<double>(v) * v;
  return x.empty() ? 0.0 : std::sqrt(s / static_cast<double>(x.size()));
}

float peak(std::span<const float> x) {
  float p = 0.0f;
  for (const float v : x) p = std::max(p, std::fabs(v));
  return p;
}

TEST(TxSignal, Titles) {
  const std::string s = "DRM mode B · QAM 16 · 2,5 kHz · RS2";
  station::Choice c;
  std::vector<std::uint64_t> thirty(30);
  std::iota(thirty.begin(), thirty.end(), 0);
  EXPECT_EQ(drm_tx::transmission_title(c, "photo.jpg", 20000, thirty), s + " · renvoi de 30 segment(s)");
  // The count is of the list as passed in, repeats and numbers past the end included.
  EXPECT_EQ(drm_tx::transmission_title(c, "photo.jpg", 20000, Resend{{5, 5, 99}}), s + " · renvoi de 3 segment(s)");
  // Sizes are in units of 1024 bytes, rounded up: 20000 / 1024 is 19.5 and shows as 20, 1025 shows
  // as 2, and only an empty file shows 0.
  EXPECT_EQ(drm_tx::transmission_title(c, "photo.jpg", 20000, std::nullopt), s + " · 20 Ko");
  EXPECT_EQ(drm_tx::transmission_title(c, "photo.jpg", 1, std::nullopt), s + " · 1 Ko");
  EXPECT_EQ(drm_tx::transmission_title(c, "photo.jpg", 1024, std::nullopt), s + " · 1 Ko");
  EXPECT_EQ(drm_tx::transmission_title(c, "photo.jpg", 1025, std::nullopt), s + " · 2 Ko");
  EXPECT_EQ(drm_tx::transmission_title(c, "vide.txt", 0, std::nullopt), s + " · 0 Ko");
  EXPECT_EQ(drm_tx::transmission_title(c, "bsr.bin", 40, std::nullopt), s + " · BSR (demande des segments manquants)");
  c.repeat = true;
  EXPECT_EQ(drm_tx::transmission_title(c, "photo.jpg", 20000, std::nullopt), s + " · segments ×2 · 20 Ko");
  // With repetition still on, a re-send's title has no "×2", in line with its being sent once.
  EXPECT_EQ(drm_tx::transmission_title(c, "photo.jpg", 20000, thirty), s + " · renvoi de 30 segment(s)");
}

// Renders each piece separately and checks that the signal is their exact concatenation: start
// text, 14400 zeros (0.3 s at 48 kHz), frames, 14400 zeros, end text. The start text is left
// unset, so the callsign takes its place, trimmed and upper-cased.
TEST(TxSignal, StartTextSilenceAndFrames) {
  station::Choice c;
  c.wf_start = true;
  c.wf_end = true;
  c.wf_end_text = "73";
  const Bytes file = test_file(1200);
  const auto signal = drm_tx::build_tx_signal(kPlaceholder, "photo.jpg", 12, file, c, " q1aaa ", std::nullopt);
  ASSERT_TRUE(signal) << signal.error();
  const auto text = drm_wftext::render("Q1AAA", 48000);
  const auto end_text = drm_wftext::render("73", 48000);
  const auto frames = frames_of(c, "photo.jpg", file, 1, std::nullopt);
  ASSERT_FALSE(text.empty());
  const auto& s = *signal->samples;
  // Must be fatal: the iterator arithmetic below would run outside the buffer if the length were
  // different.
  ASSERT_EQ(s.size(), text.size() + 14400 + frames.size() + 14400 + end_text.size());
  EXPECT_TRUE(std::equal(text.begin(), text.end(), s.begin()));
  EXPECT_TRUE(std::all_of(s.begin() + text.size(), s.begin() + text.size() + 14400, [](float v) { return v == 0.0f; }));
  const auto f0 = s.begin() + static_cast<std::ptrdiff_t>(text.size() + 14400);
  EXPECT_TRUE(std::equal(frames.begin(), frames.end(), f0));
  EXPECT_TRUE(std::all_of(f0 + static_cast<std::ptrdiff_t>(frames.size()),
                          f0 + static_cast<std::ptrdiff_t>(frames.size() + 14400), [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(std::equal(end_text.begin(), end_text.end(), s.end() - static_cast<std::ptrdiff_t>(end_text.size())));

  ASSERT_TRUE(signal->timeline);
  EXPECT_DOUBLE_EQ(signal->timeline->frames_start, static_cast<double>(text.size()) / 48000 + 0.3);
  EXPECT_DOUBLE_EQ(signal->timeline->end, static_cast<double>(s.size()) / 48000);
  // count_segments takes the size before protection. The 1200 bytes grow to 7 blocks of 255, 1785
  // bytes, which at 149 a segment make 12 segments.
  EXPECT_EQ(signal->timeline->segments, drm_tx::count_segments(drm_tx::params_from_choice(c, ""), file.size()));
  EXPECT_EQ(signal->label, "DRM mode B · QAM 16 · 2,5 kHz · RS2 · 2 Ko");
  // The signal carries a fixed SSTV mode whose 320 × 256 has nothing to do with the 16 × 16
  // picture checked below.
  EXPECT_EQ(signal->mode.name, "Scottie 1");
  EXPECT_EQ(signal->mode.width, 320u);
  EXPECT_EQ(signal->mode.height, 256u);
  EXPECT_EQ(signal->mode.vis, 60);
  EXPECT_EQ(signal->rate, 48000u);
  EXPECT_FALSE(signal->looped);
  EXPECT_EQ(signal->picture.width, 16u);
  EXPECT_EQ(signal->picture.rgb, kPlaceholder.rgb);

  // Start text only: nothing after the last frame.
  c.wf_end = false;
  // The end text is still "73" here; the cleared flag alone must drop both the text and the
  // silence before it.
  const auto start_only = drm_tx::build_tx_signal(kPlaceholder, "photo.jpg", 12, file, c, "q1aaa", std::nullopt);
  ASSERT_TRUE(start_only);
  EXPECT_EQ(start_only->samples->size(), text.size() + 14400 + frames.size());
  EXPECT_TRUE(std::equal(frames.begin(), frames.end(),
                         start_only->samples->end() - static_cast<std::ptrdiff_t>(frames.size())));
}

// Both texts are switched on, yet a re-send and a segment request must come out as frames alone,
// with the timeline starting at 0.
TEST(TxSignal, ReSendsAndRequestsHaveNoTexts) {
  station::Choice c;
  c.wf_start = true;
  c.wf_start_text = "CQ";
  c.wf_end = true;
  c.repeat = true;  // a re-send is sent once
  const Bytes file = test_file(5000);
  // All four numbers exist in the object: 5000 bytes grow to 6885, which is 47 segments, numbered
  // 0 to 46.
  const Resend list{{1, 2, 3, 30}};
  const auto resend = drm_tx::build_tx_signal(kPlaceholder, "photo.jpg", 12, file, c, "q1aaa", list);
  ASSERT_TRUE(resend) << resend.error();
  EXPECT_EQ(*resend->samples, frames_of(c, "photo.jpg", file, 1, list));
  EXPECT_EQ(resend->timeline->frames_start, 0.0);
  EXPECT_EQ(resend->label, "DRM mode B · QAM 16 · 2,5 kHz · RS2 · renvoi de 4 segment(s)");

  const Bytes report = {'4', '7', '1', '1', '\n', '3', '\n'};
  const auto bsr = drm_tx::build_tx_signal(kPlaceholder, "bsr.bin", std::nullopt, report, c, "q1aaa", std::nullopt);
  ASSERT_TRUE(bsr);
  // The length is a whole number of frame groups, which leaves no room for a 0.3 s silence or a
  // text of arbitrary length.
  EXPECT_EQ(bsr->samples->size() % drm_tx::GROUP_SAMPLES, 0u);
  EXPECT_EQ(bsr->label, "DRM mode B · QAM 16 · 2,5 kHz · RS2 · BSR (demande des segments manquants)");
  // The count tells the two cases apart: with protection the 7 bytes would become a block of 255
  // and need two segments.
  EXPECT_EQ(bsr->timeline->segments, 1u);  // not protected: 7 bytes, one segment

  // A normal send with repetition goes twice through the list.
  c.wf_start = c.wf_end = false;
  const auto twice = drm_tx::build_tx_signal(kPlaceholder, "photo.jpg", 12, file, c, "q1aaa", std::nullopt);
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice->samples, frames_of(c, "photo.jpg", file, 2, std::nullopt));
}

// Only levels 1 and 2 clip. The others, including out-of-range stored values such as 3 and 255,
// must leave the frames identical to the last bit.
TEST(TxSignal, ClippingLevels) {
  const Bytes file = test_file(2000);
  for (const std::uint8_t clip : {0, 1, 2, 3, 255}) {
    station::Choice c;
    c.clip = clip;
    const auto signal = drm_tx::build_tx_signal(kPlaceholder, "photo.jpg", 12, file, c, "q1aaa", std::nullopt);
    ASSERT_TRUE(signal);
    const auto& s = *signal->samples;
    if (clip == 1 || clip == 2) {
      EXPECT_NEAR(peak(s), 0.9f, 1e-6f) << int(clip);
      // The crest factor left by the clipper: about 9 or 7 dB, filtering raises it a little.
      const double crest = 20.0 * std::log10(0.9 / rms(s));
      // With the peak at 0.9, a crest of 9 dB means an RMS of about 0.32 and 7 dB about 0.40. The
      // bounds leave more room above than below because filtering after the clamp lets peaks grow
      // again.
      EXPECT_GT(crest, clip == 1 ? 8.0 : 6.0) << int(clip);
      EXPECT_LT(crest, clip == 1 ? 11.0 : 9.5) << int(clip);
      RecordProperty(fmt::format("crest_db_clip{}", clip), fmt::format("{:.2f}", crest));
    } else {
      EXPECT_EQ(s, frames_of(c, "photo.jpg", file, 1, std::nullopt)) << int(clip);
      // Unclipped frames have an RMS of about 0.212, that of a sine of amplitude 0.3.
      EXPECT_NEAR(rms(s), 0.3 / std::sqrt(2.0), 0.01) << int(clip);
    }
  }
  // Without samples there is no mean or peak to divide by, so the call must simply leave the
  // buffer empty.
  std::vector<float> empty;
  drm_tx::clip_and_filter(empty, 9.0f);
  EXPECT_TRUE(empty.empty());
}

TEST(TxSignal, BandpassTaps) {
  const auto h = drm_tx::bandpass_taps();
  // An odd count, 2 · 600 + 1, gives a middle tap on which the filter can be centred without
  // delay.
  ASSERT_EQ(h.size(), 1201u);
  // The middle tap of an ideal band-pass is twice the bandwidth over the sample rate: 5440 /
  // 48000, about 0.113.
  EXPECT_FLOAT_EQ(h[600], static_cast<float>(2.0 * (2950.0 - 230.0) / 48000.0));
  EXPECT_NEAR(h[0], 0.0f, 1e-12f);  // the Blackman window is 0 at both ends
  for (std::size_t i = 0; i < 600; ++i) EXPECT_NEAR(h[i], h[1200 - i], 1e-9f) << i;
  // Response: unity in the band, Blackman stop-band far below.
  const auto response = [&](double f) {
    std::complex<double> acc;
    for (std::size_t i = 0; i < h.size(); ++i)
      acc += static_cast<double>(h[i]) * std::polar(1.0, -2.0 * std::numbers::pi * f * i / 48000.0);
    // The magnitude drops the phase of the 600-sample offset, since the sum starts at tap 0 and
    // not at the middle one.
    return std::abs(acc);
  };
  for (const double f : {400.0, 1500.0, 2700.0}) EXPECT_NEAR(response(f), 1.0, 0.01) << f;
  // The probes stay well away from the 230 and 2950 Hz edges, where the response is still falling
  // and neither bound would hold.
  for (const double f : {0.0, 50.0, 3300.0, 6000.0}) EXPECT_LT(response(f), 1e-3) << f;
}

TEST(TxSignal, FilterIsACentredConvolution) {
  // An impulse comes out as the taps centred on it (no delay), then scaled to a peak of 0.9.
  std::vector<float> x(3001, 0.0f);
  // The impulse sits in the middle so that the twice-filtered response, 1200 samples to each side,
  // covers 300 to 2700 and is not cut off at the ends.
  x[1500] = 1.0f;
  // The RMS of this buffer is 1 / √3001, about 0.018; 60 dB above it is about 18, far over the
  // impulse's 1.0.
  drm_tx::clip_and_filter(x, 60.0f);  // too high a level to clip anything
  auto h = drm_tx::bandpass_taps();
  // Twice filtered: h * h, computed here the plain way.
  std::vector<double> hh(2401, 0.0);
  for (std::size_t i = 0; i < 1201; ++i)
    for (std::size_t j = 0; j < 1201; ++j) hh[i + j] += static_cast<double>(h[i]) * h[j];
  const double top =
      *std::max_element(hh.begin(), hh.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
  double worst = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Output sample 1500 maps to k = 1200, the centre of hh. Where k falls outside 0 to 2400 the
    // output must be zero.
    const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(i) - 1500 + 1200;
    const double want = k >= 0 && k < 2401 ? 0.9 * hh[static_cast<std::size_t>(k)] / std::fabs(top) : 0.0;
    worst = std::max(worst, std::fabs(x[i] - want));
  }
  EXPECT_LT(worst, 1e-5);
  EXPECT_NEAR(peak(x), 0.9f, 1e-6f);

  // With clipping: each pass clamps at the level above the RMS of what it is given (the second
  // pass measures the filtered signal afresh), then filters; written out plainly in doubles.
  const auto frames = frames_of(station::Choice{}, "photo.jpg", test_file(300), 1, std::nullopt);
  // The plain convolution below costs 57600 · 1201 products per pass, about 69 million, so only
  // the first 1.2 s is used; this guards the two copies of that length.
  ASSERT_GE(frames.size(), 57600u);
  std::vector<double> want(frames.begin(), frames.begin() + 57600);
  for (int pass = 0; pass < 2; ++pass) {
    double sum = 0.0;
    for (const double v : want) sum += v * v;
    // 7 dB is a factor of about 2.24 on the RMS of this pass's own input.
    const double limit = std::sqrt(sum / static_cast<double>(want.size())) * std::pow(10.0, 7.0 / 20.0);
    for (double& v : want) v = std::clamp(v, -limit, limit);
    // A separate output buffer is needed, as each result reads up to 600 neighbours on both sides
    // that must still be unfiltered.
    std::vector<double> y(want.size(), 0.0);
    for (std::size_t i = 0; i < want.size(); ++i)
      for (std::size_t j = 0; j < 1201; ++j) {
        // Subtracting 600 centres the filter on sample i. Positions before the start or past the
        // end count as silence, so the length stays the same.
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i + j) - 600;
        if (at >= 0 && at < static_cast<std::ptrdiff_t>(want.size()))
          y[i] += want[static_cast<std::size_t>(at)] * h[1200 - j];
      }
    want.swap(y);
  }
  // Scaling to 0.9 comes once, after both passes.
  const double want_peak = std::fabs(
      *std::max_element(want.begin(), want.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); }));
  std::vector<float> got(frames.begin(), frames.begin() + 57600);
  drm_tx::clip_and_filter(got, 7.0f);
  double off = 0.0;
  for (std::size_t i = 0; i < got.size(); ++i) off = std::max(off, std::fabs(got[i] - 0.9 * want[i] / want_peak));
  EXPECT_LT(off, 1e-4);
}

// Welch estimate with a Hann window: power per bin of `n` points, bin k at k·48000/n Hz.
std::vector<double> spectrum(std::span<const float> x, std::size_t n) {
  auto fft = dsp::Fft::create(n);
  // The input is real, so the upper half of the transform mirrors the lower: 4096 points give 2049
  // useful bins, from 0 to 24 kHz.
  std::vector<double> psd(n / 2 + 1, 0.0);
  std::vector<std::complex<float>> buf(n);
  // Blocks overlap by half, and a last incomplete block is dropped. An input shorter than n leaves
  // every bin at 0.
  for (std::size_t at = 0; at + n <= x.size(); at += n / 2) {
    for (std::size_t i = 0; i < n; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
      buf[i] = {static_cast<float>(w * x[at + i]), 0.0f};
    }
    fft->forward(buf);
    // Powers are added up, not averaged or normalised, so results only mean something as ratios,
    // or against dft_bin, which sums the same way.
    for (std::size_t k = 0; k < psd.size(); ++k) psd[k] += std::norm(buf[k]);
  }
  return psd;
}

// One bin of the same estimate by a plain DFT, to check the transform used above.
double dft_bin(std::span<const float> x, std::size_t n, std::size_t k) {
  double sum = 0.0;
  for (std::size_t at = 0; at + n <= x.size(); at += n / 2) {
    std::complex<double> acc;
    for (std::size_t i = 0; i < n; ++i) {
      // The window and the half-block hop must stay the same as in spectrum, or the two estimates
      // can't be compared.
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
      acc += w * static_cast<double>(x[at + i]) *
             std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * i) / n);
    }
    sum += std::norm(acc);
  }
  return sum;
}

// Checks first that the plain frames keep their power inside the carriers' band, then that
// clipping and filtering leave little outside the filter's band.
TEST(TxSignal, SpectrumOfATransmission) {
  constexpr std::size_t kN = 4096;
  const double bin = 48000.0 / kN;
  const Bytes file = test_file(1500);
  struct Case {
    std::uint8_t mode;
    bool wide;
  };
  for (const auto& m : {Case{1, true}, Case{0, false}, Case{2, true}}) {
    station::Choice c;
    c.mode = m.mode;
    c.wide = m.wide;
    const auto frames = frames_of(c, "photo.jpg", file, 1, std::nullopt);
    const auto plan = drm_tx::cell_plan(drm_tx::params_from_choice(c, ""));
    const double spacing = 48000.0 / static_cast<double>(plan.fft_len);
    // Carrier 0 lies at 350 Hz, so the band runs from carrier kmin to carrier kmax around it.
    const double lo = 350.0 + plan.kmin * spacing, hi = 350.0 + plan.kmax * spacing;
    const auto psd = spectrum(frames, kN);
    // Bins 30 and 200 lie at about 352 and 2344 Hz.
    for (const std::size_t k : {std::size_t{30}, std::size_t{200}}) {
      const double d = dft_bin(frames, kN, k);
      EXPECT_NEAR(psd[k], d, 1e-3 * d + 1e-9) << k;
    }
    double inside = 0.0, total = 0.0;
    for (std::size_t k = 0; k < psd.size(); ++k) {
      total += psd[k];
      const double f = static_cast<double>(k) * bin;
      // Half a carrier spacing is allowed at each edge, because the outermost carriers spread
      // around their own frequency.
      if (f >= lo - spacing / 2 && f <= hi + spacing / 2) inside += psd[k];
    }
    EXPECT_GT(inside / total, 0.98) << int(m.mode);
    RecordProperty(fmt::format("in_band_mode{}", int(m.mode)), fmt::format("{:.4f}", inside / total));

    // Clipped, then filtered: outside 230-2950 Hz at least 30 dB below the mean in-band level,
    // and 60 dB in the stop band. The filter is 6 dB down at its edges themselves, where the
    // clipper's products reach about 29 dB at 7 dB: the 30 dB are checked from 10 Hz beyond them.
    // The bins (2.9 Hz) are fine enough that the window does not carry the band edge outside.
    for (const float level : {9.0f, 7.0f}) {
      // clip_and_filter works in place; the copy keeps the frames intact for the second level.
      auto clipped = frames;
      drm_tx::clip_and_filter(clipped, level);
      constexpr std::size_t kFine = 16384;
      const auto filtered = spectrum(clipped, kFine);
      double band = 0.0;
      std::size_t band_bins = 0;
      double near = 0.0, far = 0.0, near_f = 0.0;
      for (std::size_t k = 0; k < filtered.size(); ++k) {
        const double f = static_cast<double>(k) * 48000.0 / kFine;
        if (f >= lo && f <= hi) {
          band += filtered[k];
          ++band_bins;
        }
        if ((f < 220.0 || f > 2960.0) && filtered[k] > near) {
          near = filtered[k];
          near_f = f;
        }
        // This range starts 80 Hz outside the filter's edges and lies within the one above, so the
        // stop-band figure can't be worse than the near one.
        if (f < 150.0 || f > 3030.0) far = std::max(far, filtered[k]);
      }
      // These are powers, hence 10 · log10: 30 dB is a ratio of 1000 and 60 dB a million.
      const double mean = band / static_cast<double>(band_bins);
      const double down = 10.0 * std::log10(mean / near), stop = 10.0 * std::log10(mean / far);
      EXPECT_GE(down, 30.0) << "mode " << int(m.mode) << " clip " << level << " at " << near_f << " Hz";
      EXPECT_GE(stop, 60.0) << "mode " << int(m.mode) << " clip " << level;
      RecordProperty(fmt::format("out_of_band_db_mode{}_clip{:.0f}", int(m.mode), level),
                     fmt::format("{:.1f} at {:.0f} Hz, stop band {:.1f}", down, near_f, stop));
    }
  }
}

TEST(TxSignal, FilesThatCannotBeSentAreRefused) {
  station::Choice c;
  c.rs = 1;
  // One byte over the limit for level 1, the smallest size that must be refused. The refusal comes
  // back as an error whose text gives the size and the limit.
  const Bytes big(drm_rs::max_file_size(1) + 1, 1);
  const auto refused = drm_tx::build_tx_signal(kPlaceholder, "gros.jpg", std::nullopt, big, c, "q1aaa", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("Fichier trop volumineux pour la protection RS1 : {} octets, {} au plus",
                                         big.size(), drm_rs::max_file_size(1)));
}

}  // namespace
