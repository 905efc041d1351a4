/*
 * Draws the tracking panel with ImGui: catalogue import, satellite choice, position, Doppler
 * correction and pass list. Choices are written straight into the station profile while drawing,
 * and update_tracking and update_doppler pick them up later, so nothing here starts a search or
 * tunes the rig. show_tracking_panel sets the order and stops early while there is no catalogue or
 * no tracked satellite. The texts for entries, epoch and passes come from functions that make no
 * ImGui calls, and probe::record notes drawn items by name.
 */
#include "tracking/tracking_panel.hpp"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "tracking/catalogue_sources_panel.hpp"
#include "tracking/locator_frequency.hpp"
#include "ui/frequency_field.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace tracking {

namespace {

// Same value as kSpeedOfLight in tracking.cpp; keep them equal so that the shift shown agrees with
// the frequency commanded.
constexpr double kLightSpeed = 299'792'458.0;
constexpr std::uint64_t kIssSstvHz = 437'550'000;
constexpr float kComboWidth = 320;
constexpr const char* kPassTime = "%d/%m %H:%M:%S";

constexpr std::string_view kPasteHint =
    "Coller les données orbitales ici (2 Mo maximum). Elles seront conservées dans le profil.";
constexpr std::string_view kOldElements =
    "Données trop anciennes ou futures : positions indicatives, passages et alertes désactivés. Actualiser le "
    "catalogue.";
constexpr std::string_view kNoLocator =
    "Renseigner un locator valide dans Ma station pour la visibilité et les passages.";
constexpr std::string_view kDopplerNote =
    "Le poste est piloté par l’interface choisie dans Radio & audio. La correction démarre quand le satellite passe "
    "au-dessus de l’horizon, suit le Doppler par pas, est suspendue pendant une émission SSTV et remet la fréquence "
    "nominale en fin de passage. FM (ISS) : 500 Hz à 1 kHz suffisent ; SSB : 50 à 100 Hz. La fréquence d’émission "
    "(uplink) n’est pas corrigée.";
constexpr std::string_view kPassNote =
    "Visibilité géométrique, sans relief ni garantie d’activité radio/SSTV. Alertes visuelles dans l’application "
    "ouverte.";
constexpr std::array<std::string_view, 3> kPassHeader = {"Entrée au-dessus du seuil", "Sortie", "Élévation max. ≈"};

std::string utc_text(core::TimePoint t, const char* pattern) { return core::format_time(core::to_utc(t), pattern); }

void paste_box(TrackingState& state) {
  const float width = ImGui::GetContentRegionAvail().x;
  // Four lines of text plus the frame padding above and below.
  const ImVec2 size(width, ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2);
  ImGui::InputTextMultiline("##orbital-paste", &state.paste_text, size);
  probe::record("##orbital-paste");
  // The toolkit's multi-line box has no placeholder: drawn over the empty box while it is not edited.
  if (state.paste_text.empty() && !ImGui::IsItemActive()) {
    // The item rectangle is that of the last item submitted, so no other widget may come between
    // the text box and this call.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const std::string hint = display_text(kPasteHint);
    // A null font and size 0 select the current ones. The last argument wraps the hint inside the
    // box's padding.
    ImGui::GetWindowDrawList()->AddText(nullptr, 0, ImVec2(min.x + pad.x, min.y + pad.y),
                                        ImGui::GetColorU32(ImGuiCol_TextDisabled), hint.c_str(), nullptr,
                                        size.x - pad.x * 2);
  }
}

void tracked_combo(TrackingState& state, station::Station& profile) {
  const std::string face = display_text(tracked_face(state, profile));
  const std::string id = display_text(kTrackedCombo) + "##tracked";
  ImGui::SetNextItemWidth(kComboWidth);
  const bool open = ImGui::BeginCombo(id.c_str(), face.c_str());
  probe::record(kTrackedCombo);
  // The face for the tests, as a point on the list's corner.
  const ImVec2 corner = ImGui::GetItemRectMin();
  probe::record("##tracked-face:" + face, probe::Rect{corner, corner});
  // ImGui wants EndCombo only after a BeginCombo that returned true.
  if (!open) return;
  for (std::size_t i = 0; i < state.catalogue.size(); ++i) {
    const auto& entry = state.catalogue[i];
    const std::string text = entry_label(entry);
    // The index keeps the ids apart when two entries have the same label.
    ImGui::PushID(static_cast<int>(i));
    // Writing the number is enough: it is part of the pass inputs, so the next refresh in
    // update_tracking drops the old satellite's passes and track.
    if (ImGui::Selectable(display_text(text).c_str(), entry.elements.norad_id == profile.satellite_id))
      profile.satellite_id = entry.elements.norad_id;
    probe::record(text);
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

// Needs state.look_angles to be set; show_tracking_panel checks this before the call.
void position_lines(const TrackingState& state, const station::Station& profile) {
  const auto& look = *state.look_angles;
  label(fmt::format("Latitude {:+.2f}° • longitude {:+.2f}° • altitude {:.0f} km", look.latitude, look.longitude,
                    look.altitude));
  // Without a locator the look angles were computed for latitude 0, longitude 0. Only the point
  // below the satellite and its altitude hold then, so the lines that depend on the observer are
  // left out.
  if (!locator_to_lat_lon(profile.locator)) {
    label(kNoLocator, TextLook{.colour = palette::kWarning});
    return;
  }
  // Compared with the user's threshold, while the Doppler correction starts at 0°. At 5° with a
  // threshold of 10° this reads below the threshold although the rig may already be corrected.
  const bool above = look.elevation >= static_cast<double>(profile.min_elevation);
  label(above ? "VISIBLE AU-DESSUS DU SEUIL" : "SOUS LE SEUIL DU QTH", heading_look());
  label(
      fmt::format("Azimut {:.1f}° • élévation {:.1f}° • distance {:.0f} km", look.azimuth, look.elevation, look.range));
  const double nominal = static_cast<double>(profile.doppler_nominal);
  // The minus sign makes an approach, which has a negative range rate, a positive shift. -7000 m/s
  // at 437.55 MHz reads +10217 Hz; the commanded frequency is rounded to 10 Hz, so it differs
  // slightly.
  label(fmt::format("Vitesse radiale {:+.0f} m/s • Doppler RX {:+.0f} Hz à {:.6f} MHz", look.range_rate,
                    -look.range_rate * nominal / kLightSpeed, nominal / 1e6));
}

void step_row(station::Station& profile) {
  row("doppler-step", [&](Row& r) {
    r.next(ImGui::GetFrameHeight());
    label("Pas de recalage", TextLook{.wrap = false});
    for (const std::uint32_t step : kDopplerSteps) {
      const std::string text = fmt::format("{} Hz", step);
      const ImVec2 size = ImGui::CalcTextSize(text.c_str());
      r.next(ImGui::GetFrameHeight());
      // Given the size of its text, since a selectable without a width would stretch over the rest
      // of the row.
      if (ImGui::Selectable(text.c_str(), profile.doppler_step == step, 0, size)) profile.doppler_step = step;
      probe::record(text);
    }
  });
}

void doppler_section(TrackingState& state, station::Station& profile) {
  separator();
  label("Correction Doppler (réception)", heading_look());
  show_satellite_frequency(profile);
  step_row(profile);
  checkbox("Corriger automatiquement le poste pendant les passages", profile.doppler_auto);
  // Shown with the automatic correction off as well, for tuning by hand. The line is absent when
  // doppler_frequency has no value, for instance below the horizon or with old elements.
  if (const auto hz = doppler_frequency(state, profile))
    label(fmt::format("Fréquence de réception à cet instant : {:.6f} MHz", static_cast<double>(*hz) / 1e6));
  if (profile.doppler_auto && !state.doppler_status.empty()) label(state.doppler_status);
  label(kDopplerNote, small_look());
}

void passes_section(const TrackingState& state, const station::Station& profile) {
  separator();
  label(fmt::format("Passages sur 48 h • seuil {}° • heures UTC", std::lround(profile.min_elevation)), heading_look());
  // A repeated search does not clear the passes already found, so the list below can stay filled
  // while this says that a computation is running.
  if (state.predicting)
    label("Calcul en cours…");
  else if (state.passes.empty())
    label("Aucun passage calculé au-dessus du seuil.");
  show_pass_list(state);
  label(kPassNote, small_look());
}

}  // namespace

std::string entry_label(const orbit::CatalogueSatellite& satellite) { return orbit::satellite_label(satellite); }

std::string tracked_face(const TrackingState& state, const station::Station& profile) {
  const auto* satellite = tracked_satellite(state, profile);
  return satellite ? entry_label(*satellite) : std::string();
}

// Keeps its sign, unlike age_days in tracking.cpp: an epoch 36 hours ahead gives -1.5, and
// epoch_line shows it so. Take the absolute value before comparing with a limit.
double elements_age_days(const orbit::CatalogueSatellite& satellite, core::TimePoint now) {
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - satellite.elements.epoch).count();
  return static_cast<double>(age) / 86400.0;
}

std::string epoch_line(const orbit::CatalogueSatellite& satellite, core::TimePoint now) {
  return fmt::format("NORAD {} • époque {} UTC • âge {:.1f} jours", satellite.elements.norad_id,
                     utc_text(satellite.elements.epoch, "%d/%m/%Y %H:%M"), elements_age_days(satellite, now));
}

// Cells in the order of kPassHeader. A pass already under way when the search began has no true
// entry time, and one without an end runs past the search window, so both get words instead of a
// time.
std::array<std::string, 3> pass_cells(const orbit::PredictedPass& pass) {
  return {pass.started_above ? std::string("Déjà en cours au calcul") : utc_text(pass.aos, kPassTime),
          pass.los ? utc_text(*pass.los, kPassTime) : std::string("Au-delà des 48 h"),
          fmt::format("{:.1f}°", pass.max_elevation)};
}

std::vector<std::array<std::string, 3>> pass_rows(const std::vector<orbit::PredictedPass>& passes,
                                                  core::TimePoint now) {
  std::vector<std::array<std::string, 3>> rows;
  for (const auto& pass : passes) {
    // Tested before each pass is added, so ended passes that are skipped do not use up the limit.
    if (rows.size() == kPassRowsShown) break;
    // A pass ending exactly now is over, as in update_alert. One without an end is kept.
    if (pass.los && *pass.los <= now) continue;
    rows.push_back(pass_cells(pass));
  }
  return rows;
}

void show_orbital_paste(TrackingState& state, station::Station& profile) {
  paste_box(state);
  // Import is blocked during a download, whose result would replace the pasted catalogue on
  // arrival.
  ImGui::BeginDisabled(state.downloading);
  const bool clicked = button(kPasteButton);
  ImGui::EndDisabled();
  if (clicked && !state.downloading) {
    const std::string text = state.paste_text;  // the box keeps its text
    apply_catalogue(state, text, profile);
  }
}

void show_satellite_frequency(station::Station& profile) {
  row("nominal-frequency", [&](Row& r) {
    r.next(ImGui::GetFrameHeight());
    label("Fréquence nominale du satellite", TextLook{.wrap = false});
    r.next(ImGui::GetFrameHeight());
    ui::format_mhz(profile.doppler_nominal);
    probe::record("##nominal-frequency");
    r.next(ImGui::GetFrameHeight());
    // The nominal frequency is not part of the pass inputs, so changing it keeps the passes.
    // update_doppler reads the new value at its next check.
    if (button("ISS SSTV 437,550 MHz")) profile.doppler_nominal = kIssSstvHz;
  });
}

void show_pass_list(const TrackingState& state) {
  const auto rows = pass_rows(state.passes, state.clock.now_utc());
  // When BeginTable returns false nothing more may be drawn for it, EndTable included.
  if (!ImGui::BeginTable("##tracking-passes", 3, ImGuiTableFlags_RowBg)) return;
  ImGui::TableNextRow();
  for (int c = 0; c < 3; ++c) {
    ImGui::TableSetColumnIndex(c);
    label(kPassHeader[static_cast<std::size_t>(c)], TextLook{.strong = true, .wrap = false});
  }
  for (const auto& cells : rows) {
    ImGui::TableNextRow();
    for (int c = 0; c < 3; ++c) {
      ImGui::TableSetColumnIndex(c);
      label(cells[static_cast<std::size_t>(c)], TextLook{.wrap = false});
    }
  }
  ImGui::EndTable();
  // After EndTable the last item is the whole table. The record is a point at its lower left
  // corner, with the row count in its name.
  const ImVec2 corner(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
  probe::record(fmt::format("##tracking-pass-rows:{}", rows.size()), probe::Rect{corner, corner});
}

void show_tracking_panel(ui::GuiContext& ctx, TrackingState& state, station::Station& profile,
                         const http::ServiceEndpoints& endpoints) {
  label("Catalogue orbital", heading_look());
  show_catalogue_sources(ctx, state, profile, endpoints);
  label(state.status);
  // A fixed id keeps the section's open state; closed at first.
  const std::string header = display_text(kPasteTitle) + "###orbital-paste-section";
  const bool open = ImGui::CollapsingHeader(header.c_str());
  probe::record(kPasteTitle);
  if (open) show_orbital_paste(state, profile);
  // The import controls above are drawn in any case, since they are the way to fill an empty
  // catalogue.
  if (state.catalogue.empty()) return;

  tracked_combo(state, profile);
  // Looked up only after the import controls, which can replace the catalogue in this same frame
  // and would leave an earlier pointer dangling.
  const auto* satellite = tracked_satellite(state, profile);
  if (!satellite) return;
  // Read once, so that the age shown and the warning below are based on the same instant.
  const core::TimePoint now = state.clock.now_utc();
  label(epoch_line(*satellite, now));
  // Same limit as kElementsMaxDays in tracking.cpp, in both directions: 15 days old or 15 days
  // ahead warns. Past it, doppler_frequency has no value and update_tracking clears the passes, so
  // change both limits together.
  if (std::abs(elements_age_days(*satellite, now)) > 14.0) label(kOldElements, TextLook{.colour = palette::kWarning});
  if (state.look_angles) position_lines(state, profile);
  doppler_section(state, profile);
  passes_section(state, profile);
}

}  // namespace tracking
