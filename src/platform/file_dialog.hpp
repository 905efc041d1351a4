// The program's file dialogs: a zenity child started from an argument vector. Every call blocks
// until the user answers, so callers run it on a worker thread and report over a channel.
//
//   auto folder = file_dialog::choose_folder("Dossier où ranger les données");
//   if (!folder) show(folder.error());          // no zenity, or the dialog failed
//   else if (*folder) use(**folder);            // nothing: the user cancelled
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace file_dialog {

inline constexpr std::string_view kProgram = "zenity";
// Between the paths of a multiple choice; no accepted path holds it.
inline constexpr std::string_view kSeparator = "\x1f";

// A named filter: "Images" with {"*.png", "*.jpg"}.
struct Filter {
  std::string name;
  std::vector<std::string> patterns;
};

// Nothing when the user cancels.
using Choice = core::Result<std::optional<std::filesystem::path>>;
using Choices = core::Result<std::optional<std::vector<std::filesystem::path>>>;

// `start` may be empty (no starting place). For a save, it is the suggested file. An empty title
// leaves zenity's own.
Choice choose_folder(std::string_view title, const std::filesystem::path& start = {});
Choice open_file(std::string_view title, std::span<const Filter> filters = {}, const std::filesystem::path& start = {});
Choices open_files(std::string_view title, std::span<const Filter> filters = {},
                   const std::filesystem::path& start = {});
// zenity asks itself before an existing file is replaced.
Choice save_file(std::string_view title, std::span<const Filter> filters = {}, const std::filesystem::path& start = {});

// The argument vectors of the four forms.
enum class Form { Folder, OpenFile, OpenFiles, Save };
std::vector<std::string> arguments(Form form, std::string_view title, std::span<const Filter> filters,
                                   const std::filesystem::path& start);

}  // namespace file_dialog
