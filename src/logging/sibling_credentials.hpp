// QRZ and HamQTH credentials taken from the settings files of the sibling programs (the tracker,
// Ferrodesk, Lumivox), so that the operator need not type them again.
//
//   station::Credentials& c = station.callbook;
//   std::string report = callbook::import_sibling_credentials(c);
//   // "Identifiants repris (2 champs) : QRZ.com prêt · HamQTH absent" — never a password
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

// Reads the three files (a missing, unreadable or malformed one contributes nothing) into
// `credentials` and returns the report line.
std::string import_sibling_credentials(station::Credentials& credentials);

}  // namespace callbook
