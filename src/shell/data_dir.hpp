// The data folder under which every stored file lives, fixed at its first use in a run,
// and the pointer file through which the user moves it.
#pragma once

#include <filesystem>
#include <optional>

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

}  // namespace data_dir
