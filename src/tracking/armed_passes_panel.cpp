/*
 * Draws the panel where the user picks satellites whose passes are received automatically, and
 * works out what it shows. The panel function calls its parts from top to bottom each time it is
 * drawn: the list, picker and lead time edit the station profile in place, while the arm buttons
 * set or clear a single pass in the arming state. Reception is not stopped here; a click on the
 * stop button is only reported to the caller through the return value. The decisions sit in
 * helpers that make no ImGui calls.
 */
#include "tracking/armed_passes_panel.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include <fmt/format.h>
#include <imgui.h>

#include "tracking/element_download.hpp"
#include "ui/frequency_field.hpp"
#include "ui/spinner.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace arming {

namespace {

constexpr float kPickerWidth = 260;
// The size of each header must match the column count given to BeginTable, since header_row
// selects one column per cell.
constexpr std::array<std::string_view, 4> kListHeader = {"Satellite", "Fréquence de réception",
                                                         "Armer tous les passages", ""};
constexpr std::array<std::string_view, 5> kPassHeader = {"AOS (UTC)", "LOS", "Satellite", "Élév. max", "État"};
constexpr std::string_view kExplanation =
    "Avant l’AOS d’un passage armé : réglage du poste, correction Doppler automatique, écoute RX et "
    "enregistrement du passage. Après le LOS : arrêt et retour à la fréquence nominale. Réception seule, aucune "
    "émission ni PTT.";

// The pointer leads into tracking.catalogue and holds only while that container is unchanged; null
// means the number is not in it.
const orbit::CatalogueSatellite* catalogue_entry(const tracking::TrackingState& tracking, std::uint64_t norad) {
  for (const auto& s : tracking.catalogue)
    if (s.elements.norad_id == norad) return &s;
  return nullptr;
}

void header_row(std::span<const std::string_view> cells) {
  ImGui::TableNextRow();
  for (std::size_t c = 0; c < cells.size(); ++c) {
    ImGui::TableSetColumnIndex(static_cast<int>(c));
    // An empty title leaves its column blank, as above the remove buttons.
    if (!cells[c].empty()) label(cells[c], TextLook{.strong = true, .wrap = false});
  }
}

std::string utc_text(core::TimePoint t, const char* pattern) { return core::format_time(core::to_utc(t), pattern); }

void lead_row(station::Station& profile) {
  row("arm-lead", [&](Row& r) {
    r.next(ImGui::GetFrameHeight());
    label("Démarrer", TextLook{.wrap = false});
    r.next(ImGui::GetFrameHeight());
    ImGui::SetNextItemWidth(90);
    // ImGui reads and writes through an untyped pointer, so the field and both limits must remain
    // 32-bit unsigned. AlwaysClamp also holds typed values within the limits.
    ImGui::DragScalar("##arm-lead", ImGuiDataType_U32, &profile.arm_lead_s, 0.25f, &kLeadMin, &kLeadMax, "%u s",
                      ImGuiSliderFlags_AlwaysClamp);
    probe::record("##arm-lead");
    r.next(ImGui::GetFrameHeight());
    label("avant l’AOS", TextLook{.wrap = false});
  });
}

}  // namespace

std::string picker_face(const tracking::TrackingState& tracking, std::uint64_t pick) {
  const auto* entry = catalogue_entry(tracking, pick);
  return entry ? orbit::satellite_label(*entry) : std::string(kNoCatalogue);
}

// The NORAD number is the key of the list: a satellite can be on it once, and only one found in
// the catalogue can be added.
bool can_add(const tracking::TrackingState& tracking, const station::Station& profile, std::uint64_t pick) {
  if (!catalogue_entry(tracking, pick)) return false;
  return std::ranges::none_of(profile.arm_satellites,
                              [&](const station::ArmedSatellite& s) { return s.norad == pick; });
}

// The order matters: a built-in satellite gets its table frequency even when it is also the
// tracked one, whose nominal Doppler frequency comes second.
std::uint64_t added_frequency(const station::Station& profile, std::uint64_t pick) {
  for (const auto& builtin : tracking::kBuiltinSatellites)
    if (builtin.norad == pick) return builtin.frequency_hz;
  if (pick == profile.satellite_id) return profile.doppler_nominal;
  return kDefaultArmHz;
}

// Takes the first match in list order, so it is the next pass only if armed_passes is sorted by
// time. A pass already under way still qualifies until its end.
std::optional<PassIdentity> arm_candidate(const ArmingState& state, const station::Station& profile,
                                          core::TimePoint now) {
  for (const auto& row : state.armed_passes)
    if (row.end() > now && !is_armed(state, row, profile)) return row.identity();
  return std::nullopt;
}

std::vector<ArmedRow> armed_rows(const ArmingState& state, const station::Station& profile, core::TimePoint now) {
  std::vector<ArmedRow> rows;
  for (const auto& row : state.armed_passes) {
    // Counts rows kept, not passes visited, so finished passes do not use up the limit.
    if (rows.size() == kArmedRowsShown) break;
    if (row.end() <= now) continue;
    std::string status = "—";
    // Tested before the armed state, so a pass being received shows as running even if it is also
    // armed.
    if (state.running && same_pass(state.running->pass.identity(), row.identity()))
      status = "en cours";
    else if (is_armed(state, row, profile))
      status = "armé";
    // Only the AOS carries the date; for a pass across midnight the LOS belongs to the following
    // day.
    rows.push_back({utc_text(row.pass.aos, "%d/%m %H:%M:%S"), utc_text(row.end(), "%H:%M:%S"), row.name,
                    fmt::format("{}°", std::lround(row.pass.max_elevation)), status});
  }
  return rows;
}

void show_armed_list(station::Station& profile) {
  // The erase waits until the table is closed: erasing inside the loop would invalidate `entry`
  // and shift the indices of the remaining rows.
  std::optional<std::size_t> removed;
  if (ImGui::BeginTable("##armed-satellites", 4, ImGuiTableFlags_RowBg)) {
    header_row(kListHeader);
    for (std::size_t i = 0; i < profile.arm_satellites.size(); ++i) {
      auto& entry = profile.arm_satellites[i];
      // Each row repeats the same checkbox and button texts; the index keeps their ImGui
      // identifiers apart.
      ImGui::PushID(static_cast<int>(i));
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      label(entry.name, TextLook{.wrap = false});
      ImGui::TableSetColumnIndex(1);
      ui::format_mhz(entry.frequency);
      probe::record("##armed-frequency");
      ImGui::TableSetColumnIndex(2);
      checkbox("au-dessus du seuil", entry.auto_arm);
      ImGui::TableSetColumnIndex(3);
      if (button("Retirer") && !removed) removed = i;
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (removed) profile.arm_satellites.erase(profile.arm_satellites.begin() + static_cast<std::ptrdiff_t>(*removed));
}

void show_catalogue_picker(ArmingState& state, const tracking::TrackingState& tracking, station::Station& profile) {
  // 0 stands for no choice yet and starts the picker on the tracked satellite.
  if (state.pick == 0) state.pick = profile.satellite_id;
  // Built before the list is drawn, so a new selection appears on the closed picker at the next
  // drawing, while the add button below already uses it.
  const std::string face = display_text(picker_face(tracking, state.pick));
  ImGui::SetNextItemWidth(kPickerWidth);
  const bool open = ImGui::BeginCombo("##arm-add", face.c_str());
  probe::record("##arm-add");
  // The face for the tests, as a point on the list's corner.
  const ImVec2 corner = ImGui::GetItemRectMin();
  probe::record("##arm-add-face:" + face, probe::Rect{corner, corner});
  if (open) {
    for (std::size_t i = 0; i < tracking.catalogue.size(); ++i) {
      const auto& entry = tracking.catalogue[i];
      const std::string text = orbit::satellite_label(entry);
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(display_text(text).c_str(), entry.elements.norad_id == state.pick))
        state.pick = entry.elements.norad_id;
      probe::record(text);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  const bool enabled = can_add(tracking, profile, state.pick);
  ImGui::BeginDisabled(!enabled);
  const bool clicked = button(kAddButton);
  ImGui::EndDisabled();
  if (clicked && enabled) {
    // can_add has confirmed the catalogue entry, so the name is a real label and not the fallback
    // text. It is kept in the profile, and the list above needs no catalogue to show it. Automatic
    // arming starts off until the user ticks it.
    profile.arm_satellites.push_back({.norad = state.pick,
                                      .name = picker_face(tracking, state.pick),
                                      .frequency = added_frequency(profile, state.pick),
                                      .auto_arm = false});
  }
}

bool show_arm_controls(ArmingState& state, ui::GuiContext& ctx, const station::Station& profile) {
  bool stop = false;
  const bool running = state.running.has_value();
  const auto candidate = arm_candidate(state, profile, state.clock.now_utc());
  const bool can_arm = candidate && !running;
  ImGui::BeginDisabled(!can_arm);
  const bool arm = button(kArmNext);
  ImGui::EndDisabled();
  hover_text("Le prochain passage d’un satellite de la liste, une seule fois");
  // There is room for one pass: arming another replaces the earlier choice.
  if (arm && can_arm) state.armed_once = *candidate;
  // Checked after the click above, so the disarm button appears at once. It gives way to the stop
  // button while a pass is running.
  if (state.armed_once && !running) {
    ImGui::SameLine();
    if (button(kDisarm)) state.armed_once.reset();
  }
  if (running) {
    ImGui::SameLine();
    stop = button(kStopPass);
  }
  if (state.receiver) {
    ImGui::SameLine();
    spinner(ctx);
    probe::record("##arm-busy");
  }
  return stop;
}

void show_armed_pass_table(const ArmingState& state, const station::Station& profile) {
  const auto rows = armed_rows(state, profile, state.clock.now_utc());
  // EndTable may be called only when BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable("##armed-passes", 5, ImGuiTableFlags_RowBg)) return;
  header_row(kPassHeader);
  for (const auto& cells : rows) {
    ImGui::TableNextRow();
    for (std::size_t c = 0; c < cells.size(); ++c) {
      ImGui::TableSetColumnIndex(static_cast<int>(c));
      label(cells[c], TextLook{.wrap = false});
    }
  }
  ImGui::EndTable();
  // After EndTable the last item is the table itself, so this is its lower left corner.
  const ImVec2 corner(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
  probe::record(fmt::format("##armed-pass-rows:{}", rows.size()), probe::Rect{corner, corner});
}

bool show_armed_passes_panel(ArmingState& state, ui::GuiContext& ctx, const tracking::TrackingState& tracking,
                             station::Station& profile) {
  label("Passages armés (réception automatique)", heading_look());
  label(kExplanation, small_look());
  // Drawn before the picker, so a satellite removed here can be added again in the same drawing.
  show_armed_list(profile);
  show_catalogue_picker(state, tracking, profile);
  lead_row(profile);
  // Held until the end so that the rest of the panel is still drawn after a stop click.
  const bool stop = show_arm_controls(state, ctx, profile);
  if (!state.status.empty()) label(state.status);
  // An empty list takes precedence over the hint about missing passes, which is also held back
  // while state.receiver is set.
  if (profile.arm_satellites.empty())
    label("Ajouter un ou plusieurs satellites du catalogue pour armer leurs passages.");
  else if (state.armed_passes.empty() && !state.receiver)
    label("Aucun passage prévu au-dessus du seuil (locator, catalogue de moins de 14 jours).");
  show_armed_pass_table(state, profile);
  return stop;
}

}  // namespace arming
