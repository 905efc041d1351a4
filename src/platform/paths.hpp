// Per-user and system folders. The Windows variables win when set (APPDATA, LOCALAPPDATA,
// USERPROFILE, WINDIR); without them the XDG places of this system are used.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/system.hpp"

namespace paths {

// The system the program runs on, for the texts that name it.
inline constexpr std::string_view kSystemName = core::kSystemName;

// USERPROFILE, else HOME, else ".".
std::filesystem::path user_profile();
// APPDATA; else USERPROFILE\AppData\Roaming when USERPROFILE is set; else $XDG_CONFIG_HOME or ~/.config.
std::filesystem::path roaming_app_data();
// LOCALAPPDATA; else USERPROFILE\AppData\Local when USERPROFILE is set; else $XDG_DATA_HOME or ~/.local/share.
std::filesystem::path local_app_data();
// USERPROFILE\Documents when USERPROFILE is set; else the XDG documents folder or ~/Documents.
std::filesystem::path documents();
// WINDIR\Fonts when WINDIR is set; else the usual font folders, per-user first.
std::vector<std::filesystem::path> fonts_folder();

// One entry of a folder listing. Both flags follow symbolic links; a regular file is a file, a
// pipe or a device is neither.
struct FolderEntry {
  std::filesystem::path path;
  bool is_file = false;
  bool is_folder = false;
};
// The readable entries of `folder` ("." and ".." left out), in the order the system lists them;
// nothing when the folder cannot be listed at all.
std::optional<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);
// The first file of `folder` whose name equals one of `names` without regard to case (full Unicode
// lower-casing), else the same search in each sub-folder in listing order with one level less:
// depth 0 looks in `folder` only. A match in a folder always wins over one further down.
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder,
                                                         std::span<const std::string_view> names, unsigned depth);

}  // namespace paths
