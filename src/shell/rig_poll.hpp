// The automatic transceiver poll and the handling of the rig workers' reports: the frame's only
// places that start a poll and that turn RigReports into state, status texts and journal lines.
#pragma once

#include "ui/gui.hpp"
#include "shell/rig_workers.hpp"

namespace quelmar {
class StationApp;
}

namespace quelmar::main {

// Whole seconds between polls: 2, or 10 from the third failure in a row.
inline constexpr int kPollSeconds = 2;
inline constexpr int kPollSecondsMuted = 10;
inline constexpr std::uint32_t kPollFailuresMuted = 3;

// The Doppler step: only while no rig command or poll runs and nothing transmits, so that a retune
// it asks for is never dropped by a busy rig; the retune goes to the rig on a worker.
void trigger_doppler(StationApp& app, const ui::RepaintHandle& repaint);

// Starts the automatic poll when `rig_follow` is on, nothing runs or transmits and the interval has
// passed. A link that cannot be configured keeps it silent.
void poll_rig(StationApp& app, const ui::RepaintHandle& repaint);

// Handles one report.
void handle_rig_report(StationApp& app, const ui::RepaintHandle& repaint, RigReport report);
// Takes every report already sent, without waiting, in arrival order.
void take_rig_reports(StationApp& app, const ui::RepaintHandle& repaint);

// "Lecture OK : 145.800000 MHz", or "Simulation : …" for that backend.
std::string query_status(std::string_view backend, std::uint64_t hz);

}  // namespace quelmar::main
