// The top bar: the transmit panel's lines, the pass alert, and the title block (status dot, name and
// version, rig frequency when one was read, status line).
#pragma once

#include "shell/window_view.hpp"

namespace quelmar::main {

inline constexpr ImU32 kLinkUpDot = IM_COL32(110, 212, 126, 255);
inline constexpr ImU32 kTopFrequency = IM_COL32(255, 142, 72, 255);
inline constexpr ImU32 kPassAlert = IM_COL32(244, 184, 72, 255);

void draw_top_bar(WindowView& view);
void draw_title_block(WindowView& view);

}  // namespace quelmar::main
