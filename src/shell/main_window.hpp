// The frame's drawing step: the subsystems hand the window what their panels need, then the top bar,
// the navigation column and the central panel with the current page are drawn.
#pragma once

#include <imgui.h>

#include "shell/gui.hpp"

namespace quelmar {
class StationApp;
}

namespace quelmar::main {

// `save_request` is raised by the profile box; `sstv_jump` shows the page from its top.
void draw_panels(StationApp& app, GuiContext& ctx, bool& save_request, bool sstv_jump);

}  // namespace quelmar::main
