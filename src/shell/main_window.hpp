// The frame's drawing step: the top bar, the navigation column and the central panel with the current
// page, whose places draw the panels the subsystems registered.
#pragma once

#include <imgui.h>

#include "ui/gui.hpp"

namespace quelmar {
class StationApp;
}

namespace quelmar::main {

// `save_request` is raised by the profile box; `sstv_jump` shows the page from its top.
void draw_panels(StationApp& app, ui::GuiContext& ctx, bool& save_request, bool sstv_jump);
// Test instrumentation (QUELMAR_LAYOUT_DUMP): where this frame drew its labelled items, once all is drawn.
void write_layout_dump(const StationApp& app, const ui::GuiContext& ctx);

// Every subsystem's panels into the application's registry, once, as the application is built.
void register_panels(StationApp& app);

}  // namespace quelmar::main
