// The input spectrum panel: the curve's vertices, and what the panel shows of one frame.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/frame_harness.hpp"
#include "workbench/sstv_monitors.hpp"

using namespace ui;

namespace {

using sstv_monitors::PlotRect;
using sstv_monitors::spectrum_points;

// Levels map linearly from 0 dB at the top to -100 dB at the bottom and are clamped to that range:
// -80 gives 20 + 200 × 80 / 100 = 180, 12 stays at 20 and -140 at 220. NaN lands on the bottom
// edge as well, so it never reaches a vertex.
TEST(SpectrumPoints, LevelsAndFrequenciesToVertices) {
  const PlotRect plot{100, 20, 450, 220};  // 350 wide, 200 high
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> levels = {0, 12, -100, -140, -50, -80, nan};
  struct Case {
    float y;
  } expected[] = {{20}, {20}, {220}, {220}, {120}, {180}, {220}};
  // Bin i at (first + i) × 10 Hz: first 5 puts level 0 at 50 Hz, 5 px from the left edge.
  const auto points = spectrum_points(levels, 5, 10, plot);
  ASSERT_EQ(points.size(), levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // For i = 0 this is 100 + 350 × 50 / 3500 = 105; each further bin of 10 Hz adds one pixel.
    EXPECT_FLOAT_EQ(points[i].x, 100 + 350 * ((5 + i) * 10.0f / 3500)) << i;
    EXPECT_FLOAT_EQ(points[i].y, expected[i].y) << levels[i];
  }
  // x is not clamped: beyond 3500 Hz the points leave the plot on the right.
  const auto far = spectrum_points(std::vector<float>{-50, -50}, 399, 10, plot);
  // Bin 399 is at 3990 Hz, which gives 100 + 399 = 499, already past the right edge at 450.
  EXPECT_FLOAT_EQ(far[0].x, 499);
  EXPECT_FLOAT_EQ(far[1].x, 500);
  EXPECT_FLOAT_EQ(spectrum_points(std::vector<float>{-50}, 700, 10, plot)[0].x, 800);
  EXPECT_TRUE(spectrum_points({}, 0, 10, plot).empty());
}

// The tests recognise the curve and the warnings by these exact colours, so they have to match
// what the panel draws with.
constexpr ImU32 kCurve = IM_COL32(70, 220, 190, 255);
constexpr ImU32 kYellow = IM_COL32(255, 255, 0, 255);
constexpr const char* kStartLabel =
    "Démarrer le décodeur RX pour visualiser le signal réellement reçu. Le port COM ne transporte pas le son.";
constexpr const char* kClipping = "Entrée proche de la saturation : réduire le niveau audio RX.";
constexpr const char* kWeak =
    "Signal très faible ou silence : vérifier l’entrée audio et le routage depuis le poste/Remote.";

// The spectrum is flat at -60 dB, so differences between cases come from the level, peak and
// clipping arguments. The default 300 bins × 11.71875 Hz span about 3515.6 Hz, enough to cover the
// 3500 Hz axis.
spectrum::SpectrumFrame frame_of(float rms, float peak, bool clipped, std::size_t bins = 300) {
  spectrum::SpectrumFrame f;
  f.bins_db.assign(bins, -60.0f);
  f.bin_hz = 11.71875f;
  f.rms_dbfs = rms;
  f.peak_dbfs = peak;
  f.clipped = clipped;
  return f;
}

void draw(frames::Harness& h, const spectrum::SpectrumFrame& frame, bool running) {
  h.window_frame([&] { sstv_monitors::spectrum_panel(frame, running); });
}

bool shown(std::string_view text) { return ui::probe::find(text).has_value(); }

TEST(SpectrumPanel, GridMarksAndScaleAlwaysDrawn) {
  frames::Harness h;
  draw(h, frame_of(-30, -10, false), true);
  for (const char* text : {"Spectre de l’entrée du décodeur • 0 à 3 500 Hz", "-80", "-40", "0", "1200 sync", "1500",
                           "1900", "2300", "500", "1000", "2000", "3000", "3500"})
    EXPECT_TRUE(shown(text)) << text;
  // The 0 dB label sits at the plot's top, right-aligned 3 points left of it.
  const auto area = ui::probe::find("##spectrum");
  const auto zero = ui::probe::find("0");
  ASSERT_TRUE(area && zero);
  // With the 3 point gap, 33 puts the plot's left edge 36 points inside the panel area; its top is
  // 20 points down.
  EXPECT_NEAR(zero->max.x, area->min.x + 33, 0.5);
  EXPECT_NEAR(zero->center().y, area->min.y + 20, 0.5);
  EXPECT_NEAR(area->height(), 155, 0.5);
  EXPECT_TRUE(frames::Harness::drew_colour(kCurve));
}

TEST(SpectrumPanel, OneLevelShowsOnlyTheStartLabel) {
  frames::Harness h;
  // A curve needs at least two levels, so none and one are both tried. The frame is running,
  // clipped and at -80 dBFS, values that would bring up a warning if there were enough bins.
  for (const std::size_t bins : {0u, 1u}) {
    draw(h, frame_of(-80, -70, true, bins), true);
    EXPECT_TRUE(shown(kStartLabel)) << bins;
    EXPECT_FALSE(frames::Harness::drew_colour(kCurve)) << bins;
    for (const auto& [label, r] : ui::probe::all_last_frame()) {
      // The level line contains measured numbers, so it is ruled out by its prefix over all labels
      // and not by one exact text.
      EXPECT_FALSE(label.starts_with("Niveau RX")) << label;
      EXPECT_NE(label, kClipping);
      EXPECT_NE(label, kWeak);
    }
  }
}

TEST(SpectrumPanel, LevelLineAndWarnings) {
  // The weak warning starts strictly below -65 dBFS: -65.0 shows none, -65.1 does. Clipping takes
  // precedence when both apply, as at -80 dBFS with the clipped flag set. A stopped decoder shows
  // neither and marks the level line as the last measurement instead.
  struct Case {
    float rms, peak;
    bool clipped, running;
    const char* level;
    const char* warning;  // null: none
  } cases[] = {
      {-23.44f, -6.0f, false, true, "Niveau RX -23.4 dBFS • crête -6.0 dBFS", nullptr},
      {-65.0f, -50.0f, false, true, "Niveau RX -65.0 dBFS • crête -50.0 dBFS", nullptr},
      {-65.1f, -50.0f, false, true, "Niveau RX -65.1 dBFS • crête -50.0 dBFS", kWeak},
      {-65.1f, -50.0f, false, false, "Niveau RX -65.1 dBFS • crête -50.0 dBFS • dernière mesure (arrêté)", nullptr},
      {-80.0f, -0.1f, true, true, "Niveau RX -80.0 dBFS • crête -0.1 dBFS", kClipping},
      {-80.0f, -0.1f, true, false, "Niveau RX -80.0 dBFS • crête -0.1 dBFS • dernière mesure (arrêté)", nullptr},
  };
  // One harness serves all cases, since the checks look only at the frame drawn last.
  frames::Harness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    draw(h, frame_of(c.rms, c.peak, c.clipped), c.running);
    EXPECT_TRUE(shown(c.level));
    EXPECT_FALSE(shown(kStartLabel));
    // The right-hand side compares pointers, not text, which works because the table holds these
    // same constants. Each case thus also checks that the other warning is absent.
    EXPECT_EQ(shown(kClipping), c.warning == kClipping);
    EXPECT_EQ(shown(kWeak), c.warning == kWeak);
    // Yellow must appear with either warning and be missing otherwise, so nothing else in the
    // panel may use it.
    EXPECT_EQ(frames::Harness::drew_colour(kYellow), c.warning != nullptr);
  }
}

}  // namespace
