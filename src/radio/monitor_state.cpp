/*
 * Advances the headphone monitor's state each frame, pulling status messages and the peak from its
 * handle.
 */
#include "radio/monitor_state.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace monitor_state {

float next_monitor_level(float peak, float previous) {
  // A peak falls gradually: after 1.0, silence shows 0.85, then 0.7225.
  const float level = std::fmax(peak, previous * 0.85f);
  return std::isnan(level) ? peak : level;
}

void update_gain(MonitorState& state, bool transmitting, float volume) {
  if (state.handle) state.handle->set_gain(transmitting ? 0.0f : volume);
}

std::vector<std::string> take_messages(MonitorState& state) {
  std::vector<std::string> journal;
  if (!state.handle) return journal;
  bool failed = false;
  while (auto message = state.handle->try_status()) {
    if (message->kind == audio::MonitorStatus::Kind::Failed) {
      state.status = fmt::format("Audio arrêté : {}", message->text);
      failed = true;
    } else {
      state.status = std::move(message->text);
    }
    journal.push_back(state.status);
  }
  state.level = next_monitor_level(state.handle->take_peak(), state.level);
  // Dropped only now, because draining the messages and reading the peak both need the handle;
  // messages queued behind the failure still reach the journal.
  if (failed) {
    state.handle.reset();
    state.level = 0.0f;
  }
  return journal;
}

}  // namespace monitor_state
