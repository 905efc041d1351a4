/*
 * Carries out the events of an armed pass by sending each variant to a small handler that changes
 * the application state or calls another module. Journal lines and notices go out at once, while a
 * retune may be parked in the arming state and the frequency to return to is left in the tracking
 * state. The handlers share nothing but the application, so the list order decides what a later
 * one sees.
 */
#include "shell/arming_actions.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/overloaded.hpp"
#include "library/gallery_storage.hpp"
#include "logging/notify.hpp"
#include "radio/rig_poll.hpp"
#include "shell/frame.hpp"
#include "shell/pass_link.hpp"
#include "shell/radio_steps.hpp"
#include "shell/station_app.hpp"
#include "workbench/sstv_reception.hpp"

namespace quelmar::main {

namespace {

// "{title} : {text}" in the journal, and the same to every enabled channel; a worker that is gone
// drops it.
void tell(StationApp& app, const std::string& title, const std::string& body, const std::optional<std::string>& id) {
  app.journal.push(fmt::format("{} : {}", title, body));
  std::optional<std::string> picture;
  // The notice goes out without a picture both when no id came and when the library has no path
  // for it.
  if (id)
    if (auto path = sstv_library::find_picture_path(app.library, *id)) picture = path->string();
  (void)app.notifier.send({.title = title,
                           .body = body,
                           .picture = std::move(picture),
                           .channels = notify::channels_for_event(app.station, notify::kEveryChannel)});
}

void retune(StationApp& app, const ui::RepaintHandle& repaint, std::uint64_t hz) {
  // A poll in flight would drop a Doppler query as surely as a busy rig: the retune waits for both.
  if (!rig_poll::rig_idle(app.rig.poll) || transmission_running(app)) {
    // One slot only: a second retune met while the rig is busy replaces the first, so the latest
    // frequency wins.
    app.arming.pending_retune_hz = hz;
    return;
  }
  start_rig_query(app, repaint, true, hz, true);
}

// Does nothing when live listening already runs or the station has no input set.
void start_reception(StationApp& app) {
  if (app.sstv_rx.listens_live() || app.station.input.empty()) return;
  sstv_reception::start_sstv_rx(app.sstv_rx, app.library, app.station, std::nullopt, std::nullopt);
}

void end_pass(StationApp& app, const arming::PassEnded& ended) {
  // A reception that this pass did not start is left as it is.
  if (ended.receiver_started && app.sstv_rx.listens_live())
    sstv_reception::save_pending_receptions(app.sstv_rx, app.library, app.station);
  report_pass_link(app);
  app.tracking.pending_return_hz = ended.frequency;
  if (const auto summary = arming::summarise_last_armed_pass(app.arming, app.station))
    tell(app, summary->title, summary->body, summary->picture);
}

}  // namespace

void apply_arming_actions(StationApp& app, const ui::RepaintHandle& repaint, std::vector<arming::ArmingEvent> actions) {
  for (auto& action : actions) {
    // The journal handler takes its event by mutable reference, so the text is moved out of the
    // list, which this function owns.
    std::visit(core::Overloaded{
                   [&](const arming::Retune& r) { retune(app, repaint, r.hz); },
                   [&](const arming::StartReceiver&) { start_reception(app); },
                   [&](const arming::PassEnded& e) { end_pass(app, e); },
                   [&](const arming::Notify& n) { tell(app, n.title, n.body, n.picture); },
                   [&](arming::Journal& j) { app.journal.push(std::move(j.text)); },
               },
               action);
  }
}

}  // namespace quelmar::main
