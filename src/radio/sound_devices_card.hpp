// The "Cartes son" card of the page "Radio & audio": the receive input, headphone and transmit output
// pickers, the headphone monitor's button and volume, the input level bar and the device refresh.
// The frame's two monitor steps are monitor_state.hpp's.
//
//   sound_devices_card::sound_devices_card(context, ctx);   // the card's content, inside ui::card
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "radio/radio_panels.hpp"
#include "ui/gui.hpp"

namespace sound_devices_card {

inline constexpr ImU32 kUnavailableText = IM_COL32(255, 255, 0, 255);
inline constexpr ImU32 kLevelOverload = IM_COL32(255, 0, 0, 255);
inline constexpr ImU32 kLevelNormal = IM_COL32(70, 211, 211, 255);

// What the level bar shows of a linear peak (1.0 = full scale).
struct LevelBar {
  float dbfs = -100;            // 20·log10(max(level, 0.00001))
  float fill = 0;               // (dbfs + 60) / 60 within 0..1
  ImU32 colour = kLevelNormal;  // kLevelOverload above 0.98
  std::string text;             // "Niveau RX : {} dBFS", dbfs rounded to a whole number
};
LevelBar level_bar(float level);

// A picker of one device name: "Choisir un périphérique" while `chosen` is empty; each entry in an
// id scope of its position; the yellow unavailable line under it for a stored name not listed.
// True while its list is open. The box is recorded under kComboShows followed by the text it shows,
// its label beside it under the label.
inline constexpr std::string_view kComboShows = "##affiche:";
bool device_combo(std::string_view label, std::string& chosen, const std::vector<std::string>& names);
// The monitor's button (start or stop) and the volume slider, on one row.
void monitor_controls(const radio_panels::Context& app);
// The card's content.
void sound_devices_card(const radio_panels::Context& app, ui::GuiContext& ctx);

}  // namespace sound_devices_card
