/*
 * Names, stores, lists and prunes the recordings of satellite passes and their JSON sheets. A
 * recording's WAV and its sheet share one stem made of UTC start time, cleaned satellite name and
 * predicted maximum elevation, and that stem is the only link between them. Because the time comes
 * first, at fixed width, sorting names also sorts by date, which both the listing and the purge
 * rely on. The purge recognises its files by the same pattern, so the stem builder and the
 * recogniser must change together.
 */
#include "tracking/pass_sheets.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/text.hpp"

namespace passes {

namespace fs = std::filesystem;

namespace {

// Shared by name_part, which cuts to it, and is_recording_stem, which refuses longer names.
constexpr std::size_t kNameLimit = 32;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-'; }

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// A name written into the folder must stay a plain name inside it.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

fs::path passes_folder(const fs::path& data_root) {
  fs::path root = data_root;
  // "…/data/" has an empty last element: its parent is the data folder itself.
  if (!root.empty() && !root.has_filename()) root = root.parent_path();
  // "x/data" and "x/data/" both give "x/Passages"; a bare "data" has no parent and gives the
  // relative "Passages".
  const fs::path parent = root.parent_path();
  if (parent.empty()) return "Passages";
  return parent / "Passages";
}

// Every run of other characters becomes one dash, and dashes at the ends are dropped: "ISS
// (ZARYA)" gives "ISS-ZARYA". Underscores are replaced too, which keeps "_" free as the separator
// within a stem.
std::string name_part(std::string_view label) {
  std::string out;
  for (const char raw : label) {
    const char c = raw >= 'a' && raw <= 'z' ? static_cast<char>(raw - 'a' + 'A') : raw;
    if ((c >= 'A' && c <= 'Z') || is_digit(c)) {
      out += c;
    } else if (out.empty() || out.back() != '-') {
      out += '-';
    }
  }
  const auto first = out.find_first_not_of('-');
  out = first == std::string::npos ? std::string() : out.substr(first);
  // The cut can fall just after a dash, so trailing dashes are removed after it and not before.
  if (out.size() > kNameLimit) out.resize(kNameLimit);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? std::string("SAT") : out;
}

// Clamping keeps the number to one or two digits, as is_recording_stem demands: 47.6 gives "el48",
// -3 gives "el0". NaN is replaced first, since clamping would let it through to the integer cast.
std::string elevation_part(double degrees) {
  const double rounded = std::isnan(degrees) ? 0.0 : std::clamp(std::round(degrees), 0.0, 90.0);
  return fmt::format("el{}", static_cast<int>(rounded));
}

std::string pass_stem(core::TimePoint start, std::string_view label, double predicted_maximum) {
  return fmt::format("{}_{}_{}", core::format_time(core::to_utc(start), "%Y%m%d-%H%M%S"), name_part(label),
                     elevation_part(predicted_maximum));
}

// Only a lower-case ".wav" is removed, so "a.wav" and "a" lead to the same sheet while "a.WAV"
// stays whole.
std::string wav_stem(std::string_view wav) {
  if (wav.size() > 3 && wav.ends_with(".wav")) wav.remove_suffix(4);
  return std::string(wav);
}

std::string sheet_name(std::string_view wav) { return wav_stem(wav) + ".json"; }

bool is_recording_stem(std::string_view stem) {
  // 8 digits "-" 6 digits "_" name "_el" 1–2 digits
  if (stem.size() < 8 + 1 + 6 + 1 + 1 + 3 + 1) return false;
  if (!all_digits(stem.substr(0, 8)) || stem[8] != '-' || !all_digits(stem.substr(9, 6)) || stem[15] != '_')
    return false;
  const auto el = stem.rfind("_el");
  // The name starts at 16, so a marker at 15 or 16 leaves no name, and at 15 the length el - 16
  // would wrap around.
  if (el == std::string_view::npos || el <= 16) return false;
  const std::string_view digits = stem.substr(el + 3);
  if (digits.size() > 2 || !all_digits(digits)) return false;
  const std::string_view name = stem.substr(16, el - 16);
  return name.size() <= kNameLimit && std::all_of(name.begin(), name.end(), is_name_char);
}

std::string sheet_time(core::TimePoint t) { return core::format_iso_utc(t); }

core::Status write_pass_sheet(const fs::path& folder, const records::PassRecord& record) {
  const std::string name = sheet_name(record.wav);
  // Checked before the join, because a separator in the name would lead out of the folder.
  if (!is_plain_file_name(name)) return core::fail(fmt::format("nom de fiche invalide « {} »", name));
  // Replaced in one rename: a crash mid-write leaves the previous sheet, never a truncated one.
  return core::write_file_atomic(folder / name, records::write_pass_record_json(record));
}

std::optional<records::PassRecord> read_pass_sheet(const fs::path& path) {
  auto text = core::read_file(path);
  if (!text) return std::nullopt;
  // A sheet that cannot be read or parsed gives nothing, so the listing passes over it and keeps
  // the others.
  auto record = records::read_pass_record_map(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::vector<records::PassRecord> list_pass_sheets(const fs::path& folder) {
  std::vector<records::PassRecord> sheets;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return sheets;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    if (auto sheet = read_pass_sheet(path)) sheets.push_back(std::move(*sheet));
  }
  // Descending names put the newest pass first.
  std::stable_sort(sheets.begin(), sheets.end(), [](const auto& a, const auto& b) { return a.wav > b.wav; });
  return sheets;
}

std::uint64_t orbit_number(const elements::OrbitalElements& elements, core::TimePoint instant) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(instant - elements.epoch).count();
  const double days = static_cast<double>(ms) / 86'400'000.0;
  // Argument of pericenter plus mean anomaly approximates the angle since the ascending node, so
  // the count steps up at the node and not at perigee. With revolution 1000, 15.5 turns a day and
  // a phase of 270°, half a day later gives 1000 + floor(7.75 + 0.75) = 1008.
  double phase = std::fmod(elements.arg_of_pericenter + elements.mean_anomaly, 360.0);
  if (phase < 0.0) phase += 360.0;
  const double orbit =
      static_cast<double>(elements.rev_at_epoch) + std::floor(days * elements.mean_motion + phase / 360.0);
  // Written as a negation so that NaN gives 0 too; the next test stops at 2^64, beyond which the
  // cast would be undefined.
  if (!(orbit > 0.0)) return 0;
  if (orbit >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(orbit);
}

core::Result<std::vector<std::string>> purge_recordings(const fs::path& folder, std::uint32_t keep,
                                                        std::uint64_t byte_limit) {
  struct Recording {
    std::string stem;
    fs::path wav;  // the file's own name, whatever the case of its extension
    std::uint64_t size = 0;
  };
  std::vector<Recording> recordings;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return core::fail(core::errno_text(ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return core::fail(core::errno_text(ec));
    const fs::path& path = it->path();
    if (!core::iequals_ascii(path.extension().string(), ".wav")) continue;
    std::string stem = path.stem().string();
    // The user's own WAV files in the folder are not recordings of the recorder.
    if (!is_recording_stem(stem)) continue;
    std::error_code size_ec;
    const auto wav_size = fs::file_size(path, size_ec);
    // A WAV whose size cannot be read is neither counted nor removed.
    if (size_ec) continue;
    // A missing sheet is normal and counts as 0 bytes.
    const auto sheet_size = fs::file_size(folder / (stem + ".json"), size_ec);
    recordings.push_back({std::move(stem), path, wav_size + (size_ec ? 0 : sheet_size)});
  }
  std::sort(recordings.begin(), recordings.end(), [](const auto& a, const auto& b) { return a.stem > b.stem; });
  std::uint64_t total = 0;
  for (const auto& r : recordings) total += r.size;

  std::vector<std::string> purged;
  // Zero switches a limit off, and the newest recording stays even if it alone exceeds the byte
  // limit. With sizes 60, 50 and 40 from newest to oldest and a limit of 100, the total goes 150,
  // 110, 60 and one recording is left.
  while (recordings.size() > 1 &&
         ((keep != 0 && recordings.size() > keep) || (byte_limit != 0 && total > byte_limit))) {
    const Recording oldest = recordings.back();
    // fs::remove returns false without an error code when the file is already gone, so that case
    // is given an error of its own.
    if (!fs::remove(oldest.wav, ec) || ec)
      return core::fail(core::errno_text(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    const fs::path sheet = folder / (oldest.stem + ".json");
    if (fs::exists(sheet, ec) && (!fs::remove(sheet, ec) || ec)) return core::fail(core::errno_text(ec));
    purged.push_back(oldest.stem);
    total -= oldest.size;
    recordings.pop_back();
  }
  return purged;
}

}  // namespace passes
