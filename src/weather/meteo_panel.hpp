// The weather workshop's page, drawn from the MeteoWorkshop record in four framed groups: the coming
// Meteor passes with the element download, the recording guide, the decoding section (IQ file row,
// modulation, "Décoder" and "Arrêter", progress and status lines, the pictures' folder) and, once a
// decode has produced pictures, the picture view.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "core/time.hpp"

#include "profile/station.hpp"
#include "ui/gui.hpp"
#include "ui/panel_registry.hpp"
#include "weather/meteo.hpp"
#include "weather/meteo_workshop.hpp"

namespace meteo {

// The combo box's entries, in the order of MeteoModulation.
std::string_view modulation_text(MeteoModulation modulation);
// "{attempt} · {progress × 100:.0} %".
std::string progress_text(const meteor_lrpt::LrptStatus& status);
// "Porteuse {:+.0} Hz {} · code {} (erreurs {:.1} %) · …".
std::string carrier_line(const meteor_lrpt::LrptStatus& status);

// ---- Passes ----------------------------------------------------------------------------------------

inline constexpr std::string_view kPassesTitle = "Prochains passages Meteor-M (LRPT 137,900 / 137,100 MHz)";
inline constexpr std::string_view kDownloadButton = "Télécharger les orbites (CelesTrak)";
inline constexpr std::string_view kLocatorMessage =
    "Renseigner un locator valide dans Ma station pour calculer les passages.";
inline constexpr std::string_view kNoElementsMessage = "Télécharger les orbites pour afficher les passages.";
inline constexpr std::string_view kNoPassMessage =
    "Aucun passage au-dessus de {:.0f}° dans les 48 h (ou orbites de plus de 14 jours).";
inline constexpr std::string_view kPassesNote =
    "Plus l’élévation maximale est haute, meilleure est l’image. Antenne 137 MHz (QFH, V-dipôle) et clé SDR "
    "nécessaires : un transceiver HF/VHF ne laisse pas passer les 120 kHz du signal.";
inline constexpr std::array<std::string_view, 4> kPassColumns{"Satellite", "Début (heure locale)", "Fin",
                                                              "Élévation max."};
inline constexpr std::size_t kPassRows = 8;

// The section's message line, the first that applies; empty for none.
std::string passes_message(const MeteoWorkshop& workshop, const station::Station& profile);
// The table's rows at `now`, four cells each: finished passes skipped, 8 rows at most.
std::vector<std::array<std::string, 4>> pass_rows(const std::vector<MeteoPass>& passes, core::TimePoint now);

// The download button (its press at `now`) and, beside it, the busy indicator.
void orbit_download_button(MeteoWorkshop& workshop, station::Station& profile, ui::GuiContext& ctx,
                           core::TimePoint now);
void passes_table(const std::vector<MeteoPass>& passes, core::TimePoint now);
void passes_section(MeteoWorkshop& workshop, station::Station& profile, ui::GuiContext& ctx, core::TimePoint now);

// ---- Recording guide ---------------------------------------------------------------------------------

struct GuideSection {
  std::string_view title;
  std::span<const std::string_view> items;
};
inline constexpr std::string_view kGuideTitle = "Guide : enregistrer un passage avec SDR++ et une clé RTL-SDR";
extern const std::array<GuideSection, 5> kGuideSections;
inline constexpr std::string_view kGuideNote =
    "Autres logiciels : SDR# (Baseband recorder, WAV 16 bits) ou SatDump (enregistrement baseband en WAV) "
    "produisent aussi des fichiers lisibles ici.";
inline constexpr std::string_view kGuideBullet = "  •";

void guide_bullet(std::string_view text);
void guide_body(std::span<const GuideSection> sections);
void recording_guide(std::span<const GuideSection> sections);

// ---- Picture view --------------------------------------------------------------------------------------

inline constexpr float kThumbnailWidth = 120;
inline constexpr float kThumbnailMaxHeight = 160;
inline constexpr std::string_view kFitWidth = "Ajuster à la largeur";
inline constexpr std::string_view kRealSize = "Taille réelle (1568 px)";

// 120 wide, the height in proportion up to 160 (a tall picture is squeezed, not narrowed).
ImVec2 thumbnail_size(int texture_width, int texture_height);
// The texture's size, times min(available ÷ width, 1) when fitting to the width.
ImVec2 picture_size(int texture_width, int texture_height, bool fit_width, float available_width);

void thumbnail(const MeteoPicture& picture, std::size_t index, std::size_t& selected);
void thumbnail_strip(const std::vector<MeteoPicture>& pictures, std::size_t& selected);
void size_choice(bool& fit_width);
void show_picture(const MeteoPicture& picture, bool fit_width);
void image_view(const std::vector<MeteoPicture>& pictures, std::size_t& selected, bool& fit_width);

// ---- Decoding --------------------------------------------------------------------------------------

void iq_file_row(MeteoWorkshop& workshop);
void modulation_combo(MeteoWorkshop& workshop);
void decode_controls(MeteoWorkshop& workshop, const ui::RepaintHandle& repaint);
void decode_section(MeteoWorkshop& workshop, const ui::RepaintHandle& repaint);

// The page content under its heading: passes, guide, decoding and, with pictures, the picture view,
// each in its card, 10 points apart.
void workshop_panel(MeteoWorkshop& workshop, ui::GuiContext& ctx, station::Station& profile);
// The same at a given instant (tests).
void workshop_panel(MeteoWorkshop& workshop, ui::GuiContext& ctx, station::Station& profile, core::TimePoint now);

// Registers the workshop's page content at ui::slots::kWeatherWorkshop on the weather page.
void register_panels(ui::PanelRegistry& panels, MeteoWorkshop& workshop, station::Station& profile);

}  // namespace meteo
