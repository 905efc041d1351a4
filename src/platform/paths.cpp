#include "platform/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "core/text.hpp"

namespace paths {

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::filesystem::path home() {
  if (auto h = env("HOME")) return *h;
  return ".";
}

// XDG_DOCUMENTS_DIR from the environment or from user-dirs.dirs ("$HOME/…" or an absolute path).
std::optional<std::filesystem::path> xdg_documents() {
  if (auto d = env("XDG_DOCUMENTS_DIR")) return std::filesystem::path(*d);
  const std::filesystem::path config =
      env("XDG_CONFIG_HOME") ? std::filesystem::path(*env("XDG_CONFIG_HOME")) : home() / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const auto t = core::trim_ascii(line);
    if (!core::starts_with(t, "XDG_DOCUMENTS_DIR=")) continue;
    std::string value(core::trim_ascii(t.substr(18)));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (core::starts_with(value, "$HOME")) return home() / std::filesystem::path(value.substr(5)).relative_path();
    if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path user_profile() {
  if (auto p = env("USERPROFILE")) return *p;
  return home();
}

std::filesystem::path roaming_app_data() {
  if (auto p = env("APPDATA")) return *p;
  if (auto p = env("USERPROFILE")) return std::filesystem::path(*p) / "AppData" / "Roaming";
  if (auto p = env("XDG_CONFIG_HOME")) return *p;
  return home() / ".config";
}

std::filesystem::path local_app_data() {
  if (auto p = env("LOCALAPPDATA")) return *p;
  if (auto p = env("USERPROFILE")) return std::filesystem::path(*p) / "AppData" / "Local";
  if (auto p = env("XDG_DATA_HOME")) return *p;
  return home() / ".local" / "share";
}

std::filesystem::path documents() {
  if (auto p = env("USERPROFILE")) return std::filesystem::path(*p) / "Documents";
  if (auto p = xdg_documents()) return *p;
  return home() / "Documents";
}

std::vector<std::filesystem::path> fonts_folder() {
  if (auto w = env("WINDIR")) return {std::filesystem::path(*w) / "Fonts"};
  const std::filesystem::path data =
      env("XDG_DATA_HOME") ? std::filesystem::path(*env("XDG_DATA_HOME")) : home() / ".local" / "share";
  return {data / "fonts", home() / ".fonts", "/usr/local/share/fonts", "/usr/share/fonts"};
}

}  // namespace paths
