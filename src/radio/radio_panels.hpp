// The radio panels' place in the window: what they reach of the application (the context the shell
// fills once) and their registration, on "Radio & audio" (rig connection, SDR receiver, sound
// devices) and on the four workshop pages (the rig readout).
//
//   radio_panels::register_panels(app.panels, radio_panels::Context{app.station, app.rig, app.monitor, ...});
#pragma once

#include <functional>
#include <string>

#include "profile/station.hpp"
#include "radio/monitor_state.hpp"
#include "radio/rig_state.hpp"
#include "radio/rig_workers.hpp"
#include "ui/gui.hpp"
#include "ui/panel_registry.hpp"

namespace radio_panels {

// What the radio panels use of the rest of the application. The references outlive the panels.
struct Context {
  station::Station& profile;
  rig_state::RigState& rig;
  monitor_state::MonitorState& monitor;
  std::function<bool()> transmitting;          // a transmission runs
  std::function<const std::string&()> status;  // the status line's text
  // What a step on the rig state left, to the status line, the journal and the tracking state.
  std::function<void(rig_state::Notes)> show;
  // The receive input changed: the SSTV reception follows it; true when it was restarted on it.
  std::function<bool()> follow_input;
  // The SDR receiver card's guide, which comes with the digital workshop (radio_link_cards::SdrGuide).
  std::function<bool(station::Station& profile, ImU32 note_colour)> sdr_guide = {};
};

// The workers' wake-up: a repaint as soon as possible.
rig_workers::Wake wake_of(const ui::RepaintHandle& repaint);

// The rig connection, SDR receiver and sound device cards on "Radio & audio" by their headings, and
// the rig readout on the four workshop pages.
void register_panels(ui::PanelRegistry& panels, const Context& context);

}  // namespace radio_panels
