// The picture library's store: the data folder, the gallery entries and templates read from its
// folders, the selection and the paths typed for it. Built once at start-up by open_library and used
// on the GUI thread only; the window keeps it with its textures (library_state.hpp).
//
//   Library lib = sstv_library::open_library(data_root);  // never fails: problems land in lib.status
//   sstv_library::reload_library(lib);                    // after changes on disk
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "image/font_face.hpp"
#include "image/picture.hpp"
#include "records/contact.hpp"
#include "records/entry.hpp"
#include "records/template.hpp"

namespace sstv_library {

// How imported photos are fitted to SSTV proportions; one word in "format-import.txt".
enum class ImportFormat { Crop = 0, Entire = 1, Unchanged = -1 };
// "entiere" and "aucun" after trimming (exact, case-sensitive); anything else is Crop.
ImportFormat import_format_from_word(std::string_view text);

// The answer of a file dialog worker: an error text (no dialog program, a failed dialog), a path,
// or nothing when the dialog was cancelled.
using DialogAnswer = core::Receiver<core::Result<std::optional<std::filesystem::path>>>;

struct Library {
  std::filesystem::path data_dir;
  std::vector<records::Entry> entries;       // newest first
  std::vector<records::Template> templates;  // by id, lowest first
  std::string status;
  std::optional<std::string> selected_id;
  std::optional<sstv::RgbPicture> selected_picture;
  std::string export_path;
  std::string import_path;
  std::string background_path;
  ImportFormat import_format = ImportFormat::Crop;

  image::FontFace default_font;
};

inline constexpr std::string_view kMigrationMarker = "gallery-migration-v1.done";
inline constexpr std::string_view kMigrationMarkerText = "Legacy originals retained.";
inline constexpr std::string_view kImportFormatFile = "format-import.txt";

// Start-up: folders, the one-time migration of the old folders, the built-in templates on disk,
// the photo import choice and the galleries. Never fails.
Library open_library(std::filesystem::path data_dir);

// Rebuilds the entries and templates from the folders; unreadable files are counted in `status`
// and left where they are.
void reload_library(Library& library);

// A folder listing that skips the entries the system cannot read. Errors of opening the folder
// are kept in `error` (ENOENT for a missing folder).
class DirListing {
 public:
  explicit DirListing(const std::filesystem::path& folder);
  ~DirListing();
  DirListing(const DirListing&) = delete;
  DirListing& operator=(const DirListing&) = delete;
  bool ok() const { return dir_ != nullptr; }
  int error() const { return error_; }

  struct Item {
    std::string name;
    enum class Kind { File, Folder, Other } kind = Kind::Other;
  };
  // The next entry ("." and ".." left out), nothing at the end (the listing is then closed), or
  // the system's text for an entry that cannot be read.
  core::Result<std::optional<Item>> next_or_error();
  // The last failure came from reading the listing itself (which may fail again at the same
  // place), not from one of its entries.
  bool listing_failed() const { return listing_failed_; }

 private:
  void* dir_ = nullptr;
  int error_ = 0;
  bool listing_failed_ = false;
  std::filesystem::path folder_;
};

// The next readable entry ("." and ".." left out), or nothing at the end (the listing is then closed).
std::optional<DirListing::Item> next_dir_entry(DirListing& listing);

}  // namespace sstv_library
