// The file to send, without a window: reading a chosen file within its limits, the name it goes out
// under, the part size and the split into parts, the rows of the parts list, and what the preview
// tells of the bytes (kind, excerpt, thumbnail, voice duration).
//
//   auto file = drm_workshop::read_file_to_send(path);  // the French text of a refusal
//   const std::size_t p = drm_workshop::part_size(file->bytes.size(), station.drm_part_kb);
//   auto parts = drm_workshop::split_file(file->name, file->bytes, p);
//   const auto kind = drm_workshop::file_kind(bytes, has_thumbnail);
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "image/picture.hpp"
#include "modem/drm_tx.hpp"
#include "workshop/tx_records.hpp"

namespace drm_workshop {

inline constexpr std::size_t kMaxFileBytes = 5'242'880;   // the largest file a workshop sends
inline constexpr std::size_t kSingleSendBytes = 409'600;  // above: sent in parts only
inline constexpr std::size_t kSplitAdviceBytes = 30'721;  // from here the single send is advised against
inline constexpr std::size_t kMaxParts = 999;             // part numbers have three digits
inline constexpr std::size_t kPreviewBytes = 4096;        // what the preview's tests look at
inline constexpr std::size_t kExcerptLines = 10;
inline constexpr std::size_t kPreviewWidth = 200, kPreviewHeight = 150;

// Sizes shown to the user: Ko rounded up.
std::size_t size_kb(std::size_t bytes);

// "{} s", "{} min {:02} s" or "{} h {:02} min" of the seconds rounded half away from zero;
// negative or not-a-number seconds give "0 s".
std::string format_duration(double seconds);

// ---- Choosing the file -----------------------------------------------------------------------------

// ASCII letters, digits and "-" stay; every other character (a code point, "_" and "." included)
// becomes one "_".
std::string ascii_name_chars(std::string_view text);
// The name a chosen file goes out under: stem of at most 40 characters ("fichier" when empty), ".",
// extension of at most 8, lower case ("bin" when empty or absent).
std::string name_to_send(const std::filesystem::path& path);

struct FileToSend {
  std::string name;
  std::vector<std::uint8_t> bytes;
};
// Reads a chosen file: the size is asked of the file system first, so a file beyond kMaxFileBytes is
// refused without being read, and the read itself stops past the limit (a file that grows). The
// error is the status text to show: "Fichier illisible : …", "Fichier vide." or "Fichier de … Ko : …".
core::Result<FileToSend> read_file_to_send(const std::filesystem::path& path);
std::string too_long_text(std::size_t bytes);
// "Fichier chargé : …", with the "plusieurs parties" ending above kSingleSendBytes.
std::string loaded_file_text(const FileToSend& file);

// Where a photo copied into the send gallery goes: `folder`/`name`, else stem-1.ext, stem-2.ext…,
// the first name nothing holds yet.
std::filesystem::path free_name_in(const std::filesystem::path& folder, const std::filesystem::path& name);
// Copies each source that has a file name into `folder` (created when missing) under a free name;
// the number of copies made. Failures are skipped.
std::size_t copy_photos(const std::filesystem::path& folder, std::span<const std::filesystem::path> sources);

// ---- Parts -----------------------------------------------------------------------------------------

// The requested part size for a file of `length` bytes: the setting clamped to 2–200 Ko, raised so
// that the split never makes more than kMaxParts parts.
std::size_t part_size(std::size_t length, std::uint32_t part_kb);
// The largest chunk size not above `size` that does not divide `length`, for length > size.
std::size_t chunk_size(std::size_t length, std::size_t size);
// One part named as the file when it fits in `size`, else chunks of chunk_size() bytes named
// "{name}.001", "{name}.002"… with the last one shorter.
std::vector<TxPart> split_file(std::string_view name, std::span<const std::uint8_t> bytes, std::size_t size);

// One row of the parts list.
struct PartRow {
  std::string name;
  std::string facts;  // "{} Ko · {} segments · {}"
  bool sent = false;
};
std::vector<PartRow> parts_table_rows(std::span<const TxPart> parts, const std::vector<bool>& sent,
                                      const drm_tx::DrmTxParams& params, std::uint64_t repeats);

// The left and right edge of each part in a bar of `width` points from `left`: width by size, one
// point of gap, at least one point wide.
struct BarSpan {
  float x0 = 0, x1 = 0;  // the drawn rectangle
  float w = 0;           // the part's share; the hover range is [x0, x0 + w)
};
std::vector<BarSpan> parts_bar_spans(std::span<const std::size_t> sizes, float left, float width);
// "Partie {} / {} : {}\n{} Ko{}".
std::string part_hover_text(std::size_t index, std::size_t count, std::string_view name, std::size_t size, bool sent);

// ---- Preview ---------------------------------------------------------------------------------------

enum class FileKind { Picture, Voice, Text, Other };
std::string_view kind_text(FileKind kind);
// The voice-message test is rx_objects' is_voice_message ("OggS" at 0, "OpusHead" at 28).

// The first kPreviewBytes are valid UTF-8 and at least 95 % of their characters are text; an empty
// file is text.
bool is_text(std::span<const std::uint8_t> bytes);
FileKind file_kind(std::span<const std::uint8_t> bytes, bool has_thumbnail);

// The first kExcerptLines lines of the first kPreviewBytes (a carriage return before a line feed
// dropped), and whether more follows.
struct TextExcerpt {
  std::string text;
  bool more = false;
};
TextExcerpt text_excerpt(std::span<const std::uint8_t> bytes);

// The picture the bytes hold, stretched to 200 × 150; none when they do not decode.
std::optional<image::RgbPicture> preview_thumbnail(std::span<const std::uint8_t> bytes);
// "Durée : {} s" of a voice message; none when its stream cannot be read.
std::optional<std::string> voice_duration_text(std::span<const std::uint8_t> bytes);

// "{name}|{size}|{hash}": the cache tag of a preview. The hash covers the head, the tail and one
// word in every 4 Kio of the bytes, so a file of the same name and size with other content gets a
// tag of its own at a cost that stays small every frame.
std::string preview_tag(std::string_view name, std::span<const std::uint8_t> bytes);

}  // namespace drm_workshop
