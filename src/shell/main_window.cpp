/*
 * Draws one frame of the main window and fills the registry its pages draw from. While the
 * application is built, register_panels stores drawing functions under a page and a slot; in each
 * frame, draw_panels gathers the application's state into a view and hands it to the top bar, the
 * navigation column and the central panel in turn. The stored functions refer to the application
 * and read its state when they are drawn, so a card shows the values of the moment.
 */
#include "shell/main_window.hpp"

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "composer/compose_canvas.hpp"
#include "core/file.hpp"
#include "logging/update_check_panel.hpp"
#include "radio/radio_panels.hpp"
#include "shell/arming_actions.hpp"
#include "shell/frame.hpp"
#include "shell/my_station_cards.hpp"
#include "shell/qso_assist.hpp"
#include "shell/radio_steps.hpp"
#include "shell/satellite_position_card.hpp"
#include "shell/service_cards.hpp"
#include "shell/station_app.hpp"
#include "shell/window_layout.hpp"
#include "tracking/satellite_page.hpp"
#include "ui/widgets.hpp"
#include "weather/meteo_panel.hpp"
#include "workbench/sstv_qso.hpp"
#include "workshop/digital_page.hpp"

using namespace ui;

namespace quelmar::main {

namespace {

// What the shell's own panels read and write of the application in this frame.
WindowView view_of(StationApp& app, GuiContext& ctx, ImU32 accent, bool& save_request, bool sstv_jump) {
  WindowView view{.page = app.page,
                  .station = app.station,
                  .status = app.status,
                  .journal = app.journal,
                  .save_request = save_request};
  view.accent = accent;
  view.logo = app.logo_texture;
  view.now = app.tracking.clock.now_utc();  // the clock the passes were computed with
  view.sstv_jump = sstv_jump;
  view.last_frequency = app.rig.poll.last_frequency;
  view.passes = app.tracking.passes;
  view.pass_alert = app.tracking.alert;
  view.ctx = &ctx;
  view.panels = &app.panels;
  return view;
}

// Test instrumentation: with QUELMAR_LAYOUT_DUMP naming a file, every frame writes there where it
// drew each labelled item, in window pixels, with the frame's number. Nothing happens without the variable.
const char* layout_dump() {
  // Read once, at the first call: changing the variable while the program runs has no effect.
  static const char* path = std::getenv("QUELMAR_LAYOUT_DUMP");
  // A variable that is set but empty counts as unset.
  return path && *path ? path : nullptr;
}

// Needs a path from layout_dump(), which write_layout_dump checks first. The first line gives
// page, zoom and frame; each further line is a label and its left, top, right and bottom edges,
// separated by tabs. The zoom turns points into window pixels: at zoom 1.5 an edge at 100 is
// written as 150.
void write_layout(const StationApp& app, const GuiContext& ctx) {
  const float z = ctx.zoom();
  std::string out = fmt::format("page {} zoom {} frame {}\n", static_cast<int>(app.page), z, ImGui::GetFrameCount());
  for (auto [label, r] : probe::all_last_frame()) {
    // A tab or line break inside a label would split its record into extra fields or lines.
    for (char& c : label)
      if (c == '\n' || c == '\t') c = ' ';
    out += fmt::format("{}\t{}\t{}\t{}\t{}\n", label, r.min.x * z, r.min.y * z, r.max.x * z, r.max.y * z);
  }
  (void)core::write_file_atomic(layout_dump(), out);
}

}  // namespace

void draw_panels(StationApp& app, GuiContext& ctx, bool& save_request, bool sstv_jump) {
  // Switched on before the first panel, so that this frame's items are recorded from the top bar
  // on.
  if (layout_dump()) probe::enable(true);
  // One accent for the three panels: the one stored for this frame, though a pill changes the page.
  WindowView view = view_of(app, ctx, page_accent(ctx), save_request, sstv_jump);
  if (top_panel(view)) ctx.repaint().request_repaint();
  navigation_panel(view);
  central_panel(view);
}

void write_layout_dump(const StationApp& app, const GuiContext& ctx) {
  if (layout_dump()) write_layout(app, ctx);
}

// The lambdas below are kept in app.panels and refer to app itself, so the application must stay
// at one address for as long as its registry is used; moving it would leave them pointing at the
// old object.
void register_panels(StationApp& app) {
  using ui::Page;
  auto& panels = app.panels;
  sstv_workbench::register_panels(panels, app.sstv_rx,
                                  {app.library, app.gallery_view, app.composer, app.qso, app.fusion}, app.sstv_tx,
                                  app.station, app.rig.poll.command_busy);
  radio_panels::register_panels(panels, radio_context(app));
  // The heading doubles as the slot name, so rewording one here registers the card under another
  // slot. The helper itself is not stored, so its reference to the registry matters only during
  // this call.
  const auto card = [&panels](Page page, std::string_view heading, std::function<void(GuiContext&)> draw) {
    panels.add({.page = page, .slot = std::string(heading), .draw = std::move(draw)});
  };
  // One card under the same slot name on two pages: the page tells the entries apart, and each
  // gives its own size.
  panels.add({.page = Page::Overview, .slot = std::string(slots::kPositionView), .draw = [&app](GuiContext& ctx) {
                satellite_position_card(app, ctx, slots::kOverviewPositionSize);
              }});
  panels.add({.page = Page::Satellites, .slot = std::string(slots::kPositionView), .draw = [&app](GuiContext& ctx) {
                satellite_position_card(app, ctx, slots::kSatellitesPositionSize);
              }});
  // The user's stop ends the running armed pass as the frame ends a pass that is over.
  static const http::ServiceEndpoints endpoints;
  satellite_page::register_panels(panels, {.tracking = app.tracking,
                                           .arming = app.arming,
                                           .recorder = &app.passes,
                                           .station = app.station,
                                           .endpoints = endpoints,
                                           .stop_pass = [&app](GuiContext& ctx) {
                                             // Expects a running pass: the optional is read
                                             // without a test, so the stop may be called only
                                             // while app.arming.running holds one.
                                             const auto& running = *app.arming.running;
                                             apply_arming_actions(
                                                 app, ctx.repaint(),
                                                 {arming::PassEnded{.frequency = running.pass.frequency,
                                                                    .receiver_started = running.receiver_started}});
                                           }});
  card(Page::MyStation, "Identité & position", [&app](GuiContext&) { identity_card(app.station); });
  card(Page::MyStation, "Affichage", [&app](GuiContext& ctx) { display_size_card(app.station, ctx.zoom()); });
  card(Page::MyStation, "Dossier des données",
       [&app](GuiContext& ctx) { data_folder_card(app.data_folder, app.data_root, ctx); });
  card(Page::MyStation, "Alertes de passage", [&app](GuiContext&) { pass_alerts_card(app.station); });
  // updates_card calls the inner function before it returns, so the reference to this draw call's
  // ctx still holds then.
  card(Page::MyStation, "Mises à jour",
       [&app](GuiContext& ctx) { updates_card([&] { update_check::settings_section(app.update_check, ctx); }); });
  card(Page::MyStation, "Logs", [&app](GuiContext&) { logbooks_card(app.log_settings_open); });
  card(Page::MyStation, "Recherche des correspondants (QRZ.com…)",
       [&app](GuiContext&) { callbook_card(app.station.callbook, app.status); });
  card(Page::MyStation, "Tracker Morvo", [&app](GuiContext&) {
    tracker_card(app.station.tracker_enabled, app.station.tracker_port, app.station.tracker_path,
                 app.tracker_link.status);
  });
  card(Page::MyStation, "Notifications hors de l’application",
       [&app](GuiContext&) { notifications_card(app.station, app.notifier, app.notify_status); });
  meteo::register_panels(panels, app.weather_workshop, app.station);
  // The workshop pages reach the QSO under way and the SSTV workshop through the shell.
  drm_workshop::register_panels(
      panels, app.drm_workshop, app.turbo_workshop, app.station,
      {.hand_over_qso = [&app](const drm_workshop::QsoContext& q) { eq_ignore_case(app.qso, q.call, q.utc, q.hz); },
       .request_qso_log = [&app] { app.qso.qso_log_requested = true; },
       .correspondent_editor = [&app] { sstv_qso::commit_contact_edit(app.qso, app.library, app.composer); },
       .sstv_tx =
           [&app] {
             // Made afresh at each call, so idle and composed match the present state. Without a
             // picture composed is null; otherwise it points at the application's own picture, so
             // it is to be asked for again rather than kept.
             return drm_workshop::SstvTxSide{.idle = !sstv_tx_ui::busy(app.sstv_tx),
                                             .composed = app.sstv_tx.picture ? &*app.sstv_tx.picture : nullptr,
                                             .composer_background = &app.composer.background_photo,
                                             .composer_preview_tag = &app.composer.preview_stamp,
                                             .canvas = [&app](GuiContext& ctx) {
                                               // The canvas is handed the application's own
                                               // composer, library and gallery view, the ones the
                                               // SSTV workshop was registered with.
                                               return sstv_compose_canvas::show_canvas_in_workbench(
                                                   app.composer, app.library, app.gallery_view, app.qso.current_contact,
                                                   std::nullopt, ctx);
                                             }};
           }});
  // The navigation's tracker button: the launch, its text on the status line.
  panels.add({.page = std::nullopt, .slot = std::string(ui::slots::kTrackerLaunch), .draw = [&app](GuiContext&) {
                // The launch comes first because its outcome is read from tracker_link.status, the
                // same text the tracker card shows.
                tracker_link::launch_tracker(app.tracker_link, app.station);
                app.status.set(app.tracker_link.status);
              }});
}

}  // namespace quelmar::main
