// The data folder under which every stored file lives, fixed at its first use in a run,
// and the pointer file through which the user moves it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/result.hpp"

namespace data_dir {

// QUELMAR_DATA_DIR when set and not empty (taken as it is); else "sstv-data" beside the executable
// when that is a directory; else nothing.
std::optional<std::filesystem::path> portable_data_dir();
// The pointer file's folder: trimmed, absolute, valid UTF-8, not empty; else nothing.
std::optional<std::filesystem::path> read_pointer_file();
std::optional<std::filesystem::path> read_pointer_file(const std::filesystem::path& file);
// With a folder: writes its path as the whole pointer file (creating the application folder).
// Without: deletes the pointer file; a missing one counts as done. Errors are the system's texts.
core::Status write_pointer_file(const std::optional<std::filesystem::path>& folder);
core::Status write_pointer_file(const std::filesystem::path& file, const std::optional<std::filesystem::path>& folder);

// local application data / "Quelmar"
std::filesystem::path app_folder();
// app_folder() / "dossier-donnees.txt"
std::filesystem::path pointer_file();
// The folder of the running executable, when it can be had.
std::optional<std::filesystem::path> executable_folder();

// The data folder the rules give now (portable, else pointer + "SSTV", else app folder + "SSTV").
std::filesystem::path resolve_data_root();
// DATA_ROOT: resolved on the first call of the run, the same path afterwards; safe from any thread.
const std::filesystem::path& data_root();

// "{path} : {the system's text}".
std::string format_io_error(const std::filesystem::path& path, const std::error_code& error);

// Copies the tree of `source` into `destination` (created), following folder links, never
// replacing a file already there and never copying a pointer file. The number of files copied.
// A folder reached again through a link inside itself is not entered twice.
core::Result<std::size_t> copy_dir_recursive(const std::filesystem::path& source,
                                             const std::filesystem::path& destination);

// Where a move of the data folder copies from and how it says so.
struct MovePlan {
  // Why the current folder is not a data folder of the pointer file's kind.
  enum class Forced { No, Variable, Portable } forced = Forced::No;
  std::filesystem::path current;    // parent of DATA_ROOT: what the card shows
  std::filesystem::path data_root;  // DATA_ROOT itself
};
// The plan for the data folder `root` of this run (DATA_ROOT).
MovePlan move_plan(const std::filesystem::path& root);
// Copies as the plan says into `target`, then writes `pointer` naming `target`: the success text,
// or the first error text. Nothing is written unless the whole copy succeeded.
core::Result<std::string> move_data_folder(const MovePlan& plan, const std::filesystem::path& target,
                                           const std::filesystem::path& pointer);

}  // namespace data_dir
