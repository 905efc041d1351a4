// The program's one clipboard: the X11 CLIPBOARD selection through xclip, which keeps serving
// what we copy after the call returns. Pictures as image/png (and the raw bitmap as image/bmp),
// file lists as text/uri-list, text as UTF8_STRING. Every call may fail with a French text
// (xclip missing, nothing of that kind on the clipboard); nothing is kept between calls.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace clipboard {

inline constexpr std::string_view kNoXclip = "Presse-papiers indisponible : le programme xclip est introuvable";

// The types the clipboard's owner offers now.
core::Result<std::vector<std::string>> targets();
// The clipboard's content in one type; fails when that type is not offered.
core::Result<std::string> read(std::string_view type);
// Takes the clipboard with `bytes` offered as `type`.
core::Status write(std::string_view type, std::string bytes);

core::Result<std::string> text();
core::Status set_text(std::string text);

// Local files copied in a file manager, in their order.
core::Result<std::vector<std::filesystem::path>> file_list();
// text/uri-list: one address a line, "#" lines skipped; only file:// addresses of this machine
// (no host, or "localhost") are kept, percent-decoded. Lines that do not decode are dropped.
std::vector<std::filesystem::path> parse_uri_list(std::string_view text);

}  // namespace clipboard
