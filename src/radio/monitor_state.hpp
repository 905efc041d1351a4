// The headphone monitor as the window keeps it: the running monitor (audio_monitor.hpp), its status
// text and the input level the sound card shows, with the frame's two steps on them.
//
//   monitor_state::update_gain(state, transmitting, profile.monitor_volume);   // every frame
//   for (auto& line : monitor_state::take_messages(state)) journal.push(line);  // every frame
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "radio/audio_monitor.hpp"

namespace monitor_state {

struct MonitorState {
  std::optional<audio::MonitorHandle> handle;  // absent while stopped
  std::string status = "Écoute RX arrêtée";
  float level = 0.0f;  // the displayed input peak, linear
};

// The displayed level after a frame: max(peak, previous × 0.85), ignoring a NaN operand; the peak
// when both are NaN.
float next_monitor_level(float peak, float previous);

// While the monitor runs: its gain is 0 during a transmission, else `volume`.
void update_gain(MonitorState& state, bool transmitting, float volume);

// While the monitor runs: its messages into `status` (an error as "Audio arrêté : {}", which drops
// the monitor and zeroes the level) and the level from its peak. Returns the messages for the
// journal, in order; nothing while stopped.
std::vector<std::string> take_messages(MonitorState& state);

}  // namespace monitor_state
