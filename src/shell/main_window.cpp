#include "shell/main_window.hpp"

#include "shell/station_app.hpp"
#include "shell/window_layout.hpp"

namespace quelmar::main {

namespace {

// What the panels read and write of the application in this frame.
WindowView view_of(StationApp& app, ImU32 accent, bool& save_request, bool sstv_jump) {
  WindowView view{.page = app.page, .station = app.station, .status = app.status, .journal = app.journal,
                  .save_request = save_request};
  view.accent = accent;
  view.logo = app.logo_texture;
  view.now = core::now();
  view.sstv_jump = sstv_jump;
  return view;
}

}  // namespace

void draw_top_bar(StationApp& app, GuiContext& ctx, ImU32 accent) {
  bool no_save = false;
  WindowView view = view_of(app, accent, no_save, false);
  if (top_panel(view)) ctx.repaint().request_repaint();
}

void draw_navigation(StationApp& app, GuiContext& ctx, bool& save_request) {
  WindowView view = view_of(app, page_accent(ctx), save_request, false);
  navigation_panel(view);
}

void draw_central(StationApp& app, GuiContext& ctx, bool sstv_jump) {
  bool no_save = false;
  WindowView view = view_of(app, page_accent(ctx), no_save, sstv_jump);
  central_panel(view);
}

}  // namespace quelmar::main
