/*
 * Draws the station page's cards with ImGui and runs the change of data folder in the background.
 * That change takes two steps, each on a detached thread that sends one answer over a channel: a
 * folder dialog, then a copy to the folder chosen. DataFolderState holds the receiving ends, so
 * the presence of one means a step is under way and keeps the buttons disabled. The data folder
 * card polls them before it draws, starts the copy when a folder arrives, and asks for timed
 * redraws until both are gone.
 */
#include "shell/my_station_cards.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <imgui.h>

#include "core/system.hpp"
#include "core/thread.hpp"
#include "library/share.hpp"
#include "platform/file_dialog.hpp"
#include "shell/data_dir.hpp"
#include "ui/widgets.hpp"

#include <imgui_stdlib.h>
#include "tracking/locator_frequency.hpp"

using namespace ui;

namespace fs = std::filesystem;

namespace quelmar::main {

namespace {

constexpr ImU32 kCyan = IM_COL32(70, 211, 211, 255);
constexpr ImU32 kForcedNote = IM_COL32(240, 200, 80, 255);
constexpr ImU32 kAlertNote = IM_COL32(144, 163, 186, 255);

// Rounds instead of truncating, since a float scale can sit just under its percentage: 0.7f times
// 100 is about 69.999999 as a double and must show as 70.
int whole_percent(float scale) { return static_cast<int>(std::lround(static_cast<double>(scale) * 100.0)); }

// The content takes the card's whole width, whatever its widest line.
void full_width() { ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 0)); }

// A label and a text field on one row; the field edits `text` as typed.
void text_row(std::string_view id, std::string_view caption, std::string& text) {
  row(id, [&](Row& r) {
    r.next(ImGui::GetFrameHeight());
    label(caption, TextLook{.wrap = false});
    r.next(ImGui::GetFrameHeight());
    // Each row names its field ##champ, so the pushed id is what keeps ImGui from taking two
    // fields for one. Both ends are passed because a string_view need not end in a null character.
    ImGui::PushID(id.data(), id.data() + id.size());
    ImGui::InputText("##champ", &text);
    probe::record(caption);
    ImGui::PopID();
  });
}

// Compares byte by byte and folds only A to Z: quelmar equals Quelmar, while É and é differ.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Brings two spellings of a folder to one form for comparison: /data/x/../Quelmar/ becomes
// /data/Quelmar. Symbolic links are not followed, and if no absolute path can be had, the path is
// tidied as given.
fs::path normal(const fs::path& p) {
  std::error_code ec;
  auto abs = fs::absolute(p, ec);
  auto n = (ec ? p : abs).lexically_normal();
  if (n.has_parent_path() && n.filename().empty()) n = n.parent_path();
  return n;
}

}  // namespace

LocatorLine locator_line(std::string_view locator) {
  if (const auto centre = tracking::locator_to_lat_lon(locator))
    return {fmt::format("Centre du locator : {:.5f}° / {:.5f}°", centre->first, centre->second), true};
  return {"Renseigner un locator à 4 ou 6 caractères, par exemple JN18EU.", false};
}

std::string automatic_size_text(float zoom) {
  return fmt::format("Automatique (selon l’écran : {} %)", whole_percent(zoom));
}

std::string size_choice_text(const SizeChoice& choice, float zoom) {
  return choice.percent == 0 ? automatic_size_text(zoom) : fmt::format("{} %", choice.percent);
}

std::string size_combo_text(float ui_scale, float zoom) {
  // A stored scale outside the list still shows its own percentage, such as 95 % for 0.95; zero or
  // less means automatic.
  return ui_scale > 0 ? fmt::format("{} %", whole_percent(ui_scale)) : automatic_size_text(zoom);
}

void identity_card(::station::Station& station) {
  full_width();
  label("Identité & position", heading_look());
  text_row("indicatif", "Indicatif", station.callsign);
  text_row("locator", "Locator QTH", station.locator);
  const auto line = locator_line(station.locator);
  label(line.text, TextLook{.colour = line.position ? kCyan : 0});
}

void display_size_card(::station::Station& station, float zoom) {
  full_width();
  label("Affichage", heading_look());
  const std::string shown = size_combo_text(station.ui_scale, zoom);
  // The label leaves the cursor on a new line, so the room measured below is a whole row. It has
  // to hold the caption, one gap and the box; otherwise the box stays underneath.
  const float caption_width = text_size("Taille de l’interface", {}).x + ImGui::GetStyle().ItemSpacing.x;
  const float combo_width = 300;
  ImGui::AlignTextToFramePadding();
  label("Taille de l’interface", TextLook{.wrap = false});
  // The box follows on the same line when there is room.
  if (ImGui::GetContentRegionAvail().x >= caption_width + combo_width) ImGui::SameLine();
  ImGui::SetNextItemWidth(combo_width);
  const bool open = ImGui::BeginCombo("##taille-interface", shown.c_str());
  probe::record(fmt::format("##taille:{}", shown));
  if (open) {
    for (const auto& choice : kSizeChoices) {
      const std::string text = size_choice_text(choice, zoom);
      // An exact match: a scale that is not one of the list's values marks no entry.
      const bool selected = choice.scale == station.ui_scale;
      if (ImGui::Selectable(text.c_str(), selected)) station.set_ui_scale(choice.scale);
      probe::record(selected ? "##choisi:" + text : text);
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  label(
      "Automatique : l’interface se réduit sur un petit écran ou une petite fenêtre. Raccourcis : Ctrl + et "
      "Ctrl − pour agrandir ou réduire, Ctrl 0 pour revenir en automatique.",
      small_look());
}

void pass_alerts_card(::station::Station& station) {
  full_width();
  label("Alertes de passage", heading_look());
  ImGui::Checkbox("Alerte avant acquisition du satellite", &station.alerts);
  probe::record("Alerte avant acquisition du satellite");
  // The slider works on a clamped copy: a stored 45 shows as 30, but the station keeps 45 until
  // the user moves the slider.
  int lead = static_cast<int>(std::clamp<std::uint32_t>(station.lead_minutes, 1, 30));
  if (ImGui::SliderInt("minutes avant AOS", &lead, 1, 30, "%d", ImGuiSliderFlags_AlwaysClamp))
    station.lead_minutes = static_cast<std::uint32_t>(std::clamp(lead, 1, 30));
  probe::record("minutes avant AOS");
  float elevation = station.min_elevation;
  if (ImGui::SliderFloat("élévation minimale (°)", &elevation, 0.0f, 90.0f, "%.1f", ImGuiSliderFlags_AlwaysClamp))
    station.set_min_elevation(std::clamp(elevation, 0.0f, 90.0f));
  probe::record("élévation minimale (°)");
  label(
      "Bannière visuelle pour le satellite sélectionné, avant son entrée au-dessus du seuil ; notification hors de "
      "l’application pour les passages armés. Application ouverte et orbites récentes nécessaires.",
      TextLook{.colour = kAlertNote});
}

void updates_card(const std::function<void()>& settings_section) {
  full_width();
  label("Mises à jour", heading_look());
  // Calling an empty std::function would throw.
  if (settings_section) settings_section();
}

fs::path data_folder_target(const fs::path& chosen) {
  fs::path p = chosen;
  if (p.has_parent_path() && p.filename().empty()) p = p.parent_path();  // a final separator
  if (equals_ignoring_ascii_case(p.filename().string(), "Quelmar")) return p;
  return p / "Quelmar";
}

void pick_data_folder_thread(core::Sender<FolderAnswer> sender) {
  (void)sender.send(file_dialog::choose_folder(kDataFolderDialogTitle));
}

void move_data_folder_thread(fs::path data_root, fs::path target, core::Sender<CopyAnswer> sender) {
  (void)sender.send(data_dir::move_data_folder(data_dir::move_plan(data_root), target, data_dir::pointer_file()));
}

// Neither receive waits, so this can run in each frame. A receiver is dropped once it has
// answered, which ends busy() unless the other step has begun.
bool take_data_folder_answers(DataFolderState& state, const fs::path& data_root) {
  bool any = false;
  const fs::path current = data_root.parent_path();
  if (state.dialog) {
    if (auto answer = state.dialog->try_recv()) {
      any = true;
      state.dialog.reset();
      // The stars peel off one layer each: *answer is the dialog's result, **answer the optional
      // folder, ***answer the path. A cancelled dialog matches neither branch and leaves the
      // message as it was.
      if (!*answer) {
        state.message = answer->error();  // no dialog could be shown
      } else if (**answer) {
        const fs::path target = data_folder_target(***answer);
        // A forced data folder is the data folder itself: it would be copied into T/SSTV.
        const bool forced = data_dir::move_plan(data_root).forced != data_dir::MovePlan::Forced::No;
        // Without a forced folder, the target is compared with the parent of data_root. With a
        // forced root /srv/Quelmar/SSTV, choosing /srv gives /srv/Quelmar, whose SSTV folder is
        // the root itself, so there is nothing to copy.
        if (forced ? normal(target / "SSTV") == normal(data_root) : normal(target) == normal(current)) {
          state.message = "C’est déjà le dossier des données.";
        } else {
          state.message = fmt::format("Copie des données vers {}…", target.string());
          auto [tx, rx] = core::make_channel<CopyAnswer>(1);
          state.copy = std::move(rx);
          auto started = core::spawn_detached([data_root, target, tx = std::move(tx)]() mutable {
            move_data_folder_thread(data_root, target, std::move(tx));
          });
          if (!started) {
            // No worker will answer, and a receiver left here would keep busy() true and the
            // buttons disabled for good.
            state.copy.reset();
            state.message = fmt::format("Copie impossible : {}", started.error());
          }
        }
      }
    }
  }
  if (state.copy) {
    if (auto answer = state.copy->try_recv()) {
      any = true;
      state.copy.reset();
      state.message = *answer ? **answer : fmt::format("Copie impossible : {}", answer->error());
    }
  }
  return any;
}

void open_data_folder(const fs::path& current) {
  row("dossier-donnees", [&](Row& r) {
    r.next(ImGui::GetFrameHeight());
    label(current.string(), TextLook{.colour = kCyan, .monospace = true, .wrap = false});
    r.next(ImGui::GetFrameHeight());
    if (button("Ouvrir")) (void)share::open_folder(current);
  });
}

void choose_data_folder(DataFolderState& state) {
  // Taken once, so a click that opens the dialog does not alter the rest of this frame: the
  // spinner and the disabled buttons come with the next one.
  const bool busy = state.busy();
  row("choix-dossier", [&](Row& r) {
    r.next(ImGui::GetFrameHeight());
    ImGui::BeginDisabled(busy);
    if (button("Choisir un autre dossier…")) {
      auto [tx, rx] = core::make_channel<FolderAnswer>(1);
      state.dialog = std::move(rx);
      auto started = core::spawn_detached([tx = std::move(tx)]() mutable { pick_data_folder_thread(std::move(tx)); });
      if (!started) {
        state.dialog.reset();
        state.message = started.error();
      }
    }
    ImGui::EndDisabled();
    hover_text_even_disabled(
        "Par exemple C:\\HAM : les données vont dans C:\\HAM\\Quelmar, copiées depuis le dossier actuel");
    if (data_dir::read_pointer_file()) {
      r.next(ImGui::GetFrameHeight());
      ImGui::BeginDisabled(busy);
      if (button("Revenir au dossier habituel")) {
        // Only the pointer file is written here; the running program keeps its folder and no data
        // is moved.
        auto done = data_dir::write_pointer_file(std::nullopt);
        state.message = done ? "Au prochain démarrage, Quelmar reprend le dossier habituel (les données du "
                               "dossier choisi n’y sont pas recopiées)."
                             : done.error();
      }
      ImGui::EndDisabled();
      hover_text_even_disabled(data_dir::app_folder().string());
    }
    if (busy) {
      r.next(ImGui::GetFrameHeight());
      // A turning bar: the frame is redrawn while a worker runs.
      static constexpr std::string_view kFrames[] = {"|", "/", "-", "\\"};
      // Eight steps a second over four signs: at 1.3 s, 10.4 is cut to 10, and 10 % 4 = 2 picks
      // the dash.
      const auto step = static_cast<std::size_t>(ImGui::GetTime() * 8) % 4;
      label(fmt::format("{} en cours", kFrames[step]), TextLook{.wrap = false});
      probe::record("##occupé");
    }
  });
}

void data_folder_card(DataFolderState& state, const fs::path& data_root, GuiContext& ctx) {
  take_data_folder_answers(state, data_root);
  const fs::path current = data_root.parent_path();
  full_width();
  label("Dossier des données", heading_look());
  label("Images reçues, galeries, templates, cliparts, DRM, passages et météo :");
  open_data_folder(current);
  if (const char* forced = std::getenv("QUELMAR_DATA_DIR"); forced && *forced)
    label(fmt::format("Dossier imposé par la variable {} QUELMAR_DATA_DIR : la retirer pour choisir ici.",
                      core::kSystemName),
          TextLook{.colour = kForcedNote});
  choose_data_folder(state);
  // Both paths are normalised, so a final separator alone does not announce a change.
  if (const auto next = data_dir::read_pointer_file(); next && normal(*next) != normal(current))
    label(fmt::format("Au prochain démarrage : {}", next->string()));
  if (!state.message.empty()) label(state.message);
  // The workers only send to their channel and wake no frame, so the card has to come back and
  // look. The 100 ms are also shorter than the spinner's 125 ms step.
  if (state.busy()) ctx.request_repaint_after(std::chrono::milliseconds(100));
}

}  // namespace quelmar::main
