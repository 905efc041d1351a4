/*
 * Draws the reception settings and starts the decoding of a recording from a typed path. The
 * checkboxes write straight into the station profile, while error text and the choice of tab go
 * into the receive state that the other tabs share. One refusal reason decides whether the decode
 * button works, what its hover text says and what can_decode_wav answers. A click hands the path
 * to start_sstv_rx, which stores what an earlier worker left before it starts the new one.
 */
#include "workbench/sstv_settings_tab.hpp"

#include <cfloat>
#include <system_error>

#include <fmt/format.h>
#include <imgui_stdlib.h>

#include "core/text.hpp"
#include "library/gallery_storage.hpp"
#include "library/share.hpp"
#include "ui/widgets.hpp"
#include "workbench/sstv_reception.hpp"
#include "workbench/sstv_tx_panel.hpp"

using namespace ui;

namespace sstv_workbench {

namespace {

// The probe gets the raw text, not the displayed form, so a lookup doesn't depend on what
// display_text does to it.
bool checkbox(std::string_view text, bool& value) {
  const std::string shown = display_text(text);
  const bool changed = ImGui::Checkbox(shown.c_str(), &value);
  probe::record(text);
  return changed;
}

// button() stands first in the condition so that it is drawn even when disabled. The mark comes
// right after, because it takes its position from the last item.
bool button_if(bool enabled, std::string_view text) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = button(text) && enabled;
  ImGui::EndDisabled();
  mark_disabled(enabled, text);
  return clicked;
}

}  // namespace

// The first reason that holds wins, so live listening is tested before the general running case to
// get its own text. A path of blanks counts as empty: "   " trims to nothing.
std::optional<std::string_view> decode_wav_refusal(const SstvRxState& rx, const sstv_tx_ui::SstvTxPanel& tx) {
  if (rx.listens_live()) return kDecodeWhileListening;
  if (rx.running()) return kDecodeWhileDecoding;
  if (sstv_tx_ui::engaged(tx)) return kDecodeWhileTransmitting;
  if (core::trim(rx.wav_path).empty()) return kDecodeWithoutPath;
  return std::nullopt;
}

bool can_decode_wav(const SstvRxState& rx, const sstv_tx_ui::SstvTxPanel& tx) { return !decode_wav_refusal(rx, tx); }

// The error_code overload reports a failure without throwing, and a folder that already exists is
// not an error.
core::Status open_data_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return core::fail(sstv_library::error_text(ec));
  return share::open_folder(folder);
}

void library_buttons(SstvRxState& rx, sstv_library::LibraryState& library) {
  if (button("Ouvrir le dossier")) {
    if (auto opened = open_data_folder(library.data_dir); !opened) rx.status = opened.error();
  }
  ImGui::SameLine();
  if (button("Recharger les mosaïques")) sstv_library::reload_library(library);
  ImGui::SameLine();
  if (button("Réglages de synchro")) rx.tab = WorkbenchTab::Sync;
}

void tx_audio_help(const sstv_tx_ui::SstvTxPanel& tx, station::Station& profile) {
  label("Émission · audio et PTT", heading_look());
  tx_audio_settings(!sstv_tx_ui::engaged(tx), profile);
  label(fmt::format("Sortie TX : {}", profile.output));
  label("La carte son se choisit dans Radio & audio. Le bouton TX se trouve sous l’image à envoyer.", small_look());
}

void settings_tab(SstvRxState& rx, sstv_library::LibraryState& library, const sstv_tx_ui::SstvTxPanel& tx,
                  station::Station& profile) {
  ImGui::PushID("sstv-settings");
  label("Réglages de réception", heading_look());
  label(fmt::format("Entrée audio : {}", profile.input.empty() ? "à choisir dans Radio & audio" : profile.input));
  label("Le choix du périphérique et l’écoute au casque se règlent dans Radio & audio.", small_look());
  checkbox("Sauvegarder automatiquement chaque image terminée", profile.sstv_auto_save);
  checkbox("Conserver l’image partielle lors d’un arrêt ou d’un redémarrage manuel", profile.sstv_keep_partial);
  label(fmt::format("Bibliothèque : {}", library.data_dir.string()));
  label("Les images et les templates restent disponibles après fermeture du programme.", small_look());
  library_buttons(rx, library);

  separator();
  label("Décoder un enregistrement WAV", heading_look());
  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::InputTextWithHint("##wav-path", display_text("Chemin du fichier WAV").c_str(), &rx.wav_path);
  probe::record("##wav-path");
  // Asked after the input field, so a path typed in this frame already enables the button.
  const auto refusal = decode_wav_refusal(rx, tx);
  const bool decode = button_if(!refusal, "Décoder le WAV");
  if (refusal) hover_text_even_disabled(*refusal);
  if (decode) {
    // The path goes as typed: the worker itself drops the blanks and quotes around it.
    sstv_reception::start_sstv_rx(rx, library, profile, rx.wav_path, std::nullopt);
    // Shows the receive tab, where the picture has just been reset to a waiting one.
    rx.tab = WorkbenchTab::Receive;
  }
  label(
      "Le mode Auto détecte le VIS. Les images complètes du WAV rejoignent la mosaïque si la sauvegarde "
      "automatique est activée.",
      small_look());

  separator();
  label("Repères", heading_look());
  label(
      "Auto : attendre le VIS au début de la transmission. Sans VIS : choisir le mode puis utiliser Démarrer "
      "sans VIS.");
  label("Synchro : corriger l’inclinaison avec l’horloge, ou retoucher une image reçue avant export.");
  label("Image à envoyer : Photos → Templates → Cliparts. Déplacer les éléments directement sur l’image de droite.");
  label(
      "Création des modèles : ouvrir Templates, puis l’éditeur. TX : le bouton sous l’image prépare le signal, "
      "puis permet de lancer l’émission.",
      small_look());

  separator();
  tx_audio_help(tx, profile);
  ImGui::PopID();
}

}  // namespace sstv_workbench
