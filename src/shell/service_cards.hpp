// Cards of the page "Ma station" for the services: the logbooks, the callbook lookup, the tracker
// link and the notifications outside the window.
//
//   main::callbook_card(app.station.callbook, app.status);
//   main::notifications_card(app.station, app.notifier, app.notify_status);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/channel.hpp"
#include "logging/notify.hpp"
#include "profile/station.hpp"
#include "shell/journal.hpp"

namespace quelmar::main {

inline constexpr std::string_view kLogSettingsButton = "⚙ Réglages des logs (adresses et identifiants)";
inline constexpr std::string_view kImportButton = "Reprendre les identifiants du Tracker, de Ferrodesk ou de Lumivox";
inline constexpr std::string_view kTrackerPortLabel = "Port UDP";

// A single-line field drawn with one bullet per character, with its hint; true when it changed.
bool masked_field(const char* id, std::string& value, std::string_view hint, float width);

void logbooks_card(bool& log_settings_open);
void callbook_card(station::Credentials& callbook, StatusLine& status);
void tracker_card(bool& enabled, std::uint16_t& port, std::string& path, std::string_view link_status);
void notifications_card(station::Station& station, core::Sender<notify::NotificationJob>& notifier,
                        std::string& notify_message);

}  // namespace quelmar::main
