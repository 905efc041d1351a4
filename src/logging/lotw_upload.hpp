// The LoTW upload: TQSL signs and sends a temporary ADIF file holding the one contact.
//
//   auto outcome = logbook::upload_lotw(record, settings, qso);  // "envoyé par TQSL", "TQSL : …"
//
// The file is created exclusively with mode 0600 under a random name and removed in every case.
// The certificate password reaches TQSL as "-p …", TQSL's only channel for it, so it is visible in
// the process list while TQSL runs; the argument vector is never shown or logged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "logging/log_targets.hpp"
#include "logging/online_logbooks.hpp"
#include "platform/process.hpp"
#include "profile/station.hpp"

namespace logbook {

// TQSL's file name on this system, as the not-found text names it.
#ifdef _WIN32
inline constexpr std::string_view kTqslProgram = "tqsl.exe";
#else
inline constexpr std::string_view kTqslProgram = "tqsl";
#endif

// "TQSL introuvable ({}) : indiquer le chemin de {}" with the system's text and kTqslProgram.
std::string tqsl_not_found_text(std::string_view system_error);

// The program (trimmed `lotw_tqsl`, else "tqsl" from the search path) and its arguments:
// "-d", "-u", "-x", "-l", the station location, "-p" and the password when one is set, the file.
std::vector<std::string> tqsl_command(const station::LogSettings& settings, const std::string& file);

// TQSL's run: exit 0 gives "envoyé par TQSL", another status "TQSL : " with its words (errors first,
// then output) cut to 160 characters; a program that did not start gives tqsl_not_found_text.
Outcome tqsl_outcome(const core::Result<process::Output>& ran, bool started, const Secrets& secrets = {});

// Writes the header, the record and "\n" to "quelmar-lotw-XXXXXX.adi" in the temporary folder,
// runs TQSL on it (waited for without a time-out), removes the file and reads what TQSL did.
Outcome upload_lotw(std::string_view record, const station::LogSettings& settings, const QsoRecord& qso);

}  // namespace logbook
