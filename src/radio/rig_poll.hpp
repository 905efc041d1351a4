// The automatic transceiver poll and the handling of the rig workers' reports: the only places that
// start a poll and that turn RigReports into rig state and into what to show (status line, journal,
// the Doppler retune's outcome).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "profile/station.hpp"
#include "radio/rig_state.hpp"
#include "radio/rig_workers.hpp"

namespace rig_poll {

// Whole seconds between polls: 2, or 10 from the third failure in a row.
inline constexpr int kPollSeconds = 2;
inline constexpr int kPollSecondsMuted = 10;
inline constexpr std::uint32_t kPollFailuresMuted = 3;

// No rig command and no poll runs: a Doppler retune asked now is never dropped by a busy rig.
bool rig_idle(const rig_state::RigPoll& poll);

// Starts the automatic poll when `rig_follow` is on, nothing runs or transmits and the interval has
// passed. A link that cannot be configured keeps it silent.
void poll_rig(rig_state::RigState& rig, const station::Station& profile, bool transmitting,
              const rig_workers::Wake& wake);

// Handles one report. After a poll's report, the request that waited for it starts (the frequency
// change first): `profile` and `transmitting` are for it.
rig_state::Notes handle_rig_report(rig_state::RigState& rig, station::Station& profile, bool transmitting,
                                   const rig_workers::Wake& wake, rig_state::RigReport report);

// "Lecture OK : 145.800000 MHz", or "Simulation : …" for that backend.
std::string query_status(std::string_view backend, std::uint64_t hz);
// What a detection counts, in the singular and the plural.
struct Noun {
  std::string_view one, many;
};
inline constexpr Noun kInputs{"entrée", "entrées"};
inline constexpr Noun kOutputs{"sortie", "sorties"};
inline constexpr Noun kSerialPorts{"port série", "ports série"};
// "1 port série", "2 ports série": a count below 2 takes the singular, as in French. The detection's
// journal line is "Détection : {}, {}, {}" with the three counts.
std::string counted(std::size_t n, Noun noun);

}  // namespace rig_poll
