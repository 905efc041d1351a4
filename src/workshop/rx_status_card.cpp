/*
 * Draws the receive card afresh each frame from the workshop's state, and a click starts or stops
 * reception at once through the workshop's own functions. The card function only sets an item
 * width around the content, which stacks the controls, the state line, the optional text and voice
 * rows, and the hint. The controls run before the state line, so the line is worked out from the
 * state a click has just left.
 */
#include "workshop/rx_status_card.hpp"

#include <fmt/format.h>
#include <imgui_stdlib.h>

#include "core/text.hpp"
#include "ui/widgets.hpp"
#include "workshop/voice_card.hpp"

using namespace ui;

namespace drm_workshop {

namespace {

constexpr std::string_view kRigHint =
    "Poste en USB, bande passante large (2,7 kHz ou plus), sans filtre étroit ni réducteur de bruit. Fréquences "
    "courantes : 14 233 kHz, 7 173 kHz, 3 733 kHz (USB). La réception continue sur les autres pages.";

// The result is combined with `enabled`, so a disabled button can never report a click to its
// caller.
bool button_if(bool enabled, std::string_view text) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = button(text) && enabled;
  ImGui::EndDisabled();
  return clicked;
}

}  // namespace

RxState rx_state(const DrmWorkshop& w) {
  // Running is tested first: the sync flag counts only while a reception runs.
  if (!rx_running(w)) return {"Réception DRM arrêtée", kStoppedColour};
  if (w.status.synced) return {"Signal DRM accroché", kLockedColour};
  return {"À l’écoute, aucun signal DRM pour l’instant", kListeningColour};
}

void rx_controls(DrmWorkshop& w, station::Station& station) {
  if (!rx_running(w)) {
    if (button("▶ Démarrer RX DRM")) start_rx(w, station, std::nullopt);
  } else if (button("■ Arrêter RX DRM")) {
    stop_rx(w, station);
  }
  ImGui::SameLine(0, 6);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + ImGui::GetStyle().FramePadding.y);  // on the buttons' text line
  label("Fichier WAV", TextLook{.wrap = false});
  ImGui::SameLine();
  ImGui::SetNextItemWidth(260);
  ImGui::InputTextWithHint("##drm-wav", "enregistrement à décoder", &w.rx_wav_path);
  probe::record("##drm-wav");
  ImGui::SameLine();
  if (button_if(!w.recording_dialog, "Parcourir…")) start_recording_picker(w);
  ImGui::SameLine();
  // Only a live reception blocks decoding; while a recording is being replayed the button stays
  // usable, so another file can be started.
  const bool live = w.rx && w.rx->live;
  if (button_if(!core::trim(w.rx_wav_path).empty() && !live, "Décoder le WAV")) {
    // The call gets the whole workshop to modify, so it is handed a copy of the path, not a view
    // of a field it could change.
    const std::string typed = w.rx_wav_path;
    start_rx_from_file(w, station, typed);
  }
}

void rx_state_line(const DrmWorkshop& w, const station::Station& station) {
  const RxState state = rx_state(w);
  status_dot(state.colour);
  ImGui::SameLine();
  TextLook look{.colour = state.colour, .wrap = false};
  label(state.text, look);
  ImGui::SameLine();
  label(fmt::format("· entrée : {}", station.input.empty() ? "(à choisir dans Radio & audio)" : station.input),
        TextLook{.wrap = false});
}

void show_rx_status(DrmWorkshop& w, station::Station& station) {
  rx_controls(w, station);
  rx_state_line(w, station);
  if (!w.rx_text.empty()) label(w.rx_text);
  if (w.last_voice_message) received_voice_row(w, *w.last_voice_message);
  label(kRigHint);
}

void rx_status_card(DrmWorkshop& w, station::Station& station) {
  ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x);
  show_rx_status(w, station);
  ImGui::PopItemWidth();
}

}  // namespace drm_workshop
