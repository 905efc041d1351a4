// The QSO log's file-level actions: the import of the log settings from the sibling program.
#pragma once

#include <filesystem>
#include <string>

#include "profile/station.hpp"

namespace qso_log {

// The sibling program's settings file: "vantoline_settings.json" in the user profile folder.
std::filesystem::path sibling_settings_path();

// Reads that file, imports its log settings into `settings` and returns the message shown under
// the import button. An unreadable or malformed file changes nothing.
std::string import_sibling_log_file(station::LogSettings& settings);

}  // namespace qso_log
