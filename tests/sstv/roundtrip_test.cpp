// Transmit chain into the decoder: complete pictures of every mode, in place.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include "dsp/resampler.hpp"
#include "sstv/rx_fixtures.hpp"
#include "support/signal.hpp"

namespace {

using namespace rx_fixtures;

// PSNR over the columns [margin, width − margin): the demodulator's low-pass blurs the first and
// last pixels of a scan into the neighbouring porch, which says nothing about placement.
double psnr_db_margin(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::size_t width,
                      std::size_t margin) {
  double sum = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t x = (i / 3) % width;
    if (x < margin || x + margin >= width) continue;
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
    ++n;
  }
  const double mse = sum / static_cast<double>(n);
  return mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

class CleanRoundTrip : public ::testing::TestWithParam<sstv_modes::SstvMode> {};

TEST_P(CleanRoundTrip, CompletesThePictureInPlace) {
  const auto mode = GetParam();
  const auto card = smooth_card(mode.width, mode.height);
  auto audio = transmit(card, mode);
  ASSERT_FALSE(audio.empty());
  audio.resize(audio.size() + 24000, 0.0f);
  auto d = decoder();
  d.process(audio);
  auto done = d.take_finished();
  ASSERT_EQ(done.size(), 1u);
  const auto& pic = done[0];
  EXPECT_TRUE(pic.complete);
  EXPECT_EQ(pic.mode_name, mode.name);
  EXPECT_EQ(pic.width, mode.width);
  EXPECT_EQ(pic.height, mode.height);
  EXPECT_EQ(pic.lines, mode.height);
  ASSERT_EQ(pic.rgb.size(), mode.width * mode.height * 3);
  EXPECT_EQ(pic.status, fmt::format("Image {} terminée • 0 synchronisations estimées", mode.name));
  EXPECT_EQ(pic.estimated_syncs, 0u);
  EXPECT_EQ(pic.sample_rate, 48000u);
  ASSERT_TRUE(pic.clock_ppm);
  EXPECT_NEAR(*pic.clock_ppm, 0.0, 20.0);
  EXPECT_GT(psnr_db_margin(pic.rgb, card.rgb, mode.width, 0), 25.0);
  EXPECT_GT(psnr_db_margin(pic.rgb, card.rgb, mode.width, 4), 35.0);
  // One offset per sync after the one that began the lock: Pd modes have height / 2 line
  // periods (PD90 completes after 128), and the list keeps the newest 256.
  const std::size_t periods = sstv_modes::line_period_count(mode);
  EXPECT_EQ(pic.sync_offsets.size(), std::min<std::size_t>(256, periods - 1));
  for (const auto& o : pic.sync_offsets) {
    EXPECT_TRUE(o.measured);
    EXPECT_LT(std::fabs(o.offset_ms), 0.5f);
  }
  EXPECT_FALSE(d.inspect().tracker);
  EXPECT_TRUE(d.take_finished().empty());
}

std::string plain(std::string_view name) {
  std::string n;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c))) n += c;
  return n;
}

INSTANTIATE_TEST_SUITE_P(AllModes, CleanRoundTrip, ::testing::ValuesIn(sstv_modes::MODES),
                         [](const auto& info) { return plain(info.param.name); });

// Left edge of the white bar in one row, from the bar's mass in a band around the true edge: a
// noisy pixel moves it by its share only, where a threshold crossing could jump far.
double edge_of_row(const sstv::RxPicture& p, std::size_t y, std::size_t x0) {
  const std::size_t band = 24;
  double mass = 0.0;
  for (std::size_t x = x0 - band; x < x0 + band; ++x) {
    const std::uint8_t* q = &p.rgb[(y * p.width + x) * 3];
    mass += (q[0] + q[1] + q[2]) / (3.0 * 255.0);
  }
  return static_cast<double>(x0 + band) - mass;
}

struct EdgeFit {
  double slant_px;  // change of the edge position from the top row to the bottom row
  double mean_px;   // edge position at mid-height
};

EdgeFit fit_edge(const sstv::RxPicture& p, std::size_t x0) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
  for (std::size_t y = 2; y + 2 < p.height; ++y) {
    const double e = edge_of_row(p, y, x0), yy = static_cast<double>(y);
    sx += yy;
    sy += e;
    sxx += yy * yy;
    sxy += yy * e;
    n += 1;
  }
  const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double a = (sy - b * sx) / n;
  const double h = static_cast<double>(p.height);
  return {b * h, a + b * h / 2};
}

struct Impairment {
  const char* mode;
  double snr_db;  // 0: no noise
  double ppm;
};

class ImpairedRoundTrip : public ::testing::TestWithParam<Impairment> {};

// Noise and real clock errors (resampled audio): the picture completes upright, the edge of a
// vertical bar stays in its column, and the measured clock is the true one.
TEST_P(ImpairedRoundTrip, PictureStaysUpright) {
  const Impairment c = GetParam();
  const auto& mode = mode_named(c.mode);
  const std::size_t x0 = mode.width / 3;
  const auto card = bar_card(mode.width, mode.height, x0, mode.width / 2);
  std::vector<float> audio = transmit(card, mode);
  if (c.ppm != 0.0) audio = dsp::resample(audio, 1.0 + c.ppm * 1e-6);
  if (c.snr_db != 0.0) audio = test_support::add_noise(audio, c.snr_db, 48000, 11);
  audio.resize(audio.size() + 48000, 0.0f);
  auto d = decoder();
  d.process(audio);
  auto done = d.take_finished();
  ASSERT_EQ(done.size(), 1u) << d.inspect().picture.status;
  const auto& pic = done[0];
  EXPECT_TRUE(pic.complete);
  EXPECT_EQ(pic.mode_name, mode.name);
  const EdgeFit fit = fit_edge(pic, x0);
  EXPECT_LT(std::fabs(fit.slant_px), 1.0);
  EXPECT_NEAR(fit.mean_px, static_cast<double>(x0), 1.5);
  ASSERT_TRUE(pic.clock_ppm);
  EXPECT_NEAR(*pic.clock_ppm, c.ppm, 20.0);
  EXPECT_LE(pic.estimated_syncs, 1u);
}

std::vector<Impairment> impairments() {
  std::vector<Impairment> v;
  for (const char* m : {"Martin 1", "Scottie 1", "Robot 36", "PD120"})
    for (auto [snr, ppm] : std::initializer_list<std::pair<double, double>>{
             {0, 0}, {20, 0}, {10, 0}, {0, 500}, {0, -500}, {0, 2000}, {0, -2000}, {10, 2000}, {10, -2000}})
      v.push_back({m, snr, ppm});
  return v;
}

INSTANTIATE_TEST_SUITE_P(FourModes, ImpairedRoundTrip, ::testing::ValuesIn(impairments()), [](const auto& info) {
  const Impairment& c = info.param;
  return fmt::format("{}_{}dB_{}{}ppm", plain(c.mode), c.snr_db, c.ppm < 0 ? "minus" : "plus", std::fabs(c.ppm));
});

class WithoutVis : public ::testing::TestWithParam<sstv_modes::SstvMode> {};

// The audio starts after the header: the mode is found from the rhythm of its syncs and the rest
// of the picture is decoded, shifted up by the line periods spent recognising it.
TEST_P(WithoutVis, RecognisedFromItsSyncs) {
  const auto mode = GetParam();
  const auto card = smooth_card(mode.width, mode.height);
  auto full = transmit(card, mode);
  std::size_t skip = 43680;  // the 910 ms header
  if (mode.family == sstv_modes::ModeFamily::Scottie) skip += 432;
  std::vector<float> audio(full.begin() + static_cast<std::ptrdiff_t>(skip), full.end());
  audio.resize(audio.size() + 48000 * 8, 0.0f);  // the timer completes the rows not sent
  auto d = decoder();
  bool recognised = false;
  for (std::size_t i = 0; i < audio.size(); i += 4800) {
    d.process(std::span<const float>(audio).subspan(i, std::min<std::size_t>(4800, audio.size() - i)));
    recognised |= d.inspect().picture.status == fmt::format("{} \u2022 reconnu sans VIS par ses synchros", mode.name);
  }
  EXPECT_TRUE(recognised);
  auto done = d.take_finished();
  ASSERT_EQ(done.size(), 1u) << d.inspect().picture.status;
  const auto& pic = done[0];
  EXPECT_EQ(pic.mode_name, mode.name);
  EXPECT_TRUE(pic.complete);
  // Best row shift between the source and the decoded picture, over the rows both hold.
  const std::size_t per_line = mode.family == sstv_modes::ModeFamily::Pd ? 2 : 1;
  double best = 0.0;
  std::size_t best_shift = 0;
  for (std::size_t lines = 3; lines <= 7; ++lines) {
    const std::size_t shift = lines * per_line;
    const std::size_t rows = mode.height - shift - 8 * per_line;
    const std::size_t row_bytes = mode.width * 3;
    std::span<const std::uint8_t> got(pic.rgb.data(), rows * row_bytes);
    std::span<const std::uint8_t> want(card.rgb.data() + shift * row_bytes, rows * row_bytes);
    const double q = test_support::psnr(got, want);
    if (q > best) {
      best = q;
      best_shift = shift;
    }
  }
  EXPECT_GT(best, 25.0) << "best shift " << best_shift;
}

INSTANTIATE_TEST_SUITE_P(AllModes, WithoutVis, ::testing::ValuesIn(sstv_modes::MODES),
                         [](const auto& info) { return plain(info.param.name); });

}  // namespace

namespace {

using namespace rx_fixtures;

struct RateCase {
  std::uint32_t rate;
  const char* mode;
};

// Other input rates: every measuring size and the decimation of the slant store follow the rate.
TEST(RoundTripAtOtherRates, CompletesThePicture) {
  const RateCase table[] = {{44100, "Martin 1"}, {44100, "PD50"},     {8000, "Scottie 1"},
                            {8000, "Robot 36"},  {96000, "Robot 36"}, {11025, "PD50"}};
  for (const auto& c : table) {
    SCOPED_TRACE(fmt::format("{} at {} Hz", c.mode, c.rate));
    const auto& mode = mode_named(c.mode);
    const auto card = smooth_card(mode.width, mode.height);
    auto audio = transmit(card, mode, c.rate);
    audio.resize(audio.size() + c.rate, 0.0f);
    auto d = decoder(c.rate);
    d.process(audio);
    auto done = d.take_finished();
    ASSERT_EQ(done.size(), 1u) << d.inspect().picture.status;
    EXPECT_TRUE(done[0].complete);
    EXPECT_EQ(done[0].sample_rate, c.rate);
    EXPECT_GT(test_support::psnr(done[0].rgb, card.rgb), 28.0);
  }
}

// A known clock error given as the correction: the effective rate absorbs it, so even without auto
// clock the picture is upright, and the measured clock is still relative to the nominal rate.
TEST(RoundTripWithClockCorrection, EffectiveRateAbsorbsTheError) {
  const auto& mode = mode_named("Martin 1");
  const std::size_t x0 = mode.width / 3;
  const auto card = bar_card(mode.width, mode.height, x0, mode.width / 2);
  auto audio = dsp::resample(transmit(card, mode), 1.0 + 2000 * 1e-6);
  audio.resize(audio.size() + 48000, 0.0f);
  auto d = decoder(48000, 2000, false);
  EXPECT_DOUBLE_EQ(d.inspect().rate, 48096.0);
  d.process(audio);
  auto done = d.take_finished();
  ASSERT_EQ(done.size(), 1u) << d.inspect().picture.status;
  ASSERT_TRUE(done[0].clock_ppm);
  EXPECT_NEAR(*done[0].clock_ppm, 2000.0, 20.0);
  const EdgeFit fit = fit_edge(done[0], x0);
  EXPECT_LT(std::fabs(fit.slant_px), 1.0);
}

// Auto slant switched off and on again during a picture: the store has a gap, so no redraw reads
// it for the rest of that picture; the picture still completes, and the next one redraws again.
TEST(RoundTripWithSlantToggle, GapInTheStoreStopsTheRedraw) {
  const auto& mode = mode_named("Robot 36");
  const auto card = smooth_card(mode.width, mode.height);
  auto audio = test_support::add_noise(transmit(card, mode), 20, 48000, 3);
  audio.resize(audio.size() + 48000, 0.0f);
  auto d = decoder();
  const std::size_t third = audio.size() / 3;
  d.process(std::span<const float>(audio).first(third));
  ASSERT_TRUE(d.inspect().tracker);
  EXPECT_FALSE(d.inspect().tracker->store.empty());
  d.set_auto_slant(false);
  d.process(std::span<const float>(audio).subspan(third, 4096));
  d.set_auto_slant(true);
  ASSERT_TRUE(d.inspect().tracker);
  EXPECT_TRUE(d.inspect().tracker->store_broken);
  EXPECT_TRUE(d.inspect().tracker->store.empty());
  d.process(std::span<const float>(audio).subspan(third + 4096, 48000));
  ASSERT_TRUE(d.inspect().tracker);
  EXPECT_TRUE(d.inspect().tracker->store.empty());
  d.process(std::span<const float>(audio).subspan(third + 4096 + 48000));
  auto done = d.take_finished();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].complete);
  EXPECT_GT(test_support::psnr(done[0].rgb, card.rgb), 20.0);  // 20 dB noise on Robot 36
  sstv::start_picture(d, mode, "next");
  EXPECT_FALSE(d.inspect().tracker->store_broken);
}

}  // namespace
