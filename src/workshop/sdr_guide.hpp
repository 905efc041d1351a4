// The guide for a receive-only station that uses an SDR program instead of a transceiver: two
// presets that fill the radio-link settings in one click, the receive-only switch, and the
// numbered connection steps of the preset the settings match. Drawn in the SDR receiver card.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <imgui.h>

#include "profile/station.hpp"

namespace drm_workshop {

// The layout probe records the selected preset's button under this prefix and its text.
inline constexpr std::string_view kSelectedPreset = "##choisi:";

struct SdrPreset {
  std::string_view name;
  std::string_view backend;
  std::optional<std::string_view> radio_model;
  std::optional<std::uint16_t> port;  // of the local rig-control server
  std::span<const std::string_view> steps;
};

// The presets, in the order of their buttons.
std::span<const SdrPreset> sdr_presets();
// The preset the settings match (backend, and the model when the preset names one), if any.
const SdrPreset* matched_preset(const station::Station& station);
// Writes the preset into the settings: backend, model and baud rate from the rig model table, the
// loopback server's address, and receiver only.
void apply_preset(station::Station& station, const SdrPreset& preset);

// The row of preset buttons; true when one was applied.
bool sdr_preset_buttons(station::Station& station);
// The numbered steps of a preset, one row each.
void sdr_guide_steps(const SdrPreset& preset);
void sdr_guide_step(std::size_t number, std::string_view text);
// The guide; true in the frame in which a preset was applied. `note_colour` is the closing note's.
bool show_sdr_guide(station::Station& station, ImU32 note_colour);

}  // namespace drm_workshop
