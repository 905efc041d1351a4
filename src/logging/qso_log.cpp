#include "logging/qso_log.hpp"

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "logging/log_settings.hpp"
#include "platform/paths.hpp"

namespace qso_log {

namespace {

std::string unreadable(const std::filesystem::path& path, std::string_view reason) {
  return fmt::format("Réglages Lumivox illisibles ({}) : {}", path.string(), reason);
}

}  // namespace

std::filesystem::path sibling_settings_path() { return paths::user_profile() / "vantoline_settings.json"; }

std::string import_sibling_log_file(station::LogSettings& settings) {
  const std::filesystem::path path = sibling_settings_path();
  auto text = core::read_file(path);
  if (!text) {
    // read_file names the path first; the message names it already.
    std::string_view reason = text.error();
    const std::string prefix = path.string() + " : ";
    if (core::starts_with(reason, prefix)) reason.remove_prefix(prefix.size());
    return unreadable(path, reason);
  }
  if (!core::is_valid_utf8(*text)) return unreadable(path, "le fichier n’est pas du texte UTF-8 valide");
  auto document = core::json::parse(*text);
  if (!document) return unreadable(path, document.error());
  const std::size_t count = logbook::import_sibling_log_settings(settings, *document);
  if (count == 0) return "Aucun réglage de log trouvé dans Lumivox.";
  return fmt::format("{} réglages repris de Lumivox.", count);
}

}  // namespace qso_log
