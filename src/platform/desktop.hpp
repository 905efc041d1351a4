// Opening a file, a folder or an address with the desktop's own handler (xdg-open here), with
// exactly one argument and never through a shell. Not waited for.
//
//   desktop::open_address_or_path("https://example.org/")  // web addresses and existing paths
//   desktop::open("mailto:?subject=…")                     // any one argument, for callers that
//                                                          // checked it themselves
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace desktop {

// How the status texts name what the file manager does with a file it is given.
#ifdef _WIN32
inline constexpr std::string_view kFileShownNote = "sélectionné dans l’explorateur";
#else
inline constexpr std::string_view kFileShownNote = "dossier ouvert dans le gestionnaire de fichiers";
#endif

inline constexpr std::string_view kOpener = "xdg-open";

// Starts the opener with `target` as its only argument. An empty target, or one that the opener
// would take for an option ("-…"), is refused.
core::Status open(std::string_view target);

// Opens an existing folder (or file) with the opener, given as an absolute path; a missing one is
// refused with "Dossier ou fichier introuvable : {}".
core::Status open_folder(const std::filesystem::path& path);

// http:// or https:// (any letter case) followed by at least one character, without control
// characters or spaces.
bool is_web_address(std::string_view text);

// Whether a desktop session is there to show a message (DISPLAY or WAYLAND_DISPLAY set).
bool has_display();

// An error the program cannot show in a window of its own, as a desktop message: zenity's error
// dialog (the text as written, no markup), else a notification (notify-send) when zenity is
// missing. Started from an argument vector and not waited for.
core::Status show_error(std::string_view title, std::string_view text);

// Only web addresses and paths that exist are opened; anything else ("javascript:", "file:",
// a missing path) starts nothing and gives a French text. Paths are made absolute first.
core::Status open_address_or_path(std::string_view target);

}  // namespace desktop
