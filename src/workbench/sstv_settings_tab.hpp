// The workbench's "Réglages" tab: the reception settings that are not on the receive controls, the
// picture library's folder, decoding a WAV recording by its typed path, a short guide, and the
// transmit audio and PTT settings.
//
//   sstv_workbench::settings_tab(rx, library, tx, profile);
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "profile/station.hpp"
#include "workbench/sstv_tx_ui.hpp"
#include "workbench/sstv_workbench.hpp"

namespace sstv_workbench {

void settings_tab(SstvRxState& rx, sstv_library::LibraryState& library, const sstv_tx_ui::SstvTxPanel& tx,
                  station::Station& profile);
// "Ouvrir le dossier", "Recharger les mosaïques", "Réglages de synchro".
void library_buttons(SstvRxState& rx, sstv_library::LibraryState& library);
// The heading "Émission · audio et PTT", the transmit audio settings (disabled while the transmit side
// is engaged), the transmit device and a note.
void tx_audio_help(const sstv_tx_ui::SstvTxPanel& tx, station::Station& profile);

// "Décoder le WAV" may start: nothing receives, the transmit side is not engaged, and the typed path
// is not blank.
bool can_decode_wav(const SstvRxState& rx, const sstv_tx_ui::SstvTxPanel& tx);
// Why "Décoder le WAV" is greyed (its hover text), or nothing when it may start.
std::optional<std::string_view> decode_wav_refusal(const SstvRxState& rx, const sstv_tx_ui::SstvTxPanel& tx);
inline constexpr std::string_view kDecodeWhileListening =
    "Arrêter d’abord l’écoute en direct (■ Arrêter RX) : un seul décodage à la fois.";
inline constexpr std::string_view kDecodeWhileDecoding =
    "Un décodage WAV est déjà en cours : attendre sa fin ou l’arrêter (■ Arrêter RX).";
inline constexpr std::string_view kDecodeWhileTransmitting = "Attendre la fin de l’émission et du PTT OFF.";
inline constexpr std::string_view kDecodeWithoutPath = "Indiquer d’abord le chemin du fichier WAV.";
// The data folder made with its missing parents, then shown in the file manager; the error text.
core::Status open_data_folder(const std::filesystem::path& folder);

}  // namespace sstv_workbench
