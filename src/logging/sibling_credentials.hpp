// QRZ and HamQTH credentials taken from the settings files of the sibling programs (the tracker,
// Ferrodesk, Lumivox), so that the operator need not type them again.
//
//   const auto value = nlohmann::json::parse(text_of_one_file, nullptr, false);
//   int set = callbook::credentials_from_sibling_json(station.callbook, value);  // 0 to 4
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "profile/station.hpp"

namespace callbook {

// The four user names and passwords found in one settings file's JSON: for each field the first
// of its member names holding a non-blank string, at the top level first, then under "logbook";
// stored trimmed. `auto_lookup` is never touched. Returns the number of fields set, 0 to 4.
int credentials_from_sibling_json(station::Credentials& credentials, const nlohmann::json& value);

// The three settings files, in the order they are read (a later one overrides an earlier one).
std::vector<std::filesystem::path> sibling_settings_files();

}  // namespace callbook
