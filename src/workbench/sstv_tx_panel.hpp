// The SSTV transmit panel drawn over the transmit state: the transmit mode and identification
// section, the transmit panel (summary, buttons, warnings, status row and status line) and the
// transmit audio settings. The pieces keep no state of their own.
#pragma once

#include "workbench/sstv_tx_ui.hpp"

namespace station {
struct Station;
}

namespace sstv_workbench {

inline constexpr ImU32 kTxButtonFill = IM_COL32(128, 45, 42, 255);
inline constexpr ImU32 kTuneButtonFill = IM_COL32(110, 80, 20, 255);
inline constexpr ImU32 kOnAirColour = IM_COL32(255, 128, 128, 255);
inline constexpr ImU32 kWarningColour = IM_COL32(255, 255, 0, 255);
inline constexpr ImU32 kFskCallColour = IM_COL32(120, 200, 255, 255);
inline constexpr ImU32 kFskHintColour = IM_COL32(240, 200, 80, 255);

// Probe prefix of a transmit control drawn disabled (for the tests).
inline constexpr std::string_view kDisabledMark = "##désactivé:";
// Test marks: a point at the last item's top left corner; the second only when not enabled.
void mark(std::string_view text);
void mark_disabled(bool enabled, std::string_view text);

void tx_mode_panel(sstv_tx_ui::SstvTxPanel& tx, station::Station& profile);
void tx_mode_row(station::Station& profile, bool allowed);
void tx_mode_combo(station::Station& profile);
void tx_mode_list(station::Station& profile);
void identification_rows(station::Station& profile, bool& changed);
void fsk_id_row(bool& changed, bool& fsk_id, const std::string& callsign);
void cw_id_row(bool& changed, bool& cw_id, std::string& cw_text, std::uint32_t& wpm, std::uint32_t& hz,
               const std::string& callsign);
// True when a transmission or a tune was started in this frame.
bool tx_side_panel(sstv_tx_ui::SstvTxPanel& tx, station::Station& profile, bool rig_command_running);
void tx_audio_settings(bool enabled, station::Station& profile);
void ptt_method_row(station::Station& profile);

}  // namespace sstv_workbench

namespace sstv_tx_ui {
// The button row of the transmit panel; true when a playback was started.
bool tx_buttons(SstvTxPanel& tx, station::Station& profile, bool blocked);
}  // namespace sstv_tx_ui
