/*
 * Turns the data folder into the in-memory lists of Library. open_library creates the folders,
 * copies the old ones over once, writes the built-in templates that have no file yet, then calls
 * reload_library, which can also run alone later. Both read folders through DirListing, but the
 * migration stops at its first failure while the reload counts what it cannot read and goes on. A
 * picture is listed when its sidecar parses, its PNG stands in the same folder and no ".removed"
 * marker names it. Problems end as text in the status, where a later one replaces an earlier one.
 */
#include "library/library.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/text.hpp"
#include "library/builtin_templates.hpp"
#include "library/gallery_storage.hpp"

namespace fs = std::filesystem;

namespace sstv_library {

// ---------------------------------------------------------------------------------------------
// Folder listings

DirListing::DirListing(const fs::path& folder) : folder_(folder) {
  dir_ = ::opendir(folder.c_str());
  // errno is kept at once, before another call can overwrite it; the callers use it to tell a
  // missing folder from a real failure.
  if (!dir_) error_ = errno;
}

// Closes a listing that was left midway or that kept failing; one read to its end has already been
// closed and its pointer nulled by next_or_error.
DirListing::~DirListing() {
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

namespace {

using Kind = DirListing::Item::Kind;

// The kind from the listing where the file system gives it, else from the file itself.
core::Result<Kind> kind_of(const fs::path& folder, const dirent& d) {
  switch (d.d_type) {
    case DT_REG: return Kind::File;
    case DT_DIR: return Kind::Folder;
    case DT_UNKNOWN:
    case DT_LNK: {
      // stat follows links, so a link to a regular file counts as a file, and a link whose target
      // is gone becomes an unreadable entry.
      struct stat st{};
      if (::stat((folder / d.d_name).c_str(), &st) != 0) return core::fail(core::errno_text(errno));
      return S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
    }
    // Pipes, sockets and devices are told apart by the listing alone and are not opened.
    default: return Kind::Other;
  }
}

}  // namespace

// The outer result carries a failure, the inner optional the end of the listing. A folder that
// never opened also answers "nothing", so a caller that cares must test ok() first.
core::Result<std::optional<DirListing::Item>> DirListing::next_or_error() {
  DIR* dir = static_cast<DIR*>(dir_);
  if (!dir) return std::optional<Item>();
  while (true) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* d = ::readdir(dir);
    // Cleared at each step, so the flag speaks of the latest call only.
    listing_failed_ = false;
    if (!d) {
      if (errno != 0) {
        // The folder stays open here, so the caller may try again.
        listing_failed_ = true;
        return core::fail(core::errno_text(errno));
      }
      ::closedir(dir);
      dir_ = nullptr;
      return std::optional<Item>();
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    auto kind = kind_of(folder_, *d);
    // readdir has already passed this entry, so the next call goes on with the following one.
    if (!kind) return core::fail(kind.error());
    return std::optional<Item>(Item{d->d_name, *kind});
  }
}

std::optional<DirListing::Item> next_dir_entry(DirListing& listing) {
  // A folder whose reading keeps failing cannot loop forever: many failures in a row end it.
  // An unreadable entry moves the listing on, so any number of those are skipped.
  for (int failures = 0; failures < 64;) {
    auto step = listing.next_or_error();
    // A successful step may hold an empty optional: that is the end of the listing, passed on as
    // it is.
    if (step) return std::move(*step);
    if (listing.listing_failed()) ++failures;
  }
  // After 64 failures of the listing itself the caller gets the same answer as at a normal end.
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Small helpers

namespace {

// Any failure of stat counts as absent, including a link whose target is gone.
bool path_exists(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Reads a file of the data folder. A pipe or a device in its place is refused: opening or reading
// one could hold up the start for good.
core::Result<std::string> read_data_file(const fs::path& path) {
  struct stat st{};
  // Only an existing path of another kind is refused here; a missing file or a folder goes on to
  // core::read_file, whose answer is returned.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return core::fail(fmt::format("{} : pas un fichier ordinaire", path.string()));
  return core::read_file(path);
}

// A missing folder, or a file standing in its place: there is no folder to read.
bool no_folder(int error) { return error == ENOENT || error == ENOTDIR; }

core::Status make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The error code is tested, not the returned bool, which is also false when the folder already
  // exists.
  if (ec) return core::fail(error_text(ec));
  return {};
}

std::string_view extension_after_stem(std::string_view name) {
  // "12.json" gives "json"; a name whose only dot comes first, such as ".json", has no extension
  // and is its own stem.
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

std::string_view stem_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// Copies `from` to `to` through a temporary name beside `to`, so that a copy cut short never
// takes the final name.
core::Status copy_through_temporary(const fs::path& from, const fs::path& to) {
  // The source is read whole before the target is touched, so an unreadable source leaves the
  // target as it was.
  auto bytes = core::read_file(from);
  if (!bytes) return core::fail(bytes.error());
  return core::replace_file(to, *bytes);
}

// Step 5 of start-up. Any failure ends it with its text and no marker.
core::Status migrate_old_folders(const fs::path& data) {
  // The old files are only read, never moved or deleted, so a run that failed halfway can be
  // started again from the same sources.
  const std::pair<std::string_view, std::string_view> pairs[] = {{"received", kHistoryFolder},
                                                                 {"templates", kTemplateFolder}};
  for (const auto& [old_name, new_name] : pairs) {
    const fs::path old_folder = data / old_name;
    DirListing listing(old_folder);
    if (!listing.ok()) {
      // An old folder that does not exist has nothing to migrate and is no failure.
      if (no_folder(listing.error())) continue;
      return core::fail(core::errno_text(listing.error()));
    }
    while (true) {
      auto step = listing.next_or_error();  // unlike the reload, an unreadable entry ends it
      if (!step) return core::fail(step.error());
      if (!*step) break;
      if ((*step)->kind != DirListing::Item::Kind::File) continue;
      const std::string& name = (*step)->name;
      std::string_view target_folder = new_name;
      if (old_name == "received") {
        // A picture and its sidecar share a stem, so both look at the same JSON: with mode
        // "Import" in 12.json, 12.png and 12.json both go to the import folder. Without a readable
        // sidecar the file goes to the history.
        const fs::path sidecar = old_folder / fmt::format("{}.json", stem_of(name));
        target_folder = kHistoryFolder;
        if (auto text = read_data_file(sidecar)) {
          if (auto entry = records::read_entry_map(*text); entry && entry->mode == "Import")
            target_folder = kImportFolder;
        }
      }
      const fs::path target = data / target_folder / name;
      // A file already in place wins. This keeps newer data and lets a repeated run skip what an
      // earlier one copied.
      if (path_exists(target)) continue;
      if (auto copied = copy_through_temporary(old_folder / name, target); !copied) return copied;
    }
  }
  // Written last: the marker stops later migrations, so it must not exist before both folders are
  // copied.
  return core::replace_file(data / kMigrationMarker, kMigrationMarkerText);
}

bool valid_template_size(const records::Template& t) {
  // Both bounds are included: 160 × 120 and 800 × 616 pass, 801 × 616 does not.
  return t.width >= 160 && t.width <= 800 && t.height >= 120 && t.height <= 616;
}

// A stable sort: equal items keep their reading order (the reading position breaks ties).
template <class T, class Less>
void sort_keeping_order(std::vector<T>& items, Less less) {
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // std::sort alone is not stable, so positions are sorted and break ties. Ids b, a, b in
  // ascending order give positions 1, 0, 2.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (less(items[a], items[b])) return true;
    if (less(items[b], items[a])) return false;
    return a < b;
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  // Each position occurs once in the order, so no item is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

using NameSet = std::unordered_set<std::string>;

// The names of one gallery folder and the sidecars among them, in listing order.
struct FolderScan {
  bool listed = false;
  NameSet names;
  std::vector<std::string> sidecars;
};

FolderScan scan_folder(const fs::path& folder, std::size_t& unreadable) {
  FolderScan scan;
  DirListing listing(folder);
  if (!listing.ok()) {
    // A missing folder is simply empty; only one that exists and cannot be opened adds to the
    // count.
    if (!no_folder(listing.error())) ++unreadable;
    return scan;
  }
  scan.listed = true;
  while (auto item = next_dir_entry(listing)) {
    // Files only: a pipe of that name would hold up the reading.
    if (item->kind == DirListing::Item::Kind::File && extension_after_stem(item->name) == "json")
      scan.sidecars.push_back(item->name);
    // Names of every kind are kept, so a PNG or a marker is recognised by name alone. The move
    // must stay after the sidecar copy above, which still needs the name.
    scan.names.insert(std::move(item->name));
  }
  return scan;
}

}  // namespace

ImportFormat import_format_from_word(std::string_view text) {
  const std::string_view word = core::trim(text);
  if (word == "entiere") return ImportFormat::Entire;
  if (word == "aucun") return ImportFormat::Unchanged;
  return ImportFormat::Crop;
}

// ---------------------------------------------------------------------------------------------
// Start-up and reload

Library open_library(fs::path data_dir) {
  Library lib;
  lib.default_font = image::default_font();
  lib.templates = sstv_composer::builtin_templates();
  lib.data_dir = std::move(data_dir);
  const fs::path& data = lib.data_dir;

  bool folders_ok = true;
  // The first folder that fails ends the writing steps, but the import choice and the galleries
  // are still read below.
  for (std::string_view folder : {kHistoryFolder, kTemplateFolder, kImportFolder, kBackgroundFolder}) {
    if (auto made = make_folder(data / folder); !made) {
      lib.status = fmt::format("Création de {} : {}", folder, made.error());
      folders_ok = false;
      break;
    }
  }
  if (folders_ok) {
    bool migrated = true;
    if (!path_exists(data / kMigrationMarker)) {
      if (auto done = migrate_old_folders(data); !done) {
        lib.status = done.error();
        migrated = false;
      }
    }
    // The built-in templates wait for the migration: written first, they would make it skip an old
    // template of the same file name. After a failed migration they are left for a later start.
    if (migrated) {
      for (const records::Template& t : lib.templates) {
        const fs::path file = data / kTemplateFolder / fmt::format("{}.json", t.id);
        // An existing file is kept, so changes saved to a built-in template survive the next
        // start.
        if (path_exists(file)) continue;
        if (auto written = write_template_json(file, t); !written) {
          lib.status = written.error();
          break;
        }
      }
    }
  }

  // If the word cannot be read, the default Crop stays.
  if (auto word = read_data_file(data / kImportFormatFile)) lib.import_format = import_format_from_word(*word);
  reload_library(lib);
  return lib;
}

void reload_library(Library& library) {
  library.entries.clear();
  library.templates = sstv_composer::builtin_templates();
  std::size_t unreadable = 0;
  const fs::path& data = library.data_dir;

  // All three folders are listed before any sidecar is read, because a PNG or marker may come
  // after its sidecar in listing order.
  FolderScan history = scan_folder(data / kHistoryFolder, unreadable);
  FolderScan imports = scan_folder(data / kImportFolder, unreadable);
  FolderScan templates = scan_folder(data / kTemplateFolder, unreadable);

  // Markers are looked up in the folder the entry's mode names, as retain_unretired_entries does.
  const auto retired_entry = [&](const records::Entry& e) {
    const FolderScan& own = picture_folder(e) == kImportFolder ? imports : history;
    return own.names.contains(fmt::format("{}.removed", e.id));
  };
  for (const auto* scan : {&history, &imports}) {
    const fs::path folder = data / (scan == &history ? kHistoryFolder : kImportFolder);
    for (const std::string& name : scan->sidecars) {
      auto text = core::read_file(folder / name);
      if (!text) {
        ++unreadable;
        continue;
      }
      auto entry = records::read_entry_map(*text);
      // The id comes from the sidecar's content, not its file name, and the PNG must stand in the
      // folder being read. A sidecar without its PNG counts as unreadable.
      if (!entry || !is_valid_id(entry->id) || !scan->names.contains(fmt::format("{}.png", entry->id))) {
        ++unreadable;
        continue;
      }
      // A retired picture is left out without being counted as unreadable.
      if (!retired_entry(*entry)) library.entries.push_back(std::move(*entry));
    }
  }
  for (const std::string& name : templates.sidecars) {
    auto text = core::read_file(data / kTemplateFolder / name);
    if (!text) {
      ++unreadable;
      continue;
    }
    auto tmpl = records::read_template_map(*text);
    if (!tmpl || !is_valid_id(tmpl->id) || !valid_template_size(*tmpl)) {
      ++unreadable;
      continue;
    }
    // A template on disk replaces the built-in one of the same id; among files sharing an id, the
    // last one read stays.
    std::erase_if(library.templates, [&](const records::Template& t) { return t.id == tmpl->id; });
    library.templates.push_back(std::move(*tmpl));
  }
  // Runs after the merge so that a marker also hides a built-in template, which would otherwise
  // return at each reload.
  std::erase_if(library.templates, [&](const records::Template& t) {
    return !is_valid_id(t.id) || templates.names.contains(fmt::format("{}.removed", t.id));
  });

  // Two entries with the same id both stay, the history one before the imported one, as they were
  // read in that order.
  sort_keeping_order(library.entries, [](const records::Entry& a, const records::Entry& b) { return a.id > b.id; });
  sort_keeping_order(library.templates,
                     [](const records::Template& a, const records::Template& b) { return a.id < b.id; });
  // The status is left alone when all was readable, so a message from open_library survives its
  // own reload.
  if (unreadable > 0)
    library.status = fmt::format("{} fichier(s) de bibliothèque illisible(s), fichiers conservés.", unreadable);
}

}  // namespace sstv_library
