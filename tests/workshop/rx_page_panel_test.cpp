// The receive page in headless frames: the progress line, the segment map's geometry and what it
// leaves out, the information rows by lock and constellation, the plot's clamping and reference
// points, and when the re-send request can be asked.
#include "workshop/rx_page.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>

#include "ui/frame_harness.hpp"

namespace {

using drm_workshop::DrmRxStatus;
using drm_workshop::DrmWorkshop;

// Runs the receive page without a real window and checks what it drew. A test fills fields of
// `w.status`, calls `frame`, usually twice, and then looks up items by label through the probe or
// by colour through the harness. Other tests call the page's helper functions directly, with a
// status or plain numbers, to pin down texts and geometry. Each `Page` has its own harness and
// workshop, so no status carries over from one case to the next.
struct Page {
  frames::Harness gui;
  DrmWorkshop w = DrmWorkshop::new_drm("données");

  // The page in an area `width` points wide.
  void frame(float width = 440) {
    // The child's width is the space the page lays itself out in. The default of 440 holds exactly
    // the 40 columns of 11 that the segment map tests count on.
    gui.window_frame([&] {
      ImGui::BeginChild("##area", ImVec2(width, 860));
      drm_workshop::show_rx_page(w);
      ImGui::EndChild();
    });
  }
  bool shows(std::string_view label) { return ui::probe::find(label).has_value(); }
};

// Flags for `n` segments, all alike; 1 marks a segment as received.
std::vector<std::uint8_t> map_of(std::size_t n, std::uint8_t value) { return std::vector<std::uint8_t>(n, value); }

TEST(RxPage, NoObjectUnderWay) {
  Page p;
  p.frame();
  p.frame();
  EXPECT_TRUE(p.shows("Pas d’image en cours"));
  EXPECT_FALSE(p.shows(drm_workshop::kSegmentMapProbe));
  EXPECT_FALSE(p.shows(drm_workshop::kBsrButton));
  EXPECT_FALSE(frames::Harness::drew_colour(drm_workshop::kSegmentReceived));
  EXPECT_TRUE(p.shows(drm_workshop::kMerNote));
  EXPECT_EQ(drm_workshop::progress_of(p.w.status).first, 0.0f);
}

TEST(RxPage, ProgressText) {
  DrmRxStatus s;
  s.progress = std::pair<std::uint64_t, std::uint64_t>{30, 120};
  EXPECT_EQ(drm_workshop::progress_of(s), (std::pair<float, std::string>{0.25f, "Image en cours : 30 / 120 segments"}));
  s.progress = std::pair<std::uint64_t, std::uint64_t>{0, 0};  // a total not yet known counts as one
  // Dividing 0 by 0 in floats would give NaN, which equals nothing, so this would fail if the
  // total were used as it stands.
  EXPECT_EQ(drm_workshop::progress_of(s).first, 0.0f);
}

// Columns from the width, at most 40 rows, the area as tall as the rows.
TEST(RxPage, SegmentGrid) {
  struct Case {
    float width;
    std::size_t count, columns, rows, drawn;
    float height;
  };
  // Squares are 9 wide with a gap of 2, and the last one needs no gap, so the widths fit (width +
  // 2) / 11 rounded down, with at least one column: 439 gives 40 and 437 gives 39. Rows are the
  // count over the columns, rounded up and capped at 40: 5000 segments need 125 rows, so 1600
  // squares are drawn, 440 high.
  const Case cases[] = {
      {440, 1000, 40, 25, 1000, 275}, {440, 5000, 40, 40, 1600, 440}, {440, 1, 40, 1, 1, 11},
      {439, 40, 40, 1, 40, 11},       {437, 40, 39, 2, 40, 22},       {0, 3, 1, 3, 3, 33},
      {5, 100, 1, 40, 40, 440},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " px, " << c.count << " segments");
    const auto g = drm_workshop::segment_grid(c.width, c.count);
    EXPECT_EQ(g.columns, c.columns);
    EXPECT_EQ(g.rows, c.rows);
    EXPECT_EQ(g.drawn, c.drawn);
    EXPECT_EQ(g.height, c.height);
  }
}

TEST(RxPage, SegmentUnderThePointer) {
  const auto g = drm_workshop::segment_grid(440, 45);  // 40 columns, 2 rows
  EXPECT_EQ(drm_workshop::segment_at(g, 45, {0, 0}), 0u);
  // The gap to the right of a square still belongs to it; the next segment starts at 11.
  EXPECT_EQ(drm_workshop::segment_at(g, 45, {10.9f, 0}), 0u);
  EXPECT_EQ(drm_workshop::segment_at(g, 45, {11, 0}), 1u);
  // Column 4 of the second row: 40 + 4 = 44, the last of the 45.
  EXPECT_EQ(drm_workshop::segment_at(g, 45, {4 * 11 + 1, 11}), 44u);
  EXPECT_EQ(drm_workshop::segment_at(g, 45, {5 * 11 + 1, 11}), std::nullopt);  // past the last segment
  // Without a check on the column, column 40 of the first row would be taken for segment 40, which
  // is drawn at the start of the second.
  EXPECT_EQ(drm_workshop::segment_at(g, 45, {40 * 11 + 1, 0}), std::nullopt);  // right of the columns
}

// 1000 segments in 440 px: a 275 px area; 5000: the squares stop after 40 rows.
TEST(RxPage, SegmentMapDrawn) {
  struct Case {
    std::size_t count;
    float area_height, squares_height;
  };
  // The squares end 2 short of the area, since the area counts the gap after the last row: 25 rows
  // take 24 * 11 + 9 = 273 of 275.
  for (const Case c : {Case{1000, 275, 24 * 11 + 9}, Case{5000, 440, 39 * 11 + 9}}) {
    SCOPED_TRACE(c.count);
    Page p;
    // With each flag set, all squares share one colour, so the bounds of that colour are the
    // bounds of the whole map.
    p.w.status.segment_flags = map_of(c.count, 1);
    p.frame();
    p.frame();
    const auto area = ui::probe::find(drm_workshop::kSegmentMapProbe);
    ASSERT_TRUE(area);
    EXPECT_EQ(area->width(), 440);
    EXPECT_EQ(area->height(), c.area_height);
    const auto squares = frames::Harness::colour_bounds(drm_workshop::kSegmentReceived);
    ASSERT_TRUE(squares.any);
    EXPECT_FLOAT_EQ(squares.y0, area->min.y);
    EXPECT_FLOAT_EQ(squares.y1 - squares.y0, c.squares_height);
    EXPECT_FLOAT_EQ(squares.x1 - squares.x0, 39 * 11 + 9);
  }
}

TEST(RxPage, SegmentLine) {
  DrmRxStatus s;
  s.segment_flags = {1, 0, 1, 0, 0};
  // Until the total is known, 5 is just the number of flags so far, and the line says so.
  // Afterwards the object's name takes that place.
  EXPECT_EQ(drm_workshop::segment_line(s), "Segments reçus : 2 / 5 (total pas encore connu)");
  s.total_known = true;
  s.object_name = "photo.jpg";
  EXPECT_EQ(drm_workshop::segment_line(s), "Segments reçus : 2 / 5 · photo.jpg");
}

TEST(RxPage, HoverNamesTheSegment) {
  Page p;
  p.w.status.segment_flags = {1, 0, 1};
  p.frame();
  const auto area = ui::probe::find(drm_workshop::kSegmentMapProbe);
  ASSERT_TRUE(area);
  // 4 inside the second square. Its flag is 0, so a missing segment has a tooltip too.
  p.gui.move(ImVec2(area->min.x + 11 + 4, area->min.y + 4));
  p.frame();
  p.frame();
  // ImGui's internal name for its first tooltip window, hence the internal header.
  ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_TRUE(tip && tip->Active);
  p.gui.move(ImVec2(area->min.x + 5 * 11 + 4, area->min.y + 4));  // past the last segment
  p.frame();
  p.frame();
  tip = ImGui::FindWindowByName("##Tooltip_00");
  // ImGui keeps the window after the tooltip closes, so finding it proves nothing; `Active` tells
  // whether it is shown.
  EXPECT_FALSE(tip && tip->Active);
}

TEST(RxPage, InformationRows) {
  struct Case {
    const char* what;
    bool locked;
    std::uint8_t qam;
    std::vector<std::string> values;
  };
  // The status is filled in the same way for each case, so the dashes come from the lock and the
  // constellation alone. Without lock only the call sign and the frame counts remain. With lock
  // but an unknown constellation (255), mode, width and offset show, while protection,
  // interleaving and quality stay hidden.
  const Case cases[] = {
      {"not locked", false, 1, {"F4ABC", "—", "—", "—", "—", "—", "—", "—", "12 bonnes · 3 perdues"}},
      {"locked, QAM unknown",
       true,
       255,
       {"F4ABC", "B", "—", "2,5 kHz", "—", "—", "-3.2 Hz", "—", "12 bonnes · 3 perdues"}},
      {"locked",
       true,
       1,
       {"F4ABC", "B", "16", "2,5 kHz", "haute", "long", "-3.2 Hz", "17.5 dB", "12 bonnes · 3 perdues"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DrmRxStatus s;
    s.label = "F4ABC";
    s.synced = c.locked;
    s.mode = 1;
    s.qam = c.qam;
    s.bandwidth = drm_cells::Bandwidth::Wide;
    s.protection = 0;
    s.long_interleave = true;
    s.freq_offset = -3.24;
    s.mer_db = 17.46f;
    s.fac_ok = 12;
    s.fac_errors = 3;
    const auto rows = drm_workshop::rx_info(s);
    // Stops the test on a wrong count, as the loop below indexes the expected values by row.
    ASSERT_EQ(rows.size(), c.values.size());
    const char* labels[] = {"Indicatif",     "Mode",     "QAM",           "Largeur", "Protection",
                            "Entrelacement", "Décalage", "Qualité (MER)", "Trames"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].label, labels[i]);
      EXPECT_EQ(rows[i].value, c.values[i]) << labels[i];
    }
  }
  // The other values of each field, and an empty label, which shows as a dash. `long_interleave`
  // is left at its default and reads as short.
  DrmRxStatus s;
  s.synced = true;
  s.mode = 2;
  s.qam = 0;
  s.bandwidth = drm_cells::Bandwidth::Narrow;
  s.protection = 1;
  s.freq_offset = 25;
  const auto rows = drm_workshop::rx_info(s);
  EXPECT_EQ(rows[0].value, "—");
  EXPECT_EQ(rows[1].value, "E");
  EXPECT_EQ(rows[2].value, "4");
  EXPECT_EQ(rows[3].value, "2,2 kHz");
  EXPECT_EQ(rows[4].value, "normale");
  EXPECT_EQ(rows[5].value, "court");
  EXPECT_EQ(rows[6].value, "+25.0 Hz");
  // Rounded to one decimal this would print as `-0.0`; the sign has to follow the rounded value.
  s.freq_offset = -0.04;
  EXPECT_EQ(drm_workshop::rx_info(s)[6].value, "+0.0 Hz");
}

// A point far outside lands on the plot's corner; NaN at the centre.
TEST(RxPage, PlotClamping) {
  // Half of the 200-wide plot stands for 1.4 units. So 0.7 lies 50 from the centre, and a positive
  // imaginary part goes up, to y = 50, because screen y grows downwards.
  const float s = 100 / 1.4f;
  const ImVec2 c(100, 100);
  const auto at = [&](float re, float im) { return drm_workshop::plot_position(c, s, {re, im}); };
  EXPECT_FLOAT_EQ(at(3, -5).x, 200);
  EXPECT_FLOAT_EQ(at(3, -5).y, 200);
  EXPECT_FLOAT_EQ(at(-9, 9).x, 0);
  EXPECT_FLOAT_EQ(at(-9, 9).y, 0);
  EXPECT_FLOAT_EQ(at(0.7f, 0.7f).x, 150);
  EXPECT_FLOAT_EQ(at(0.7f, 0.7f).y, 50);
  // NaN compares false with both limits, so clamping alone would let it through to the drawing.
  EXPECT_FLOAT_EQ(at(NAN, 0).x, 100);

  Page p;
  // The same far point, now drawn by the page itself: the dot's centre must sit on the plot's
  // lower right corner.
  p.w.status.constellation = {{3, -5}};
  p.frame();
  p.frame();
  const auto plot = ui::probe::find("##constellation");
  ASSERT_TRUE(plot);
  EXPECT_EQ(plot->width(), 200);
  const auto dot = frames::Harness::colour_bounds(drm_workshop::kConstellationPoint);
  ASSERT_TRUE(dot.any);
  EXPECT_NEAR((dot.x0 + dot.x1) / 2, plot->max.x, 0.5);
  EXPECT_NEAR((dot.y0 + dot.y1) / 2, plot->max.y, 0.5);
}

// One circle per pair of levels, none while the constellation is unknown.
TEST(RxPage, ReferencePoints) {
  struct Case {
    std::uint8_t qam;
    std::size_t levels;
    double outer;  // the outermost level
  };
  // Levels are odd whole numbers divided by the root of the mean power of their pairs. For four
  // levels, 1 and 9 average 5 per axis, 10 for both, so the outermost is 3 / √10.
  for (const Case c :
       {Case{0, 2, 1 / std::sqrt(2.0)}, Case{1, 4, 3 / std::sqrt(10.0)}, Case{2, 8, 7 / std::sqrt(42.0)}}) {
    SCOPED_TRACE(int(c.qam));
    const auto levels = drm_workshop::qam_levels(c.qam);
    ASSERT_EQ(levels.size(), c.levels);
    // Adds up the power of every pair of levels, then divides by the number of pairs. With two
    // levels, each of the four pairs has 0.5 + 0.5 = 1.
    double power = 0;
    for (float a : levels)
      for (float b : levels) power += double(a) * a + double(b) * b;
    EXPECT_NEAR(power / double(levels.size() * levels.size()), 1.0, 1e-6);  // unit mean power
    EXPECT_NEAR(levels.back(), c.outer, 1e-6);
    EXPECT_NEAR(levels.front(), -c.outer, 1e-6);

    Page p;
    p.w.status.qam = c.qam;
    p.frame();
    p.frame();
    const auto plot = ui::probe::find("##constellation");
    ASSERT_TRUE(plot);
    const auto rings = frames::Harness::colour_bounds(drm_workshop::kReferencePoint);
    ASSERT_TRUE(rings.any);
    // For eight levels, 7 / √42 is about 1.08, or 77 on the plot; with the radius of 3 the rings
    // span about 160.
    const double reach = c.outer * (100 / 1.4) + 3;  // outer level plus the ring's radius
    EXPECT_NEAR(rings.x1 - rings.x0, 2 * reach, 1.5);
  }
  EXPECT_TRUE(drm_workshop::qam_levels(255).empty());
  Page p;
  p.frame();
  p.frame();
  EXPECT_FALSE(frames::Harness::drew_colour(drm_workshop::kReferencePoint));
}

// The request is offered for the object under way, and only while nothing is prepared or on air.
TEST(RxPage, BsrRequest) {
  struct Case {
    const char* what;
    bool preparing, on_air, requested;
  };
  const Case cases[] = {
      {"idle", false, false, true},
      {"preparing", true, false, false},
      {"on air", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Page p;
    drm_mot::MissingReport current;
    current.missing = {3, 4, 9};
    current.total = 20;
    p.w.status.missing = current;
    // All 20 flags say received, yet the text expected below is 3 missing of 20: it comes from the
    // report, not from the map.
    p.w.status.segment_flags = map_of(20, 1);
    // `tx` lives until the end of the case, so the channel stays open while the frames run.
    auto [tx, rx] = core::make_channel<drm_workshop::DrmTxReady>();
    if (c.preparing) p.w.tx_ready.emplace(std::move(rx));
    if (c.on_air) p.w.playback.emplace();
    p.frame();
    EXPECT_TRUE(p.shows("Il manque 3 segment(s) sur 20"));
    // The click must land in all three cases: the button is drawn even when the request is not
    // taken, and only the flag below differs.
    ASSERT_TRUE(p.gui.click_label(drm_workshop::kBsrButton, [&] { p.frame(); }));
    EXPECT_EQ(p.w.bsr_requested, c.requested);
  }
}

}  // namespace
