// Where recorded passes live and how they are named, the pass sheets beside the recordings, the
// orbit number, and the retention purge of old recordings.
//
//   passes::pass_stem(aos, "ISS (ZARYA)", 62.5)      → "20250307-184205_ISS-ZARYA_el63"
//   passes::sheet_name("20250307-184205_ISS-ZARYA_el63.wav") → "20250307-184205_ISS-ZARYA_el63.json"
//   passes::write_pass_sheet(folder, record);           // replaced atomically
//   passes::list_pass_sheets(folder);                   // newest first
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "records/pass_record.hpp"
#include "tracking/elements.hpp"

namespace passes {

// "Passages" beside the data folder (in its parent); a relative "Passages" when it has none.
std::filesystem::path passes_folder(const std::filesystem::path& data_root);

// The satellite's name as a file-name part: A–Z and 0–9, one "-" for every run of anything else,
// no dash at either end, at most 32 characters; "SAT" when nothing is left.
std::string name_part(std::string_view label);
// "el{N}": the elevation rounded (halves away from zero) and bounded to 0…90.
std::string elevation_part(double degrees);
// "{%Y%m%d-%H%M%S}_{NAME}_el{N}" in UTC.
std::string pass_stem(core::TimePoint start, std::string_view label, double predicted_maximum);
// The WAV name less a final ".wav" (exactly, lower case) when longer than 3 bytes.
std::string wav_stem(std::string_view wav);
// The sheet's file name: wav_stem + ".json".
std::string sheet_name(std::string_view wav);
// Whether a file stem has the form pass_stem gives: 8 digits, "-", 6 digits, "_", a name, "_el"
// and 1–2 digits.
bool is_recording_stem(std::string_view stem);
// RFC 3339 UTC with whole seconds and "Z".
std::string sheet_time(core::TimePoint t);

// Pretty JSON of the record under sheet_name(record.wav) in `folder`, written atomically; the
// system's or the writer's text on failure.
core::Status write_pass_sheet(const std::filesystem::path& folder, const records::PassRecord& record);
// Absent when the file cannot be read or parsed.
std::optional<records::PassRecord> read_pass_sheet(const std::filesystem::path& path);
// Every readable "*.json" sheet of the folder (lower-case extension only), by `wav` descending.
std::vector<records::PassRecord> list_pass_sheets(const std::filesystem::path& folder);

// The revolution number at `instant` from the elements' revolution at epoch; never below 0.
std::uint64_t orbit_number(const elements::OrbitalElements& elements, core::TimePoint instant);

// Deletes the oldest recordings (by stem) with their sheets while more than `keep` remain (0: no
// count limit) or their total size exceeds `byte_limit` (0: no size limit); the newest always stays.
// Only WAV files whose stem has the recorder's own form count. Returns the stems deleted, or the
// system's text of the first failure (what was deleted before it stays deleted).
core::Result<std::vector<std::string>> purge_recordings(const std::filesystem::path& folder, std::uint32_t keep,
                                                        std::uint64_t byte_limit);

}  // namespace passes
