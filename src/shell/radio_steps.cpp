/*
 * Connects the application to the rig, monitor and reception functions, which take only the parts
 * of it they need. Rig calls return notes, which show_rig_notes spreads over the status line,
 * journal and tracking state. What the workers finish later arrives on the results channel, and
 * take_rig_reports empties it through handle_rig_report. Whether a transmission runs is asked
 * afresh at each call, not stored.
 */
#include "shell/radio_steps.hpp"

#include <chrono>
#include <utility>

#include "radio/monitor_state.hpp"
#include "radio/rig_poll.hpp"
#include "radio/rig_workers.hpp"
#include "shell/frame.hpp"
#include "shell/station_app.hpp"
#include "workbench/sstv_reception.hpp"
#include "workshop/sdr_guide.hpp"

namespace quelmar::main {

using radio_panels::wake_of;

radio_panels::Context radio_context(StationApp& app) {
  return radio_panels::Context{
      .profile = app.station,
      .rig = app.rig,
      .monitor = app.monitor,
      .transmitting = [&app] { return transmission_running(app); },
      .status = [&app]() -> const std::string& { return app.status.text(); },
      .show = [&app](rig_state::Notes notes) { show_rig_notes(app, std::move(notes)); },
      .follow_input = [&app] { return follow_input_change(app); },
      .sdr_guide = drm_workshop::show_sdr_guide,
  };
}

void show_rig_notes(StationApp& app, rig_state::Notes notes) {
  if (notes.status) app.status.set(std::move(*notes.status));
  for (auto& line : notes.journal) app.journal.push(std::move(line));
  // Three cases: no value when there was no Doppler retune, a value with the frequency set, or a
  // value holding the error. Hence the double dereference on success.
  if (notes.retune) {
    if (*notes.retune)
      tracking::report_retune(app.tracking, **notes.retune);
    else
      tracking::report_retune_error(app.tracking, notes.retune->error());
  }
}

void start_device_detection(StationApp& app, const ui::RepaintHandle& repaint) {
  rig_workers::start_device_detection(app.rig, wake_of(repaint));
}

void start_set_frequency(StationApp& app, const ui::RepaintHandle& repaint, std::uint64_t hz,
                         std::optional<rig::RigMode> mode) {
  // These notes are what is known at the call; the rig's own answer comes later as a report.
  show_rig_notes(app, rig_workers::start_set_frequency(app.rig, app.station, transmission_running(app),
                                                       wake_of(repaint), hz, mode));
}

void start_rig_query(StationApp& app, const ui::RepaintHandle& repaint, bool set_first, std::uint64_t hz,
                     bool doppler) {
  show_rig_notes(app, rig_workers::start_rig_query(app.rig, app.station, transmission_running(app), wake_of(repaint),
                                                   set_first, hz, doppler));
}

void trigger_doppler(StationApp& app, const ui::RepaintHandle& repaint) {
  if (!rig_poll::rig_idle(app.rig.poll) || transmission_running(app)) return;
  if (const auto retune = tracking::update_doppler(app.tracking, app.station); retune.retune)
    start_rig_query(app, repaint, true, retune.hz, true);
}

void poll_rig(StationApp& app, const ui::RepaintHandle& repaint) {
  rig_poll::poll_rig(app.rig, app.station, transmission_running(app), wake_of(repaint));
}

void handle_rig_report(StationApp& app, const ui::RepaintHandle& repaint, rig_state::RigReport report) {
  show_rig_notes(app, rig_poll::handle_rig_report(app.rig, app.station, transmission_running(app), wake_of(repaint),
                                                  std::move(report)));
}

void take_rig_reports(StationApp& app, const ui::RepaintHandle& repaint) {
  while (auto report = app.rig.results.receiver.try_recv()) handle_rig_report(app, repaint, std::move(*report));
}

void update_monitor_gain(StationApp& app) {
  monitor_state::update_gain(app.monitor, transmission_running(app), app.station.monitor_volume);
}

void take_monitor_messages(StationApp& app, ui::GuiContext& ctx) {
  // Without a monitor no repaint is asked for, so the 50 ms cycle ends by itself when the monitor
  // stops.
  if (!app.monitor.handle) return;
  for (auto& line : monitor_state::take_messages(app.monitor)) app.journal.push(std::move(line));
  ctx.request_repaint_after(std::chrono::milliseconds(50));
}

bool follow_input_change(StationApp& app) {
  station::Station& profile = app.station;
  auto& rx = app.sstv_rx;
  // The worker is tested first because the other two tests read through it. A reception already
  // told to stop, or one that is not live, is left alone.
  if (!rx.worker || rx.worker->reception.stop->load() || !rx.worker->live) return false;
  // Saving has to precede the restart, or the pictures under way would not be stored first. The
  // calibration is also loaded before it, as start_sstv_rx is given this same profile.
  sstv_reception::save_pending_receptions(rx, app.library, profile);
  sstv_workbench::load_clock_calibration(profile);
  if (!rx.listens_live() && !profile.input.empty())
    sstv_reception::start_sstv_rx(rx, app.library, profile, std::nullopt, std::nullopt);
  // True means a live reception was found and its pictures saved; with an empty input no reception
  // is started here.
  return true;
}

}  // namespace quelmar::main
