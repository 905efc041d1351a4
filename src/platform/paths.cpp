/*
 * Works out per-user and system folders from environment variables and, for the documents folder,
 * from the XDG user-dirs file; it also lists folders and searches them for a file by name. The
 * environment is read afresh on each call, and the folder functions do not check that what they
 * return exists. The search builds on the listing, where no value (folder not opened) differs from
 * an empty list.
 */
#include "platform/paths.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "core/text.hpp"
#include "core/text_case.hpp"

namespace paths {

namespace {

// A variable that is set but empty counts as unset. The value is copied because a later change of
// the environment may invalidate getenv's pointer.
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
  // When the file is missing the stream gives no lines, and the function ends with no value.
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const auto t = core::trim_ascii(line);
    if (!core::starts_with(t, "XDG_DOCUMENTS_DIR=")) continue;
    // 18 is the length of "XDG_DOCUMENTS_DIR=".
    std::string value(core::trim_ascii(t.substr(18)));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // For "$HOME/Papers" the rest is "/Papers". relative_path drops its leading slash, since
    // joining an absolute path would replace the home folder.
    if (core::starts_with(value, "$HOME")) return home() / std::filesystem::path(value.substr(5)).relative_path();
    // A value that is neither absolute nor under $HOME is skipped, and a later line may still
    // supply the folder.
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

std::optional<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<FolderEntry> entries;
  // A read error of the listing itself ends it with what was read so far.
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry{folder / d->d_name};
    struct stat st{};
    // When stat fails, as on a dangling link, the entry is still listed with both flags false.
    if (::stat(entry.path.c_str(), &st) == 0) {
      entry.is_file = S_ISREG(st.st_mode);
      entry.is_folder = S_ISDIR(st.st_mode);
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return entries;
}

std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder,
                                                         std::span<const std::string_view> names, unsigned depth) {
  const auto entries = list_folder(folder);
  if (!entries) return std::nullopt;
  std::vector<std::string> wanted;
  // Wanted and found names get the same clean-up and lower-casing, so they can be compared byte
  // for byte.
  for (std::string_view name : names) wanted.push_back(text_case::to_lower(core::sanitize_utf8(name)));
  // Listing order decides between several matches, not the order of the names.
  for (const FolderEntry& entry : *entries) {
    if (!entry.is_file) continue;
    const std::string name = text_case::to_lower(core::sanitize_utf8(entry.path.filename().string()));
    for (const std::string& w : wanted)
      if (name == w) return entry.path;
  }
  // This must come before depth - 1, which would wrap round for an unsigned 0. The limit also ends
  // the descent through links that lead back to a parent folder.
  if (depth == 0) return std::nullopt;
  for (const FolderEntry& entry : *entries) {
    if (!entry.is_folder) continue;
    if (auto found = find_file_recursive(entry.path, names, depth - 1)) return found;
  }
  return std::nullopt;
}

}  // namespace paths
