/*
 * Turns a segment timeline and the seconds played into a small view of plain values, then draws
 * that view. All counting, wording and colouring happens in tx_progress_view, which makes no ImGui
 * drawing call; show_tx_progress rebuilds the view on each call and keeps nothing between frames.
 * The column count chosen from the width is used both to place the squares and, in segment_hover,
 * to find the one under the mouse, so drawing and lookup must keep the same pitch and origin.
 */
#include "workshop/tx_progress.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "ui/widgets.hpp"

using namespace ui;

namespace drm_workshop {

TxProgressView tx_progress_view(const drm_tx::SegmentTimeline& timeline, double elapsed, bool on_air, float width) {
  TxProgressView view;
  drm_tx::SendProgress progress = drm_tx::segment_send_counts(timeline, elapsed);
  const std::uint64_t total = timeline.segments;

  // A set, because a segment may be scheduled several times and a re-send carries only some of the
  // object. Negative entries are not segments. Entries -1, 0, 1, 2, 0, 1 give three scheduled
  // segments and two passes.
  std::set<std::uint64_t> scheduled;
  std::size_t passes = 0;
  for (const auto entry : timeline.entries) {
    if (entry >= 0) scheduled.insert(static_cast<std::uint64_t>(entry));
    if (entry == 0) ++passes;
  }
  // Passes are counted on segment 0, so a re-send without that segment would otherwise report
  // none.
  passes = std::max<std::size_t>(passes, 1);
  const auto count_of = [&](std::uint64_t i) { return i < progress.counts.size() ? progress.counts[i] : 0; };
  // Counts distinct segments, so repeats never push the figure above the scheduled total.
  const auto sent =
      static_cast<std::size_t>(std::ranges::count_if(scheduled, [&](std::uint64_t i) { return count_of(i) >= 1; }));

  if (on_air) {
    std::string suffix;
    if (progress.sending)
      suffix = progress.current >= 0 ? fmt::format(" · sur l’air : n° {}", progress.current + 1)
                                     : std::string(" · sur l’air : en-tête");
    view.line = fmt::format("Segments envoyés : {} / {}{}", sent, scheduled.size(), suffix);
  } else if (elapsed == 0.0) {
    view.line = fmt::format("Segments à envoyer : {} (sur {} au total)", scheduled.size(), total);
  } else {
    view.line = fmt::format("Segments envoyés : {} / {}", sent, scheduled.size());
  }
  view.hover = fmt::format(
      "Chaque carré est un segment (paquet) du fichier. Gris : pas encore envoyé · vert : envoyé · vert clair : "
      "envoyé plusieurs fois · jaune : sur l’air. Le début et la fin répètent l’en-tête et quelques segments ({} "
      "passage(s) du corps).",
      passes);

  // The last square needs no gap after it, hence the 2 points added: a width of 31 gives 33 / 11 =
  // 3 columns, whose last square ends at 22 + 9 = 31.
  const float columns = std::floor((width + 2) / kSegmentPitch);
  // A NaN, infinite or too narrow width falls back to one column, which also keeps the divisions
  // by the column count valid. The upper cap keeps the float within what the cast can hold.
  view.columns = std::isfinite(columns) && columns >= 1 ? static_cast<std::size_t>(std::min(columns, 1.0e6f)) : 1;
  // Rounds up, so 100 segments over 30 columns take 4 rows. Segments past the row limit get no
  // square but stay in the counts line.
  view.rows = std::min<std::size_t>((total + view.columns - 1) / view.columns, kSegmentRows);
  const std::size_t drawn = std::min<std::uint64_t>(view.columns * view.rows, total);
  view.squares.reserve(drawn);
  for (std::size_t i = 0; i < drawn; ++i) {
    const std::uint8_t n = count_of(i);
    // Tested first, so the segment on the air is yellow whatever its count.
    if (on_air && progress.sending && progress.current >= 0 && static_cast<std::uint64_t>(progress.current) == i)
      view.squares.push_back(kSegmentOnAir);
    else if (!scheduled.contains(i))
      view.squares.push_back(kSegmentNotCarried);
    else
      view.squares.push_back(n == 0 ? kSegmentWaiting : n == 1 ? kSegmentSent : kSegmentSentAgain);
  }
  // Moved last, since count_of reads this vector by reference while the squares are built.
  view.counts = std::move(progress.counts);
  return view;
}

// Negative offsets are refused before the casts, where they would be undefined. The column test
// stops a point right of the grid from naming a square of the next row. With 10 columns, offset
// (25, 12) is column 2, row 1, index 12, shown as number 13; the gap after a square counts as part
// of it.
std::string segment_hover(const TxProgressView& view, ImVec2 offset) {
  if (offset.x < 0 || offset.y < 0) return {};
  const auto column = static_cast<std::size_t>(offset.x / kSegmentPitch);
  if (column >= view.columns) return {};
  const auto row = static_cast<std::size_t>(offset.y / kSegmentPitch);
  const std::size_t i = column + view.columns * row;
  if (i >= view.counts.size()) return {};
  return fmt::format("Segment n° {} · envoyé {} fois", i + 1, view.counts[i]);
}

void show_tx_progress(ui::GuiContext& ctx, const drm_tx::SegmentTimeline& timeline, double elapsed, bool on_air) {
  const float width = ImGui::GetContentRegionAvail().x;
  const TxProgressView view = tx_progress_view(timeline, elapsed, on_air, width);
  label(view.line, TextLook{.strong = true});
  hover_text_even_disabled(view.hover);

  // Read before the button, which moves the cursor below the map.
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  const ImVec2 size(std::max(width, 1.0f), kSegmentPitch * static_cast<float>(view.rows));
  // Reserves the map's space in the layout and gives the hover test an item. ImGui asserts on a
  // zero size, so an empty map still gets one point of height.
  ImGui::InvisibleButton("##drm-segment-map", ImVec2(size.x, std::max(size.y, 1.0f)));
  probe::record("##drm-segment-map");
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < view.squares.size(); ++i) {
    const ImVec2 at(top_left.x + kSegmentPitch * static_cast<float>(i % view.columns),
                    top_left.y + kSegmentPitch * static_cast<float>(i / view.columns));
    draw->AddRectFilled(at, ImVec2(at.x + kSegmentSide, at.y + kSegmentSide), view.squares[i], 2);
  }
  // Still refers to the invisible button, as shapes added to the draw list are not items.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const std::string tip = segment_hover(view, ImVec2(mouse.x - top_left.x, mouse.y - top_left.y));
    if (!tip.empty()) {
      ImGui::BeginTooltip();
      label(tip, TextLook{.wrap = false});
      ImGui::EndTooltip();
    }
  }
  if (on_air) ctx.request_repaint_after(std::chrono::milliseconds(200));
}

}  // namespace drm_workshop
