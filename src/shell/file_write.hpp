// Replacing a file without ever leaving it half-written, with the system's error text as it is.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace shell_files {

// Writes `bytes` to a temporary file beside `path` through an 8192-byte buffer, syncs, then renames it
// over `path`. On failure the old file is untouched, no temporary remains, and the error is the
// system's reason alone (no path prefix).
core::Status write_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace shell_files
