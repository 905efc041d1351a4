// The weather workshop's page: the decoding section (IQ file row, modulation, "Décoder" and
// "Arrêter", progress and status lines, the pictures' folder) drawn from the MeteoWorkshop record.
#pragma once

#include <string>
#include <string_view>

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

void iq_file_row(MeteoWorkshop& workshop);
void modulation_combo(MeteoWorkshop& workshop);
void decode_controls(MeteoWorkshop& workshop, const ui::RepaintHandle& repaint);
void decode_section(MeteoWorkshop& workshop, const ui::RepaintHandle& repaint);

// The page content under its heading. The passes, guide and picture-view groups come with their
// own sections; for now the decoding section stands alone.
void workshop_panel(MeteoWorkshop& workshop, ui::GuiContext& ctx, station::Station& profile);

// Registers the workshop's page content at ui::slots::kWeatherWorkshop on the weather page.
void register_panels(ui::PanelRegistry& panels, MeteoWorkshop& workshop, station::Station& profile);

}  // namespace meteo
