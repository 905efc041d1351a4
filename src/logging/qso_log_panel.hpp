// The QSO log's windows: "Logger le QSO SSTV" with the contact's fields, the target boxes and the
// send, and "Réglages des logs" with the addresses of the local logging programs and the online
// logbooks' accounts. Both are ImGui windows inside the main window; the shell shows them.
//
//   qso_log::show_qso_window(form, station, tracker);          // while the form exists
//   qso_log::show_log_settings_window(open, message, station);  // while its flag is set
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

#include "logging/qso_log.hpp"

namespace qso_log {

inline constexpr float kWindowWidth = 620;
inline constexpr ImU32 kSuccessColour = IM_COL32(110, 220, 140, 255);
inline constexpr ImU32 kFailureColour = IM_COL32(255, 120, 110, 255);
inline constexpr ImU32 kWarningColour = IM_COL32(255, 255, 0, 255);
inline constexpr std::string_view kQsoWindowTitle = "Logger le QSO SSTV";
inline constexpr std::string_view kSettingsWindowTitle = "Réglages des logs";
inline constexpr std::string_view kSendButton = "Envoyer vers les logs cochés";
inline constexpr std::string_view kImportButton = "Reprendre les réglages de Lumivox";
inline constexpr std::string_view kPortWarning =
    "Log4OM et le Tracker Morvo utilisent le même port : en choisir un autre dans Log4OM et ici.";

// The window "Logger le QSO SSTV", 620 points wide at first; its close control clears `form.open`.
void show_qso_window(QsoLogState& form, station::Station& station, tracker_link::TrackerLink& tracker,
                     const logbook::OnlineSender& online = {});
// Its content.
void qso_window(QsoLogState& form, station::Station& station, tracker_link::TrackerLink& tracker,
                const logbook::OnlineSender& online = {});
void dialog_fields(QsoLogState& form);
void target_checkboxes(QsoLogState& form, station::LogSettings& settings);

// The window "Réglages des logs", 620 points wide at first; its close control clears `open`.
void show_log_settings_window(bool& open, std::string& import_message, station::Station& station);
// Its content.
void log_settings_panel(std::string& import_message, std::uint16_t tracker_port, station::LogSettings& settings);
// The import button and the fields, as the dialog's collapsing section holds them.
void import_sibling_settings_button(std::string& import_message, std::uint16_t tracker_port,
                                    station::LogSettings& settings);
void log_settings_fields(station::LogSettings& settings, std::uint16_t tracker_port);
void udp_target_row(std::string_view label, station::Udp& endpoint, std::string_view hint);
// A port typed or dragged (0.25 per point), kept within 1..65535; true when it changed.
bool udp_port_editor(const char* id, std::uint16_t& port);
void service_fields(station::LogSettings& settings);
// A single-line field whose characters are masked, with its hint; true when it changed.
bool password_field(const char* id, std::string& value, std::string_view hint, float width = 150);

}  // namespace qso_log
