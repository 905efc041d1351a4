// The first two cards of "Radio & audio": how the program reaches the transceiver, and the guide for
// SDR programs used as receivers. Both edit the profile in place every frame; no link is kept open,
// each radio command builds its own from the profile (rig_workers.hpp). GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "profile/station.hpp"
#include "radio/radio_panels.hpp"
#include "radio/rig.hpp"
#include "ui/gui.hpp"

namespace radio_link_cards {

inline constexpr std::array<std::uint32_t, 6> kCardBauds = {4800, 9600, 19200, 38400, 57600, 115200};
inline constexpr ImU32 kCoverageColour = IM_COL32(255, 255, 0, 255);
// The probe records each combo box under "label : shown text", each entry under its text, the one
// shown selected under this prefix and its text.
inline constexpr std::string_view kSelectedEntry = "##choisi:";

// The port an interface usually listens on; nothing for the interfaces without one.
std::optional<std::uint16_t> usual_port(std::string_view backend);

// The row's model, its baud rate and, for a CI-V row, its address as two upper-case hex digits.
void apply_rig_model(station::Station& profile, const rig::RigModel& row);

// The content of the rig connection card: greyed while a transmission runs or a rig command is busy.
void rig_connection_card(const radio_panels::Context& app, ui::GuiContext& ctx);
// Its body: the interface, that interface's settings, the test and apply buttons.
void rig_link_settings(bool enabled, const radio_panels::Context& app, ui::GuiContext& ctx);

// The SDR receiver guide: draws into the card and returns true in a frame in which a preset changed
// the profile. It comes with the digital workshop; an absent one draws nothing.
using SdrGuide = std::function<bool(station::Station& profile, ImU32 note_colour)>;
// The content of the SDR receiver card.
void sdr_receiver_card(const radio_panels::Context& app, const SdrGuide& show_sdr_guide);

}  // namespace radio_link_cards
