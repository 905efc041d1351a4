/*
 * Starts the periodic reading of the transceiver and folds each worker's report into the shared
 * RigState, returning the texts to show. poll_rig raises poll_in_flight and hands the link to a
 * worker; handle_rig_report lowers the flag that belongs to the report's kind, so a report must
 * come back for each start or polling stays blocked. A frequency change or a query parked in
 * RigPoll is launched here from the end of a poll's report, one per report.
 */
#include "radio/rig_poll.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/overloaded.hpp"

namespace rig_poll {

using rig_state::DeviceLists;
using rig_state::Notes;
using rig_state::PendingFrequency;
using rig_state::RigPoll;
using rig_state::RigReport;
using rig_state::RigState;
using rig_state::SmeterSample;

namespace {

// The status line and the journal say the same.
Notes status_and_journal(std::string text) { return Notes{.status = text, .journal = {std::move(text)}}; }

// After each poll report, at most one request that waited for it: the frequency change first.
Notes start_waiting_request(RigState& rig, station::Station& profile, bool transmitting,
                            const rig_workers::Wake& wake) {
  RigPoll& poll = rig.poll;
  if (poll.pending_frequency) {
    // Copied out first, because the reset destroys the value held by the optional.
    const PendingFrequency change = *poll.pending_frequency;
    poll.pending_frequency.reset();
    return rig_workers::start_set_frequency(rig, profile, transmitting, wake, change.hz, change.mode);
  }
  // Reached only when no frequency change was parked. If both wait, the flag stays up and the
  // query starts after a later poll's report.
  if (poll.user_query_wanted) {
    poll.user_query_wanted = false;
    return rig_workers::start_rig_query(rig, profile, transmitting, wake, false, 0, false);
  }
  return {};
}

}  // namespace

std::string counted(std::size_t n, Noun noun) { return fmt::format("{} {}", n, n < 2 ? noun.one : noun.many); }

// Six decimals keep every hertz visible: 145800001 gives "145.800001 MHz".
std::string query_status(std::string_view backend, std::uint64_t hz) {
  return fmt::format("{} : {:.6f} MHz", backend == rig::kSimulation ? "Simulation" : "Lecture OK",
                     static_cast<double>(hz) / 1'000'000.0);
}

bool rig_idle(const RigPoll& poll) { return !poll.command_busy && !poll.poll_in_flight; }

void poll_rig(RigState& rig, const station::Station& profile, bool transmitting, const rig_workers::Wake& wake) {
  RigPoll& poll = rig.poll;
  if (!profile.rig_follow || poll.command_busy || poll.poll_in_flight || transmitting) return;
  const auto now = rig.results.ops->now();
  // Without an earlier poll there is no interval to respect, so the first one starts at once.
  if (poll.last_poll) {
    // The cast drops the fraction: 1.9 s counts as 1, which is below 2, so a full interval must
    // have passed.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *poll.last_poll).count();
    const int wanted = poll.failures >= kPollFailuresMuted ? kPollSecondsMuted : kPollSeconds;
    if (elapsed < wanted) return;
  }
  auto link = rig::link_config(profile);
  // Left before the flag and the time are touched: no worker would report back to lower the flag.
  if (!link) return;
  // Raised before the worker starts, so that further calls stop at the first test until the Poll
  // report arrives. The interval runs from start to start, not from the report.
  poll.poll_in_flight = true;
  poll.last_poll = now;
  rig_workers::start_connect_rig(rig, wake, *link);
}

Notes handle_rig_report(RigState& rig, station::Station& profile, bool transmitting, const rig_workers::Wake& wake,
                        RigReport report) {
  RigPoll& poll = rig.poll;
  // The visitor needs one lambda per kind of report, all returning Notes; a kind without its
  // lambda does not compile.
  return std::visit(
      core::Overloaded{
          [&](RigReport::Query& q) {
            poll.command_busy = false;
            poll.last_reading_failed = !q.result;
            if (q.result) {
              poll.last_frequency = *q.result;
              return status_and_journal(query_status(profile.backend, *q.result));
            }
            // Only a failed query forgets the frequency; a failed poll, retune or change leaves
            // the last known one in place.
            poll.last_frequency.reset();
            return status_and_journal(fmt::format("Échec : {}", q.result.error()));
          },
          [&](RigReport::DopplerRetune& d) {
            poll.command_busy = false;
            poll.last_reading_failed = !d.result;
            if (d.result) {
              poll.last_frequency = *d.result;
              // A retune that works writes no text. A failed one goes to the journal but not to
              // the status line; both hand their outcome back in `retune`.
              return Notes{.retune = *d.result};
            }
            return Notes{.journal = {fmt::format("Doppler : {}", d.result.error())}, .retune = d.result};
          },
          [&](RigReport::SetFrequency& s) {
            poll.command_busy = false;
            // Leaves before last_reading_failed is touched: a refused change says nothing about
            // whether the rig can be read.
            if (!s.result) return status_and_journal(fmt::format("Échec : {}", s.result.error()));
            poll.last_reading_failed = false;
            poll.last_frequency = s.result->hz;
            return status_and_journal(
                fmt::format("Poste sur {} MHz{}", rig::format_mhz(s.result->hz),
                            s.result->warning ? fmt::format(" ({})", *s.result->warning) : std::string()));
          },
          [&](RigReport::Detection& d) {
            rig.detected_devices.in_progress = false;
            // Stored first, then counted through the stored lists, since d.lists has been moved
            // from.
            rig.detected_devices.lists = std::move(d.lists);
            const DeviceLists& lists = rig.detected_devices.lists;
            Notes notes{.journal = {fmt::format("Détection : {}, {}, {}", counted(lists.inputs.size(), kInputs),
                                                counted(lists.outputs.size(), kOutputs),
                                                counted(lists.serial_ports.size(), kSerialPorts))}};
            for (const auto& error : lists.errors) notes.journal.push_back(error);
            return notes;
          },
          [&](RigReport::Poll& p) {
            poll.poll_in_flight = false;
            poll.last_reading_failed = !p.result;
            if (!p.result) {
              // Counts failures in a row, as a success sets it back to 0. The third one makes
              // poll_rig wait 10 s instead of 2.
              ++poll.failures;
              poll.last_smeter.reset();
            } else {
              poll.last_frequency = p.result->hz;
              poll.failures = 0;
              // A frequency without an S-meter value is still a successful poll: the failure count
              // is already 0, and only the meter's error is kept.
              if (p.result->smeter) {
                poll.last_smeter_error.reset();
                poll.last_smeter = *p.result->smeter;
                // Only real readings enter the history, so a missed one leaves a gap in time
                // rather than a false value. The oldest samples go first once it is over its
                // limit.
                poll.smeter_history.push_back(SmeterSample{rig.results.ops->now(), *p.result->smeter});
                while (poll.smeter_history.size() > rig_state::kSmeterHistory) poll.smeter_history.pop_front();
              } else {
                poll.last_smeter_error = p.result->smeter.error();
                poll.last_smeter.reset();
              }
            }
            // Runs after a failed poll as well as a good one, and once poll_in_flight is down. The
            // Notes are those of the request started, or empty.
            return start_waiting_request(rig, profile, transmitting, wake);
          },
      },
      report.report);
}

}  // namespace rig_poll
