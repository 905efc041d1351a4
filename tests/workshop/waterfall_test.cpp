// The waterfall: the colour scale, the columns of 10 Hz, the smoothed scale and the history.
#include "workshop/waterfall.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using drm_workshop::Rgba;
using namespace std::chrono_literals;

spectrum::SpectrumFrame frame_of(std::vector<float> bins, float bin_hz) {
  spectrum::SpectrumFrame f;
  f.bins_db = std::move(bins);
  f.bin_hz = bin_hz;
  return f;
}

TEST(Waterfall, ColourStops) {
  const std::pair<float, Rgba> table[] = {
      {-1.0f, {0, 0, 0, 255}},         {0.0f, {0, 0, 0, 255}},       {0.15f, {5, 15, 70, 255}},
      {0.3f, {10, 30, 140, 255}},      {0.55f, {0, 170, 220, 255}},  {0.675f, {125, 195, 130, 255}},
      {0.8f, {250, 220, 40, 255}},     {1.0f, {255, 255, 255, 255}}, {7.0f, {255, 255, 255, 255}},
      {std::nanf(""), {0, 0, 0, 255}},
  };
  for (const auto& [level, colour] : table) {
    SCOPED_TRACE(level);
    EXPECT_EQ(drm_workshop::waterfall_colour(level), colour);
  }
}

// Column c is bin ⌊10c / width⌋: with 20 Hz bins columns 0 and 1 show bin 0, 2 and 3 bin 1; past the
// spectrum −120 dB; a zero width counts as 0.01 Hz.
TEST(Waterfall, Columns) {
  std::vector<float> bins(100);
  for (std::size_t i = 0; i < bins.size(); ++i) bins[i] = -static_cast<float>(i);
  const auto c = drm_workshop::waterfall_columns(frame_of(bins, 20.0f));
  EXPECT_EQ(c[0], 0.0f);
  EXPECT_EQ(c[1], 0.0f);
  EXPECT_EQ(c[2], -1.0f);
  EXPECT_EQ(c[3], -1.0f);
  EXPECT_EQ(c[199], -99.0f);
  EXPECT_EQ(c[200], -120.0f);
  EXPECT_EQ(c[319], -120.0f);
  const auto narrow = drm_workshop::waterfall_columns(frame_of(bins, 0.0f));
  EXPECT_EQ(narrow[0], 0.0f);
  EXPECT_EQ(narrow[1], -120.0f);  // bin 1000
}

// A flat spectrum: range 20 dB and every column black. A ramp: the floor and peak of the sorted
// values, moved a tenth of the way on the next row.
TEST(Waterfall, Scale) {
  drm_workshop::Columns flat;
  flat.fill(-40.0f);
  const auto scale = drm_workshop::next_scale(flat, std::nullopt);
  EXPECT_EQ(scale, (drm_workshop::WaterfallScale{-40.0f, -40.0f}));
  for (const Rgba& c : drm_workshop::waterfall_row(flat, scale)) EXPECT_EQ(c, (Rgba{0, 0, 0, 255}));

  drm_workshop::Columns ramp;
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(319 - i);  // unsorted
  const auto first = drm_workshop::next_scale(ramp, std::nullopt);
  EXPECT_EQ(first, (drm_workshop::WaterfallScale{64.0f, 310.0f}));
  const auto next = drm_workshop::next_scale(flat, first);
  EXPECT_FLOAT_EQ(next.first, 64.0f + (-40.0f - 64.0f) * 0.1f);
  EXPECT_FLOAT_EQ(next.second, 310.0f + (-40.0f - 310.0f) * 0.1f);

  // Range limited to 60 dB: a column 60 dB over the floor reaches level 0.85.
  drm_workshop::Columns one = flat;
  one[5] = 20.0f;
  const auto row = drm_workshop::waterfall_row(one, {-40.0f, 100.0f});
  EXPECT_EQ(row[5], drm_workshop::waterfall_colour(0.85f));
  EXPECT_EQ(row[6], (Rgba{0, 0, 0, 255}));
}

// At most one row every 100 ms, at most 160, newest first; an empty spectrum adds nothing.
TEST(Waterfall, History) {
  drm_workshop::Waterfall w;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_FALSE(w.add({}, t0));
  EXPECT_FALSE(w.last);
  std::vector<float> bins(400, -80.0f);
  EXPECT_TRUE(w.add(frame_of(bins, 10.0f), t0));
  EXPECT_FALSE(w.add(frame_of(bins, 10.0f), t0 + 99ms));
  bins[10] = 0.0f;
  EXPECT_TRUE(w.add(frame_of(bins, 10.0f), t0 + 100ms));
  ASSERT_EQ(w.rows.size(), 2u);
  EXPECT_NE(w.rows.front()[10], (Rgba{0, 0, 0, 255}));  // the newest row on top
  EXPECT_EQ(w.rows.back()[10], (Rgba{0, 0, 0, 255}));
  for (int i = 2; i < 200; ++i) w.add(frame_of(bins, 10.0f), t0 + i * 100ms);
  EXPECT_EQ(w.rows.size(), drm_workshop::kWaterfallRows);
  EXPECT_EQ(w.rgba().size(), 160u * 320u * 4u);
}

}  // namespace
