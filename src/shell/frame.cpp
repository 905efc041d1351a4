#include "shell/frame.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "logging/qso_log_panel.hpp"
#include "logging/update_check_panel.hpp"
#include "shell/arming_actions.hpp"
#include "shell/main_window.hpp"
#include "shell/native.hpp"
#include "shell/pass_link.hpp"
#include "shell/qso_assist.hpp"
#include "shell/radio_steps.hpp"
#include "shell/station_app.hpp"
#include "shell/working_frequency.hpp"
#include "tracking/passes.hpp"
#include "ui/theme.hpp"
#include "workbench/rx_strip.hpp"
#include "workbench/sstv_qso.hpp"
#include "workbench/sstv_reception.hpp"
#include "workshop/drm_workshop.hpp"

using namespace ui;

namespace quelmar::main {

using namespace std::chrono_literals;

bool transmission_running(const StationApp& app) {
  return sstv_tx_ui::busy(app.sstv_tx) || drm_workshop::on_air(app.drm_workshop) ||
         drm_workshop::on_air(app.turbo_workshop);
}

bool run_frame(StationApp& app, GuiContext& ctx) {
  using namespace frame_steps;
  FrameValues frame;
  interface_scale(app, ctx, frame);
  page_accent(app, ctx, frame);
  update_announcement(app, ctx, frame);
  log_settings_window(app, ctx, frame);
  qso_log_window(app, ctx, frame);
  receive_cells(app, ctx, frame);
  transmit_panel(app, ctx, frame);
  sstv_receive_intake(app, ctx, frame);
  digital_workshops(app, ctx, frame);
  reception_after_transmission(app, ctx, frame);
  monitor_gain(app, ctx, frame);
  tracking(app, ctx, frame);
  armed_passes(app, ctx, frame);
  arming_actions(app, ctx, frame);
  transmit_notice(app, ctx, frame);
  pass_recording(app, ctx, frame);
  pass_links(app, ctx, frame);
  notification_results(app, ctx, frame);
  pass_context(app, ctx, frame);
  tracker_spots(app, ctx, frame);
  qso_log_request_and_lookups(app, ctx, frame);
  tracker_program_choice(app, ctx, frame);
  rig_frequency_copy(app, ctx, frame);
  frequency_change_request(app, ctx, frame);
  pass_wav_decoding(app, ctx, frame);
  pass_journal_lines(app, ctx, frame);
  weather_workshop(app, ctx, frame);
  doppler_and_rig_poll(app, ctx, frame);
  report_proposal(app, ctx, frame);
  repaint_every_second(app, ctx, frame);
  receive_monitor_status(app, ctx, frame);
  rig_reports(app, ctx, frame);
  journal_trim(app, ctx, frame);
  panels(app, ctx, frame);
  announcement_window(app, ctx, frame);
  return save_request(app, ctx, frame);
}

namespace frame_steps {

// 1. The interface scale of the profile's `ui_scale`.
void interface_scale(StationApp& app, GuiContext& ctx, FrameValues&) { apply_ui_zoom(ctx, app.station.ui_scale); }

// 2. The current page's accent, stored for the cards and headings of this frame.
void page_accent(StationApp& app, GuiContext& ctx, FrameValues&) { set_page_accent(ctx, app.page); }

// 3. A newly announced release: journal line and notification to every enabled channel.
void update_announcement(StationApp& app, GuiContext&, FrameValues&) {
  const auto release = update_check::poll_result(app.update_check);
  if (!release) return;
  const auto version = update_check::kRunningVersion;
  app.journal.push(fmt::format("Mise à jour disponible : {} (version installée {})", release->name, version));
  (void)app.notifier.send({.title = fmt::format("Quelmar : {} disponible", release->name),
                           .body = fmt::format("Version installée : {}. Télécharger depuis la bulle de Quelmar ou {}",
                                               version, release->html_url),
                           .channels = notify::channels_for_event(app.station, notify::kEveryChannel)});
}

// 4. The window "Réglages des logs", opened by the QSO panel's request, closed by its close control.
void log_settings_window(StationApp& app, GuiContext&, FrameValues&) {
  if (std::exchange(app.qso.log_settings_requested, false)) app.log_settings_open = true;
  if (app.log_settings_open)
    qso_log::show_log_settings_window(app.log_settings_open, app.log_settings_message, app.station);
}

// 5. The window "Logger le QSO SSTV" while its form exists; a closed window drops the form, whose
// running send goes on with the others. The sends' outcomes go to the journal as they come.
void qso_log_window(StationApp& app, GuiContext& ctx, FrameValues&) {
  if (app.log_job) {
    qso_log::show_qso_window(*app.log_job, app.station, app.tracker_link);
    if (!app.log_job->open) qso_log::close_dialog(app.log_job, app.log_sends);
  }
  std::vector<std::string> lines;
  if (app.log_job && app.log_job->job) lines = qso_log::poll_results(*app.log_job);
  for (auto& line : qso_log::poll_detached(app.log_sends)) lines.push_back(std::move(line));
  if ((app.log_job && app.log_job->job) || !app.log_sends.empty()) ctx.request_repaint_after(qso_log::kPollRepaint);
  for (auto& line : lines) app.journal.push(std::move(line));
}

// 6. The receiver's linear gain and automatic-slant flag, every frame.
void receive_cells(StationApp& app, GuiContext&, FrameValues&) { sstv_workbench::update(app.sstv_rx, app.station); }

// 7. The transmit panel's bookkeeping; its progress is kept in the receive state for this frame.
// The window's focus, Ctrl+V and dropped files are kept for the compose canvas.
void transmit_panel(StationApp& app, GuiContext& ctx, FrameValues&) {
  app.sstv_tx.other_on_air = [&app] {
    return drm_workshop::on_air(app.drm_workshop) || drm_workshop::on_air(app.turbo_workshop);
  };
  sstv_tx_ui::poll_tx(app.sstv_tx, ctx);
  app.sstv_rx.tx_progress = sstv_tx_ui::tx_progress(app.sstv_tx);
  if (const auto& input = native_input()) {
    auto& window = app.composer.window;
    window.focused = input->focused;
    window.ctrl_v = input->ctrl_v;
    window.drop_position = input->drop_position;
    window.drops.clear();
    for (const auto& path : input->drops) window.drops.push_back(sstv_composer::DroppedFile{path, {}});
  }
}

// 8. What the receive worker left: callsigns, decoded pictures, the live picture and spectrum.
void sstv_receive_intake(StationApp& app, GuiContext& ctx, FrameValues& frame) {
  auto& rx = app.sstv_rx;
  // Stopped workers still finishing: their last pictures are stored as a stop stores them.
  if (sstv_reception::take_stopping_receptions(rx, app.library, app.station)) ctx.request_repaint_after(100ms);
  if (!rx.exists()) return;
  auto& reception = rx.worker->reception;

  while (auto call = reception.callsigns.try_recv()) {
    if (rx.tx_progress) continue;  // dropped during a transmission
    sstv_qso::on_fsk_id(app.qso, app.library, app.composer, *call);
    queue_heard_callsign(app, *call);
  }
  while (auto received = reception.pictures.try_recv()) {
    frame.sstv_reception = received->picture.complete;
    const std::string mode = received->picture.mode_name;
    auto saved =
        sstv_library::save_received_if_auto(app.library, rx.awaiting_pass_link, std::move(*received), app.station);
    if (!saved)
      rx.status = fmt::format("Sauvegarde automatique impossible : {}", saved.error());
    else if (*saved == sstv_library::AutoSave::Done)
      rx.status = fmt::format("Réception {} ajoutée à la mosaïque.", mode);
  }
  ctx.request_repaint_after(100ms);

  const auto now = std::chrono::steady_clock::now();
  if (!rx.last_refresh || now - *rx.last_refresh >= 100ms) {
    {
      std::lock_guard lock(reception.live_picture->mutex);
      rx.picture = reception.live_picture->value.clone();
    }
    spectrum::SpectrumFrame copy;
    {
      std::lock_guard lock(reception.live_spectrum->mutex);
      copy = reception.live_spectrum->value;
    }
    if (rx_strip::spectrum_upkeep(rx, copy, rx.running())) rx_strip::upload_waterfall(rx, ctx.textures());
    rx.last_refresh = now;
  }
  rx_strip::upload_picture(rx, ctx.textures());
}

// 9. The DRM and then the Turbo workshop: the working frequency for their receptions, then their
// per-frame step; a decoded station label becomes the correspondent and goes to the tracker program,
// unless an SSTV picture is on the air.
void digital_workshops(StationApp& app, GuiContext& ctx, FrameValues&) {
  const drm_workshop::LabelHandOff hand_off{
      .sstv_transmitting = app.sstv_rx.tx_progress.has_value(), .on_label = [&app](const std::string& label) {
        sstv_qso::on_fsk_id(app.qso, app.library, app.composer, label);
        queue_heard_callsign(app, label);  // a callsign heard on the air, as by FSK ID
      }};
  for (drm_workshop::DrmWorkshop* w : {&app.drm_workshop, &app.turbo_workshop}) {
    const drm_workshop::DrmWorkshop* other = w == &app.drm_workshop ? &app.turbo_workshop : &app.drm_workshop;
    w->other_on_air = [&app, other] { return sstv_tx_ui::engaged(app.sstv_tx) || drm_workshop::on_air(*other); };
    w->rx_frequency = working_frequency(app);
    drm_workshop::update(*w, ctx, app.station, hand_off);
  }
}

// 10. The end of a transmission: back to the SSTV workshop, listening again when nothing listens.
void reception_after_transmission(StationApp& app, GuiContext&, FrameValues& frame) {
  if (!std::exchange(app.sstv_tx.resume_rx, false)) return;
  auto& rx = app.sstv_rx;
  rx.tab = sstv_workbench::WorkbenchTab::Receive;
  sstv_library::close_galleries(app.gallery_view);
  if (!rx.running() && !app.station.input.empty())
    sstv_reception::start_sstv_rx(rx, app.library, app.station, std::nullopt, std::nullopt);
  app.page = Page::SstvWorkshop;
  frame.sstv_jump = true;
}

// 11. The headphone monitor's gain: silent during a transmission.
void monitor_gain(StationApp& app, GuiContext&, FrameValues&) { update_monitor_gain(app); }

// 12. Look angles, passes, ground track and the pass alert.
void tracking(StationApp& app, GuiContext&, FrameValues&) { ::tracking::update_tracking(app.tracking, app.station); }

// 13. The armed passes; their actions are the arming outcome.
void armed_passes(StationApp& app, GuiContext&, FrameValues& frame) {
  frame.arming_outcome = arming::update_armed_passes(app.arming, app.tracking, app.station, app.sstv_rx.listens_live(),
                                                     transmission_running(app));
}

// 14. The arming outcome, carried out in its order.
void arming_actions(StationApp& app, GuiContext& ctx, FrameValues& frame) {
  apply_arming_actions(app, ctx.repaint(), std::exchange(frame.arming_outcome, {}));
}

// 15. The transmit notice: an armed pass, or a receive-only station, blocks transmission.
void transmit_notice(StationApp& app, GuiContext&, FrameValues&) {
  std::optional<std::string> notice;
  if (const auto running = arming::running_name(app.arming))
    notice = fmt::format("Passage armé {} : réception uniquement, émission et PTT bloqués.", *running);
  else if (app.station.receiver_only)
    notice =
        "Récepteur SDR (réception seule) : émission et PTT désactivés. Décocher « Récepteur seul » dans "
        "Radio & audio pour un émetteur-récepteur.";
  if (notice != app.sstv_tx.tx_lock) app.sstv_tx.tx_lock = std::move(notice);
}

// 16. The pass recording: finished writers every frame, the visibility check once a second.
void pass_recording(StationApp& app, GuiContext&, FrameValues&) {
  passes::update_pass_recording(app.passes, app.tracking, app.station, app.sstv_rx.listens_live());
}

// 17. The pictures stored in this frame linked to their pass.
void pass_links(StationApp& app, GuiContext&, FrameValues&) { report_pass_link(app); }

// 18. The notification worker's result lines: each one the card's line and a journal line.
void notification_results(StationApp& app, GuiContext&, FrameValues&) {
  while (auto line = app.notify_results.try_recv()) {
    app.notify_status = *line;
    app.journal.push(std::move(*line));
  }
}

// 19. The pass variables follow the pass recorder's context (none outside a pass).
void pass_context(StationApp& app, GuiContext&, FrameValues&) {
  sstv_qso::set_pass_context(app.qso, app.library, app.composer, app.passes.pass_context);
}

// 20. Callsigns for the tracker program, each spotted with the working frequency (the pass's nominal
// during a pass, else the last frequency read from the rig while its reading holds, else the profile's)
// and the satellite of the pass under way (none outside a pass).
void tracker_spots(StationApp& app, GuiContext&, FrameValues&) {
  const rig_state::RigPoll& poll = app.rig.poll;
  const std::uint64_t hz =
      app.passes.pass_context
          ? app.station.doppler_nominal
          : (poll.last_reading_failed ? std::nullopt : poll.last_frequency).value_or(app.station.frequency);
  const std::string satellite = app.passes.pass_context ? app.passes.pass_context->satellite : std::string();
  for (const std::string& call : std::exchange(app.tracker_queue, {}))
    tracker_link::send_spot(app.tracker_link, app.station, call, hz, satellite);
}

// 21. The QSO-log request, then the callbook lookups.
void qso_log_request_and_lookups(StationApp& app, GuiContext&, FrameValues&) {
  qso_log_request(app);
  callbook_lookups(app);
}

// 22. The tracker program chosen in the dialog; a new tracker text goes to the status line.
void tracker_program_choice(StationApp& app, GuiContext&, FrameValues&) {
  const std::string before = app.tracker_link.status;
  tracker_link::poll_exe_choice(app.tracker_link, app.station);
  if (app.tracker_link.status != before) app.status.set(app.tracker_link.status);
}

// 23. The frequency of the last radio reading, for the workbench; none after a failed reading.
void rig_frequency_copy(StationApp& app, GuiContext&, FrameValues&) {
  const rig_state::RigPoll& poll = app.rig.poll;
  app.sstv_rx.rig_frequency = poll.last_reading_failed ? std::nullopt : poll.last_frequency;
}

// 24. The frequency tab's tune request, taken and left empty.
void frequency_change_request(StationApp& app, GuiContext& ctx, FrameValues&) {
  auto request = std::exchange(app.sstv_rx.tune_request, std::nullopt);
  if (!request) return;
  std::optional<rig::RigMode> mode;
  if (request->mode <= static_cast<std::uint8_t>(rig::RigMode::Fm)) mode = static_cast<rig::RigMode>(request->mode);
  start_set_frequency(app, ctx.repaint(), request->hz, mode);
}

// 25. A WAV decode asked by another page: a recorded pass (dated from its first sample, so that its
// pictures carry the pass's times) or a plain path. The path into the workbench's field and its source
// label, the SSTV page on its first tab, and the decode started.
void pass_wav_decoding(StationApp& app, GuiContext&, FrameValues&) {
  auto& rx = app.sstv_rx;
  auto path = std::exchange(rx.wav_decode_request, std::nullopt);
  std::optional<core::TimePoint> start;
  if (auto request = std::exchange(app.passes.redecode_request, std::nullopt)) {
    path = std::move(request->path);
    start = request->start;
  }
  if (!path) return;
  rx.wav_path = std::move(*path);
  rx.source_label = rx.wav_path;
  rx.tab = sstv_workbench::WorkbenchTab::Receive;
  sstv_reception::start_sstv_rx(rx, app.library, app.station, rx.wav_path, start);
  app.page = Page::SstvWorkshop;
}

// 26. The pass recorder's journal lines, in their order.
void pass_journal_lines(StationApp& app, GuiContext&, FrameValues&) {
  for (auto& line : std::exchange(app.passes.events, {})) app.journal.push(std::move(line));
}

// 27. The weather workshop.
void weather_workshop(StationApp& app, GuiContext& ctx, FrameValues&) {
  meteo::poll(app.weather_workshop, ctx, app.station);
}

// 28. Doppler trigger and automatic transceiver poll.
void doppler_and_rig_poll(StationApp& app, GuiContext& ctx, FrameValues&) {
  trigger_doppler(app, ctx.repaint());
  poll_rig(app, ctx.repaint());
}

// 29. The report proposal from this frame's receptions.
void report_proposal(StationApp& app, GuiContext&, FrameValues& frame) {
  main::report_proposal(app, ReceptionEvents{.sstv = frame.sstv_reception});
}

// 30. At least one frame a second, for clocks and countdowns.
void repaint_every_second(StationApp&, GuiContext& ctx, FrameValues&) { ctx.request_repaint_after(1s); }

// 31. The receive monitor's messages and level.
void receive_monitor_status(StationApp& app, GuiContext& ctx, FrameValues&) { take_monitor_messages(app, ctx); }

// 32. The rig and device workers' reports, in arrival order.
void rig_reports(StationApp& app, GuiContext& ctx, FrameValues&) { take_rig_reports(app, ctx.repaint()); }

// 33. The journal keeps its 200 newest lines.
void journal_trim(StationApp& app, GuiContext&, FrameValues&) { app.journal.trim(); }

// 34. Top bar, navigation and central panel.
void panels(StationApp& app, GuiContext& ctx, FrameValues& frame) {
  draw_panels(app, ctx, frame.save_request, frame.sstv_jump);
}

// 35. The release announcement, above the panels.
void announcement_window(StationApp& app, GuiContext& ctx, FrameValues&) {
  update_check::announcement_window(app.update_check, ctx, update_check::kDefaultAccent);
  write_layout_dump(app, ctx);  // the box included
}

// 36. Whether the user asked to save the profile in this frame.
bool save_request(StationApp&, GuiContext&, FrameValues& frame) { return frame.save_request; }

}  // namespace frame_steps

}  // namespace quelmar::main
