// The three panels of the main window, laid out anew every frame: the top bar across the width, the
// navigation column of fixed width on the left, and the central panel with the current page.
#pragma once

#include <imgui.h>

#include "shell/window_view.hpp"
#include "ui/theme.hpp"

namespace quelmar::main {

// The panels' margins and sizes are kMetrics' (theme.hpp); the top bar and the navigation are filled
// with palette::kBarFill, the central panel with palette::kCentralFill.
// Where the pages' cards start: the navigation's width and the central panel's left margin.
inline constexpr float kPageLeft = ui::kMetrics.navigation_width + ui::kMetrics.central.left;

// Each panel in its window at its place; call in this order within one frame. The top bar fits its
// content one frame late: top_panel returns true when its height changed, so that the caller asks
// for another frame at once.
bool top_panel(WindowView& view);
void navigation_panel(WindowView& view);
void central_panel(WindowView& view);
// The three, in order; true when another frame is wanted at once.
bool draw_window(WindowView& view);

}  // namespace quelmar::main
