// The pass recording panel: automatic recording on or off, how many recordings stay on disk, what
// the recorder is doing, the recorded passes, and a recording sent back to the SSTV workshop to be
// decoded again. It owns no state: it writes the profile and, for a re-decode, the recorder's
// request, chosen pass and status. GUI thread, every frame the page shows.
//
//   passes::show_recording_settings(app.passes, ctx, app.station);
//   // the frame then takes app.passes.redecode_request and starts the SSTV receiver on its WAV
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "profile/station.hpp"
#include "records/pass_record.hpp"
#include "tracking/passes.hpp"
#include "ui/gui.hpp"

namespace passes {

inline constexpr std::string_view kRedecodeButton = "Redécoder ce passage";
inline constexpr std::string_view kOpenFolder = "Ouvrir le dossier des passages";
inline constexpr std::string_view kNoPasses = "Aucun passage enregistré.";
inline constexpr std::string_view kRedecodeUnavailable = "Indisponible pendant un enregistrement ou sans fichier WAV";

// The five text cells of a sheet's row: AOS in the offset it carries (empty when it is not a time),
// "{satellite} · orbite {orbit}", the larger maximum elevation, the duration, the picture count.
std::array<std::string, 5> sheet_cells(const records::PassRecord& sheet);
// The larger of `maximum` and `predicted_maximum`; `maximum` when one of them is not a number.
double shown_maximum(const records::PassRecord& sheet);
// The sheet's WAV in the folder: nothing unless `wav` is a plain file name.
std::optional<std::filesystem::path> wav_path(const std::filesystem::path& folder, const records::PassRecord& sheet);
// Whether the sheet's button is enabled: nothing is recording, its WAV is a file in the folder and
// its audio start is a time.
bool can_redecode(const std::filesystem::path& folder, const records::PassRecord& sheet, bool recording);
// The chosen pass handed to the SSTV workshop: request, status and chosen pass; nothing happens when
// its audio start is not a time.
void choose_pass(PassRecorder& recorder, const records::PassRecord& pass);

// `limit_gb`: gigabytes of 1,000,000,000 bytes; 0 switches either limit off.
void show_retention_setting(std::uint32_t& keep, float& limit_gb);
void show_passes_table(const std::filesystem::path& folder, const std::vector<records::PassRecord>& sheets,
                       bool recording, std::optional<records::PassRecord>& chosen);
void show_recording_settings(PassRecorder& recorder, ui::GuiContext& ctx, station::Station& profile);

}  // namespace passes
