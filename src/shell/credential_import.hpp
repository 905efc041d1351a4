// The callbook credentials taken from the sibling programs' settings files, for the callbook card.
//
//   std::string report = main::import_credentials(app.station.callbook);
//   app.status.set(report);  // "Identifiants repris (2 champs) : QRZ.com prêt · HamQTH absent"
#pragma once

#include <string>
#include <string_view>

#include "profile/station.hpp"

namespace quelmar::main {

// Deeper nesting than this makes a settings file unusable.
inline constexpr int kSiblingJsonDepth = 64;

// One settings file's bytes into `credentials`: nothing unless the text is valid UTF-8, valid JSON
// and nested no deeper than kSiblingJsonDepth. Returns the number of fields set, 0 to 4.
int read_sibling_settings(station::Credentials& credentials, std::string_view bytes);

// Reads the three sibling files in order (a later one overrides an earlier one) and returns the
// report line; it never holds a credential.
std::string import_credentials(station::Credentials& credentials);

}  // namespace quelmar::main
