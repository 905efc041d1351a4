// Whole-file reads and writes that never leave a half-written file behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace core {

// The file's bytes, or "{path} : {reason}".
Result<std::string> read_file(const std::filesystem::path& path);

// Writes to a temporary name in the same folder, syncs, then renames over `path`.
// On failure the previous file (if any) is untouched and no temporary file remains.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// The same, with the system's bare reason as the error text.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

// A unique temporary path beside `path` (same folder, so a rename stays on one file system).
std::filesystem::path temp_path_beside(const std::filesystem::path& path);

// The reason of the last system error, in French where the system gives one, for error texts.
std::string errno_text(int err);

}  // namespace core
