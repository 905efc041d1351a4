// The receive strip and the input gain row: the upkeep of the spectrum copies, the strip's arithmetic
// as tables, and the drawn strip and gain row measured from the draw data of headless frames.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/frame_harness.hpp"
#include "ui/widgets.hpp"
#include "workbench/rx_strip.hpp"

using namespace ui;

namespace {

namespace rs = rx_strip;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

ImU32 green(int g) { return IM_COL32(0, g, 0, 255); }

// A receive state whose worker runs (or has ended), with a spectrum already copied.
void set_worker(sstv_workbench::SstvRxState& rx, bool running) {
  sstv_rx::Reception r;
  r.ended = std::make_shared<std::atomic<bool>>(!running);
  r.stop = std::make_shared<std::atomic<bool>>(false);
  rx.worker = sstv_workbench::RxWorker{std::move(r), true};
}

TEST(RxStripUpkeep, Smoothing) {
  std::vector<float> s;
  rs::smooth(s, std::vector<float>{-50, -60});
  EXPECT_EQ(s, (std::vector<float>{-50, -60})) << "a new bin count copies the bins";
  rs::smooth(s, std::vector<float>{-30, -60});
  EXPECT_FLOAT_EQ(s[0], -47.0f);
  EXPECT_FLOAT_EQ(s[1], -60.0f);
  rs::smooth(s, std::vector<float>{-30, -60, -70});
  EXPECT_EQ(s, (std::vector<float>{-30, -60, -70}));
}

TEST(RxStripUpkeep, Floor) {
  // Bin width 100 Hz: bins 5..30 lie in 500..3000 Hz, both ends included.
  std::vector<float> bins(40, 0.0f);
  for (int k = 5; k <= 30; ++k) bins[k] = static_cast<float>(-k);  // 26 values, −30..−5
  // Sorted ascending −30..−5; index ⌊26 / 5⌋ = 5 → −25.
  auto floor = rs::next_floor(std::nullopt, bins, 100);
  ASSERT_TRUE(floor);
  EXPECT_FLOAT_EQ(*floor, -25.0f);
  EXPECT_FLOAT_EQ(*rs::next_floor(-35.0f, bins, 100), -34.0f) << "floor + (E − floor) × 0.1";
  // Nothing in the band: the floor stays.
  EXPECT_EQ(rs::next_floor(-40.0f, std::vector<float>{-10, -10}, 100), std::optional<float>(-40.0f));
  EXPECT_FALSE(rs::next_floor(std::nullopt, std::vector<float>{}, 100));
  // Non-finite bins take no part (and never reach the sort).
  std::vector<float> odd(40, kNaN);
  odd[10] = -70;
  odd[11] = kInf;
  EXPECT_EQ(rs::next_floor(std::nullopt, odd, 100), std::optional<float>(-70.0f));
  EXPECT_FALSE(rs::next_floor(std::nullopt, bins, kNaN));
}

TEST(RxStripUpkeep, SmoothstepColours) {
  struct Case {
    float value, reference;
    int g;
  } cases[] = {
      {-75, -75, 0},      // 4 dB or less above the reference: black
      {-71, -75, 0},      // x = 0
      {-58, -75, 127},    // x = 0.5: 127.5
      {-64.5f, -75, 39},  // x = 0.25: 39.84
      {-45, -75, 255},    // x = 1
      {0, -75, 255},      // clamped
      {kNaN, -75, 0},     // not a number: black, never out of range
      {kInf, -75, 255},  {-kInf, -75, 0}, {-50, kNaN, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rs::waterfall_colour(rs::strength(c.value, c.reference)), green(c.g)) << c.value << " " << c.reference;
}

TEST(RxStripUpkeep, WaterfallRow) {
  // 10 Hz bins: column i reads bin i; past the last bin −100.
  std::vector<float> bins(200, -75.0f);
  bins[3] = -45;
  bins[4] = kNaN;
  bins[5] = kInf;
  const auto row = rs::waterfall_row(bins, 10, std::nullopt);
  EXPECT_EQ(row.size(), 350u);
  EXPECT_EQ(row[0], green(0));
  EXPECT_EQ(row[3], green(255)) << "reference −75 without a floor";
  EXPECT_EQ(row[4], green(0));
  EXPECT_EQ(row[5], green(255));
  EXPECT_EQ(row[199], green(0));
  EXPECT_EQ(row[200], green(0)) << "past the last bin";
  // With a floor of −60, −45 is 11 dB above it: x = 11/26.
  const float x = 11.0f / 26.0f;
  EXPECT_EQ(rs::waterfall_row(bins, 10, -60.0f)[3], green(static_cast<int>(std::floor(255 * x * x * (3 - 2 * x)))));
  // 20 Hz bins: column i reads bin ⌊i / 2⌋.
  EXPECT_EQ(rs::waterfall_row(bins, 20, std::nullopt)[7], green(255));
  // Bin width 0 (or not a number) counts as 0.01 Hz: only column 0 reads a bin.
  std::vector<float> loud(300, 0.0f);
  for (const float width : {0.0f, kNaN, -5.0f}) {
    const auto r = rs::waterfall_row(loud, width, std::nullopt);
    EXPECT_EQ(r[0], green(255)) << width;
    for (std::size_t i = 1; i < r.size(); ++i) ASSERT_EQ(r[i], green(0)) << width << " " << i;
  }
  EXPECT_EQ(rs::effective_bin_width(0), 0.01f);
  EXPECT_EQ(rs::effective_bin_width(kNaN), 0.01f);
  EXPECT_EQ(rs::effective_bin_width(11.71875f), 11.71875f);
}

TEST(RxStripUpkeep, RowsAndTheirShare) {
  std::deque<sstv_workbench::WaterfallRow> rows;
  for (int n = 0; n < 101; ++n) {
    sstv_workbench::WaterfallRow r{};
    r[0] = green(n);
    rs::push_row(rows, r);
  }
  ASSERT_EQ(rows.size(), 100u) << "a 101st row drops the oldest";
  EXPECT_EQ(rows.front()[0], green(100));
  EXPECT_EQ(rows.back()[0], green(1));
  const std::pair<std::size_t, float> v[] = {{0, 1}, {1, 1}, {10, 1}, {40, 1}, {80, 0.5f}, {100, 0.4f}};
  for (auto [n, share] : v) EXPECT_FLOAT_EQ(rs::waterfall_v(n), share) << n;
}

TEST(RxStripUpkeep, UpkeepAddsRowsOnlyWhileRunningWithBins) {
  sstv_workbench::SstvRxState rx;
  spectrum::SpectrumFrame frame;
  frame.bins_db.assign(300, -50);
  frame.bin_hz = 10;
  frame.rms_dbfs = -31;
  frame.peak_dbfs = -20;  // the strip's level is the RMS level
  frame.clipped = true;
  EXPECT_TRUE(rs::spectrum_upkeep(rx, frame, true));
  EXPECT_EQ(rx.level, -31);
  EXPECT_TRUE(rx.clipping);
  EXPECT_EQ(rx.smoothed, frame.bins_db);
  EXPECT_EQ(rx.floor, std::optional<float>(-50));
  EXPECT_FALSE(rs::spectrum_upkeep(rx, frame, false)) << "a finished receiver adds no row";
  EXPECT_FALSE(rs::spectrum_upkeep(rx, spectrum::SpectrumFrame{}, true)) << "no bins, no row";
  EXPECT_EQ(rx.waterfall.size(), 1u);
}

TEST(RxStripArithmetic, LevelBar) {
  const std::pair<float, float> shares[] = {{-80, 0}, {-70, 0}, {-35, 0.5f}, {0, 1}, {6, 1}, {kNaN, 0}};
  for (auto [level, share] : shares) EXPECT_FLOAT_EQ(rs::bar_fraction(level), share) << level;
  EXPECT_EQ(rs::bar_colour(-9, false), IM_COL32(255, 255, 0, 255));
  EXPECT_EQ(rs::bar_colour(-10, false), IM_COL32(0, 230, 0, 255));
  EXPECT_EQ(rs::bar_colour(-60, true), IM_COL32(255, 0, 0, 255));
  EXPECT_EQ(rs::bar_colour(-3, true), IM_COL32(255, 0, 0, 255));
}

TEST(RxStripArithmetic, AutoGain) {
  struct Case {
    float gain, level, result;
  } cases[] = {
      {10, -22, 10},  {10, -40, 28},  {10, -80, 40},   {10, 5, 0},
      {0, -22.5f, 1}, {0, -21.5f, 0}, {3, -24.4f, 5},   // 5.4 → 5
      {12, kNaN, 12}, {12, kInf, 12}, {12, -kInf, 12},  // Auto does nothing without a finite level
  };
  for (const auto& c : cases) EXPECT_EQ(rs::auto_gain(c.gain, c.level), c.result) << c.gain << " " << c.level;
}

TEST(RxStripArithmetic, Warnings) {
  auto w = rs::gain_warning(true, false, -80, 40);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->text, "Saturation : baisser le gain");
  EXPECT_EQ(w->colour, IM_COL32(255, 0, 0, 255));
  w = rs::gain_warning(false, true, -46, 39);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->text, "Son très faible");
  EXPECT_EQ(w->colour, IM_COL32(255, 255, 0, 255));
  EXPECT_FALSE(rs::gain_warning(false, true, -46, 40)) << "gain at its top";
  EXPECT_FALSE(rs::gain_warning(false, true, -45, 10)) << "not below −45";
  EXPECT_FALSE(rs::gain_warning(false, false, -80, 10)) << "Auto disabled";
}

TEST(RxStripArithmetic, SyncMarkerAndStatus) {
  std::vector<float> bins(300, -90.0f);  // 10 Hz bins
  EXPECT_FALSE(rs::sync_marker_hz(bins, 10)) << "nothing above −60.5 dB at 1160..1240 Hz";
  bins[120] = -60.0f;
  EXPECT_EQ(rs::sync_marker_hz(bins, 10), std::optional<float>(1200.0f));
  bins[125] = -60.0f;  // equal level: the higher bin
  EXPECT_EQ(rs::sync_marker_hz(bins, 10), std::optional<float>(1250.0f));
  bins[110] = -20.0f;  // a louder bin outside 1160..1240 but inside 1100..1300 takes the marker
  EXPECT_EQ(rs::sync_marker_hz(bins, 10), std::optional<float>(1100.0f));
  bins[120] = bins[125] = -61.0f;
  EXPECT_FALSE(rs::sync_marker_hz(bins, 10));
  EXPECT_FALSE(rs::sync_marker_hz({}, 10));

  EXPECT_EQ(rs::status_text(false, -20, true), "Spectre / waterfall · démarrer RX");
  EXPECT_EQ(rs::status_text(true, -23.6f, true), "1000–2500 Hz · -24 dBFS · RX actif");
  EXPECT_EQ(rs::status_text(true, -5.2f, false), "1000–2500 Hz · -5 dBFS · RX arrêté");
  EXPECT_FLOAT_EQ(rs::frequency_x(1000, 100, 400), 100);
  EXPECT_FLOAT_EQ(rs::frequency_x(2500, 100, 400), 400);
  EXPECT_FLOAT_EQ(rs::frequency_x(1900, 100, 400), 280);
}

// ---- Drawn -------------------------------------------------------------------------------------

constexpr ImU32 kCyan = IM_COL32(0, 230, 230, 255);
constexpr ImU32 kRedLine = IM_COL32(255, 0, 0, 255);
constexpr ImU32 kYellow = IM_COL32(255, 255, 0, 255);
constexpr ImU32 kGreenBar = IM_COL32(0, 230, 0, 255);
constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kMark = IM_COL32(210, 210, 210, 255);

struct Strip {
  frames::Harness h;
  sstv_workbench::SstvRxState rx;
  float gain = 10;
  float width = 600;  // of the area the strip is drawn in
  void frame() {
    h.window_frame([&] {
      const float left = ImGui::GetCursorScreenPos().x;
      within(left, left + width, [&] {
        rs::draw_rx_strip(rx);
        rs::draw_input_gain(gain, rx);
      });
    });
  }
  probe::Rect strip() { return *probe::find("##rx-strip"); }
  // Vertices of one colour inside a band of the strip.
  static bool colour_in(ImU32 colour, float y0, float y1) {
    const ImDrawData* d = ImGui::GetDrawData();
    for (int l = 0; l < d->CmdListsCount; ++l)
      for (const auto& v : d->CmdLists[l]->VtxBuffer)
        if (v.col == colour && v.pos.y >= y0 && v.pos.y <= y1) return true;
    return false;
  }
  // The largest v of the vertices drawn with this texture.
  static std::optional<float> max_v(ImTextureID texture) {
    const ImDrawData* d = ImGui::GetDrawData();
    std::optional<float> v;
    for (int l = 0; l < d->CmdListsCount; ++l) {
      const ImDrawList* list = d->CmdLists[l];
      for (const auto& cmd : list->CmdBuffer) {
        if (cmd.TextureId != texture) continue;
        for (unsigned i = 0; i < cmd.ElemCount; ++i) {
          const auto& vert = list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset];
          v = std::max(v.value_or(0.0f), vert.uv.y);
        }
      }
    }
    return v;
  }
  void with_spectrum(float level, bool clipping) {
    set_worker(rx, true);
    rx.bins.assign(300, -80.0f);  // 10 Hz bins
    rx.bins[120] = -40.0f;
    rx.bin_width = 10;
    rx.smoothed = rx.bins;
    rx.level = level;
    rx.clipping = clipping;
  }
};

TEST(RxStripDrawn, BeforeAnyReception) {
  Strip s;
  s.frame();
  s.frame();
  const auto r = s.strip();
  EXPECT_FLOAT_EQ(r.height(), 112);
  EXPECT_FLOAT_EQ(r.width(), 600);
  EXPECT_TRUE(probe::find("Spectre / waterfall · démarrer RX"));
  // The four marks: solid for 1200, 1500, 2300, dashed yellow for 1900; their white label boxes.
  const float l = r.min.x + 49, o = r.max.x - 5;
  const auto yellow = frames::Harness::colour_bounds(kYellow);
  ASSERT_TRUE(yellow.any);
  EXPECT_NEAR(yellow.x0, rs::frequency_x(1900, l, o), 1);
  EXPECT_NEAR(yellow.x1, rs::frequency_x(1900, l, o), 1);
  const auto marks = frames::Harness::colour_bounds(kMark);
  EXPECT_NEAR(marks.x0, std::min(r.min.x + 48, rs::frequency_x(1200, l, o)), 1);
  EXPECT_TRUE(Strip::colour_in(kWhite, r.min.y + 2, r.min.y + 16)) << "label boxes";
  // No bar, no lines, no marker, no waterfall.
  EXPECT_FALSE(frames::Harness::drew_colour(kGreenBar));
  EXPECT_FALSE(frames::Harness::drew_colour(kCyan));
  EXPECT_FALSE(frames::Harness::drew_colour(kRedLine));
  EXPECT_FALSE(Strip::colour_in(kWhite, r.min.y + 20, r.min.y + 29));

  // Auto is disabled and says why on hover; a click changes nothing.
  const auto autob = probe::find("Auto");
  ASSERT_TRUE(autob);
  s.h.move(autob->center());
  for (int i = 0; i < 3; ++i) s.frame();
  EXPECT_TRUE(probe::find("Démarrer la réception d’abord"));
  s.h.click(autob->center(), [&] { s.frame(); });
  EXPECT_EQ(s.gain, 10);
}

TEST(RxStripDrawn, NarrowStripIsWidenedTo140) {
  Strip s;
  s.width = 90;
  s.frame();
  EXPECT_FLOAT_EQ(s.strip().width(), 140);
}

TEST(RxStripDrawn, LevelBarLinesAndMarker) {
  struct Case {
    float level;
    bool clipping;
    ImU32 colour;
    float share;
  } cases[] = {{-35, false, kGreenBar, 0.5f},
               {-9, false, kYellow, 61.0f / 70},
               {-10, false, kGreenBar, 60.0f / 70},
               {-60, true, kRedLine, 10.0f / 70},
               {3, false, kYellow, 1}};
  for (const auto& c : cases) {
    Strip s;
    s.with_spectrum(c.level, c.clipping);
    s.frame();
    const auto r = s.strip();
    const float top = r.min.y + 18, bottom = r.max.y - 16;
    // The bar's vertices: x from X0 + 6 to X0 + 40, top from the level.
    const ImDrawData* d = ImGui::GetDrawData();
    float bar_top = 1e9f;
    for (int l = 0; l < d->CmdListsCount; ++l)
      for (const auto& v : d->CmdLists[l]->VtxBuffer)
        if (v.col == c.colour && v.pos.x >= r.min.x + 5 && v.pos.x <= r.min.x + 41)
          bar_top = std::min(bar_top, v.pos.y);
    EXPECT_NEAR(bar_top, bottom - (bottom - top) * c.share, 0.01) << c.level;
    EXPECT_TRUE(frames::Harness::drew_colour(kCyan));
    EXPECT_TRUE(Strip::colour_in(kWhite, r.min.y + 20, r.min.y + 29)) << "the sync triangle";
    EXPECT_TRUE(probe::find(rs::status_text(true, c.level, true)));
    if (c.clipping) {
      EXPECT_TRUE(probe::find("Saturation : baisser le gain"));
    }
  }
}

TEST(RxStripDrawn, WaterfallShowsTheNewest40Rows) {
  for (const auto& [rows, v] : {std::pair<std::size_t, float>{10, 1.0f}, {100, 0.4f}}) {
    Strip s;
    s.with_spectrum(-30, false);
    s.rx.waterfall.assign(rows, sstv_workbench::WaterfallRow{});
    s.rx.waterfall_texture = reinterpret_cast<ImTextureID>(std::intptr_t(4242));
    s.frame();
    const auto got = Strip::max_v(*s.rx.waterfall_texture);
    ASSERT_TRUE(got) << rows;
    EXPECT_FLOAT_EQ(*got, v) << rows;
  }
}

TEST(RxStripDrawn, AutoSetsTheGainFromTheLevel) {
  Strip s;
  s.with_spectrum(-40, false);
  s.frame();
  s.h.move(probe::find("Auto")->center());
  for (int i = 0; i < 2; ++i) s.frame();
  EXPECT_TRUE(probe::find("Règle le gain pour un niveau moyen d’environ −22 dBFS"));
  ASSERT_TRUE(s.h.click_label("Auto", [&] { s.frame(); }));
  EXPECT_EQ(s.gain, 28);
  // A level that is not a number leaves the gain alone.
  s.rx.level = kNaN;
  ASSERT_TRUE(s.h.click_label("Auto", [&] { s.frame(); }));
  EXPECT_EQ(s.gain, 28);
  // Faint input with the gain below 40: the yellow warning.
  s.rx.level = -50;
  s.frame();
  EXPECT_TRUE(probe::find("Son très faible"));
}

}  // namespace
