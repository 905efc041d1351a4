#include "shell/main_window.hpp"

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "core/file.hpp"
#include "shell/my_station_cards.hpp"
#include "shell/radio_link_cards.hpp"
#include "shell/rig_readout.hpp"
#include "shell/sound_devices_card.hpp"
#include "shell/station_app.hpp"
#include "shell/widgets.hpp"
#include "shell/window_layout.hpp"

namespace quelmar::main {

namespace {

// What the panels read and write of the application in this frame; each subsystem adds its parts.
WindowView view_of(StationApp& app, GuiContext& ctx, ImU32 accent, bool& save_request, bool sstv_jump) {
  WindowView view{.page = app.page, .station = app.station, .status = app.status, .journal = app.journal,
                  .save_request = save_request};
  view.accent = accent;
  view.logo = app.logo_texture;
  view.now = core::now();
  view.sstv_jump = sstv_jump;
  view.last_frequency = app.rig_poll.last_frequency;
  view.rig_readout = [&app](Row& r) { draw_rig_readout(r, app.station.rig_follow, app.rig_poll); };
  arming::draw(app.arming, view);
  sstv_workbench::draw(app.sstv_rx, app.sstv_tx, ctx, view, app.rig_poll.command_busy);
  view.sound_devices_card = [&app, &ctx] { sound_devices_card(app, ctx); };
  view.identity_card = [&app] { identity_card(app.station); };
  view.display_size_card = [&app, &ctx] { display_size_card(app.station, ctx.zoom()); };
  view.data_folder_card = [&app, &ctx] { data_folder_card(app.data_folder_job, app.data_root, ctx); };
  view.pass_alerts_card = [&app] { pass_alerts_card(app.station); };
  view.updates_card = [] { updates_card({}); };
  return view;
}

// Test instrumentation: with QUELMAR_LAYOUT_DUMP naming a file, every frame writes there where it
// drew each labelled item, in window pixels, with the frame's number. Nothing happens without the variable.
const char* layout_dump() {
  static const char* path = std::getenv("QUELMAR_LAYOUT_DUMP");
  return path && *path ? path : nullptr;
}

void write_layout(const StationApp& app, const GuiContext& ctx) {
  const float z = ctx.zoom();
  std::string out = fmt::format("page {} zoom {} frame {}\n", static_cast<int>(app.page), z, ImGui::GetFrameCount());
  for (auto [label, r] : probe::all_last_frame()) {
    for (char& c : label)
      if (c == '\n' || c == '\t') c = ' ';
    out += fmt::format("{}\t{}\t{}\t{}\t{}\n", label, r.min.x * z, r.min.y * z, r.max.x * z, r.max.y * z);
  }
  (void)core::write_file_atomic(layout_dump(), out);
}

}  // namespace

void draw_panels(StationApp& app, GuiContext& ctx, bool& save_request, bool sstv_jump) {
  if (layout_dump()) probe::enable(true);
  // One accent for the three panels: the one stored for this frame, though a pill changes the page.
  WindowView view = view_of(app, ctx, page_accent(ctx), save_request, sstv_jump);
  view.rig_connection_card = [&app, &ctx] { rig_connection_card(app, ctx); };
  view.sdr_receiver_card = [&app] { sdr_receiver_card(app, {}); };
  if (top_panel(view)) ctx.repaint().request_repaint();
  navigation_panel(view);
  central_panel(view);
  if (layout_dump()) write_layout(app, ctx);
}

}  // namespace quelmar::main
