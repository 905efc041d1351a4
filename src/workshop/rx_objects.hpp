// Received objects on disk: the names built from what came over the air, the object files, the
// multi-part files joined again, and the reception history ("historique.jsonl").
//
//   const auto names = drm_workshop::object_names(object.name, status.label, core::to_local(core::now()));
//   auto saved = drm_workshop::write_received(received_folder, names.saved_name, object.bytes);
//
// A received name never becomes a path: every file lands directly inside the received folder or
// its "parties" folder, whatever the name holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "image/picture.hpp"
#include "modem/drm_rx.hpp"
#include "records/reception.hpp"

namespace drm_workshop {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxSavedNameBytes = 255;
inline constexpr std::size_t kMaxExtensionChars = 8;
inline constexpr std::string_view kPartsFolder = "parties";

// Letters and digits (in the Unicode sense) and "-" stay; every other character becomes "_".
std::string safe_name_chars(std::string_view text);
// The label with "/" turned into "-", made a safe bare name; "DRM" when empty.
std::string sender_name(std::string_view label);

struct ObjectNames {
  std::string sender;
  std::string clean_stem;
  std::string extension;   // ASCII letters and digits, lower case, at most 8; "bin" when empty
  std::string saved_stem;  // "%Y%m%d-%H%M%S_{sender}_{clean stem}"
  std::string saved_name;  // within kMaxSavedNameBytes, also with ".png" in place of the extension
};
ObjectNames object_names(std::string_view name, std::string_view label, const core::DateTime& local);

// "OggS" at the start and "OpusHead" at bytes 28..35.
bool is_voice_message(std::span<const std::uint8_t> bytes);

// ---- Parts -----------------------------------------------------------------------------------------

// ASCII letters, digits, "-", "." and "_" only, no leading "." nor "..", ending ".NNN", and a "." in
// the base before it.
bool is_part_name(std::string_view name);
struct PartName {
  std::string base;
  unsigned number = 0;
};
std::optional<PartName> parse_part_name(std::string_view name);
// The part's file in the parts folder: "{sender}_{part name}", so that senders never mix.
std::string part_file_name(std::string_view sender, std::string_view part_name);

// The parts 1.. of one sender's base read from the parts folder, in order, stopping at the first
// missing or unreadable one, or at the first whose size shows it belongs to another cut: every part
// but the last has part 1's size, the last is shorter.
struct PartsRead {
  std::vector<std::string> bytes;
  bool complete = false;  // at least 2 parts and the last shorter than part 1
};
PartsRead read_parts(const fs::path& parts_folder, std::string_view sender, std::string_view base);
// Part numbers 1..999 whose file exists for that sender and base, in order.
std::vector<unsigned> present_parts(const fs::path& parts_folder, std::string_view sender, std::string_view base);

// Creates `folder` with its parents, then replaces `folder / name` with `bytes`. The system's reason
// on failure.
core::Status write_received(const fs::path& folder, std::string_view name, std::span<const std::uint8_t> bytes);

// ---- History ---------------------------------------------------------------------------------------

// "{A|B|E|?} · QAM{4|16|64|?}" and " · 2,2 kHz" / " · 2,5 kHz" when the bandwidth is known.
std::string mode_text(const drm_rx::DrmRxStatus& status);
records::Reception reception_line(const drm_rx::DrmRxStatus& status, std::optional<std::uint64_t> hz, std::string file,
                                  std::string png, core::TimePoint utc_now);
// "historique.jsonl" beside the received folder (inside it when it has no parent).
fs::path history_path(const fs::path& received_folder);
// The records of the file that parse, in file order; empty when missing or unreadable.
std::vector<records::Reception> read_history(const fs::path& received_folder);
// One line appended (the file opened for appending, created when missing, closed at once).
// Failures are silent.
void append_history_line(const fs::path& received_folder, const records::Reception& line);

// ---- Picture details ---------------------------------------------------------------------------------

// Who sent a received picture, when, and on which frequency.
struct QsoContext {
  std::string call;  // empty: unknown
  core::TimePoint utc;
  std::optional<std::uint64_t> hz;
  bool operator==(const QsoContext&) const = default;
};

// The instant a local date and time of the computer's zone names: the earlier one when the time
// occurs twice, none when it does not occur.
std::optional<core::TimePoint> local_to_utc(const core::DateTime& local);
// The details of a file name "{%Y%m%d-%H%M%S local}_{sender with - for /}_…"; "DRM" is no callsign.
std::optional<QsoContext> details_from_name(std::string_view file_name);
// The newest line of `history` whose `png` is the file name, else the file name itself. A matching
// line whose time cannot be read gives none.
std::optional<QsoContext> picture_details(const std::vector<records::Reception>& history, std::string_view file_name);

// A picture file for display: JPEG 2000 (".jp2", any case) through the modem's decoder, every other
// format through the program's loader. A French text on failure.
core::Result<sstv::RgbPicture> load_received_picture(const fs::path& path);

}  // namespace drm_workshop
