/*
 * Draws the device pickers, the headphone monitor's controls and the receive level, and restarts
 * running audio when its device changes. The pickers write straight into the station profile;
 * sound_devices_card compares the names with copies taken beforehand and calls apply_device_change
 * on a difference. That step and monitor_controls share one monitor handle, whose presence means
 * that the monitor is on. The device lists are only read here, and the refresh button asks a
 * worker for new ones.
 */
#include "radio/sound_devices_card.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/system.hpp"
#include "radio/audio_monitor.hpp"
#include "radio/rig_workers.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace sound_devices_card {

using radio_panels::Context;

LevelBar level_bar(float level) {
  LevelBar bar;
  // A peak of 0.1 gives -20 dBFS and a fill of 40/60, about 0.67. A peak of 0 is raised to
  // 0.00001, so it reads -100 dBFS with an empty bar instead of taking the logarithm of zero; NaN
  // ends the same way, since fmax returns its other argument.
  bar.dbfs = 20.0f * std::log10(std::fmax(level, 0.00001f));
  bar.fill = std::clamp((bar.dbfs + 60.0f) / 60.0f, 0.0f, 1.0f);
  bar.colour = level > 0.98f ? kLevelOverload : kLevelNormal;
  bar.text = fmt::format("Niveau RX : {} dBFS", std::lround(bar.dbfs));
  return bar;
}

bool device_combo(std::string_view label, std::string& chosen, const std::vector<std::string>& names) {
  const std::string shown_label = display_text(label);
  const std::string preview = display_text(chosen.empty() ? std::string_view("Choisir un périphérique") : chosen);
  // The box and its label side by side (once open, the last item is the list's window).
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetFrameHeight();
  const float label_x = at.x + 420 + ImGui::GetStyle().ItemInnerSpacing.x;
  // 420 is the width given to SetNextItemWidth below; the two must change together or the recorded
  // rectangles leave the drawn box.
  const probe::Rect box{at, ImVec2(at.x + 420, at.y + h)};
  const probe::Rect label_rect{ImVec2(label_x, at.y),
                               ImVec2(label_x + ImGui::CalcTextSize(shown_label.c_str()).x, at.y + h)};
  ImGui::SetNextItemWidth(420);
  // ImGui derives the combo's identity from this label, so pickers drawn in the same id scope need
  // different labels.
  const bool open = ImGui::BeginCombo(shown_label.c_str(), preview.c_str());
  probe::record(fmt::format("{}{}", kComboShows, preview), box);
  probe::record(label, label_rect);
  if (open) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Two devices may carry one name: the position keeps their widgets apart.
      ImGui::PushID(static_cast<int>(i));
      // Only the name is stored, so two devices with one name both show as selected, and picking
      // either stores the same text.
      const bool selected = names[i] == chosen;
      if (ImGui::Selectable(display_text(names[i]).c_str(), selected)) chosen = names[i];
      probe::record(names[i]);
      if (selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  // A name missing from the list is kept, not cleared, so the device is the chosen one again as
  // soon as a detection lists it.
  if (!chosen.empty() && std::find(names.begin(), names.end(), chosen) == names.end())
    ui::label("Périphérique mémorisé actuellement indisponible", TextLook{.colour = kUnavailableText});
  return open;
}

void monitor_controls(const Context& app) {
  const bool transmitting = app.transmitting();
  monitor_state::MonitorState& monitor = app.monitor;
  if (!monitor.handle) {
    // Only starting is barred during a transmission; a monitor that already runs can still be
    // stopped.
    ImGui::BeginDisabled(transmitting);
    if (button("Démarrer l’écoute RX")) {
      monitor.handle = audio::start_monitor(app.profile.input, app.profile.monitor_output, app.profile.monitor_volume);
      monitor.status = "Ouverture des périphériques audio…";
    }
    ImGui::EndDisabled();
  } else if (button("Arrêter l’écoute RX")) {
    monitor.handle.reset();  // its thread closes both streams
    // The card draws this level right after the controls, so zeroing it empties the bar in the
    // same frame.
    monitor.level = 0.0f;
    monitor.status = "Écoute RX arrêtée";
  }
  ImGui::SameLine();
  // The slider moves a copy, so a change reaches the profile only through set_monitor_volume, and
  // the running monitor then gets the value the profile holds.
  float volume = app.profile.monitor_volume;
  ImGui::SetNextItemWidth(220);
  const bool moved = ImGui::SliderFloat(display_text("Volume casque").c_str(), &volume, 0.0f, 1.0f);
  probe::record("Volume casque");
  if (moved) {
    app.profile.set_monitor_volume(volume);
    // During a transmission the new volume is stored but the gain stays at 0, so moving the slider
    // cannot bring the headphones back.
    if (monitor.handle) monitor.handle->set_gain(transmitting ? 0.0f : app.profile.monitor_volume);
  }
}

namespace {

// A changed receive input or headphone output applies at once to what runs.
void apply_device_change(const Context& app, bool input_changed) {
  const station::Station& profile = app.profile;
  monitor_state::MonitorState& monitor = app.monitor;
  if (monitor.handle) {
    // Released before the new one opens: a raw device cannot be opened twice. Silent from its start
    // during a transmission, as the frame's gain step would make it.
    const float gain = app.transmitting() ? 0.0f : profile.monitor_volume;
    monitor.handle = audio::restart_monitor(std::move(*monitor.handle), profile.input, profile.monitor_output, gain);
    monitor.status = "Carte son changée : écoute casque relancée";
  }
  // follow_input is an optional hook, called even when the monitor is off. When it returns true,
  // its message replaces the headphone one set above.
  if (input_changed && app.follow_input && app.follow_input())
    monitor.status = "Carte son changée : écoute SSTV relancée sur la nouvelle entrée";
}

}  // namespace

void sound_devices_card(const Context& app, GuiContext& ctx) {
  label("Cartes son", heading_look());
  station::Station& profile = app.profile;
  const rig_state::DeviceLists& lists = app.rig.detected_devices.lists;
  // These are copies because the pickers change the profile's strings in place; references would
  // always compare equal.
  const std::string input = profile.input;
  const std::string headphones = profile.monitor_output;
  device_combo("Entrée / réception", profile.input, lists.inputs);
  device_combo("Casque / écoute RX", profile.monitor_output, lists.outputs);
  if (profile.input != input || profile.monitor_output != headphones) apply_device_change(app, profile.input != input);

  // Locked during a transmission, so a new output never has a running stream to move and needs no
  // apply step.
  ImGui::BeginDisabled(app.transmitting());
  device_combo("Sortie / émission SSTV", profile.output, lists.outputs);
  ImGui::EndDisabled();

  monitor_controls(app);

  const LevelBar bar = level_bar(app.monitor.level);
  // ImGui fills its progress bar with the PlotHistogram colour; the push must be popped or later
  // widgets would inherit it.
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, bar.colour);
  ImGui::ProgressBar(bar.fill, ImVec2(-FLT_MIN, 0.0f), display_text(bar.text).c_str());
  ImGui::PopStyleColor();
  probe::record("##niveau-rx");

  label(app.monitor.status.empty() ? std::string_view(" ") : std::string_view(app.monitor.status));
  label(fmt::format("Le COM transporte le CAT, pas le son. Entrée RX : USB Audio CODEC du poste ou sortie d’un câble "
                    "audio virtuel alimenté par Remote. Sortie casque : votre casque {}.",
                    core::kSystemName),
        TextLook{.colour = kMutedText});

  // The flag is read before the button can raise it, and EndDisabled is unconditional, so the pair
  // matches in the frame of the click too.
  ImGui::BeginDisabled(app.rig.detected_devices.in_progress);
  if (button("Actualiser audio et ports COM"))
    rig_workers::start_device_detection(app.rig, radio_panels::wake_of(ctx.repaint()));
  ImGui::EndDisabled();
}

}  // namespace sound_devices_card
