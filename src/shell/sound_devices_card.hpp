// The "Cartes son" card of the page "Radio & audio": the receive input, headphone and transmit output
// pickers, the headphone monitor's button and volume, the input level bar and the device refresh;
// with it the frame's two monitor steps (its gain, its messages and level).
//
//   main::sound_devices_card(app, ctx);        // the card's content, inside ui::card
//   main::update_monitor_gain(app);            // frame step 11
//   main::take_monitor_messages(app, ctx);     // frame step 31
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/gui.hpp"

namespace quelmar {
class StationApp;
}

namespace quelmar::main {

inline constexpr ImU32 kUnavailableText = IM_COL32(255, 255, 0, 255);
inline constexpr ImU32 kLevelOverload = IM_COL32(255, 0, 0, 255);
inline constexpr ImU32 kLevelNormal = IM_COL32(70, 211, 211, 255);

// What the level bar shows of a linear peak (1.0 = full scale).
struct LevelBar {
  float dbfs = -100;  // 20·log10(max(level, 0.00001))
  float fill = 0;     // (dbfs + 60) / 60 within 0..1
  ImU32 colour = kLevelNormal;  // kLevelOverload above 0.98
  std::string text;   // "Niveau RX : {} dBFS", dbfs rounded to a whole number
};
LevelBar level_bar(float level);

// The displayed level after a frame: max(peak, previous × 0.85), ignoring a NaN operand; the peak
// when both are NaN.
float next_monitor_level(float peak, float previous);

// A picker of one device name: "Choisir un périphérique" while `chosen` is empty; each entry in an
// id scope of its position; the yellow unavailable line under it for a stored name not listed.
// True while its list is open. The box is recorded under kComboShows followed by the text it shows,
// its label beside it under the label.
inline constexpr std::string_view kComboShows = "##affiche:";
bool device_combo(std::string_view label, std::string& chosen, const std::vector<std::string>& names);
// The monitor's button (start or stop) and the volume slider, on one row.
void monitor_controls(StationApp& app);
// The card's content.
void sound_devices_card(StationApp& app, ui::GuiContext& ctx);

// While the monitor runs: its gain is 0 during a transmission, else `monitor_volume` within 0..1.
void update_monitor_gain(StationApp& app);
// While the monitor runs: its messages into `monitor_status` and the journal (an error as
// "Audio arrêté : {}", which drops the monitor and zeroes the level), the level from its peak, and
// a repaint in 50 ms.
void take_monitor_messages(StationApp& app, ui::GuiContext& ctx);

}  // namespace quelmar::main
