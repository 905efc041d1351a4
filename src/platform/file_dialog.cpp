/*
 * Builds zenity command lines, runs them and turns the printed answer into checked paths. The
 * public calls pass through arguments() and run_dialog(); the one-path forms share single(), while
 * open_files() cuts the answer at the separator itself. Each path goes through one_path() before a
 * caller sees it. Three outcomes stay apart all the way up: an error, an empty optional for a
 * cancel, and a value.
 */
#include "platform/file_dialog.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/process.hpp"

namespace fs = std::filesystem;

namespace file_dialog {

namespace {

// Looks through PATH before the start, so that a missing zenity gets its own message. An empty
// entry means the current directory: "/usr/bin::/bin" tries "/usr/bin", "." and "/bin". An unset
// PATH is read as one empty entry, so only "." is tried.
bool program_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (true) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / std::string(program);
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    // Tested after the lookup, so the last entry, which has no colon behind it, is tried too.
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

// The unsigned char matters: with a signed char, the bytes of accented UTF-8 letters would be
// negative and count as below 0x20.
bool has_control(std::string_view text) {
  for (const unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// zenity's filter syntax is "name | pattern pattern…": a '|' in the name would end it early.
std::string filter_argument(const Filter& filter) {
  std::string name = filter.name;
  for (char& c : name)
    if (c == '|') c = '/';
  // For "Images" with *.png and *.jpg this gives "--file-filter=Images | *.png *.jpg".
  std::string out = "--file-filter=" + name + " |";
  for (const auto& p : filter.patterns) out += " " + p;
  return out;
}

// The dialog's answer: exit status 0 with the output, nothing for a cancel (status 1).
core::Result<std::optional<std::string>> run_dialog(const std::vector<std::string>& argv) {
  if (!program_on_path(kProgram))
    return core::fail(std::string("Fenêtre de choix de fichier indisponible : le programme zenity est introuvable."));
  // The user may take as long as they like.
  process::RunOptions options;
  // A limit of 365 days stands in for no limit.
  options.timeout = std::chrono::hours(24 * 365);
  auto out = process::run(argv, options);
  if (!out) return core::fail(fmt::format("Fenêtre de choix de fichier impossible : {}", out.error()));
  if (out->status == 1) return std::optional<std::string>{};
  if (out->status != 0)
    return core::fail(
        fmt::format("Fenêtre de choix de fichier impossible : zenity a fini avec le code {}.", out->status));
  std::string text = std::move(out->out);
  // Takes off only the line end that zenity adds. A name that itself ends in a newline keeps it
  // and is then refused by one_path().
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return std::optional<std::string>{std::move(text)};
}

// Accepts only a non-empty absolute path without control characters. It does not ask whether the
// path exists, since a file to be saved may not exist yet.
core::Result<fs::path> one_path(std::string_view text) {
  if (text.empty()) return core::fail(std::string("Aucun chemin reçu de la fenêtre de choix de fichier."));
  if (has_control(text)) return core::fail(fmt::format("Chemin refusé (caractère de contrôle) : {}", text));
  fs::path path{std::string(text)};
  if (!path.is_absolute()) return core::fail(fmt::format("Chemin refusé (pas un chemin complet) : {}", text));
  return path;
}

Choice single(Form form, std::string_view title, std::span<const Filter> filters, const fs::path& start) {
  auto answer = run_dialog(arguments(form, title, filters, start));
  if (!answer) return core::fail(answer.error());
  // The outer result holds a value but the optional is empty: the user cancelled, which is passed
  // on as success without a path.
  if (!*answer) return std::optional<fs::path>{};
  auto path = one_path(**answer);
  if (!path) return core::fail(path.error());
  return std::optional<fs::path>{std::move(*path)};
}

}  // namespace

// Every option travels as one "--name=value" element, so spaces and quotes in a title or path need
// no escaping.
std::vector<std::string> arguments(Form form, std::string_view title, std::span<const Filter> filters,
                                   const fs::path& start) {
  std::vector<std::string> argv{std::string(kProgram), "--file-selection"};
  if (!title.empty()) argv.push_back(fmt::format("--title={}", title));  // else zenity's own title
  switch (form) {
    // Position 2 is just after "--file-selection", ahead of the title if there is one.
    case Form::Folder: argv.insert(argv.begin() + 2, "--directory"); break;
    case Form::OpenFile: break;
    case Form::OpenFiles:
      argv.push_back("--multiple");
      argv.push_back(fmt::format("--separator={}", kSeparator));
      break;
    case Form::Save:
      argv.push_back("--save");
      argv.push_back("--confirm-overwrite");
      break;
  }
  if (!start.empty()) {
    // A folder given with a final separator opens inside it.
    std::string s = start.string();
    // A save keeps its start as given, because there it is a suggested file name. "/home/a"
    // becomes "/home/a/" for the other forms when it is a folder; without the separator zenity
    // would open the parent with "a" selected.
    if (form != Form::Save && s.back() != '/' && fs::is_directory(start)) s += '/';
    argv.push_back("--filename=" + s);
  }
  if (form != Form::Folder)
    for (const auto& f : filters) argv.push_back(filter_argument(f));
  return argv;
}

Choice choose_folder(std::string_view title, const fs::path& start) { return single(Form::Folder, title, {}, start); }

Choice open_file(std::string_view title, std::span<const Filter> filters, const fs::path& start) {
  return single(Form::OpenFile, title, filters, start);
}

Choice save_file(std::string_view title, std::span<const Filter> filters, const fs::path& start) {
  return single(Form::Save, title, filters, start);
}

// All or nothing: one refused path fails the whole choice, and no partial list is returned.
Choices open_files(std::string_view title, std::span<const Filter> filters, const fs::path& start) {
  auto answer = run_dialog(arguments(Form::OpenFiles, title, filters, start));
  if (!answer) return core::fail(answer.error());
  if (!*answer) return std::optional<std::vector<fs::path>>{};
  std::vector<fs::path> paths;
  std::string_view rest = **answer;
  while (true) {
    // For "/a", separator, "/b", the first round cuts at 2, takes "/a" and drops 3 characters; the
    // second finds no separator, takes "/b" and stops.
    const auto cut = rest.find(kSeparator);
    auto path = one_path(rest.substr(0, cut));
    if (!path) return core::fail(path.error());
    // A name that held the separator comes back cut into pieces that are not there.
    std::error_code ec;
    if (!fs::exists(*path, ec))
      return core::fail(fmt::format("Chemin refusé (il contient le séparateur ou n’existe pas) : {}", path->string()));
    paths.push_back(std::move(*path));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + kSeparator.size());
  }
  return std::optional<std::vector<fs::path>>{std::move(paths)};
}

}  // namespace file_dialog
