// The three panels of the main window: top bar, navigation column, central panel with the current page.
#pragma once

#include <imgui.h>

#include "shell/gui.hpp"

namespace quelmar {
class StationApp;
}

namespace quelmar::main {

void draw_top_bar(StationApp& app, GuiContext& ctx, ImU32 accent);
void draw_navigation(StationApp& app, GuiContext& ctx, bool& save_request);
void draw_central(StationApp& app, GuiContext& ctx, bool sstv_jump);

}  // namespace quelmar::main
