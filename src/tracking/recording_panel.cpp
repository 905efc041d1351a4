/*
 * Draws the pass recording card and carries a clicked re-decode to the recorder. The settings edit
 * the profile in place, each sheet becomes one table row, and a click in a row only copies that
 * sheet into an optional. Once the table is closed, the copy goes to choose_pass, which sets the
 * recorder's request, status and chosen pass together. wav_path stands between a sheet's text and
 * the disk: the same check decides whether a button is enabled and which path the request carries.
 */
#include "tracking/recording_panel.hpp"

#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <imgui.h>

#include "platform/desktop.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace passes {

namespace {

// The bounds are typed constants because DragScalar takes them by address and reads them as the
// type it is told, here 32-bit unsigned.
constexpr std::uint32_t kKeepMin = 0;
constexpr std::uint32_t kKeepMax = 500;
constexpr float kGbMin = 0;
constexpr float kGbMax = 500;
constexpr std::array<std::string_view, 6> kHeader = {"AOS (UTC)", "Satellite", "Élév. max", "Durée", "Images", ""};
constexpr std::string_view kRecordHover =
    "WAV mono 16 bits de l’entrée RX, de l’entrée au-dessus du seuil à la sortie, pendant l’écoute de l’Atelier SSTV.";
constexpr std::string_view kNoteStart = "Fichiers";
constexpr std::string_view kNoteName = "AAAAMMJJ-HHMMSS_<satellite>_el<élévation max>.wav";
constexpr std::string_view kNoteEnd =
    "(heure UTC) et fiche JSON (orbite, AOS/LOS, azimuts, fréquence, niveaux, images). La purge supprime les plus "
    "anciens WAV et leur fiche, jamais les images de la galerie.";

// The offset an RFC 3339 text carries ("Z" or ±HH:MM), in seconds east of UTC.
std::optional<std::chrono::seconds> carried_offset(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.back() == 'Z' || text.back() == 'z') return std::chrono::seconds(0);
  if (text.size() < 6) return std::nullopt;
  // The last six characters must read as a sign, two digits, a colon and two digits. "+02:00"
  // gives 2 × 3600 = 7200 s and "-03:30" gives -(3 × 3600 + 30 × 60) = -12600 s.
  const std::string_view tail = text.substr(text.size() - 6);
  if ((tail[0] != '+' && tail[0] != '-') || tail[3] != ':') return std::nullopt;
  const auto digit = [&](std::size_t i) { return tail[i] >= '0' && tail[i] <= '9' ? tail[i] - '0' : -1; };
  const int h1 = digit(1), h2 = digit(2), m1 = digit(4), m2 = digit(5);
  if (h1 < 0 || h2 < 0 || m1 < 0 || m2 < 0) return std::nullopt;
  const auto offset = std::chrono::seconds((h1 * 10 + h2) * 3600 + (m1 * 10 + m2) * 60);
  return tail[0] == '-' ? -offset : offset;
}

// Shifts the instant by its own offset before a plain UTC format, so the row shows the clock time
// written in the sheet: 10:00 UTC carried as +02:00 prints 12:00. A text without a readable time
// or offset gives an empty cell.
std::string aos_text(std::string_view aos) {
  const auto t = core::parse_iso(aos);
  const auto offset = carried_offset(aos);
  if (!t || !offset) return {};
  return core::format_time(core::to_utc(*t + *offset), "%d/%m %H:%M:%S");
}

// Writes `chosen` only on a click, so rows drawn later in the same frame leave an earlier choice
// alone. Enabling looks the WAV up on disk again at each draw, so a file deleted meanwhile
// disables its button.
void redecode_button(const std::filesystem::path& folder, const records::PassRecord& sheet, bool recording,
                     std::optional<records::PassRecord>& chosen) {
  const bool enabled = can_redecode(folder, sheet, recording);
  ImGui::BeginDisabled(!enabled);
  const bool clicked = button(kRedecodeButton);
  ImGui::EndDisabled();
  if (!enabled) hover_text_even_disabled(kRedecodeUnavailable);
  if (clicked && enabled) chosen = sheet;
}

// The file name pattern is one long word: in a narrow card it gets a line of its own, shortened to fit.
void note() {
  const TextLook look = small_look();
  const std::string whole = fmt::format("{} {} {}", kNoteStart, kNoteName, kNoteEnd);
  const float width = ImGui::GetContentRegionAvail().x;
  if (widest_word(whole, look) <= width) {
    label(whole, look);
    return;
  }
  label(kNoteStart, look);
  fitted_label(kNoteName, look, width);
  label(kNoteEnd, look);
}

}  // namespace

double shown_maximum(const records::PassRecord& sheet) {
  // The explicit test is needed because std::max compares with <, which is false for NaN, so its
  // answer would depend on the argument order.
  if (std::isnan(sheet.maximum) || std::isnan(sheet.predicted_maximum)) return sheet.maximum;
  return std::max(sheet.maximum, sheet.predicted_maximum);
}

// The order must match the first five titles of kHeader; the sixth column, without a title, holds
// the button.
std::array<std::string, 5> sheet_cells(const records::PassRecord& sheet) {
  return {aos_text(sheet.aos), fmt::format("{} · orbite {}", sheet.satellite, sheet.orbit),
          fmt::format("{:.0f}°", shown_maximum(sheet)), fmt::format("{:.0f} s", sheet.duration_s),
          fmt::format("{}", sheet.images.size())};
}

std::optional<std::filesystem::path> wav_path(const std::filesystem::path& folder, const records::PassRecord& sheet) {
  // A sheet is a file anyone may edit: its WAV must be a name inside the folder, not a path elsewhere.
  const std::filesystem::path name(sheet.wav);
  // "." and ".." have no parent path, so the earlier tests let them through and they need their
  // own. "pass.wav" is accepted, "old/pass.wav" is refused.
  if (sheet.wav.empty() || name.has_parent_path() || name.has_root_path() || name == "." || name == "..")
    return std::nullopt;
  return folder / name;
}

bool can_redecode(const std::filesystem::path& folder, const records::PassRecord& sheet, bool recording) {
  if (recording || !core::parse_iso(sheet.audio_start)) return false;
  const auto path = wav_path(folder, sheet);
  std::error_code ec;
  // With the error code overload a failed lookup counts as no file instead of throwing in the
  // middle of a frame.
  return path && std::filesystem::is_regular_file(*path, ec);
}

// Both values are worked out before anything is written, so a sheet with an unreadable start or a
// refused WAV name leaves the recorder as it was.
void choose_pass(PassRecorder& recorder, const records::PassRecord& pass) {
  const auto start = core::parse_iso(pass.audio_start);
  const auto path = wav_path(recorder.folder, pass);
  if (!start || !path) return;
  recorder.redecode_request = RedecodeRequest{.path = path->string(), .start = *start};
  recorder.status = fmt::format("Redécodage de {} dans l’Atelier SSTV.", pass.wav);
  recorder.redecode_pass = pass;
}

void show_retention_setting(std::uint32_t& keep, float& limit_gb) {
  row("pass-retention", [&](Row& r) {
    r.next(ImGui::GetFrameHeight());
    label("Garder les", TextLook{.wrap = false});
    r.next(ImGui::GetFrameHeight());
    ImGui::SetNextItemWidth(70);
    // A speed of 0.25 means four pixels of drag change the count by one. AlwaysClamp also holds
    // values typed by hand to the bounds.
    ImGui::DragScalar("##pass-keep", ImGuiDataType_U32, &keep, 0.25f, &kKeepMin, &kKeepMax, "%u",
                      ImGuiSliderFlags_AlwaysClamp);
    probe::record("##pass-keep");
    r.next(ImGui::GetFrameHeight());
    label("derniers passages, au plus", TextLook{.wrap = false});
    r.next(ImGui::GetFrameHeight());
    ImGui::SetNextItemWidth(90);
    ImGui::DragFloat("##pass-max-gb", &limit_gb, 0.1f, kGbMin, kGbMax, "%.1f Go", ImGuiSliderFlags_AlwaysClamp);
    probe::record("##pass-max-gb");
    r.next(ImGui::GetFrameHeight());
    label("(0 = sans limite)", TextLook{.wrap = false});
  });
}

void show_passes_table(const std::filesystem::path& folder, const std::vector<records::PassRecord>& sheets,
                       bool recording, std::optional<records::PassRecord>& chosen) {
  // EndTable may only be called when BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable("##recorded-passes", 6, ImGuiTableFlags_RowBg)) return;
  // The satellite and its orbit is the longest cell: its column fits it, the others share the rest
  // (in equal columns it was clipped in a narrow window).
  for (std::size_t c = 0; c < kHeader.size(); ++c)
    ImGui::TableSetupColumn(nullptr, c == 1 ? ImGuiTableColumnFlags_WidthFixed : ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableNextRow();
  for (std::size_t c = 0; c < kHeader.size(); ++c) {
    ImGui::TableSetColumnIndex(static_cast<int>(c));
    if (!kHeader[c].empty()) label(kHeader[c], TextLook{.strong = true, .wrap = false});
  }
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const auto cells = sheet_cells(sheets[i]);
    // The buttons all carry the same label, so the row index on the ID stack is what tells them
    // apart.
    ImGui::PushID(static_cast<int>(i));
    ImGui::TableNextRow();
    for (std::size_t c = 0; c < cells.size(); ++c) {
      ImGui::TableSetColumnIndex(static_cast<int>(c));
      label(cells[c], TextLook{.wrap = false});
    }
    ImGui::TableSetColumnIndex(5);
    redecode_button(folder, sheets[i], recording, chosen);
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void show_recording_settings(PassRecorder& recorder, ui::GuiContext&, station::Station& profile) {
  label("Enregistrement des passages", heading_look());
  checkbox("Enregistrer l’audio de chaque passage", profile.pass_record);
  hover_text(kRecordHover);
  show_retention_setting(profile.pass_keep, profile.pass_max_gb);
  if (!recorder.status.empty()) label(recorder.status);
  std::optional<records::PassRecord> chosen;
  if (recorder.sheets.empty())
    label(kNoPasses);
  else
    show_passes_table(recorder.folder, recorder.sheets, recorder.current.has_value(), chosen);
  // Applied after the table is closed, so the recorder does not change while its sheets are being
  // drawn.
  if (chosen) choose_pass(recorder, *chosen);
  std::error_code ec;
  // The directory test comes first, so the button is not even drawn until the folder exists.
  if (std::filesystem::is_directory(recorder.folder, ec) && button(kOpenFolder))
    (void)desktop::open_folder(recorder.folder);  // a failure changes nothing here
  note();
}

}  // namespace passes
