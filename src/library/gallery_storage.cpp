/*
 * Keeps pictures, their JSON sidecars and the library's in-memory list in step. Public functions
 * that take an id check it with is_valid_id before it becomes part of a path, and the folder
 * follows from the entry's mode. JSON text goes through write_json_safely, fed by write_entry_json
 * and write_template_json. store_entry and move_entry finish their file steps before they touch
 * the list, while retirement and deletion change files and then call reload_library.
 */
#include "library/gallery_storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "core/file.hpp"
#include "image/image_export.hpp"

namespace fs = std::filesystem;

namespace sstv_library {

namespace {

// fetch_add returns the value before the increment, so the first id of a run ends in 0000.
std::atomic<std::uint64_t> PICTURE_ID_COUNTER{0};

core::Status errno_failure(int err) { return core::fail(core::errno_text(err)); }

// Creates or truncates `path`, writes every byte and flushes it to the disk.
core::Status write_whole(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno_failure(errno);
  std::size_t done = 0;
  // write may accept fewer bytes than asked, so the loop resumes at `done`; an interrupted call
  // (EINTR) is simply repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return errno_failure(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return errno_failure(err);
  }
  // close can still report a delayed write error, so its result counts as part of the write.
  if (::close(fd) != 0) return errno_failure(errno);
  return {};
}

core::Status copy_bytes(const fs::path& from, const fs::path& to) {
  const auto bytes = core::read_whole(from);
  if (!bytes) return core::fail(bytes.error());
  return write_whole(to, *bytes);
}

core::Status rename_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_failure(errno);
  return {};
}

// Makes a rename durable. File systems that cannot flush a folder say EINVAL: nothing to do.
core::Status sync_folder(const fs::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_failure(errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL) return errno_failure(err);
  return {};
}

bool has_metadata(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Replaces only the last extension: "a.json" with "json.bak" gives "a.json.bak". Ids contain no
// dot, so nothing of the id is lost.
fs::path with_extension(const fs::path& path, std::string_view extension) {
  fs::path out = path;
  out.replace_extension(fmt::format(".{}", extension));
  return out;
}

// A folder that already exists is a success, so callers need no check beforehand.
core::Status create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::fail(error_text(ec));
  return {};
}

// Returns the first match, or null. The pointer refers into library.entries and must not be kept
// across a change of that list.
const records::Entry* find_entry(const Library& library, std::string_view id) {
  auto it = std::find_if(library.entries.begin(), library.entries.end(), [&](const auto& e) { return e.id == id; });
  return it == library.entries.end() ? nullptr : &*it;
}

// Does not check the id itself; callers must have passed it through is_valid_id.
fs::path marker_path(const fs::path& data_dir, std::string_view folder, std::string_view id) {
  return data_dir / folder / fmt::format("{}.removed", id);
}

}  // namespace

// With '/' and '.' refused, an id can neither name another folder nor carry an extension of its
// own. The explicit ranges keep the test independent of the locale.
bool is_valid_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// For 2024-05-03 07:08:09 UTC, 42 ns and counter 3 the id is "20240503-070809-000000042-0003".
// Fixed widths make ids sort by time as text, and the characters used all pass is_valid_id.
std::string new_picture_id(core::TimePoint utc_now) {
  const core::DateTime t = core::to_utc(utc_now);
  const std::uint64_t n = PICTURE_ID_COUNTER.fetch_add(1);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:09}-{:04}", t.year, t.month, t.day, t.hour, t.minute, t.second,
                     t.nanosecond, n);
}

std::string new_picture_id() { return new_picture_id(core::now()); }

// The comparison is exact: "import" in lower case goes to the history folder.
std::string_view picture_folder(const records::Entry& entry) {
  return entry.mode == "Import" ? kImportFolder : kHistoryFolder;
}

std::string error_text(const std::error_code& error) { return core::errno_text(error); }

SafeWriteSteps system_safe_write_steps() { return {copy_bytes, rename_file}; }

core::Status write_json_safely(const fs::path& target, std::string_view text) {
  static const SafeWriteSteps steps = system_safe_write_steps();
  return write_json_safely(target, text, steps);
}

// The old target is copied, not renamed, to its backup, so a file stays under the target name
// throughout. The new text is flushed before the rename, which then swaps old for new in one step
// within the same folder.
core::Status write_json_safely(const fs::path& target, std::string_view text, const SafeWriteSteps& steps) {
  const fs::path fresh = with_extension(target, "json.new");
  if (auto written = write_whole(fresh, text); !written) return written;
  if (has_metadata(target)) {
    if (auto copied = steps.copy(target, with_extension(target, "json.bak")); !copied) return copied;
  }
  if (auto renamed = steps.rename(fresh, target); !renamed) return renamed;
  return sync_folder(target.parent_path());
}

core::Status write_entry_json(const fs::path& path, const records::Entry& entry) {
  return write_json_safely(path, records::write_entry_json(entry));
}

core::Status write_template_json(const fs::path& path, const records::Template& tmpl) {
  records::Writer w(core::json::Style::Pretty);
  records::write_template(tmpl, w);
  return write_json_safely(path, w.take());
}

core::Status store_entry(Library& library, records::Entry entry, const sstv::RgbPicture& picture) {
  if (!is_valid_id(entry.id)) return core::fail(std::string(kInvalidId));
  const fs::path folder = library.data_dir / picture_folder(entry);
  if (auto made = create_folder(folder); !made) return made;
  // The PNG comes before the sidecar, so a failed image save leaves no new sidecar describing a
  // missing picture.
  if (auto saved =
          image::save_image_by_extension(folder / fmt::format("{}.png", entry.id), static_cast<int>(picture.width),
                                         static_cast<int>(picture.height), picture.rgb);
      !saved)
    return saved;
  if (auto written = write_entry_json(folder / fmt::format("{}.json", entry.id), entry); !written) return written;
  library.entries.insert(library.entries.begin(), std::move(entry));
  return {};
}

core::Status save_entry(const Library& library, const records::Entry& entry) {
  if (!is_valid_id(entry.id)) return core::fail(std::string(kInvalidId));
  return write_entry_json(library.data_dir / picture_folder(entry) / fmt::format("{}.json", entry.id), entry);
}

core::Status move_entry(Library& library, std::string_view id, bool to_photos) {
  if (!is_valid_id(id)) return core::fail(std::string(kInvalidId));
  auto it = std::find_if(library.entries.begin(), library.entries.end(), [&](const auto& e) { return e.id == id; });
  if (it == library.entries.end()) return core::fail(std::string(kPictureNotFound));
  // Works on a copy, so an early return leaves the entry in memory as it was.
  records::Entry moved = *it;
  const fs::path source = library.data_dir / picture_folder(moved);
  moved.mode = to_photos ? "Import" : "Collée";
  const fs::path target = library.data_dir / picture_folder(moved);
  if (auto made = create_folder(target); !made) return made;

  const fs::path sidecar = target / fmt::format("{}.json", id);
  const fs::path backup = with_extension(sidecar, "json.bak");
  // Must be asked before the write below, which creates the sidecar. That write also copies an
  // earlier sidecar to `backup`, the copy the undo step relies on.
  const bool had_sidecar = has_metadata(sidecar);
  if (auto written = write_entry_json(sidecar, moved); !written) return written;
  if (auto renamed = rename_file(source / fmt::format("{}.png", id), target / fmt::format("{}.png", id)); !renamed) {
    // A sidecar that was there before comes back from its copy; a new one goes.
    if (had_sidecar)
      ::rename(backup.c_str(), sidecar.c_str());
    else
      ::unlink(sidecar.c_str());
    return renamed;
  }
  // Source and target are the same when the picture is already in the requested gallery, for
  // example an "Import" picture with to_photos true. Without this test the sidecar just written
  // would be deleted.
  if (source != target) {
    ::unlink((source / fmt::format("{}.json", id)).c_str());
    ::unlink((source / fmt::format("{}.json.bak", id)).c_str());
  }
  *it = std::move(moved);
  return {};
}

// Only builds the path; whether the file exists is not checked.
core::Result<fs::path> picture_path(const Library& library, std::string_view id) {
  if (!is_valid_id(id)) return core::fail(std::string(kInvalidId));
  const records::Entry* entry = find_entry(library, id);
  const std::string_view folder = entry ? picture_folder(*entry) : kHistoryFolder;
  return library.data_dir / folder / fmt::format("{}.png", id);
}

std::optional<fs::path> find_picture_path(const Library& library, std::string_view id) {
  if (!is_valid_id(id) || !find_entry(library, id)) return std::nullopt;
  // The id was checked above, so picture_path cannot fail here and its result can be dereferenced.
  return *picture_path(library, id);
}

// Leaves the picture's own files and library.entries alone; the list is left to reload_library.
core::Status retire_with_marker(Library& library, std::string_view folder, std::string_view id) {
  if (!is_valid_id(id)) return core::fail(std::string(kInvalidId));
  if (auto made = create_folder(library.data_dir / folder); !made) return made;
  if (auto written = core::replace_file(marker_path(library.data_dir, folder, id), kMarkerText); !written)
    return written;
  reload_library(library);
  return {};
}

std::string delete_selected_from_disk(Library& library, const std::vector<std::string>& ids) {
  std::size_t deleted = 0;
  std::optional<std::string> pending;
  for (const std::string& id : ids) {
    if (!is_valid_id(id)) continue;
    const records::Entry* entry = find_entry(library, id);
    if (!entry) continue;
    const fs::path folder = library.data_dir / picture_folder(*entry);
    // The PNG goes first: if it cannot be removed, its sidecar and marker stay with it.
    if (::unlink((folder / fmt::format("{}.png", id)).c_str()) != 0) {
      // Later failures overwrite earlier ones, so the status shows the last error. With three
      // known ids and one failure it starts "2 image(s) supprimée(s) ; erreur :".
      pending = core::errno_text(errno);
    } else {
      // Results are ignored because a picture need not have all of these companions.
      for (const char* extension : {"json", "json.bak", "removed"})
        ::unlink((folder / fmt::format("{}.{}", id, extension)).c_str());
      ++deleted;
    }
    // Runs after a failed removal too, so a processed picture does not stay selected.
    if (library.selected_id == id) {
      library.selected_id.reset();
      library.selected_picture.reset();
    }
  }
  // Reloading once after the loop keeps the list unchanged while ids are looked up in it.
  reload_library(library);
  if (pending) return fmt::format("{} image(s) supprimée(s) ; erreur : {}", deleted, *pending);
  return fmt::format("{} image(s) supprimée(s) du disque.", deleted);
}

// Entries with an invalid id are dropped as well. That test must stay on the left of the ||, so
// that such an id never reaches marker_path.
void retain_unretired_entries(std::vector<records::Entry>& entries, const fs::path& data_dir) {
  std::erase_if(entries, [&](const records::Entry& e) {
    return !is_valid_id(e.id) || has_metadata(marker_path(data_dir, picture_folder(e), e.id));
  });
}

// Same rule as for entries, except that templates share one folder whatever their content.
void retain_unretired_templates(std::vector<records::Template>& templates, const fs::path& data_dir) {
  std::erase_if(templates, [&](const records::Template& t) {
    return !is_valid_id(t.id) || has_metadata(marker_path(data_dir, kTemplateFolder, t.id));
  });
}

}  // namespace sstv_library
