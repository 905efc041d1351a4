// Per-user and system folders. The Windows variables win when set (APPDATA, LOCALAPPDATA,
// USERPROFILE, WINDIR); without them the XDG places of this system are used.
#pragma once

#include <filesystem>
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

}  // namespace paths
