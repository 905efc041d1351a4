/*
 * Turns a chosen file into named parts for sending, and into the texts, rows and bar positions
 * that describe them. read_file_to_send bounds and reads the bytes and gives them an ASCII name.
 * part_size then picks the size to hand to split_file, which does not enforce kMaxParts itself.
 * The list, bar and hover functions work from the resulting parts, while the preview functions
 * look only at the bytes. Nothing is remembered between calls.
 */
#include "workshop/tx_file.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/text.hpp"
#include "image/image_load.hpp"
#include "image/thumbnail.hpp"
#include "radio/voice.hpp"
#include "workshop/rx_objects.hpp"

namespace drm_workshop {

namespace fs = std::filesystem;

// Dividing before rounding up cannot overflow, as adding 1023 first could: 1024 bytes give 1, 1025
// give 2 and 0 gives 0.
std::size_t size_kb(std::size_t bytes) { return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0); }

std::string format_duration(double seconds) {
  // Past a million years the text no longer matters; the cap keeps the conversion defined.
  const double clamped = seconds > 0 ? std::min(seconds, 3.0e13) : 0.0;
  // Rounding comes before the choice of unit, so 59.6 becomes 60 and reads "1 min 00 s", not "60
  // s".
  const auto s = static_cast<std::uint64_t>(std::round(clamped));
  // Above an hour the leftover seconds are dropped, not rounded: 3659 s reads "1 h 00 min".
  if (s >= 3600) return fmt::format("{} h {:02} min", s / 3600, (s % 3600) / 60);
  if (s < 60) return fmt::format("{} s", s);
  return fmt::format("{} min {:02} s", s / 60, s % 60);
}

// ---- Choosing the file -----------------------------------------------------------------------------

std::string ascii_name_chars(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto cp = core::next_code_point(text, pos);
    const char c = text[at];
    // next_code_point has already moved `pos` past the whole character, so a two-byte "é" adds a
    // single "_". For a code point below 0x80 the byte `c` is the character itself.
    const bool kept =
        cp && *cp < 0x80 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    out += kept ? c : '_';
  }
  return out;
}

std::string name_to_send(const fs::path& path) {
  const std::string file = core::sanitize_utf8(path.filename().string());
  if (file.empty()) return "fichier.bin";
  // Only the last dot separates the extension: "archive.tar.GZ" goes out as "archive_tar.gz". With
  // a leading dot alone the stem is empty, so ".bashrc" becomes "fichier.bashrc".
  const auto dot = file.rfind('.');
  const std::string_view whole(file);
  const std::string_view stem_in = dot == std::string::npos ? whole : whole.substr(0, dot);
  const std::string_view ext_in = dot == std::string::npos ? std::string_view("bin") : whole.substr(dot + 1);
  // ascii_name_chars leaves only ASCII, so cutting by bytes cannot split a character.
  std::string stem = ascii_name_chars(stem_in).substr(0, 40);
  std::string ext = core::to_lower_ascii(ascii_name_chars(ext_in).substr(0, 8));
  if (stem.empty()) stem = "fichier";
  if (ext.empty()) ext = "bin";
  return stem + "." + ext;
}

std::string too_long_text(std::size_t bytes) {
  return fmt::format(
      "Fichier de {} Ko : trop long pour la radio (5 Mo au plus, en plusieurs parties ; compresser en ZIP ou "
      "réduire).",
      size_kb(bytes));
}

core::Result<FileToSend> read_file_to_send(const fs::path& path) {
  // The size first: a huge file is refused without reading a byte of it.
  std::error_code ec;
  // A path that is not a regular file, or whose size cannot be read, falls through to the bounded
  // read below, which reports its own error.
  if (fs::is_regular_file(path, ec)) {
    const auto size = fs::file_size(path, ec);
    if (!ec && size > kMaxFileBytes) return core::fail(too_long_text(static_cast<std::size_t>(size)));
  }
  // This text also serves as a marker: the comparison with read.error() below tells the limit from
  // other read errors, which get the "Fichier illisible" prefix. The true size is unknown at that
  // point, so it names one byte past the limit, shown as 5121 Ko.
  const std::string too_big = too_long_text(kMaxFileBytes + 1);
  // Non-blocking: a pipe or device chosen in the dialog cannot hold the window.
  auto read = core::read_whole(path, {.max_bytes = kMaxFileBytes, .too_big = too_big, .non_blocking = true});
  if (!read) {
    if (read.error() == too_big) return core::fail(too_big);
    return core::fail(fmt::format("Fichier illisible : {}", read.error()));
  }
  if (read->empty()) return core::fail("Fichier vide.");
  FileToSend file;
  file.name = name_to_send(path);
  file.bytes.assign(read->begin(), read->end());
  return file;
}

std::string loaded_file_text(const FileToSend& file) {
  const std::size_t kb = size_kb(file.bytes.size());
  // Exactly 409,600 bytes (400 Ko) still counts as a single send; one byte more shows 401 Ko and
  // the several-parts ending.
  if (file.bytes.size() <= kSingleSendBytes)
    return fmt::format("Fichier chargé : {} ({} Ko). Préparer le signal DRM.", file.name, kb);
  return fmt::format("Fichier chargé : {} ({} Ko). Plus de 400 Ko : il part en plusieurs parties.", file.name, kb);
}

fs::path free_name_in(const fs::path& folder, const fs::path& name) {
  const auto taken = [](const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));  // a dangling link holds its name too
  };
  fs::path target = folder / name;
  const std::string stem = name.stem().string();
  const std::string ext = name.extension().string();
  // With "a.jpg" and "a-1.jpg" taken the result is "a-2.jpg". The name is only tested, not
  // reserved, so the caller must still cope with its being taken before use.
  for (std::size_t n = 1; taken(target); ++n) target = folder / fmt::format("{}-{}{}", stem, n, ext);
  return target;
}

std::size_t copy_photos(const fs::path& folder, std::span<const fs::path> sources) {
  std::size_t copied = 0;
  for (const fs::path& source : sources) {
    if (!source.has_filename()) continue;
    std::error_code ec;
    // Created inside the loop, so a list without any usable file name leaves no empty folder
    // behind. An existing folder is not an error.
    fs::create_directories(folder, ec);
    if (ec) continue;
    // No overwrite: a name taken meanwhile makes the copy fail rather than replace a photo.
    if (fs::copy_file(source, free_name_in(folder, source.filename()), fs::copy_options::none, ec) && !ec) ++copied;
  }
  return copied;
}

// ---- Parts -----------------------------------------------------------------------------------------

namespace {

// Counts the parts split_file would make, through the same chunk_size; the two must stay in step
// or part_size could exceed kMaxParts.
std::size_t part_count(std::size_t length, std::size_t size) {
  if (length <= size) return 1;
  const std::size_t c = chunk_size(length, size);
  return length / c + (length % c != 0 ? 1 : 0);
}

}  // namespace

std::size_t part_size(std::size_t length, std::uint32_t part_kb) {
  const std::size_t setting = std::size_t{std::clamp<std::uint32_t>(part_kb, 2, 200)} * 1024;
  // Takes the larger of the setting and the length divided by kMaxParts, rounded up. For 2,045,952
  // bytes (999 × 2048) at 2 Ko both give 2048, but chunk_size lowers that to 2047 and makes 1000
  // parts, so the loop below raises the size to 2049, which gives 999.
  std::size_t size = std::max((length + kMaxParts - 1) / kMaxParts, setting);
  // A length of 999 × size would give chunks of size − 1 and a thousandth part.
  while (part_count(length, size) > kMaxParts) ++size;
  return size;
}

std::size_t chunk_size(std::size_t length, std::size_t size) {
  // At least 1, so the remainder below never divides by zero. Stepping down until a remainder is
  // left keeps the last part shorter than the others: 6000 bytes at size 3000 use chunks of 2999.
  std::size_t c = std::max<std::size_t>(size, 1);
  while (c > 1 && length % c == 0) --c;
  return c;
}

std::vector<TxPart> split_file(std::string_view name, std::span<const std::uint8_t> bytes, std::size_t size) {
  std::vector<TxPart> parts;
  if (bytes.size() <= size) {
    parts.push_back({std::string(name), {bytes.begin(), bytes.end()}});
    return parts;
  }
  const std::size_t c = chunk_size(bytes.size(), size);
  // Parts are numbered from 1 and the last takes what is left: 6000 bytes in chunks of 2999 give
  // .001 and .002 of 2999 bytes and .003 of 2.
  for (std::size_t at = 0, k = 1; at < bytes.size(); at += c, ++k) {
    const auto piece = bytes.subspan(at, std::min(c, bytes.size() - at));
    parts.push_back({fmt::format("{}.{:03}", name, k), {piece.begin(), piece.end()}});
  }
  return parts;
}

std::vector<PartRow> parts_table_rows(std::span<const TxPart> parts, const std::vector<bool>& sent,
                                      const drm_tx::DrmTxParams& params, std::uint64_t repeats) {
  std::vector<PartRow> rows;
  rows.reserve(parts.size());
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::size_t size = parts[k].bytes.size();
    // `sent` may be shorter than `parts`; a part beyond its end counts as not sent.
    rows.push_back({parts[k].name,
                    fmt::format("{} Ko · {} segments · {}", size_kb(size), drm_tx::count_segments(params, size),
                                format_duration(drm_tx::estimate_airtime(params, size, repeats))),
                    k < sent.size() && sent[k]});
  }
  return rows;
}

std::vector<BarSpan> parts_bar_spans(std::span<const std::size_t> sizes, float left, float width) {
  std::size_t sum = 0;
  for (const std::size_t s : sizes) sum += s;
  // When all sizes are zero, a total of 1 avoids dividing zero by zero.
  const double total = sum == 0 ? 1.0 : static_cast<double>(sum);
  std::vector<BarSpan> spans;
  spans.reserve(sizes.size());
  float x = left;
  for (const std::size_t s : sizes) {
    const auto w = static_cast<float>(static_cast<double>(s) * width / total);
    // `x` advances by the share and not by the drawn width, so widening a tiny part to one point
    // does not shift the later ones. Sizes 300 and 100 in 200 points from 0 draw 0–149 and
    // 150–199.
    spans.push_back({x, x + std::max(w - 1.0f, 1.0f), w});
    x += w;
  }
  return spans;
}

std::string part_hover_text(std::size_t index, std::size_t count, std::string_view name, std::size_t size, bool sent) {
  return fmt::format("Partie {} / {} : {}\n{} Ko{}", index + 1, count, name, size_kb(size), sent ? " · envoyée" : "");
}

// ---- Preview ---------------------------------------------------------------------------------------

std::string_view kind_text(FileKind kind) {
  switch (kind) {
    case FileKind::Picture: return "image";
    case FileKind::Voice: return "message vocal";
    case FileKind::Text: return "texte";
    case FileKind::Other: break;
  }
  return "fichier binaire (ZIP, PDF, programme…)";
}

namespace {

std::string_view head_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kPreviewBytes)};
}

}  // namespace

bool is_text(std::span<const std::uint8_t> bytes) {
  const std::string_view head = head_of(bytes);
  if (!core::is_valid_utf8(head)) return false;
  std::size_t all = 0, text = 0;
  for (std::size_t pos = 0; pos < head.size();) {
    // The validity check above guarantees a code point here, so the result is dereferenced
    // untested.
    const char32_t cp = *core::next_code_point(head, pos);
    ++all;
    if ((cp >= 9 && cp <= 13) || (cp >= 32 && !(cp >= 127 && cp <= 159)) || cp == 0x85) ++text;
  }
  // Integer arithmetic keeps the limit exact: 19 text characters of 20 pass, 9 of 10 do not. An
  // empty head compares 0 with 0 and passes.
  return 100 * text >= 95 * all;
}

FileKind file_kind(std::span<const std::uint8_t> bytes, bool has_thumbnail) {
  if (has_thumbnail) return FileKind::Picture;
  if (is_voice_message(bytes)) return FileKind::Voice;
  if (is_text(bytes)) return FileKind::Text;
  return FileKind::Other;
}

TextExcerpt text_excerpt(std::span<const std::uint8_t> bytes) {
  const std::string_view head = head_of(bytes);
  TextExcerpt out;
  std::size_t lines = 0;
  // Lines past the excerpt are still counted, because `more` depends on the total. A final line
  // feed opens no extra line: "a\nb\n" counts as two.
  for (std::size_t at = 0; at < head.size();) {
    const auto end = head.find('\n', at);
    std::string_view line = head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (++lines <= kExcerptLines) {
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      if (lines > 1) out.text += '\n';
      out.text += line;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  out.more = lines > kExcerptLines || bytes.size() > kPreviewBytes;
  return out;
}

std::optional<image::RgbPicture> preview_thumbnail(std::span<const std::uint8_t> bytes) {
  // Decodes the whole picture on each call, so the result is worth keeping under its preview_tag.
  auto picture = image::decode_image_rgb_full(bytes);
  if (!picture || picture->empty()) return std::nullopt;
  return image::area_average(*picture, kPreviewWidth, kPreviewHeight);
}

std::optional<std::string> voice_duration_text(std::span<const std::uint8_t> bytes) {
  const auto seconds = voice::message_seconds(bytes);
  if (!seconds) return std::nullopt;
  return fmt::format("Durée : {:.0f} s", *seconds);
}

std::string preview_tag(std::string_view name, std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto mix = [&](std::span<const std::uint8_t> piece) {
    for (const std::uint8_t b : piece) hash = (hash ^ b) * 0x100000001b3ULL;
  };
  // Capped to the file's length so that first() and last() stay in range; a file of 4096 bytes or
  // less is mixed in twice.
  const std::size_t edge = std::min(bytes.size(), kPreviewBytes);
  mix(bytes.first(edge));
  mix(bytes.last(edge));
  // For 5,242,880 bytes this adds 1279 samples of 8 bytes to the two edges, 18,424 bytes hashed in
  // all.
  for (std::size_t at = kPreviewBytes; at < bytes.size(); at += kPreviewBytes)
    mix(bytes.subspan(at, std::min<std::size_t>(8, bytes.size() - at)));
  return fmt::format("{}|{}|{:016x}", name, bytes.size(), hash);
}

}  // namespace drm_workshop
