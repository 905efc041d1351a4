/*
 * Checks what it is given and starts an outside program for it, the desktop's opener or a message
 * program, from an argument vector. open_address_or_path() and open_folder() do their own checks,
 * then go through open(), which refuses unusable arguments and words a failed start in French. A
 * missing program is recognised by comparing the error text with core::errno_text(ENOENT), so
 * process::start has to report it in exactly that form.
 */
#include "platform/desktop.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/file.hpp"
#include "platform/process.hpp"

namespace desktop {

core::Status open(std::string_view target) {
  if (target.empty()) return core::fail("Rien à ouvrir");
  if (target.front() == '-') return core::fail(fmt::format("Argument refusé : {}", target));
  auto started = process::start({std::string(kOpener), std::string(target)});
  if (started) return started;
  if (started.error() == core::errno_text(ENOENT))
    return core::fail(fmt::format("{} introuvable : impossible d’ouvrir {}", kOpener, target));
  return core::fail(fmt::format("Lancement de {} impossible : {}", kOpener, started.error()));
}

// A variable that is set but empty counts as unset.
bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

core::Status show_error(std::string_view title, std::string_view text) {
  auto shown = process::start(
      {"zenity", "--error", "--no-markup", fmt::format("--title={}", title), fmt::format("--text={}", text)});
  // Only a missing zenity leads on to notify-send; any other failure is returned as it is.
  if (shown || shown.error() != core::errno_text(ENOENT)) return shown;
  // "--" ends the options: a text that starts with "-" stays a text.
  return process::start({"notify-send", "--urgency=critical", "--", std::string(title), std::string(text)});
}

bool is_web_address(std::string_view text) {
  auto starts = [&](std::string_view prefix) {
    if (text.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      const char c = text[i];
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != prefix[i]) return false;
    }
    return true;
  };
  if (!starts("http://") && !starts("https://")) return false;
  for (const unsigned char c : text)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

core::Status open_address_or_path(std::string_view target) {
  if (is_web_address(target)) return open(target);
  // A NUL would end the path early at the system call, so "a\0b" would be looked up as "a".
  if (!target.empty() && target.find('\0') == std::string_view::npos) {
    std::error_code ec;
    const std::filesystem::path path(target);
    if (std::filesystem::exists(path, ec)) {
      // An absolute path starts with '/', so an existing file named "-x" gets past open()'s option
      // check.
      const auto absolute = std::filesystem::absolute(path, ec);
      if (!ec) return open(absolute.string());
    }
  }
  return core::fail(fmt::format("Ni une adresse web ni un chemin existant : {}", target));
}

core::Status open_folder(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec))
    return core::fail(fmt::format("Dossier ou fichier introuvable : {}", path.string()));
  // If absolute() fails it gives an empty path, which open() refuses.
  return open(std::filesystem::absolute(path, ec).string());
}

}  // namespace desktop
