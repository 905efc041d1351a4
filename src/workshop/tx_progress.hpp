// The segment map of one transmission on the send page: the counts line, then one square per
// segment coloured by how often it has gone on the air, the segment on the air in yellow. Drawn for
// the signal on the air (with the seconds played) or for a prepared signal (elapsed 0).
//
//   drm_workshop::show_tx_progress(ctx, *w.on_air_timeline, w.on_air_seconds, drm_workshop::on_air(w));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "modem/drm_tx.hpp"
#include "ui/gui.hpp"

namespace drm_workshop {

inline constexpr ImU32 kSegmentOnAir = IM_COL32(250, 220, 40, 255);
inline constexpr ImU32 kSegmentWaiting = IM_COL32(80, 80, 80, 255);
inline constexpr ImU32 kSegmentSent = IM_COL32(40, 160, 70, 255);
inline constexpr ImU32 kSegmentSentAgain = IM_COL32(110, 230, 130, 255);
inline constexpr ImU32 kSegmentNotCarried = IM_COL32(35, 35, 35, 255);

// A square every 11 points, 9 points wide; at most 40 rows.
inline constexpr float kSegmentPitch = 11;
inline constexpr float kSegmentSide = 9;
inline constexpr std::size_t kSegmentRows = 40;

// What one frame of the view shows, from the timeline, the elapsed seconds and the width.
struct TxProgressView {
  std::string line;   // the counts line
  std::string hover;  // its hover text
  std::size_t columns = 1;
  std::size_t rows = 0;
  std::vector<ImU32> squares;        // the colours of the squares drawn, segment 0 first
  std::vector<std::uint8_t> counts;  // per segment of the whole object
};
TxProgressView tx_progress_view(const drm_tx::SegmentTimeline& timeline, double elapsed, bool on_air, float width);

// "Segment n° {} · envoyé {} fois" for the square under `offset` (from the grid's top-left corner);
// empty off the squares.
std::string segment_hover(const TxProgressView& view, ImVec2 offset);

// The view over the available width; while on the air, a repaint in 200 ms.
void show_tx_progress(ui::GuiContext& ctx, const drm_tx::SegmentTimeline& timeline, double elapsed, bool on_air);

}  // namespace drm_workshop
