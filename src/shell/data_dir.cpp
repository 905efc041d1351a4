#include "shell/data_dir.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "core/file.hpp"
#include "shell/file_write.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"

namespace data_dir {

std::optional<std::filesystem::path> executable_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::filesystem::path> portable_data_dir() {
  // An empty value names no folder at all: it would scatter the data into the working directory.
  if (const char* forced = std::getenv("QUELMAR_DATA_DIR"); forced && *forced) return std::filesystem::path(forced);
  const auto exe_dir = executable_folder();
  if (!exe_dir) return std::nullopt;
  const auto portable = *exe_dir / "sstv-data";
  std::error_code ec;
  if (std::filesystem::is_directory(portable, ec)) return portable;
  return std::nullopt;
}

std::filesystem::path app_folder() { return paths::local_app_data() / "Quelmar"; }

std::filesystem::path pointer_file() { return app_folder() / "dossier-donnees.txt"; }

std::optional<std::filesystem::path> read_pointer_file(const std::filesystem::path& file) {
  auto text = core::read_file(file);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  const auto trimmed = core::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  std::filesystem::path folder{std::string(trimmed)};
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> read_pointer_file() { return read_pointer_file(pointer_file()); }

core::Status write_pointer_file(const std::filesystem::path& file, const std::optional<std::filesystem::path>& folder) {
  std::error_code ec;
  if (!folder) {
    if (!std::filesystem::remove(file, ec) && ec) return core::fail(core::errno_text(ec));
    return {};
  }
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return core::fail(core::errno_text(ec));
  return shell_files::write_replacing(file, folder->string());
}

core::Status write_pointer_file(const std::optional<std::filesystem::path>& folder) {
  return write_pointer_file(pointer_file(), folder);
}

std::filesystem::path resolve_data_root() {
  if (auto portable = portable_data_dir()) return *portable;
  if (auto chosen = read_pointer_file()) return *chosen / "SSTV";
  return app_folder() / "SSTV";
}

const std::filesystem::path& data_root() {
  static std::once_flag once;
  static std::filesystem::path root;
  std::call_once(once, [] { root = resolve_data_root(); });
  return root;
}

}  // namespace data_dir
