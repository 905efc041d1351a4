/*
 * Offers ready-made settings for receiving through an SDR program and shows the matching
 * connection steps. A fixed table drives it all: a click copies one preset into the station
 * settings, and the selected preset is not stored but found again by comparing those settings with
 * the table. Editing the settings elsewhere can therefore change the highlighted button and the
 * guide shown. The buttons are drawn before the guide looks for its match, so a click changes the
 * steps in the same frame.
 */
#include "workshop/sdr_guide.hpp"

#include <fmt/format.h>

#include "radio/rig.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace drm_workshop {

namespace {

constexpr std::array<std::string_view, 5> kSdrunoSteps = {
    "Créer une paire de ports COM virtuels, par exemple COM30 ↔ COM31, avec com0com (« Setup » de com0com, déjà "
    "installé sur ce PC) ou Virtual Serial Port Driver.",
    "SDRuno : démarrer le RSP (PLAY), puis RX CONTROL › SETT. › CAT : activer le CAT sur COM30, même débit qu’ici "
    "(57600).",
    "SDRuno : sortie audio vers un câble virtuel, par exemple « Line 2 (Virtual Audio Cable) » ou « CABLE Input "
    "(VB-Audio) ».",
    "Quelmar : Port COM = COM31 (l’autre bout de la paire), puis Cartes son › Entrée / réception = le même câble "
    "virtuel.",
    "« Lire la fréquence / tester » doit afficher la fréquence de SDRuno. L’onglet Fréquences SSTV, le Doppler et les "
    "passages armés pilotent alors le récepteur (FM pour les satellites, USB / LSB en HF).",
};

constexpr std::array<std::string_view, 4> kSdrPlusSteps = {
    "SDR++ : Module Manager › ajouter le module « rigctl_server », puis dans son panneau : port 4532, Start.",
    "SDR++ : sortie audio (Audio sink) vers un câble virtuel, par exemple « Line 2 (Virtual Audio Cable) ».",
    "Quelmar : interface Hamlib / rigctld, adresse 127.0.0.1, port 4532 ; Cartes son › Entrée / réception = le même "
    "câble virtuel.",
    "« Lire la fréquence / tester » doit afficher la fréquence de SDR++.",
};

// Each row fills only the fields its link needs: the first names a radio model and no port, the
// second a port and no model. The table lasts as long as the program, so pointers to its rows stay
// valid and can be compared to identify a preset.
const std::array<SdrPreset, 2> kPresets = {{
    {"SDRplay · SDRuno", rig::kKenwood, "SDRplay · SDRuno (CAT TS-480)", std::nullopt, kSdrunoSteps},
    {"SDR++", rig::kHamlib, std::nullopt, 4532, kSdrPlusSteps},
}};

constexpr std::string_view kIntro =
    "Un récepteur SDR se branche par son logiciel : Quelmar pilote la fréquence et le mode par CAT et reçoit le son "
    "par un câble audio virtuel.";
constexpr std::string_view kReceiverOnly = "Récepteur seul (SDR) : émission et PTT désactivés";
constexpr std::string_view kMeteorNote =
    "Pour Meteor-M : enregistrer l’IQ (bande de base, fichier WAV) dans SDRuno ou SDR++, puis le décoder dans "
    "l’Atelier météo sat.";

}  // namespace

std::span<const SdrPreset> sdr_presets() { return kPresets; }

// Only the backend and, when the preset names one, the model are compared. A changed port, host,
// baud rate or receive-only switch keeps the match. The first fitting row wins, and null means
// that none fits.
const SdrPreset* matched_preset(const station::Station& s) {
  for (const SdrPreset& p : kPresets) {
    if (s.backend != p.backend) continue;
    if (p.radio_model && s.radio_model != *p.radio_model) continue;
    return &p;
  }
  return nullptr;
}

void apply_preset(station::Station& s, const SdrPreset& p) {
  s.backend = std::string(p.backend);
  // If the model table has no such row, the model and the baud rate keep their former values,
  // while the rest of the preset is still applied.
  if (p.radio_model)
    if (const rig::RigModel* row = rig::find_model(p.backend, *p.radio_model)) {
      s.radio_model = std::string(row->model);
      s.baud = row->default_baud;
    }
  // Host and port are written together, so a preset without a port leaves the address already in
  // the settings alone.
  if (p.port) {
    s.host = "127.0.0.1";
    s.port = *p.port;
  }
  s.receiver_only = true;
}

bool sdr_preset_buttons(station::Station& s) {
  bool applied = false;
  // Found once before the loop, so the highlight stays the same for all buttons of this frame even
  // if a click changes the settings; the new choice lights up in the next one.
  const SdrPreset* matched = matched_preset(s);
  bool first = true;
  for (const SdrPreset& p : kPresets) {
    if (!first) ImGui::SameLine();
    first = false;
    const std::string text = fmt::format("Préréglage {}", p.name);
    const std::string shown = display_text(text);
    // Without an explicit width a selectable fills the rest of the line and would leave no room
    // for the next button; a height of 0 means that of the text.
    const ImVec2 size(ImGui::CalcTextSize(shown.c_str()).x, 0);
    if (ImGui::Selectable(fmt::format("{}##{}", shown, p.name).c_str(), matched == &p, 0, size)) {
      apply_preset(s, p);
      applied = true;
    }
    probe::record(matched == &p ? std::string(kSelectedPreset) + text : text);
  }
  return applied;
}

void sdr_guide_step(std::size_t number, std::string_view text) {
  label(fmt::format("{}.", number), TextLook{.strong = true, .wrap = false});
  ImGui::SameLine();
  label(text);
}

void sdr_guide_steps(const SdrPreset& p) {
  // Steps count from 1 on screen, from 0 in the span.
  for (std::size_t i = 0; i < p.steps.size(); ++i) sdr_guide_step(i + 1, p.steps[i]);
}

bool show_sdr_guide(station::Station& s, ImU32 note_colour) {
  label(kIntro);
  const bool applied = sdr_preset_buttons(s);
  checkbox(kReceiverOnly, s.receiver_only);
  // Matched again rather than reused from the buttons, because the click may just have changed the
  // settings.
  if (const SdrPreset* p = matched_preset(s)) {
    const std::string title = fmt::format("Guide de branchement · {}", p->name);
    // After `###` only the fixed part makes the ImGui identity, so the header stays open or closed
    // when the title changes with the preset.
    const bool open = ImGui::CollapsingHeader(fmt::format("{}###sdr-guide", display_text(title)).c_str(),
                                              ImGuiTreeNodeFlags_DefaultOpen);
    probe::record(title);
    if (open) sdr_guide_steps(*p);
  }
  label(kMeteorNote, TextLook{.colour = note_colour});
  return applied;
}

}  // namespace drm_workshop
