// What the shell prepares for the QSO under way from the receptions: the callsign a digital
// reception identified, the report proposed from the S-meter after each reception, the QSO log's
// form opened on request, and the callbook lookups, one at a time.
//
//   main::eq_ignore_case(app.qso, "Q1ABC", received_at, 437'550'000);  // from a digital workshop
//   main::qso_log_request(app); main::callbook_lookups(app);            // frame step 21
//   main::report_proposal(app, events);                                 // frame step 29
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "core/time.hpp"
#include "logging/callbook.hpp"
#include "radio/rig_state.hpp"
#include "workbench/qso_context.hpp"

namespace quelmar {
class StationApp;
}

namespace quelmar::main {

// The callsign of a digital reception, its UTC time and frequency. A text that is not a callsign
// (lower case included) changes nothing; a new one becomes the correspondent with its other texts
// emptied and an automatic lookup pending; the reception is kept as the one to log.
void eq_ignore_case(sstv_qso::QsoContext& qso, std::string_view callsign, core::TimePoint at,
                    std::optional<std::uint64_t> hz);

// A heard callsign for the tracker program's spots: only a callsign, and not the station's own.
void queue_heard_callsign(StationApp& app, std::string_view callsign);

// What was received in this frame: an SSTV picture (its complete flag), a DRM or Turbo reception
// (its MER in dB).
struct ReceptionEvents {
  std::optional<bool> sstv{};
  std::optional<float> drm{};
  std::optional<float> turbo{};
};

// One of them, for the proposal.
struct ReceptionEvent {
  bool digital = false;
  bool complete = true;  // SSTV only
  float mer_db = 0;      // digital only
};

struct ReportProposal {
  std::string report;  // "595"
  std::string note;    // "Report proposé 595 : S9+10 au S-mètre"
};

// Readings older than 120 s are not counted (whole seconds elapsed ≤ 119); none left: no proposal.
inline constexpr std::chrono::seconds kSmeterWindow{120};

// The report for a reception from the S-meter readings (dB over S9) at `now`; a reading that is
// not a finite number does not count.
std::optional<ReportProposal> propose_report(std::span<const rig_state::SmeterSample> history,
                                             rig_state::Clock::time_point now, const ReceptionEvent& event);

// Step 29: each event of the frame in the order SSTV, DRM, Turbo sets the correspondent's report
// and the note; the workshops' events are taken.
void report_proposal(StationApp& app, ReceptionEvents events);

// The running callbook lookup: its answer, the callsign it is about, whether a reception asked it.
struct LookupJob {
  core::Receiver<callbook::LookupOutcome> answer;
  std::string callsign;
  bool automatic = false;
};

// Step 21, first half: the request flag taken, the QSO log's form opened for the correspondent.
void qso_log_request(StationApp& app);
// Step 21, second half: a finished lookup applied once; else the pending one started (an automatic
// one only while the profile's automatic lookup is on).
void callbook_lookups(StationApp& app);

}  // namespace quelmar::main
