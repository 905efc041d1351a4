/*
 * Fills in the contact under way from what is received: callsign, signal report and callbook data.
 * The functions meet in the QSO context: a new callsign leaves a pending lookup there, which
 * callbook_lookups takes once no job is running. The lookup runs on a detached thread and its
 * channel is only polled, so callbook_lookups must be called repeatedly for an answer to arrive.
 * Reports are worked out separately, from the S-meter history and the frame's reception events.
 */
#include "shell/qso_assist.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/callsign.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "core/thread.hpp"
#include "shell/qso_log_open.hpp"
#include "shell/station_app.hpp"
#include "workbench/sstv_qso.hpp"

namespace quelmar::main {

void eq_ignore_case(sstv_qso::QsoContext& qso, std::string_view callsign, core::TimePoint at,
                    std::optional<std::uint64_t> hz) {
  // Upper-cased first, as a sender may type its call in lower case; then checked before anything:
  // a text that is not a callsign must not reach lookups, spots or logs.
  const std::string call = text_case::to_upper(core::trim(callsign));
  if (!callsign::is_valid_callsign(call)) return;
  auto& current = qso.current_contact;
  // The same station heard again keeps its name and other texts and starts no new lookup; only the
  // last reception is renewed.
  if (!core::iequals_ascii(call, core::trim(current.other))) {
    current.other = call;
    current.name.clear();
    current.qth.clear();
    current.dx_locator.clear();
    current.country.clear();
    qso.pending_lookup = call;
    qso.pending_lookup_auto = true;
  }
  qso.last_reception = sstv_qso::LastReception{call, at, hz};
}

void queue_heard_callsign(StationApp& app, std::string_view callsign) {
  const std::string_view call = core::trim(callsign);
  if (!callsign::is_valid_callsign(call)) return;
  if (core::iequals_ascii(call, core::trim(app.station.callsign))) return;  // our own identification
  app.tracker_queue.emplace_back(call);
}

std::optional<ReportProposal> propose_report(std::span<const rig_state::SmeterSample> history,
                                             rig_state::Clock::time_point now, const ReceptionEvent& event) {
  double sum = 0;
  std::size_t count = 0;
  for (const auto& sample : history) {
    // The cast drops fractions, so a reading 119.9 s old still counts and one of 120 s does not.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - sample.at) >= kSmeterWindow) continue;
    if (!std::isfinite(sample.db)) continue;  // a rig's "nan" or "inf" is no reading
    sum += sample.db;
    ++count;
  }
  if (count == 0) return std::nullopt;
  const double mean = sum / static_cast<double>(count);

  // A complete SSTV picture has 5 for the first and last digits, an incomplete one 4 and 3; a
  // digital one has 5, then 5 from 15 dB MER or 4 below. The middle digit takes 6 dB per step: a
  // mean of -12 gives 7, so a complete picture gets 575.
  const int r = !event.digital && !event.complete ? 4 : 5;
  // Rounded and clamped as doubles: a rig may report any finite level, beyond what a long holds.
  const int s = static_cast<int>(std::clamp(std::round(mean / 6 + 9), 0.0, 9.0));
  const int v = event.digital ? (event.mer_db >= 15 ? 5 : 4) : (event.complete ? 5 : 3);
  ReportProposal proposal;
  proposal.report = fmt::format("{}{}{}", r, s, v);
  // From 5 dB up the note rounds to tens: 14 gives S9+10 and 15 gives S9+20. A mean of 4 still
  // reads S9.
  const std::string meter = mean < 5 ? fmt::format("S{}", s) : fmt::format("S9+{:.0f}", std::round(mean / 10) * 10);
  const std::string mer = event.digital ? fmt::format(", MER {:.0f} dB", event.mer_db) : std::string();
  proposal.note = fmt::format("Report proposé {} : {} au S-mètre{}", proposal.report, meter, mer);
  return proposal;
}

void report_proposal(StationApp& app, ReceptionEvents events) {
  // Taking the value makes it count once; it replaces one passed in by the caller.
  if (auto mer = std::exchange(app.drm_workshop.picture_mer, std::nullopt)) events.drm = mer;
  if (auto mer = std::exchange(app.turbo_workshop.picture_mer, std::nullopt)) events.turbo = mer;

  std::vector<ReceptionEvent> order;
  if (events.sstv) order.push_back({.digital = false, .complete = *events.sstv});
  if (events.drm) order.push_back({.digital = true, .mer_db = *events.drm});
  if (events.turbo) order.push_back({.digital = true, .mer_db = *events.turbo});
  if (order.empty()) return;

  const auto& history = app.rig.poll.smeter_history;
  const std::vector<rig_state::SmeterSample> samples(history.begin(), history.end());
  const auto now = app.rig.results.ops ? app.rig.results.ops->now() : rig_state::Clock::now();
  // Each proposal overwrites the one before, so with SSTV and DRM in one frame the DRM report
  // stays.
  for (const auto& event : order) {
    auto proposal = propose_report(samples, now, event);
    if (!proposal) continue;
    app.qso.current_contact.report = std::move(proposal->report);
    app.qso.report_note = std::move(proposal->note);
  }
}

void qso_log_request(StationApp& app) {
  if (std::exchange(app.qso.qso_log_requested, false)) open_qso_log(app);
}

void callbook_lookups(StationApp& app) {
  if (app.lookup_job) {
    LookupJob& job = *app.lookup_job;
    // No answer on an open channel means trying again at the next call. A closed channel still
    // empty at the second read ends the job with nothing applied.
    auto answer = job.answer.try_recv();
    if (!answer && !job.answer.is_disconnected()) return;
    if (!answer) answer = job.answer.try_recv();  // sent just before its thread ended
    const LookupJob done = std::move(*app.lookup_job);
    app.lookup_job.reset();
    if (answer)
      sstv_qso::apply_callbook_result(app.qso, app.library, app.composer, done.callsign, *answer, !done.automatic);
    return;
  }

  if (!app.qso.pending_lookup) return;
  // Taken before the check below, so an automatic lookup is discarded, not kept, while the profile
  // has it off.
  std::string call = std::move(*std::exchange(app.qso.pending_lookup, std::nullopt));
  const bool automatic = app.qso.pending_lookup_auto;
  if (automatic && !app.station.callbook.auto_lookup) return;

  auto [sender, receiver] = core::make_channel<callbook::LookupOutcome>();
  // The thread gets its own copies and never touches the application; the callsign is copied
  // because the status text and the job still need it.
  const auto started = core::spawn_detached([call, credentials = app.station.callbook, port = app.station.tracker_port,
                                             sender = std::move(sender), setup = app.lookup_setup]() mutable {
    callbook::lookup_thread(std::move(call), std::move(credentials), port, std::move(sender), std::move(setup));
  });
  if (!started) {
    app.library.status = fmt::format("Recherche de {} : {}", call, started.error());
    return;
  }
  app.lookup_job = LookupJob{std::move(receiver), std::move(call), automatic};
}

}  // namespace quelmar::main
