/*
 * Paces the automatic reading of the rig and applies what its workers report. Two flags in
 * app.rig_poll guard the link: no poll or Doppler retune starts while command_busy or
 * poll_in_flight is set. handle_rig_report clears them, so work that sets a flag must end in a
 * report or polling stops for good. Requests that waited for a poll are started one at a time
 * after its report.
 */
#include "shell/rig_poll.hpp"

#include <chrono>

#include <fmt/format.h>

#include "shell/frame.hpp"
#include "shell/station_app.hpp"

using namespace ui;

namespace quelmar::main {

namespace {

// Merges the lambdas' call operators into one object, so std::visit picks the branch by report
// type. A new report type without a branch fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void set_and_journal(StationApp& app, std::string text) {
  // The status takes a copy first, as the journal then moves the text away.
  app.status.set(text);
  app.journal.push(std::move(text));
}

// After each poll report, at most one request that waited for it: the frequency change first.
void start_waiting_request(StationApp& app, const RepaintHandle& repaint) {
  RigPoll& poll = app.rig_poll;
  if (poll.pending_frequency) {
    const PendingFrequency change = *poll.pending_frequency;
    // Cleared before the start, so a change stored anew during the call is not wiped. A waiting
    // user query stays set meanwhile and gets its turn after the next poll report.
    poll.pending_frequency.reset();
    start_set_frequency(app, repaint, change.hz, change.mode);
  } else if (poll.user_query_wanted) {
    poll.user_query_wanted = false;
    start_rig_query(app, repaint, false, 0, false);
  }
}

}  // namespace

std::string query_status(std::string_view backend, std::uint64_t hz) {
  // For example, 14230000 Hz gives "Lecture OK : 14.230000 MHz".
  return fmt::format("{} : {:.6f} MHz", backend == rig::kSimulation ? "Simulation" : "Lecture OK",
                     static_cast<double>(hz) / 1'000'000.0);
}

void trigger_doppler(StationApp& app, const RepaintHandle& repaint) {
  const RigPoll& poll = app.rig_poll;
  // Tested before update_doppler, so tracking is not asked for a retune that could not be sent.
  if (poll.command_busy || poll.poll_in_flight || transmission_running(app)) return;
  if (const auto retune = tracking::update_doppler(app.tracking, app.station); retune.retune)
    start_rig_query(app, repaint, true, retune.hz, true);
}

void poll_rig(StationApp& app, const RepaintHandle& repaint) {
  RigPoll& poll = app.rig_poll;
  if (!app.station.rig_follow || poll.command_busy || poll.poll_in_flight || transmission_running(app)) return;
  const auto now = app.rig_results.ops->now();
  // The first poll starts at once. Later ones compare whole seconds, so 2.9 s counts as 2. Enough
  // failures in a row switch to the muted interval, and one good poll resets the count.
  if (poll.last_poll) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *poll.last_poll).count();
    const int wanted = poll.failures >= kPollFailuresMuted ? kPollSecondsMuted : kPollSeconds;
    if (elapsed < wanted) return;
  }
  auto link = rig::link_config(app.station);
  // Leaves before the flag is set: with no worker started, no report would come to clear it.
  if (!link) return;
  poll.poll_in_flight = true;
  poll.last_poll = now;
  start_connect_rig(app, repaint, *link);
}

void handle_rig_report(StationApp& app, const RepaintHandle& repaint, RigReport report) {
  RigPoll& poll = app.rig_poll;
  std::visit(
      Overloaded{
          [&](RigReport::Query& q) {
            poll.command_busy = false;
            poll.last_reading_failed = !q.result;
            if (q.result) {
              poll.last_frequency = *q.result;
              set_and_journal(app, query_status(app.station.backend, *q.result));
            } else {
              // A failed query forgets the frequency, whereas a failed retune, frequency change or
              // poll keeps the last known one.
              poll.last_frequency.reset();
              set_and_journal(app, fmt::format("Échec : {}", q.result.error()));
            }
          },
          [&](RigReport::DopplerRetune& d) {
            poll.command_busy = false;
            poll.last_reading_failed = !d.result;
            if (d.result) {
              poll.last_frequency = *d.result;
              tracking::report_retune(app.tracking, *d.result);
            } else {
              app.journal.push(fmt::format("Doppler : {}", d.result.error()));
              tracking::report_retune_error(app.tracking, d.result.error());
            }
          },
          [&](RigReport::SetFrequency& s) {
            poll.command_busy = false;
            if (s.result) {
              poll.last_reading_failed = false;
              poll.last_frequency = s.result->hz;
              set_and_journal(app, fmt::format("Poste sur {} MHz{}", rig::format_mhz(s.result->hz),
                                               s.result->warning ? fmt::format(" ({})", *s.result->warning)
                                                                 : std::string()));
            } else {
              // A failed change leaves last_reading_failed as it was, since nothing was read.
              set_and_journal(app, fmt::format("Échec : {}", s.result.error()));
            }
          },
          [&](RigReport::Detection& d) {
            app.detected_devices.in_progress = false;
            app.detected_devices.lists = std::move(d.lists);
            const DeviceLists& lists = app.detected_devices.lists;
            app.journal.push(fmt::format("Détection : {} entrées, {} sorties, {} ports série", lists.inputs.size(),
                                         lists.outputs.size(), lists.serial_ports.size()));
            for (const auto& error : lists.errors) app.journal.push(error);
          },
          [&](RigReport::Poll& p) {
            poll.poll_in_flight = false;
            poll.last_reading_failed = !p.result;
            if (!p.result) {
              // A failed poll is only counted, with no status or journal line, so a rig that is
              // switched off does not flood them.
              ++poll.failures;
              poll.last_smeter.reset();
            } else {
              poll.last_frequency = p.result->hz;
              poll.failures = 0;
              if (p.result->smeter) {
                poll.last_smeter_error.reset();
                poll.last_smeter = *p.result->smeter;
                // Stamped with the same clock poll_rig uses; the oldest readings go once the
                // history exceeds kSmeterHistory.
                poll.smeter_history.push_back(SmeterSample{app.rig_results.ops->now(), *p.result->smeter});
                while (poll.smeter_history.size() > kSmeterHistory) poll.smeter_history.pop_front();
              } else {
                // The frequency was read, so the poll still counts as good; only the meter value
                // is dropped and its error kept.
                poll.last_smeter_error = p.result->smeter.error();
                poll.last_smeter.reset();
              }
            }
            // Comes after poll_in_flight is cleared and runs on failure too, so a failed poll does
            // not strand a waiting request.
            start_waiting_request(app, repaint);
          },
      },
      report.report);
}

void take_rig_reports(StationApp& app, const RepaintHandle& repaint) {
  while (auto report = app.rig_results.receiver.try_recv()) handle_rig_report(app, repaint, std::move(*report));
}

}  // namespace quelmar::main
