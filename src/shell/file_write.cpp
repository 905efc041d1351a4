/*
 * Passes the bytes to core::replace_file and returns its status unchanged.
 */
#include "shell/file_write.hpp"

#include "core/file.hpp"

namespace shell_files {

core::Status write_replacing(const std::filesystem::path& path, std::string_view bytes) {
  return core::replace_file(path, bytes);
}

}  // namespace shell_files
