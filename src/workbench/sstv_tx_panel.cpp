/*
 * Draws the transmit controls: mode, identification, the buttons that prepare and send, and the
 * audio and PTT settings. The widgets edit the station profile directly, and the transmit side is
 * then told that the mode or the identification has changed. Sending takes two clicks on the same
 * button, first to prepare the signal and then to transmit it, and the side panel reports to its
 * caller when something has started. Controls that must not move during a transmission are greyed,
 * with a probe mark that tells tests so.
 */
#include "workbench/sstv_tx_panel.hpp"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "profile/station.hpp"
#include "sstv/sstv_modes.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace sstv_workbench {

namespace {

constexpr std::string_view kAllowedNote = "Mode TX indépendant de la réception : le RX peut rester actif.";
constexpr std::string_view kLockedNote = "Mode verrouillé pendant le TX / l’écoute ou la libération du PTT.";

}  // namespace

// A mark for the tests, as a point at the last item's top left corner (it overlaps nothing).
void mark(std::string_view text) {
  const ImVec2 at = ImGui::GetItemRectMin();
  probe::record(text, probe::Rect{at, at});
}

// Must follow the greyed item directly, since the mark takes the position of the last item drawn.
// An enabled item leaves no mark.
void mark_disabled(bool enabled, std::string_view text) {
  if (!enabled) mark(fmt::format("{}{}", kDisabledMark, text));
}

void tx_mode_list(station::Station& profile) {
  for (const auto& mode : sstv_modes::MODES) {
    const std::string name(mode.name);
    // The profile keeps the mode's VIS code, not its place in the list, so the choice survives a
    // reordering of the table.
    if (ImGui::Selectable(name.c_str(), profile.sstv_tx_mode == mode.vis)) profile.sstv_tx_mode = mode.vis;
    probe::record(fmt::format("##tx-mode:{}", name));
  }
}

void tx_mode_combo(station::Station& profile) {
  // A stored code that matches no mode is left as it is, and the box asks for a choice instead.
  const auto mode = sstv_modes::mode_by_vis(profile.sstv_tx_mode);
  const std::string preview = mode ? std::string(mode->name) : std::string("Choisir un mode");
  ImGui::SetNextItemWidth(185);
  const bool open = ImGui::BeginCombo("##tx-mode", display_text(preview).c_str());
  // Recorded before the list is drawn: once it is open, its entries become the last item and the
  // position would be theirs.
  probe::record("##tx-mode");
  mark(fmt::format("##tx-mode-shown:{}", preview));
  if (open) {
    tx_mode_list(profile);
    ImGui::EndCombo();
  }
}

void tx_mode_row(station::Station& profile, bool allowed) {
  ImGui::BeginDisabled(!allowed);
  label("Mode de l’image à envoyer", TextLook{.wrap = false});
  ImGui::SameLine();
  tx_mode_combo(profile);
  ImGui::EndDisabled();
  mark_disabled(allowed, "##tx-mode");
  label("Le SSTV numérique DRM (EasyPal / QSSTV) s’émet depuis la page Atelier DRM.", TextLook{.size = 13});
}

// Sets the flag to true and never clears it, so several rows can share one flag and the caller
// sees whether any of them changed.
void fsk_id_row(bool& changed, bool& fsk_id, const std::string& callsign) {
  if (checkbox("Indicatif en FSK-ID après l’image", fsk_id)) changed = true;
  hover_text(
      "Comme MMSSTV : l’indicatif part en FSK juste après l’image ; MMSSTV, YONIQ et Quelmar l’affichent et le "
      "mettent dans le LOG du correspondant.");
  if (!fsk_id) return;
  ImGui::SameLine();
  // An unusable callsign doesn't untick the box; the hint takes the callsign's place until the
  // station has a valid one.
  if (sstv_tx_ui::fsk_callsign_ok(callsign))
    label(callsign, TextLook{.colour = kFskCallColour, .wrap = false});
  else
    label("indicatif à renseigner dans Ma station (lettres, chiffres, /)",
          TextLook{.colour = kFskHintColour, .wrap = false});
}

void cw_id_row(bool& changed, bool& cw_id, std::string& cw_text, std::uint32_t& wpm, std::uint32_t& hz,
               const std::string& callsign) {
  if (checkbox("Indicatif en CW à la fin", cw_id)) changed = true;
  hover_text("Le texte en morse après l’image (et le FSK-ID)");
  if (!cw_id) return;
  ImGui::SameLine();
  // Room for 40 characters of up to 4 bytes in UTF-8 plus the final zero, 161 bytes in all. Stored
  // text beyond 160 bytes is cut in this copy, while the profile keeps it whole until an edit is
  // accepted.
  char buffer[4 * 40 + 1] = {};
  std::copy_n(cw_text.data(), std::min(cw_text.size(), sizeof buffer - 1), buffer);
  ImGui::SetNextItemWidth(170);
  const std::string hint = fmt::format("DE {}", callsign);
  if (ImGui::InputTextWithHint("##cw-text", hint.c_str(), buffer, sizeof buffer)) {
    std::string typed(buffer);
    // The buffer limits bytes, this test limits characters: 41 plain letters fit in the buffer but
    // are refused, and the last accepted text stays in the profile.
    if (core::char_count(typed) <= 40) {
      cw_text = std::move(typed);
      changed = true;
    }
  }
  probe::record("##cw-text");
  hover_text("Vide : DE et votre indicatif. {CALL} est remplacé par l’indicatif. Exemple : DE {CALL} JN18EU K");
  ImGui::SameLine();
  // The widget needs a signed int, so it works on a copy that is written back only on an edit;
  // just drawing the row never marks the identification as changed.
  int w = static_cast<int>(wpm);
  ImGui::SetNextItemWidth(140);
  if (ImGui::SliderInt("##cw-wpm", &w, 5, 40, display_text("%d mots/min").c_str())) {
    wpm = static_cast<std::uint32_t>(w);
    changed = true;
  }
  hover_text("Vitesse en mots par minute (WPM)");
  ImGui::SameLine();
  int tone = static_cast<int>(hz);
  ImGui::SetNextItemWidth(100);
  if (ImGui::DragInt("##cw-hz", &tone, 10.0f, 300, 2700, "%d Hz")) {
    // A drag field also takes typed numbers, which can pass its limits, so the value is clamped
    // before it is stored: 5000 becomes 2700.
    hz = static_cast<std::uint32_t>(std::clamp(tone, 300, 2700));
    changed = true;
  }
  hover_text("Tonalité du morse");
}

void identification_rows(station::Station& profile, bool& changed) {
  const std::string callsign = sstv_tx_ui::station_callsign(profile);
  ImGui::PushID("identification");
  fsk_id_row(changed, profile.sstv_fsk_id, callsign);
  cw_id_row(changed, profile.sstv_cw_id, profile.sstv_cw_text, profile.sstv_cw_wpm, profile.sstv_cw_hz, callsign);
  ImGui::PopID();
}

// Tells the transmit side about each kind of change at most once per frame, however many fields
// moved. Both groups are greyed while that side is engaged, so the settings of a running
// transmission stay as they were.
void tx_mode_panel(sstv_tx_ui::SstvTxPanel& tx, station::Station& profile) {
  // The list writes straight into the profile, so a change is found by comparing before and after;
  // picking the current mode again notifies nobody.
  const std::uint8_t before = profile.sstv_tx_mode;
  const bool allowed = !sstv_tx_ui::engaged(tx);
  ImGui::PushID("tx-mode-panel");
  tx_mode_row(profile, allowed);
  if (profile.sstv_tx_mode != before) sstv_tx_ui::on_mode_changed(tx);
  bool changed = false;
  ImGui::BeginDisabled(!allowed);
  identification_rows(profile, changed);
  ImGui::EndDisabled();
  mark_disabled(allowed, "##identification");
  if (changed) sstv_tx_ui::on_identification_changed(tx);
  label(allowed ? kAllowedNote : kLockedNote, TextLook{.size = 13});
  ImGui::PopID();
}

// Returns true when a transmission or the tuning tone has started in this frame. A transmit lock
// or a running radio command blocks both, and the lock's own text is preferred when both apply.
bool tx_side_panel(sstv_tx_ui::SstvTxPanel& tx, station::Station& profile, bool rig_command_running) {
  const bool blocked = tx.tx_lock.has_value() || rig_command_running;
  ImGui::PushID("tx-side-panel");
  // Shown before the buttons, which may replace or drop the prepared signal in this same frame. A
  // signal with its own label is presented as digital and shows no VIS code.
  if (const auto& s = tx.prepared) {
    const std::string name = s->label ? *s->label : std::string(s->mode.name);
    const std::string kind = s->label ? std::string("numérique") : fmt::format("VIS {}", s->mode.vis);
    label(fmt::format("{} · {} · {} × {} · {:.1f} secondes", name, kind, s->picture.width, s->picture.height,
                      s->duration_seconds()));
  }
  const bool started = sstv_tx_ui::tx_buttons(tx, profile, blocked);
  if (tx.tx_lock)
    label(*tx.tx_lock, TextLook{.colour = kWarningColour});
  else if (rig_command_running)
    label("Attendre la fin de la commande radio avant de lancer le TX.", TextLook{.colour = kWarningColour});
  if (!tx.picture) label("Choisir une image à envoyer dans la composition (« Image à envoyer »).");
  if (profile.output.empty())
    label("Émission indisponible : choisir la sortie audio TX dans Radio & audio.", TextLook{.colour = kWarningColour});
  label(
      "Le bouton ÉMETTRE active réellement la sortie audio et, en mode CAT, le PTT. La session RX reste ouverte "
      "pendant le TX.",
      TextLook{.size = 13});
  sstv_tx_ui::retry_ptt_off(tx);
  if (!tx.status.empty()) label(tx.status);
  ImGui::PopID();
  return started;
}

// The two radio buttons are the two states of one flag, and each writes it only when clicked.
void ptt_method_row(station::Station& profile) {
  if (ImGui::RadioButton(display_text("PTT par CAT").c_str(), profile.sstv_tx_cat)) profile.sstv_tx_cat = true;
  probe::record("PTT par CAT");
  ImGui::SameLine();
  if (ImGui::RadioButton(display_text("PTT VOX / manuel").c_str(), !profile.sstv_tx_cat)) profile.sstv_tx_cat = false;
  probe::record("PTT VOX / manuel");
  ImGui::SameLine();
  int lead = static_cast<int>(profile.sstv_tx_lead_ms);
  ImGui::SetNextItemWidth(150);
  if (ImGui::DragInt("##lead", &lead, 1.0f, 0, 3000, display_text("Avant audio %d ms").c_str()))
    profile.sstv_tx_lead_ms = static_cast<std::uint32_t>(std::clamp(lead, 0, 3000));
  ImGui::SameLine();
  int tail = static_cast<int>(profile.sstv_tx_tail_ms);
  ImGui::SetNextItemWidth(150);
  if (ImGui::DragInt("##tail", &tail, 1.0f, 0, 3000, display_text("Après audio %d ms").c_str()))
    profile.sstv_tx_tail_ms = static_cast<std::uint32_t>(std::clamp(tail, 0, 3000));
}

void tx_audio_settings(bool enabled, station::Station& profile) {
  ImGui::PushID("tx-audio-settings");
  ImGui::BeginDisabled(!enabled);
  float level = profile.sstv_tx_level;
  ImGui::SetNextItemWidth(220);
  if (ImGui::SliderFloat(display_text("Niveau audio TX").c_str(), &level, 0.01f, 1.0f, "%.2f"))
    profile.set_sstv_tx_level(level);
  probe::record("Niveau audio TX");
  ptt_method_row(profile);
  ImGui::EndDisabled();
  mark_disabled(enabled, "##tx-audio-settings");
  ImGui::PopID();
}

}  // namespace sstv_workbench

namespace sstv_tx_ui {

// One button does both steps, and its text tells which one is next. The result comes from the
// presence of a playback after the call, so a start that fails is not reported as started.
bool tx_buttons(SstvTxPanel& tx, station::Station& profile, bool blocked) {
  bool started = false;
  const bool has_output = !profile.output.empty();
  if (tx.preparation) {
    ImGui::TextUnformatted("⏳");
    probe::record("##spinner");
    ImGui::SameLine();
    if (button("Annuler la préparation")) cancel_preparation(tx);
    ImGui::SameLine();
  }
  // Read once, after the cancel button, so that the text, the enabled state and the action of a
  // click agree within the frame.
  const bool prepared = tx.prepared != nullptr;
  const std::string_view main_text = prepared ? "▶ TX · Émettre l’image" : "TX · Préparer l’image";
  // Preparing needs just a picture and an idle transmit side. Sending also needs an audio output
  // and no block, so without an output the picture can still be prepared, but the button then
  // stays grey.
  const bool main_enabled = !busy(tx) && tx.picture && (!prepared || (!blocked && has_output));
  ImGui::BeginDisabled(!main_enabled);
  ImGui::PushStyleColor(ImGuiCol_Button, sstv_workbench::kTxButtonFill);
  const bool main_clicked = button(main_text) && main_enabled;
  ImGui::PopStyleColor();
  ImGui::EndDisabled();
  if (!main_enabled) sstv_workbench::mark_disabled(false, main_text);
  if (main_clicked) {
    if (prepared) {
      start_transmission(tx, profile);
      started = tx.playback.has_value();
    } else {
      start_preparation(tx, profile);
    }
  }
  ImGui::SameLine();
  const std::string tune_text = fmt::format("🎵 Tune {} Hz", static_cast<int>(sstv_tx::TUNE_HZ));
  // Needs no picture or prepared signal, since the tone stands alone. It is worked out after the
  // main button's action, so it sees the state which that click left.
  const bool tune_enabled = !busy(tx) && !blocked && has_output;
  ImGui::BeginDisabled(!tune_enabled);
  ImGui::PushStyleColor(ImGuiCol_Button, sstv_workbench::kTuneButtonFill);
  const bool tune_clicked = button(tune_text) && tune_enabled;
  ImGui::PopStyleColor();
  ImGui::EndDisabled();
  if (!tune_enabled) sstv_workbench::mark_disabled(false, tune_text);
  hover_text_even_disabled(
      "Émet une tonalité continue de 1750 Hz, PTT compris, pour régler la puissance, l’ALC et le "
      "niveau audio avant l’envoi. Elle dure jusqu’au STOP (arrêt de sécurité après 5 minutes).");
  if (tune_clicked) {
    start_tune(tx, profile);
    // Keeps a start already reported by the main button.
    started = started || tx.playback.has_value();
  }
  return started;
}

}  // namespace sstv_tx_ui
