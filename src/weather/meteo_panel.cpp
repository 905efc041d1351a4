#include "weather/meteo_panel.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <string>

#include <fmt/format.h>
#include <imgui_stdlib.h>

#include "core/text.hpp"
#include "platform/desktop.hpp"
#include "ui/card.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace meteo {

namespace {

constexpr std::array<MeteoModulation, 3> kModulations{MeteoModulation::Auto, MeteoModulation::Oqpsk,
                                                      MeteoModulation::Qpsk};

bool button_if(bool enabled, std::string_view text) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = button(text) && enabled;
  ImGui::EndDisabled();
  return clicked;
}

}  // namespace

std::string_view modulation_text(MeteoModulation modulation) {
  switch (modulation) {
    case MeteoModulation::Oqpsk: return "72k OQPSK · Meteor-M2 3 / M2 4";
    case MeteoModulation::Qpsk: return "72k QPSK · anciens Meteor";
    case MeteoModulation::Auto:
    default: return "Auto (OQPSK puis QPSK)";
  }
}

std::string progress_text(const meteor_lrpt::LrptStatus& status) {
  return fmt::format("{} · {:.0f} %", status.attempt, status.progress * 100.0f);
}

std::string carrier_line(const meteor_lrpt::LrptStatus& s) {
  return fmt::format(
      "Porteuse {:+.0f} Hz {} · code {} (erreurs {:.1f} %) · {} trames valides · {} paquets image · {} "
      "corrections RS",
      s.carrier_offset_hz, s.carrier_locked ? "accrochée" : "en recherche",
      s.code_locked ? "synchronisé" : "non synchronisé", s.code_error_rate * 100.0f, s.frames_ok, s.image_packets,
      s.rs_corrections);
}

void iq_file_row(MeteoWorkshop& w) {
  ImGui::SetNextItemWidth(460);
  ImGui::InputTextWithHint("##meteo-iq", "Enregistrement IQ .wav (SDR++, SDR#, SatDump…)", &w.iq_path);
  probe::record("##meteo-iq");
  ImGui::SameLine();
  if (button_if(!w.picker_rx, "Parcourir…")) start_picker(w);
}

void modulation_combo(MeteoWorkshop& w) {
  const std::string shown(modulation_text(w.modulation));
  ImGui::SetNextItemWidth(260);
  const bool open = ImGui::BeginCombo("Modulation", shown.c_str());
  probe::record("##meteo-modulation");
  if (!open) return;
  for (const MeteoModulation m : kModulations) {
    const std::string text(modulation_text(m));
    if (ImGui::Selectable(text.c_str(), m == w.modulation)) w.modulation = m;
    probe::record(text);
  }
  ImGui::EndCombo();
}

void decode_controls(MeteoWorkshop& w, const ui::RepaintHandle& repaint) {
  modulation_combo(w);
  ImGui::SameLine();
  if (button_if(can_decode(w), "Décoder")) start_decode(w, repaint);
  if (w.decode_rx) {
    ImGui::SameLine();
    if (button("Arrêter")) w.stop_flag->store(true);
  }
}

void decode_section(MeteoWorkshop& w, const ui::RepaintHandle& repaint) {
  label("Décoder un enregistrement", heading_look());
  iq_file_row(w);
  decode_controls(w, repaint);
  if (w.status_view && (w.decode_rx || has_pictures(w))) {
    const auto& s = *w.status_view;
    const std::string bar = display_text(progress_text(s));
    ImGui::ProgressBar(std::clamp(s.progress, 0.0f, 1.0f), ImVec2(-FLT_MIN, 0.0f), bar.c_str());
    probe::record("##meteo-progress:" + progress_text(s));
    label(carrier_line(s));
  }
  if (!w.status_text.empty()) label(w.status_text);
  if (w.output_folder && button("Ouvrir le dossier des images")) (void)desktop::open_folder(*w.output_folder);
  label(
      "Enregistrer en IQ (baseband) centré sur 137,900 MHz, 250 kHz à 2 MHz d’échantillonnage, de l’apparition à la "
      "disparition du satellite. Le décalage de fréquence et le Doppler sont corrigés automatiquement.",
      small_look());
}

void workshop_panel(MeteoWorkshop& w, ui::GuiContext& ctx, station::Station&) {
  card(ctx, [&] { decode_section(w, ctx.repaint()); });
}

void register_panels(ui::PanelRegistry& panels, MeteoWorkshop& workshop, station::Station& profile) {
  panels.add({.page = ui::Page::WeatherWorkshop,
              .slot = std::string(ui::slots::kWeatherWorkshop),
              .draw = [&workshop, &profile](ui::GuiContext& ctx) { workshop_panel(workshop, ctx, profile); }});
}

}  // namespace meteo
