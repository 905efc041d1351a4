/*
 * Draws the cards that set how the program reaches the radio, editing the station profile in place
 * as the widgets change. The connection card passes to the shared settings function, which draws
 * the block suited to the chosen interface, then the test and apply buttons. Changing interface or
 * model clears the last polled frequency and may load model defaults into the profile. The buttons
 * start a query through rig_workers and show what that call returns. Widgets also record their
 * text or id with the probe.
 */
#include "radio/radio_link_cards.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "radio/rig_workers.hpp"
#include "ui/frequency_field.hpp"
#include "ui/spinner.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace radio_link_cards {

using radio_panels::Context;

namespace {

constexpr float kComboWidth = 330;
constexpr float kTextFieldWidth = 200;
constexpr float kCivWidth = 60;
constexpr float kBaudWidth = 110;
constexpr float kPortWidth = 90;

constexpr std::string_view kOmniRigNote =
    "Modèle, port et débit se règlent dans OmniRig, qui peut être partagé avec le log, WSJT-X, etc. La première "
    "commande démarre OmniRig si besoin (quelques secondes).";
constexpr std::string_view kYaesuNote =
    "Débit : celui du menu CAT RATE du poste. FT-991, FT-710, FTDX10/101 : port USB « Enhanced » (CAT), pas « "
    "Standard ». FT-817/857/897 : câble CAT sur la prise ACC/DATA.";
constexpr std::string_view kIcomNote =
    "Adresse CI-V et débit : ceux des menus du poste (valeurs d’usine proposées). IC-705 / IC-7100 / IC-7300 / "
    "IC-9700 : port USB CI-V. Avec Win4Icom : l’autre extrémité de la paire virtuelle d’un port auxiliaire.";
constexpr std::string_view kKenwoodNote =
    "Débit : celui du menu du poste (en USB souvent 115200 sur TS-590/890/990, 38400 sur Elecraft).";
constexpr std::string_view kHrdNote =
    "HRD Rig Control doit être ouvert et connecté au poste (serveur TCP 7809). HRD Logbook seul ne suffit pas.";
constexpr std::string_view kHamlibNote =
    "rigctld doit tourner avec le bon modèle, par exemple : rigctld -m 3073 -r COM5 -s 19200 (port 4532).";
constexpr std::string_view kFlrigNote = "FLRig doit être ouvert et connecté au poste (serveur XML-RPC 12345).";
constexpr std::string_view kApplyNote =
    "Appliquer modifie réellement la fréquence. Le PTT est commandé depuis Émission TX / PTT dans l’atelier SSTV ; "
    "la correction Doppler se règle dans Satellites & Doppler.";
constexpr std::string_view kModelChanged = "Modèle modifié : vérifier le port COM et le débit avant lecture";
constexpr std::string_view kPresetApplied =
    "Préréglage SDR appliqué : suivre le guide puis « Lire la fréquence / tester »";

void muted_note(std::string_view text) { label(text, TextLook{.colour = kMutedText}); }

// A label placed in a row of controls.
void row_label(Row& r, std::string_view text) {
  const TextLook look{.wrap = false};
  r.next(text_size(text, look).y);
  label(text, look);
}

// A combo box whose entries are selectables, recorded for the probe as the header says.
template <class Entries>
void combo(const char* id, std::string_view recorded, std::string_view preview, float width, Entries&& entries) {
  // The width is an upper limit: with 200 pixels left, a 330 pixel combo takes 200.
  ImGui::SetNextItemWidth(std::min(width, ImGui::GetContentRegionAvail().x));
  const std::string shown = display_text(preview);
  // Lists as long as the window allows: the Icom list has 20 models.
  const bool open = ImGui::BeginCombo(id, shown.c_str(), ImGuiComboFlags_HeightLargest);
  // Recorded before the open test, so a closed combo still leaves its preview in the probe.
  probe::record(fmt::format("{} : {}", recorded, shown_text(preview)));
  // EndCombo may only be called when BeginCombo returned true.
  if (!open) return;
  entries();
  ImGui::EndCombo();
}

bool selectable(std::string_view text, bool selected, ImVec2 size = ImVec2(0, 0)) {
  const std::string shown = display_text(text);
  const bool clicked = ImGui::Selectable(shown.c_str(), selected, 0, size);
  // The selected mark reflects the state before this click, since the caller changes the value
  // after the return. The probe gets the original text, not the display form.
  probe::record(selected ? std::string(kSelectedEntry) + std::string(text) : std::string(text));
  return clicked;
}

void text_field(const char* id, std::string& value, float width) {
  ImGui::SetNextItemWidth(width);
  ImGui::InputText(id, &value);
  probe::record(id);
}

// A user query ("Lire la fréquence / tester"), or the frequency applied first.
void query(const Context& app, GuiContext& ctx, bool set_first, std::uint64_t hz) {
  app.show(rig_workers::start_rig_query(app.rig, app.profile, app.transmitting(), radio_panels::wake_of(ctx.repaint()),
                                        set_first, hz, false));
}

bool is_direct_serial(std::string_view backend) {
  return backend == rig::kIcom || backend == rig::kYaesu || backend == rig::kKenwood;
}

void on_interface_change(const Context& app) {
  station::Station& s = app.profile;
  // The stored reading came through the former interface.
  app.rig.poll.last_frequency.reset();
  // Interfaces without a usual port leave the profile's port as it was.
  if (const auto port = usual_port(s.backend)) s.port = *port;
  // A model name that also exists under the new interface is kept, with its baud rate and address.
  // Otherwise the first table row of that interface becomes the default, so the order of
  // RIG_MODELS matters here.
  if (rig::find_model(s.backend, s.radio_model)) return;
  for (const rig::RigModel& row : rig::RIG_MODELS) {
    if (row.backend == s.backend) {
      apply_rig_model(s, row);
      return;
    }
  }
}

void omnirig_settings(station::Station& s) {
  row("omnirig", [&](Row& r) {
    row_label(r, "Poste OmniRig");
    for (const std::uint8_t n : {std::uint8_t{1}, std::uint8_t{2}}) {
      const std::string text = fmt::format("Rig {}", n);
      r.next(ImGui::GetFrameHeight());
      // The width is given explicitly because a Selectable of zero width stretches over the rest
      // of the line, leaving no room for the second entry.
      if (selectable(text, s.omnirig_rig == n, ImVec2(ImGui::CalcTextSize(text.c_str()).x, 0))) s.omnirig_rig = n;
    }
  });
  muted_note(kOmniRigNote);
}

void serial_settings(const Context& app) {
  station::Station& s = app.profile;
  // A copy, because the combo below writes the new choice straight into the profile.
  const std::string model_before = s.radio_model;
  combo("Modèle du poste", "Modèle du poste", s.radio_model, kComboWidth, [&] {
    for (const rig::RigModel& row : rig::RIG_MODELS) {
      // The interface test comes first, so rows of other interfaces are not even drawn.
      if (row.backend == s.backend && selectable(row.model, s.radio_model == row.model)) s.radio_model = row.model;
    }
  });
  if (s.radio_model != model_before) {
    // Overwrites a baud rate or CI-V address the user had set with the new model's defaults, hence
    // the message asking to check them.
    if (const rig::RigModel* row = rig::find_model(s.backend, s.radio_model)) apply_rig_model(s, *row);
    app.rig.poll.last_frequency.reset();
    app.show({.status = std::string(kModelChanged)});
  }

  const float frame = ImGui::GetFrameHeight();
  row("com", [&](Row& r) {
    row_label(r, "Port COM");
    r.next(frame);
    text_field("##com", s.com, kTextFieldWidth);
    r.next(frame);
    const char* detected = "Ports détectés";
    // Room for the text, the padding on both sides and the square arrow button, which is as wide
    // as the frame is high.
    const float width = ImGui::CalcTextSize(detected).x + ImGui::GetStyle().FramePadding.x * 2 + frame;
    combo("##ports-detectes", detected, detected, width, [&] {
      // Shows the device lists already held by the rig state; no detection starts here. A pick
      // replaces whatever was typed in the field beside it.
      for (const std::string& port : app.rig.detected_devices.lists.serial_ports)
        if (selectable(port, s.com == port)) s.com = port;
    });
  });
  row("baud", [&](Row& r) {
    r.next(frame);
    combo("bauds", "bauds", fmt::to_string(s.baud), kBaudWidth, [&] {
      for (const std::uint32_t rate : kCardBauds)
        if (selectable(fmt::to_string(rate), s.baud == rate)) s.baud = rate;
    });
    if (s.backend == rig::kIcom) {
      row_label(r, "Adresse CI-V (hex)");
      r.next(frame);
      text_field("##civ", s.civ_address, kCivWidth);
    }
  });
  // Kenwood can be the fallback because this block is drawn only for the three direct serial
  // interfaces.
  muted_note(s.backend == rig::kYaesu ? kYaesuNote : s.backend == rig::kIcom ? kIcomNote : kKenwoodNote);
}

void network_settings(station::Station& s) {
  const float frame = ImGui::GetFrameHeight();
  row("network", [&](Row& r) {
    row_label(r, "IP");
    r.next(frame);
    text_field("##host", s.host, kTextFieldWidth);
    row_label(r, "Port");
    r.next(frame);
    // A typed number: one click puts the cursor in it (a drag field would take the click as a drag).
    int port = s.port;
    ImGui::SetNextItemWidth(kPortWidth);
    // Clamped before narrowing: 70000 becomes 65535, where a bare cast would wrap it to 4464, and
    // 0 becomes 1. The two zero steps hide the plus and minus buttons.
    if (ImGui::InputInt("##port", &port, 0, 0)) s.port = static_cast<std::uint16_t>(std::clamp(port, 1, 65535));
    probe::record("##port");
  });
  // Any interface not handled elsewhere ends up in this block, and one that is neither HRD nor
  // Hamlib gets the FLRig note.
  muted_note(s.backend == rig::kHrd ? kHrdNote : s.backend == rig::kHamlib ? kHamlibNote : kFlrigNote);
}

}  // namespace

// These ports are also quoted in the notes shown to the user, so both must change together. An
// empty result means the interface has no usual port.
std::optional<std::uint16_t> usual_port(std::string_view backend) {
  if (backend == rig::kFlrig) return 12345;
  if (backend == rig::kHamlib) return 4532;
  if (backend == rig::kHrd) return 7809;
  return std::nullopt;
}

void apply_rig_model(station::Station& profile, const rig::RigModel& row) {
  profile.radio_model = std::string(row.model);
  profile.baud = row.default_baud;
  // Two uppercase hex digits without a prefix, so 0x94 becomes "94". Models of other protocols
  // leave the address alone, and it survives a detour through them.
  if (row.protocol == rig::CatProtocol::Civ) profile.civ_address = fmt::format("{:02X}", row.civ_address);
}

void rig_connection_card(const Context& app, GuiContext& ctx) {
  label("Connexion au poste", heading_look());
  // Settings are locked while a command runs or the program transmits, so they cannot be edited in
  // the middle of either.
  const bool enabled = !app.rig.poll.command_busy && !app.transmitting();
  // Gives short ids such as "##port" their own scope, so they do not collide with the same ids
  // elsewhere in the window.
  ImGui::PushID("rig-link");
  ImGui::BeginGroup();
  rig_link_settings(enabled, app, ctx);
  ImGui::EndGroup();
  ImGui::PopID();
  // Drawn outside the disabled settings, and recorded only when spinner returns true.
  if (app.rig.poll.command_busy && spinner(ctx)) probe::record("##spinner");
}

void rig_link_settings(bool enabled, const Context& app, GuiContext& ctx) {
  // Must be matched by EndDisabled on every path, even when enabled, so this function has no early
  // return of its own; the one further down leaves only a lambda.
  ImGui::BeginDisabled(!enabled);
  station::Station& s = app.profile;
  const std::string backend_before = s.backend;
  combo("Interface", "Interface", rig::interface_label(s.backend), kComboWidth, [&] {
    for (const std::string_view b : rig::BACKENDS)
      if (selectable(rig::interface_label(b), s.backend == b)) s.backend = std::string(b);
  });
  // Runs before the blocks below, so they already draw with the new interface's port and model in
  // this same frame.
  if (s.backend != backend_before) on_interface_change(app);

  if (s.backend == rig::kOmniRig) {
    omnirig_settings(s);
  } else if (s.backend == rig::kSimulation) {
  } else if (is_direct_serial(s.backend)) {
    serial_settings(app);
  } else {
    network_settings(s);
  }

  // The status beside the button, or under it when a word of it would not fit there.
  const std::string& status = app.status();
  const TextLook look{};
  bool status_below = false;
  row("test", [&](Row& r) {
    r.next(ImGui::GetFrameHeight());
    if (button("Lire la fréquence / tester")) query(app, ctx, false, 0);
    // Space from the button's right edge to the content's right edge, less one item gap.
    const float room = ImGui::GetContentRegionMaxAbs().x - ImGui::GetItemRectMax().x - ImGui::GetStyle().ItemSpacing.x;
    // Compares the widest single word, since the text can wrap between words: a 90 pixel word with
    // 60 pixels of room moves the whole status below the row.
    status_below = widest_word(status, look) > room;
    if (status_below) return;
    r.next(text_size(status, look, room).y);
    label(status, look);
  });
  // Drawn once the row has ended, so the text gets a line of its own.
  if (status_below) label(status, look);
  separator();
  row("frequency", [&](Row& r) {
    row_label(r, "Fréquence souhaitée");
    r.next(ImGui::GetFrameHeight());
    ui::format_mhz(s.frequency);
    probe::record("##fréquence souhaitée");
    hover_text("En MHz, par exemple 437,550 ou 14,230");
    r.next(ImGui::GetFrameHeight());
    // Uses the value as edited by the field just above, in this same frame.
    if (button("Appliquer au poste")) query(app, ctx, true, s.frequency);
  });
  // Only a notice: the apply button stays active whatever the coverage says.
  if (const auto coverage = rig::model_coverage(s.backend, s.radio_model, s.frequency))
    label(*coverage, TextLook{.colour = kCoverageColour});
  muted_note(kApplyNote);
  ImGui::EndDisabled();
}

void sdr_receiver_card(const Context& app, const SdrGuide& show_sdr_guide) {
  label("Récepteur SDR (SDRplay, SDR++)", heading_look());
  // An empty callback draws no guide. When it returns true, the profile has received a preset, so
  // the reading from the previous setup is dropped.
  if (show_sdr_guide && show_sdr_guide(app.profile, kMutedText)) {
    app.rig.poll.last_frequency.reset();
    app.show({.status = std::string(kPresetApplied)});
  }
}

}  // namespace radio_link_cards
