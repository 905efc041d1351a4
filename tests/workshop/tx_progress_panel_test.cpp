// The segment map of a transmission: the counts line through a whole send (before, during the
// header, on a segment, after the last frame), the colours of a full send, a re-send and a repeated
// body, the grid's columns and its 40-row cap, the hover over a square, the repaint while on air.
#include "workshop/tx_progress.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "ui/frame_harness.hpp"

namespace {

using drm_workshop::TxProgressView;

constexpr double kStart = 0.3;  // seconds of silence before the first frame
constexpr double kFrame = 0.4;

// A timeline of `segments` body segments carrying `body` in order between two header frames at
// the start and one at the end, frame counting from 1.
drm_tx::SegmentTimeline timeline(std::uint64_t segments, std::vector<std::int64_t> body) {
  drm_tx::SegmentTimeline t;
  t.entries = {-1, -1};
  t.entries.insert(t.entries.end(), body.begin(), body.end());
  t.entries.push_back(-1);
  t.frames_start = kStart;
  t.first_frame = 1;
  t.segments = segments;
  t.end = kStart + kFrame * static_cast<double>(t.entries.size() + 1);
  return t;
}
std::vector<std::int64_t> all_of(std::int64_t n, int passes = 1) {
  std::vector<std::int64_t> v;
  for (int p = 0; p < passes; ++p)
    for (std::int64_t i = 0; i < n; ++i) v.push_back(i);
  return v;
}
// Inside the frame of entry `entry` (its frame index is first_frame + entry).
double during_entry(std::size_t entry) { return kStart + kFrame * (1.0 + static_cast<double>(entry)) + 0.1; }

std::size_t count(const TxProgressView& v, ImU32 colour) {
  return static_cast<std::size_t>(std::ranges::count(v.squares, colour));
}

TEST(TxProgress, CountsLineThroughOneSend) {
  const auto full = timeline(85, all_of(85));
  struct Case {
    const char* what;
    double elapsed;
    bool on_air;
    std::string line;
  };
  const Case cases[] = {
      {"prepared, not sent", 0.0, false, "Segments à envoyer : 85 (sur 85 au total)"},
      {"on air before the first frame", 0.1, true, "Segments envoyés : 0 / 85"},
      {"on air at elapsed 0", 0.0, true, "Segments envoyés : 0 / 85"},
      {"first header frame", during_entry(0), true, "Segments envoyés : 0 / 85 · sur l’air : en-tête"},
      {"segment 11 on air", during_entry(2 + 10), true, "Segments envoyés : 10 / 85 · sur l’air : n° 11"},
      {"last frame is a header", during_entry(87), true, "Segments envoyés : 85 / 85 · sur l’air : en-tête"},
      {"after the last frame, still on air", full.end + 5, true, "Segments envoyés : 85 / 85"},
      {"stopped half way", during_entry(2 + 40), false, "Segments envoyés : 40 / 85"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(drm_workshop::tx_progress_view(full, c.elapsed, c.on_air, 400).line, c.line);
  }
}

TEST(TxProgress, SquareColours) {
  {
    SCOPED_TRACE("a full send of 85, not yet on air");
    const auto v = drm_workshop::tx_progress_view(timeline(85, all_of(85)), 0.0, false, 1000);
    EXPECT_EQ(v.squares.size(), 85u);
    EXPECT_EQ(count(v, drm_workshop::kSegmentWaiting), 85u);
  }
  {
    SCOPED_TRACE("a re-send of 12 of 85");
    const std::vector<std::int64_t> some = {3, 7, 8, 9, 20, 33, 40, 41, 60, 70, 80, 84};
    const auto v = drm_workshop::tx_progress_view(timeline(85, some), 0.0, false, 1000);
    EXPECT_EQ(v.line, "Segments à envoyer : 12 (sur 85 au total)");
    EXPECT_EQ(count(v, drm_workshop::kSegmentNotCarried), 73u);
    EXPECT_EQ(count(v, drm_workshop::kSegmentWaiting), 12u);
    for (auto i : some) EXPECT_EQ(v.squares[static_cast<std::size_t>(i)], drm_workshop::kSegmentWaiting) << i;
  }
  {
    SCOPED_TRACE("on air: sent, the one on the air, still waiting");
    const auto v = drm_workshop::tx_progress_view(timeline(85, all_of(85)), during_entry(2 + 10), true, 1000);
    EXPECT_EQ(count(v, drm_workshop::kSegmentSent), 10u);
    EXPECT_EQ(v.squares[10], drm_workshop::kSegmentOnAir);
    EXPECT_EQ(count(v, drm_workshop::kSegmentWaiting), 74u);
    // Not on the air (a prepared signal shown at the same instant): no yellow.
    const auto off = drm_workshop::tx_progress_view(timeline(85, all_of(85)), during_entry(2 + 10), false, 1000);
    EXPECT_EQ(count(off, drm_workshop::kSegmentOnAir), 0u);
  }
  {
    SCOPED_TRACE("each segment sent twice");
    const auto t = timeline(30, all_of(30, 2));
    const auto half = drm_workshop::tx_progress_view(t, during_entry(2 + 30 + 5), true, 1000);
    EXPECT_EQ(count(half, drm_workshop::kSegmentSentAgain), 5u);
    EXPECT_EQ(count(half, drm_workshop::kSegmentSent), 24u);
    const auto done = drm_workshop::tx_progress_view(t, t.end, true, 1000);
    EXPECT_EQ(count(done, drm_workshop::kSegmentSentAgain), 30u);
    EXPECT_NE(done.hover.find("(2 passage(s) du corps)"), std::string::npos) << done.hover;
    const auto once = drm_workshop::tx_progress_view(timeline(30, all_of(30)), 0.0, false, 1000);
    EXPECT_NE(once.hover.find("(1 passage(s) du corps)"), std::string::npos);
    // A re-send that leaves segment 0 out still counts one pass.
    const auto resend = drm_workshop::tx_progress_view(timeline(30, {4, 5}), 0.0, false, 1000);
    EXPECT_NE(resend.hover.find("(1 passage(s) du corps)"), std::string::npos);
  }
}

TEST(TxProgress, GridGeometry) {
  struct Case {
    float width;
    std::uint64_t segments;
    std::size_t columns, rows, squares;
  };
  const Case cases[] = {
      {100, 85, 9, 10, 85},    {8.9f, 85, 1, 40, 40},   {-20, 5, 1, 5, 5},   {218, 1000, 20, 40, 800},
      {218, 800, 20, 40, 800}, {218, 801, 20, 40, 800}, {1000, 0, 91, 0, 0}, {97, 9, 9, 1, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " points, " << c.segments << " segments");
    const auto v = drm_workshop::tx_progress_view(timeline(c.segments, all_of(static_cast<std::int64_t>(c.segments))),
                                                  0, false, c.width);
    EXPECT_EQ(v.columns, c.columns);
    EXPECT_EQ(v.rows, c.rows);
    EXPECT_EQ(v.squares.size(), c.squares);
    EXPECT_EQ(v.counts.size(), c.segments);
  }
}

TEST(TxProgress, HoverReportsTheTrueSegment) {
  const auto t = timeline(1000, all_of(1000));
  const auto v = drm_workshop::tx_progress_view(t, during_entry(2 + 790), true, 218);
  ASSERT_EQ(v.columns, 20u);
  struct Case {
    float x, y;
    std::string tip;
  };
  const Case cases[] = {
      {1, 1, "Segment n° 1 · envoyé 1 fois"},
      {10, 1, "Segment n° 1 · envoyé 1 fois"},  // the gap after a square belongs to it
      {11 * 5 + 3, 11 * 39 + 3, "Segment n° 786 · envoyé 1 fois"},
      {11 * 19 + 3, 11 * 39 + 3, "Segment n° 800 · envoyé 0 fois"},
      {11 * 20 + 1, 3, ""},  // right of the last column
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tip);
    EXPECT_EQ(drm_workshop::segment_hover(v, ImVec2(c.x, c.y)), c.tip);
  }
  // Rows past the cap are not drawn, yet their counts are kept for the hover's numbering.
  EXPECT_EQ(drm_workshop::segment_hover(v, ImVec2(3, 11 * 45 + 3)), "Segment n° 901 · envoyé 0 fois");
}

// Drawn in a frame: the line with its hover, the squares in their colours, the tooltip over a
// square, and a repaint in 200 ms only while on the air.
TEST(TxProgress, DrawnInAFrame) {
  frames::Harness gui;
  const auto t = timeline(1000, all_of(1000));
  double elapsed = during_entry(2 + 790);
  bool on_air = true;
  const auto frame = [&] {
    gui.window_frame([&] {
      ImGui::BeginChild("##map", ImVec2(218 + 2 * ImGui::GetStyle().WindowPadding.x, 600), false,
                        ImGuiWindowFlags_AlwaysUseWindowPadding);
      drm_workshop::show_tx_progress(gui.context(), t, elapsed, on_air);
      ImGui::EndChild();
    });
  };
  const auto before = std::chrono::steady_clock::now();
  frame();
  const auto deadline = gui.context().repaint().deadline();
  ASSERT_TRUE(deadline);
  EXPECT_GE(*deadline, before + std::chrono::milliseconds(200));
  EXPECT_LE(*deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));

  const auto line = ui::probe::find("Segments envoyés : 790 / 1000 · sur l’air : n° 791");
  ASSERT_TRUE(line);
  const auto map = ui::probe::find("##drm-segment-map");
  ASSERT_TRUE(map);
  EXPECT_NEAR(map->height(), 11 * 40, 0.5);
  EXPECT_TRUE(frames::Harness::drew_colour_in(drm_workshop::kSegmentSent, *map));
  EXPECT_TRUE(frames::Harness::drew_colour_in(drm_workshop::kSegmentOnAir, *map));
  EXPECT_TRUE(frames::Harness::drew_colour_in(drm_workshop::kSegmentWaiting, *map));

  ASSERT_TRUE(frames::hover("##drm-segment-map", frame));  // the centre: row 20
  const std::size_t columns = static_cast<std::size_t>((map->width() + 2) / 11);
  const auto col = static_cast<std::size_t>((map->center().x - map->min.x) / 11);
  const auto row = static_cast<std::size_t>((map->center().y - map->min.y) / 11);
  const std::size_t i = col + columns * row;
  EXPECT_TRUE(ui::probe::find(fmt::format("Segment n° {} · envoyé 1 fois", i + 1))) << i;

  frames::move(line->center());
  frame();
  frame();
  EXPECT_TRUE(ui::probe::find(drm_workshop::tx_progress_view(t, elapsed, on_air, 218).hover));

  // A prepared signal: no repaint asked.
  frames::away();
  gui.context().repaint().clear_due(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  on_air = false;
  elapsed = 0;
  frame();
  EXPECT_FALSE(gui.context().repaint().deadline());
  EXPECT_TRUE(ui::probe::find("Segments à envoyer : 1000 (sur 1000 au total)"));
}

}  // namespace
