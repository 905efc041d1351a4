// The three panels of the main window, laid out anew every frame: the top bar across the width, the
// navigation column of fixed width on the left, and the central panel with the current page.
#pragma once

#include <imgui.h>

#include "shell/theme.hpp"
#include "shell/window_view.hpp"

namespace quelmar::main {

struct PanelFrame {
  float left = 0, right = 0, top = 0, bottom = 0;  // inner margins
  ImU32 fill = 0;
};
inline constexpr PanelFrame kTopBarFrame{12, 12, 6, 6, palette::kBarFill};
inline constexpr PanelFrame kNavigationFrame{12, 12, 0, 0, palette::kBarFill};
inline constexpr PanelFrame kCentralFrame{22, 22, 8, 8, palette::kCentralFill};
inline constexpr float kTopBarMinHeight = 20;
// Width of the navigation column's scroll bar, inside its 12-point right margin. The toolkit clips the
// items at the bar's left edge less half the left padding (6): at 6 wide the clip stays at the margin.
inline constexpr float kNavigationScrollbar = 6;
// Where the pages' cards start: the navigation's width and the central panel's left margin.
inline constexpr float kPageLeft = 218 + kCentralFrame.left;

// Each panel in its window at its place; call in this order within one frame. The top bar fits its
// content one frame late: top_panel returns true when its height changed, so that the caller asks
// for another frame at once.
bool top_panel(WindowView& view);
void navigation_panel(WindowView& view);
void central_panel(WindowView& view);
// The three, in order; true when another frame is wanted at once.
bool draw_window(WindowView& view);

}  // namespace quelmar::main
