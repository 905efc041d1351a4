/*
 * Turns what arrives over the air into bare file names and files, and later works out who sent a
 * picture and when. object_names cleans the received name and label into a name that starts with a
 * local time stamp and the sender, and write_received stores bytes under such a name. Numbered
 * parts are named per sender and read back until a gap or a size ends the run. picture_details
 * searches the history first, then has details_from_name parse the file name, so the stamp and "_"
 * layout must stay the same in both directions.
 */
#include "workshop/rx_objects.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <cwctype>
#include <locale>
#include <system_error>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/file_name.hpp"
#include "core/text.hpp"
#include "image/image_load.hpp"
#include "modem/drm_picture.hpp"

namespace drm_workshop {

namespace {

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Built once, on first use, and kept for the life of the program. A name the system lacks makes
// the std::locale constructor throw, which moves the search on to the next one; null means none
// exists.
const std::locale* utf8_locale() {
  static const std::locale* loc = []() -> const std::locale* {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      try {
        return new std::locale(name);
      } catch (const std::runtime_error&) {
      }
    }
    return nullptr;
  }();
  return loc;
}

bool is_letter_or_digit(char32_t cp) {
  if (cp < 0x80) return is_ascii_alnum(static_cast<char>(cp));
  if (const std::locale* loc = utf8_locale()) return std::isalnum(static_cast<wchar_t>(cp), *loc);
  // Without a UTF-8 locale: Latin, Greek, Cyrillic and the other scripts below the punctuation blocks.
  return cp >= 0xC0 && cp < 0x2000 && cp != 0xD7 && cp != 0xF7;
}

// The last component of a received name: what follows the last "/" or "\".
std::string_view last_component(std::string_view name) {
  // Both separators count on any platform: "C:\pics\a.jpg" gives "a.jpg". A name that ends in a
  // separator gives an empty component.
  const auto cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// Stem and extension as a path's: a leading dot and "." / ".." are part of the stem.
std::pair<std::string_view, std::string_view> split_stem(std::string_view last) {
  if (last == "." || last == "..") return {last, {}};
  // Only the last dot splits: "a.tar.gz" gives "a.tar" and "gz", and "photo." gives an empty
  // extension, which clean_extension turns into "bin".
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {last, {}};
  return {last.substr(0, dot), last.substr(dot + 1)};
}

// Other characters are dropped rather than replaced, and the limit counts only the kept ones:
// "J-P2" becomes "jp2".
std::string clean_extension(std::string_view raw) {
  std::string ext;
  for (const char c : raw) {
    if (!is_ascii_alnum(c)) continue;
    ext.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (ext.size() == kMaxExtensionChars) break;
  }
  return ext.empty() ? std::string("bin") : ext;
}

// The longest prefix of `text` of at most `max_bytes` that ends on a character boundary.
std::string cut_utf8(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte to be dropped. While it is a continuation byte the cut would split
  // a character, so the end moves back to the lead byte. With bytes 61 C3 A9 and a limit of 2, end
  // goes from 2 to 1 and only "a" remains.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Must yield the same name as part_file_name does for a whole part name, or stored parts would not
// be found: number 7 is written ".007".
std::string part_path_name(std::string_view sender, std::string_view base, unsigned n) {
  return fmt::format("{}_{}.{:03}", sender, base, n);
}

}  // namespace

std::string safe_name_chars(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  // Malformed input is repaired before the loop, which then steps by code points, so a multi-byte
  // character that is refused gives one "_" and not one per byte. Dots are refused too: "a b.c"
  // becomes "a_b_c".
  const std::string clean = core::sanitize_utf8(text);
  while (pos < clean.size()) {
    const auto cp = core::next_code_point(clean, pos);
    if (!cp) break;
    if (*cp == U'-' || is_letter_or_digit(*cp))
      core::append_utf8(out, *cp);
    else
      out.push_back('_');
  }
  return out;
}

// The slash is replaced before safe_file_name sees it, so "X/P" becomes "X-P", which
// details_from_name turns back. "DRM" stands for an absent label and is read back there as an
// empty call.
std::string sender_name(std::string_view label) {
  if (label.empty()) return "DRM";
  std::string sender(label);
  for (char& c : sender)
    if (c == '/') c = '-';
  return core::safe_file_name(sender, "DRM");
}

ObjectNames object_names(std::string_view name, std::string_view label, const core::DateTime& local) {
  ObjectNames n;
  n.sender = sender_name(label);
  const auto [stem, ext] = split_stem(last_component(name));
  n.extension = clean_extension(ext);
  // An empty stem leaves clean_stem empty, so the saved stem then ends with the "_" of the head.
  if (!stem.empty()) n.clean_stem = core::safe_file_name(safe_name_chars(stem), "_");
  const std::string head = fmt::format("{}_{}_", core::format_time(local, "%Y%m%d-%H%M%S"), n.sender);
  // Room for the longest of the extension and "png" (the preview) after the dot.
  const std::size_t tail = 1 + std::max<std::size_t>(n.extension.size(), 3);
  // The room is in bytes, and the comparison keeps the unsigned subtraction from wrapping when the
  // head alone is too long. For sender "DRM" the head is 15 + 1 + 3 + 1 = 20 bytes; with "jp2" the
  // tail is 4, which leaves 255 - 20 - 4 = 231.
  const std::size_t room = kMaxSavedNameBytes > head.size() + tail ? kMaxSavedNameBytes - head.size() - tail : 0;
  n.clean_stem = cut_utf8(std::move(n.clean_stem), room);
  n.saved_stem = head + n.clean_stem;
  n.saved_name = fmt::format("{}.{}", n.saved_stem, n.extension);
  return n;
}

// Offset 28 is where the first packet starts in an Ogg page with a single segment entry: 27 header
// bytes, then that entry. Data too short for either tag gives false, as the length is tested
// before any byte is read.
bool is_voice_message(std::span<const std::uint8_t> bytes) {
  const auto holds = [&](std::size_t at, std::string_view tag) {
    if (bytes.size() < at + tag.size()) return false;
    for (std::size_t i = 0; i < tag.size(); ++i)
      if (bytes[at + i] != static_cast<std::uint8_t>(tag[i])) return false;
    return true;
  };
  return holds(0, "OggS") && holds(28, "OpusHead");
}

// ---- Parts -----------------------------------------------------------------------------------------

std::optional<PartName> parse_part_name(std::string_view name) {
  // The minimum length also keeps the size() - 4 index and the three-digit suffix below within the
  // name.
  if (name.size() < 5 || name.front() == '.' || name.find("..") != std::string_view::npos) return std::nullopt;
  for (const char c : name)
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return std::nullopt;
  const std::string_view digits = name.substr(name.size() - 3);
  if (name[name.size() - 4] != '.') return std::nullopt;
  unsigned number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  // "pic.jp2.003" gives base "pic.jp2" and number 3. "pic.003" is refused because its base "pic"
  // has no dot of its own.
  const std::string_view base = name.substr(0, name.size() - 4);
  if (base.find('.') == std::string_view::npos) return std::nullopt;
  return PartName{std::string(base), number};
}

bool is_part_name(std::string_view name) { return parse_part_name(name).has_value(); }

std::string part_file_name(std::string_view sender, std::string_view part_name) {
  return fmt::format("{}_{}", sender, part_name);
}

// Sizes 100, 100, 40 give three parts and complete. Sizes 100, 100 followed by a gap give two
// parts but not complete, because nothing shorter has marked the end.
PartsRead read_parts(const fs::path& parts_folder, std::string_view sender, std::string_view base) {
  PartsRead read;
  for (unsigned n = 1; n <= 999; ++n) {
    auto bytes = core::read_whole(parts_folder / part_path_name(sender, base, n));
    if (!bytes) break;
    if (!read.bytes.empty()) {
      const std::size_t first = read.bytes.front().size();
      // A part longer than part 1, or one after a shorter part, is from another cut.
      if (bytes->size() > first || read.bytes.back().size() < first) break;
    }
    read.bytes.push_back(std::move(*bytes));
    // The first shorter part closes the object; files with higher numbers are not opened.
    if (read.bytes.size() >= 2 && read.bytes.back().size() < read.bytes.front().size()) break;
  }
  read.complete = read.bytes.size() >= 2 && read.bytes.back().size() < read.bytes.front().size();
  return read;
}

// Unlike read_parts, a gap does not stop the scan, so the result shows which numbers are absent. A
// file whose existence cannot be tested counts as absent.
std::vector<unsigned> present_parts(const fs::path& parts_folder, std::string_view sender, std::string_view base) {
  std::vector<unsigned> present;
  for (unsigned n = 1; n <= 999; ++n) {
    std::error_code ec;
    if (fs::exists(parts_folder / part_path_name(sender, base, n), ec)) present.push_back(n);
  }
  return present;
}

core::Status write_received(const fs::path& folder, std::string_view name, std::span<const std::uint8_t> bytes) {
  // Only bare names reach here; anything else would leave the folder.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return core::fail("nom de fichier refusé");
  std::error_code ec;
  // An existing folder is no error here, so repeated calls pass through.
  fs::create_directories(folder, ec);
  if (ec) return core::fail(core::errno_text(ec.value()));
  return core::replace_file(folder / std::string(name),
                            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---- History ---------------------------------------------------------------------------------------

std::string mode_text(const drm_rx::DrmRxStatus& status) {
  static constexpr std::string_view letters[] = {"A", "B", "E"};
  static constexpr std::string_view orders[] = {"4", "16", "64"};
  // The range tests guard the array lookups, since unestablished values lie outside 0..2. Mode 1
  // with QAM index 2 gives "B · QAM64".
  const std::string_view letter = status.mode < 3 ? letters[status.mode] : "?";
  const std::string_view order = status.qam < 3 ? orders[status.qam] : "?";
  std::string text = fmt::format("{} · QAM{}", letter, order);
  if (status.bandwidth) text += *status.bandwidth == drm_cells::Bandwidth::Wide ? " · 2,5 kHz" : " · 2,2 kHz";
  return text;
}

records::Reception reception_line(const drm_rx::DrmRxStatus& status, std::optional<std::uint64_t> hz, std::string file,
                                  std::string png, core::TimePoint utc_now) {
  // The values are matched by position, so their order must follow the fields of
  // records::Reception. The time is written in UTC, in the form that picture_details later reads
  // with parse_iso.
  return {core::format_time(core::to_utc(utc_now), "%Y-%m-%dT%H:%M:%SZ"),
          status.label,
          hz,
          mode_text(status),
          std::move(file),
          std::move(png)};
}

fs::path history_path(const fs::path& received_folder) {
  // "a/rx" gives "a/historique.jsonl", while a bare "rx" gives "rx/historique.jsonl". With a
  // trailing slash, parent_path is the folder itself, so the file then goes inside it.
  const fs::path parent = received_folder.parent_path();
  return (parent.empty() ? received_folder : parent) / "historique.jsonl";
}

std::vector<records::Reception> read_history(const fs::path& received_folder) {
  return records::read_history_file(history_path(received_folder)).records;
}

void append_history_line(const fs::path& received_folder, const records::Reception& line) {
  const std::string text = records::write_reception_line(line);
  // O_APPEND places each write at the current end of the file, so existing lines are kept. O_CREAT
  // makes the file but not its folder; if that is absent, the open fails and the line is dropped.
  const int fd = ::open(history_path(received_folder).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)core::write_all(fd, text);
  ::close(fd);
}

// ---- Picture details ---------------------------------------------------------------------------------

std::optional<core::TimePoint> local_to_utc(const core::DateTime& local) {
  std::optional<std::time_t> best;
  // mktime under each daylight-saving guess; only results that read back as the asked fields count.
  for (const int dst : {0, 1}) {
    // Filled afresh for each guess, because mktime normalises the structure it is given.
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    if (!::localtime_r(&t, &back)) continue;
    if (back.tm_year != local.year - 1900 || back.tm_mon != local.month - 1 || back.tm_mday != local.day ||
        back.tm_hour != local.hour || back.tm_min != local.minute || back.tm_sec != local.second)
      continue;
    // When clocks go back, 02:30 occurs twice and both guesses read back correctly; the smaller
    // value is the first occurrence. When clocks go forward over 02:30, neither reads back as
    // 02:30 and best stays empty.
    if (!best || t < *best) best = t;
  }
  if (!best) return std::nullopt;
  return core::from_unix_seconds(static_cast<double>(*best));
}

namespace {

// "%Y%m%d-%H%M%S" exactly.
std::optional<core::DateTime> parse_stamp(std::string_view text) {
  // The fixed length makes every offset used below valid: date digits at 0..7, the dash at 8, time
  // digits at 9..14.
  if (text.size() != 15 || text[8] != '-') return std::nullopt;
  const auto number = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  const auto y = number(0, 4), mo = number(4, 2), d = number(6, 2), h = number(9, 2), mi = number(11, 2),
             s = number(13, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  // The month is checked before days_in_month is called, so that function only receives 1..12.
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > core::days_in_month(*y, *mo) || *h > 23 || *mi > 59 || *s > 59)
    return std::nullopt;
  return core::DateTime{*y, *mo, *d, *h, *mi, *s};
}

}  // namespace

std::optional<QsoContext> details_from_name(std::string_view file_name) {
  const auto first = file_name.find('_');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view rest = file_name.substr(first + 1);
  // The sender ends at the next "_"; without one, it is the whole remainder.
  const std::string_view sender = rest.substr(0, rest.find('_'));
  const auto local = parse_stamp(file_name.substr(0, first));
  if (!local) return std::nullopt;
  const auto utc = local_to_utc(*local);
  if (!utc) return std::nullopt;
  // A file name carries no frequency, so hz stays empty; only a history line can supply it.
  QsoContext details{std::string(sender), *utc, std::nullopt};
  for (char& c : details.call)
    if (c == '-') c = '/';
  if (details.call == "DRM") details.call.clear();
  return details;
}

std::optional<QsoContext> picture_details(const std::vector<records::Reception>& history, std::string_view file_name) {
  // Lines are appended as receptions happen, so walking backwards meets the newest match first.
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (it->png != file_name) continue;
    const auto utc = core::parse_iso(it->utc);
    if (!utc) return std::nullopt;
    return QsoContext{it->call, *utc, it->hz};
  }
  return details_from_name(file_name);
}

core::Result<sstv::RgbPicture> load_received_picture(const fs::path& path) {
  // The extension alone picks the decoder, and path::extension keeps its dot, hence the ".jp2"
  // compared below.
  const std::string ext = path.extension().string();
  if (core::iequals_ascii(ext, ".jp2")) {
    // The loader's cap on the file and its non-blocking open (a pipe named .jp2 must not hold the GUI).
    auto bytes = core::read_whole(
        path, {.max_bytes = image::kMaxDecodeBytes, .too_big = image::kFileTooBig, .non_blocking = true});
    if (!bytes) return core::fail(fmt::format("{} : {}", path.string(), bytes.error()));
    auto picture = drm_picture::decode_picture(
        path.string(), std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!picture) return core::fail("JPEG 2000 illisible");
    return std::move(*picture);
  }
  return image::load_image_rgb(path);
}

}  // namespace drm_workshop
