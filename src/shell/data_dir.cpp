/*
 * Decides where the data folder lies and moves it by copying. The root comes from a forced or
 * portable folder first, then the pointer file, then the application folder, and is kept for the
 * whole run. A move works from a plan made for that root: it copies the tree, then rewrites the
 * pointer file, so the new place counts only from the next start. The copy never deletes the old
 * folder, and a forced folder still wins over the pointer, which the closing message tells the
 * user.
 */
#include "shell/data_dir.hpp"

#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "core/file.hpp"
#include "core/system.hpp"
#include "core/text.hpp"
#include "library/library.hpp"
#include "platform/paths.hpp"
#include "shell/file_write.hpp"

namespace data_dir {

std::optional<std::filesystem::path> executable_folder() {
  std::error_code ec;
  // The link names the running program itself, whatever the working directory or the way it was
  // started.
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
  // A relative path would change meaning with the working directory, so it counts as no choice and
  // the default folder applies.
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> read_pointer_file() { return read_pointer_file(pointer_file()); }

core::Status write_pointer_file(const std::filesystem::path& file, const std::optional<std::filesystem::path>& folder) {
  std::error_code ec;
  if (!folder) {
    // Removing a missing file returns false with no error set, so both tests are needed to tell
    // that case from a real failure.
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
  // A portable folder is the root itself, while a chosen folder gets a subfolder: a pointer to
  // /mnt/radio gives /mnt/radio/SSTV.
  if (auto portable = portable_data_dir()) return *portable;
  if (auto chosen = read_pointer_file()) return *chosen / "SSTV";
  return app_folder() / "SSTV";
}

const std::filesystem::path& data_root() {
  static std::once_flag once;
  static std::filesystem::path root;
  // Threads that arrive during the first call wait for it. A pointer file written later in the run
  // does not change the root, so open files and new ones stay under one folder.
  std::call_once(once, [] { root = resolve_data_root(); });
  return root;
}

std::string format_io_error(const std::filesystem::path& path, const std::error_code& error) {
  return fmt::format("{} : {}", path.string(), core::errno_text(error));
}

namespace {

namespace fs = std::filesystem;

// Works on the text of the path, so the folder need not exist and links are not resolved; when no
// absolute form can be had, the path is normalised as given.
fs::path absolute_normal(const fs::path& p) {
  std::error_code ec;
  const auto abs = fs::absolute(p, ec);
  return (ec ? p : abs).lexically_normal();
}

// `inner` equals `outer` or lies under it, component by component.
bool inside(const fs::path& inner, const fs::path& outer) {
  // Comparing whole names rather than characters keeps /a/bc from passing as a folder inside /a/b.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty name after a final separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

const char kInsideSource[] = "Le nouveau dossier ne peut pas être à l’intérieur de l’ancien.";

// `open` holds the real paths of the folders being copied, so that a link back to one of them
// is not followed again; `real_destination` is where the whole copy goes.
core::Result<std::size_t> copy_tree(const fs::path& source, const fs::path& destination, std::set<fs::path>& open,
                                    const fs::path& real_destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return core::fail(format_io_error(destination, ec));
  sstv_library::DirListing listing(source);
  if (!listing.ok())
    return core::fail(format_io_error(source, std::error_code(listing.error(), std::generic_category())));
  std::error_code rec;
  // The resolved path is what the link check below compares; the plain absolute path stands in
  // when resolving fails.
  fs::path real = fs::weakly_canonical(source, rec);
  if (rec) real = absolute_normal(source);
  open.insert(real);
  std::size_t count = 0;
  while (auto entry = sstv_library::next_dir_entry(listing)) {
    const fs::path from = source / entry->name;
    const fs::path to = destination / entry->name;
    if (entry->kind == sstv_library::DirListing::Item::Kind::Folder) {
      std::error_code cec;
      const fs::path target = fs::canonical(from, cec);
      // A link from source/a/loop back to source resolves to a folder still in `open` and is
      // skipped, which ends what would be endless recursion. When the path cannot be resolved,
      // both checks are passed over and the recursive call meets the folder itself.
      if (!cec && open.contains(target)) continue;
      // A link to the destination or above it: the copy would be copied into itself.
      if (!cec && inside(real_destination, target)) return core::fail(std::string(kInsideSource));
      auto sub = copy_tree(from, to, open, real_destination);
      if (!sub) return sub;
      count += *sub;
      continue;
    }
    std::error_code xec;
    // Looking at the entry without following it makes even a dangling link at the destination
    // count as present. Files skipped here are not in the count, so a copy repeated onto the same
    // target reports only the new ones.
    if (fs::exists(fs::symlink_status(to, xec)) || entry->name == "dossier-donnees.txt") continue;
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec) return core::fail(format_io_error(from, ec));
    ++count;
  }
  // Only ancestors of the current folder stay in the set. A folder reached twice side by side,
  // once directly and once through a link, is therefore copied both times.
  open.erase(real);
  return count;
}

}  // namespace

core::Result<std::size_t> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  // Through links too: a destination reached inside the source would be copied into itself.
  std::error_code e1, e2;
  // The weak form is used because the destination often does not exist yet: the part that exists
  // is resolved and the rest is appended.
  const fs::path real_source = fs::weakly_canonical(source, e1),
                 real_destination = fs::weakly_canonical(destination, e2);
  // Copying /data to /data/new is refused by the plain paths; a destination that reaches the
  // source through a link is caught by the resolved ones. Equal paths count as inside, so a folder
  // is not copied onto itself.
  if (inside(absolute_normal(destination), absolute_normal(source)) ||
      (!e1 && !e2 && inside(real_destination, real_source)))
    return core::fail(std::string(kInsideSource));
  std::set<fs::path> open;
  return copy_tree(source, destination, open, e2 ? absolute_normal(destination) : real_destination);
}

MovePlan move_plan(const fs::path& root) {
  MovePlan plan;
  plan.data_root = root;
  plan.current = plan.data_root.parent_path();
  // The variable must be tested first, since portable_data_dir() also returns a folder when the
  // variable is set and would make this case look portable.
  if (const char* forced = std::getenv("QUELMAR_DATA_DIR"); forced && *forced)
    plan.forced = MovePlan::Forced::Variable;
  else if (portable_data_dir())
    plan.forced = MovePlan::Forced::Portable;
  return plan;
}

core::Result<std::string> move_data_folder(const MovePlan& plan, const fs::path& target, const fs::path& pointer) {
  std::size_t count = 0;
  fs::path old_folder = plan.current;
  if (plan.forced == MovePlan::Forced::No) {
    // The whole parent is copied, so the data subfolder keeps its name under the target, where the
    // pointer rule looks for it.
    auto copied = copy_dir_recursive(plan.current, target);
    if (!copied) return core::fail(copied.error());
    count = *copied;
  } else {
    // The forced folder is the data folder itself: it becomes T/SSTV, and of its neighbours only
    // the ones the program writes there come along.
    old_folder = plan.data_root;
    auto copied = copy_dir_recursive(plan.data_root, target / "SSTV");
    if (!copied) return core::fail(copied.error());
    count = *copied;
    for (const char* sibling : {"Passages", "Meteo"}) {
      const fs::path from = plan.current / sibling, to = target / sibling;
      std::error_code ec;
      // With data in /d/radio and target /d, the neighbours are already in place; copying them
      // would be refused as a folder inside itself and fail the move.
      if (!fs::is_directory(from, ec) || absolute_normal(from) == absolute_normal(to)) continue;
      auto more = copy_dir_recursive(from, to);
      if (!more) return core::fail(more.error());
      count += *more;
    }
  }
  // Written last, so a copy that stopped halfway leaves the next start on the old folder. If this
  // write fails, the copied files stay in the target.
  if (auto written = write_pointer_file(pointer, target); !written) return core::fail(written.error());
  std::string text = fmt::format(
      "{} fichier(s) copié(s) dans {}. Fermer puis relancer Quelmar pour l’utiliser. L’ancien dossier {} est "
      "conservé : le supprimer après vérification.",
      count, target.string(), old_folder.string());
  if (plan.forced == MovePlan::Forced::Variable)
    text +=
        fmt::format(" La variable {} QUELMAR_DATA_DIR impose encore l’ancien dossier : la retirer pour utiliser {}.",
                    core::kSystemName, target.string());
  else if (plan.forced == MovePlan::Forced::Portable)
    text += fmt::format(" Le dossier portable {} impose encore l’ancien dossier : le retirer pour utiliser {}.",
                        plan.data_root.string(), target.string());
  return text;
}

}  // namespace data_dir
