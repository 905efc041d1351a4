/*
 * Fills the callbook credentials from settings files of sibling programs and words a report for
 * the user. Each file is read whole, checked as text, parsed as JSON and handed to the callbook
 * code, which sets the fields. A file that fails at one of these steps adds nothing to the total
 * and does not stop the others.
 */
#include "shell/credential_import.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/file.hpp"
#include "core/text.hpp"
#include "logging/sibling_credentials.hpp"

namespace quelmar::main {

namespace {

// The deepest nesting of arrays and objects, brackets inside strings left out. Stops counting
// past `limit`.
int nesting_depth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // An escaped character is skipped whole, so the quote in \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // With a limit of 64, the 65th open bracket returns 65 at once, which the caller's
      // comparison refuses.
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

int read_sibling_settings(station::Credentials& credentials, std::string_view bytes) {
  if (!core::is_valid_utf8(bytes) || nesting_depth(bytes, kSiblingJsonDepth) > kSiblingJsonDepth) return 0;
  // With exceptions off, malformed JSON comes back as a discarded value instead of throwing.
  const auto value = nlohmann::json::parse(bytes, nullptr, false);
  if (value.is_discarded()) return 0;
  return callbook::credentials_from_sibling_json(credentials, value);
}

std::string import_credentials(station::Credentials& credentials) {
  core::ReadLimits limits;
  limits.non_blocking = true;  // a pipe under one of the names cannot hold the window
  int total = 0;
  for (const auto& file : callbook::sibling_settings_files()) {
    const auto bytes = core::read_whole(file, limits);
    if (bytes) total += read_sibling_settings(credentials, *bytes);
  }
  if (total == 0) return "Aucun identifiant QRZ / HamQTH trouvé dans le Tracker, Ferrodesk ou Lumivox.";
  // Looks at the user names as they stand after the import, so one that was set before also reads
  // as ready.
  const auto state = [](const std::string& user) { return user.empty() ? "absent" : "prêt"; };
  return fmt::format("Identifiants repris ({} champs) : QRZ.com {} · HamQTH {}", total, state(credentials.qrz_user),
                     state(credentials.hamqth_user));
}

}  // namespace quelmar::main
