// The one sanitiser for file names that come from outside (received objects, imported files):
// whatever the sender wrote, the result is a bare name that stays inside the folder it is joined to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// Longest name kept, in bytes (below the 255-byte limit of common file systems).
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 200;

// A bare file name: malformed UTF-8 replaced, path separators, control characters (C0, DEL, C1,
// bidirectional controls) and the characters < > : " | ? * turned into "_", surrounding white space removed,
// cut to MAX_FILE_NAME_BYTES on a character boundary (keeping a short extension), and `fallback`
// when nothing is left or only dots remain (so never "", "." or "..").
std::string safe_file_name(std::string_view name, std::string_view fallback = "sans_nom");

}  // namespace core
