// The gallery folders on disk: picture ids, which folder a picture goes to, the safe JSON write
// behind every sidecar and template, storing and rewriting entries, retirement markers and
// permanent deletion. Every failure is the French text of the step that failed.
//
// Files of a picture, in "history" or "rero" under the data folder, all named by its id:
//   <id>.png          the picture
//   <id>.json         its Entry (pretty JSON), replaced only through write_json_safely
//   <id>.json.new     the next sidecar while it is written; left behind only by a failed write
//   <id>.json.bak     the previous sidecar, refreshed by every rewrite
//   <id>.removed      retirement marker: hides the picture, removing it by hand restores it
// Templates live in "template" as <id>.json with the same companions and markers.
//
// Ids come from outside too (template frames, sidecars copied by users): no path is ever built
// from an id that is_valid_id refuses; such calls give kInvalidId.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "image/picture.hpp"
#include "library/library.hpp"
#include "records/entry.hpp"
#include "records/template.hpp"

namespace sstv_library {

inline constexpr std::string_view kInvalidId = "Identifiant invalide";
inline constexpr std::string_view kMarkerText = "Retired; remove this marker to restore.";
inline constexpr std::string_view kHistoryFolder = "history";
inline constexpr std::string_view kImportFolder = "rero";
inline constexpr std::string_view kTemplateFolder = "template";
inline constexpr std::string_view kBackgroundFolder = "backgrounds";

// Non-empty, and only ASCII letters, digits and '-'.
bool is_valid_id(std::string_view id);

// "%Y%m%d-%H%M%S-<nanoseconds, 9 digits>-<counter, at least 4 digits>" in UTC. The counter is
// process-wide and atomic, so two ids of one run never coincide. The second form takes the time
// instead of reading the clock.
std::string new_picture_id();
std::string new_picture_id(core::TimePoint utc_now);

// "rero" when the mode is exactly "Import", else "history".
std::string_view picture_folder(const records::Entry& entry);

// The text of an I/O error, as every operation here returns it.
std::string error_text(const std::error_code& error);

// The two steps of the safe write that tests replace to make them fail.
struct SafeWriteSteps {
  std::function<core::Status(const std::filesystem::path& from, const std::filesystem::path& to)> copy;
  std::function<core::Status(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};
SafeWriteSteps system_safe_write_steps();

// Writes `text` to "<name>.json.new" and flushes it, copies an existing target to
// "<name>.json.bak", renames the new file over the target and flushes the folder. The first
// failing step's text is returned; the target is then unchanged and "<name>.json.new" stays.
core::Status write_json_safely(const std::filesystem::path& target, std::string_view text);
core::Status write_json_safely(const std::filesystem::path& target, std::string_view text, const SafeWriteSteps& steps);

core::Status write_entry_json(const std::filesystem::path& path, const records::Entry& entry);
core::Status write_template_json(const std::filesystem::path& path, const records::Template& tmpl);

// Creates the entry's folder, writes "<id>.png" and "<id>.json", then puts the entry first in
// the library's list. The list changes only when every file step succeeded.
core::Status store_entry(Library& library, records::Entry entry, const sstv::RgbPicture& picture);
// Rewrites the sidecar of an entry already in the list (the folder is not created).
core::Status save_entry(const Library& library, const records::Entry& entry);

inline constexpr std::string_view kPictureNotFound = "Image introuvable";

// Moves the picture `id` to the photo gallery ("rero", mode "Import") or to the RX gallery
// ("history", mode "Collée"): the target sidecar is written first, then the PNG renamed, then the
// source sidecar and its ".json.bak" removed (failures of that last step ignored). A failed step
// undoes the earlier ones, so the picture and its sidecar always share a folder; the entry in
// memory changes only on success.
core::Status move_entry(Library& library, std::string_view id, bool to_photos);

// "<data>/<folder>/<id>.png", the folder from the first entry with that id ("history" when none).
core::Result<std::filesystem::path> picture_path(const Library& library, std::string_view id);
// The same, or nothing when no entry has that id (or the id is invalid).
std::optional<std::filesystem::path> find_picture_path(const Library& library, std::string_view id);

// Writes "<data>/<folder>/<id>.removed" and reloads the library.
core::Status retire_with_marker(Library& library, std::string_view folder, std::string_view id);
// Removes the pictures of the given ids with their sidecars and markers, reloads, and returns
// the status text ("{} image(s) supprimée(s) du disque." or "… ; erreur : {}").
std::string delete_selected_from_disk(Library& library, const std::vector<std::string>& ids);

// Keep, in order, what has no retirement marker.
void retain_unretired_entries(std::vector<records::Entry>& entries, const std::filesystem::path& data_dir);
void retain_unretired_templates(std::vector<records::Template>& templates, const std::filesystem::path& data_dir);

}  // namespace sstv_library
