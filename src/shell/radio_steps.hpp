// The rig and monitor states' steps that need the rest of the application: each calls the radio
// function with what it reads of the application (the profile, whether a transmission runs) and
// hands what it left to the status line, the journal and the tracking state. The frame's steps and
// the start-up call these; the radio panels reach the same through radio_context.
//
//   main::start_rig_query(app, ctx.repaint(), false, 0, false);   // "Interrogation du poste…"
//   main::take_rig_reports(app, ctx.repaint());                    // frame step 32
#pragma once

#include <cstdint>
#include <optional>

#include "radio/radio_panels.hpp"
#include "radio/rig.hpp"
#include "radio/rig_state.hpp"
#include "ui/gui.hpp"

namespace quelmar {
class StationApp;
}

namespace quelmar::main {

// What the radio panels reach of the application.
radio_panels::Context radio_context(StationApp& app);

// The notes to their places: the status line, the journal, then the tracking state.
void show_rig_notes(StationApp& app, rig_state::Notes notes);

// ---- The rig ----------------------------------------------------------------------------------------

void start_device_detection(StationApp& app, const ui::RepaintHandle& repaint);
void start_set_frequency(StationApp& app, const ui::RepaintHandle& repaint, std::uint64_t hz,
                         std::optional<rig::RigMode> mode);
// `set_first` sets `hz` before reading; `doppler` marks the automatic Doppler retune.
void start_rig_query(StationApp& app, const ui::RepaintHandle& repaint, bool set_first, std::uint64_t hz, bool doppler);

// The Doppler step: only while no rig command or poll runs and nothing transmits, so that a retune
// it asks for is never dropped by a busy rig; the retune goes to the rig on a worker.
void trigger_doppler(StationApp& app, const ui::RepaintHandle& repaint);
// The automatic poll (rig_poll::poll_rig).
void poll_rig(StationApp& app, const ui::RepaintHandle& repaint);
// Handles one report.
void handle_rig_report(StationApp& app, const ui::RepaintHandle& repaint, rig_state::RigReport report);
// Takes every report already sent, without waiting, in arrival order.
void take_rig_reports(StationApp& app, const ui::RepaintHandle& repaint);

// ---- The headphone monitor --------------------------------------------------------------------------

// Frame step 11: silent during a transmission, else at the profile's volume.
void update_monitor_gain(StationApp& app);
// Frame step 31, while the monitor runs: its messages into its status and the journal, its level,
// and a repaint in 50 ms.
void take_monitor_messages(StationApp& app, ui::GuiContext& ctx);

// A new receive input while the SSTV reception listens live: the pictures under way are stored and
// the reception starts again on the new input. True when it did.
bool follow_input_change(StationApp& app);

}  // namespace quelmar::main
