/*
 * Lays out the usual SSTV frequencies as a grid of buttons and texts placed by hand, and turns a
 * click into a tune request. frequencies_tab draws the mode checkbox before the grid, and both use
 * the same profile, so a change of the box counts for a click handled after it. The last known
 * radio frequency in the receive state feeds both the readout and the highlighted button. A button
 * is enabled only when no transmission is engaged and the radio model raises no refusal.
 */
#include "workbench/sstv_frequency_tab.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "radio/rig.hpp"
#include "radio/rig_connect.hpp"
#include "ui/widgets.hpp"
#include "workbench/sstv_tx_panel.hpp"

using namespace ui;

namespace sstv_workbench {

namespace {

constexpr float kColumnSpacing = 14;
constexpr float kRowSpacing = 6;
constexpr float kButtonMinWidth = 150;

// Used both to measure the first column and to label its buttons, so the two cannot drift apart.
std::string button_text(std::uint64_t hz) { return fmt::format("{} MHz", rig::format_mhz(hz)); }

float text_width(std::string_view text, const TextLook& look) { return text_size(text, look).x; }

}  // namespace

bool near_frequency(std::optional<std::uint64_t> rig, std::uint64_t hz) {
  if (!rig) return false;
  // The values are unsigned, so the smaller is taken from the larger; the plain difference would
  // wrap when the radio is below the target. For 14,230,000 Hz, a reading of 14,230,999 is near
  // and 14,231,000 is not.
  const std::uint64_t distance = *rig > hz ? *rig - hz : hz - *rig;
  return distance < 1000;
}

TuneRequest tune_request_for(const SstvFrequency& row, bool qsy_mode) {
  return TuneRequest{row.hz, qsy_mode ? row.mode : kKeepMode};
}

std::string rig_readout_text(std::optional<std::uint64_t> rig) {
  return rig ? fmt::format("Poste : {} MHz", rig::format_mhz(*rig)) : std::string("Poste : fréquence non lue");
}

void rig_row(station::Station& profile, const SstvRxState& rx) {
  const std::string check = display_text("Changer aussi le mode (USB / LSB / FM)");
  ImGui::Checkbox(check.c_str(), &profile.qsy_mode);
  probe::record("Changer aussi le mode (USB / LSB / FM)");
  ImGui::SameLine(0, 18);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Lowered by the frame padding so that the text lines up with the checkbox label.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + ImGui::GetStyle().FramePadding.y));
  label(rig_readout_text(rx.rig_frequency), TextLook{.wrap = false});
}

void frequency_table(SstvRxState& rx, const station::Station& profile, bool tx_engaged) {
  const TextLook head{.strong = true, .wrap = false};
  const TextLook cell{.wrap = false};
  const ImGuiStyle& style = ImGui::GetStyle();
  constexpr std::string_view kHeads[] = {"Fréquence (cliquer)", "Bande", "Mode", "Usage"};

  // Column widths from this frame's texts, so that the grid lines up at every zoom.
  float widths[3] = {std::max(kButtonMinWidth, text_width(kHeads[0], head)), text_width(kHeads[1], head),
                     text_width(kHeads[2], head)};
  for (const auto& row : SSTV_FREQUENCIES) {
    // A button needs its text plus the padding on both sides, whereas the other columns hold bare
    // text.
    widths[0] = std::max(widths[0], text_width(button_text(row.hz), cell) + style.FramePadding.x * 2);
    widths[1] = std::max(widths[1], text_width(row.band, cell));
    widths[2] = std::max(widths[2], text_width(SSTV_MODE_NAMES[row.mode], cell));
  }
  const float left = ImGui::GetCursorScreenPos().x;
  // The usage column has a start but no width of its own: it takes what is left of the window and
  // wraps there.
  const float x[4] = {left, left + widths[0] + kColumnSpacing, left + widths[0] + widths[1] + 2 * kColumnSpacing,
                      left + widths[0] + widths[1] + widths[2] + 3 * kColumnSpacing};
  float top = ImGui::GetCursorScreenPos().y;
  float bottom = top;
  // One item per cell at (column, top), `dy` lower for texts so that they sit on the buttons' line.
  const auto place = [&](int column, float dy) { ImGui::SetCursorScreenPos(ImVec2(x[column], top + dy)); };
  // Keeps the lowest edge of the row's cells, so a usage text that wraps pushes the next row down.
  // Each cell must call this right after drawing, while it is still the last item.
  const auto end_cell = [&] { bottom = std::max(bottom, ImGui::GetItemRectMax().y); };
  const auto next_row = [&] {
    top = bottom + kRowSpacing;
    bottom = top;
  };

  ImGui::PushID("sstv-frequencies");
  for (int c = 0; c < 4; ++c) {
    place(c, 0);
    label(kHeads[c], head);
    end_cell();
  }
  next_row();

  const float text_dy = style.FramePadding.y;
  for (const auto& row : SSTV_FREQUENCIES) {
    // The listed frequencies are at least 3 kHz apart and near means under 1 kHz, so at most one
    // row is highlighted.
    const bool near = near_frequency(rx.rig_frequency, row.hz);
    // A value here is the reason the model cannot take this frequency, shown as the hover text; no
    // value means no objection.
    const std::optional<std::string> refusal = rig::model_coverage(profile.backend, profile.radio_model, row.hz);
    const bool enabled = !tx_engaged && !refusal;
    const std::string text = button_text(row.hz);
    const std::string_view mode = SSTV_MODE_NAMES[row.mode];

    place(0, 0);
    ImGui::BeginDisabled(!enabled);
    if (near) {
      // The button the radio is on takes the pressed colour, also under the mouse. The two pushes
      // here are matched by the pop of 2 after the button.
      ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_ButtonActive]);
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, style.Colors[ImGuiCol_ButtonActive]);
    }
    const bool clicked = button(text, ImVec2(widths[0], 0)) && enabled;
    if (near) ImGui::PopStyleColor(2);
    ImGui::EndDisabled();
    if (near) mark(fmt::format("{}{}", kSelectedMark, text));
    mark_disabled(enabled, text);
    if (enabled)
      hover_text_even_disabled(fmt::format("Mettre le poste sur {} MHz {}", rig::format_mhz(row.hz), mode));
    else
      hover_text_even_disabled(refusal ? *refusal : std::string("Impossible pendant une émission"));
    // The mode choice is read at the moment of the click; a later change of the checkbox does not
    // alter a request already left.
    if (clicked) rx.tune_request = tune_request_for(row, profile.qsy_mode);
    end_cell();

    place(1, text_dy);
    label(row.band, cell);
    end_cell();
    place(2, text_dy);
    label(mode, cell);
    end_cell();
    place(3, text_dy);
    label(row.usage);  // wraps in a narrow window
    end_cell();
    next_row();
  }
  ImGui::PopID();
  ImGui::SetCursorScreenPos(ImVec2(left, top));
  // The cursor was moved by hand, so an empty item is placed to make ImGui count the grid's full
  // height in the layout.
  ImGui::Dummy(ImVec2(0, 0));
}

void frequencies_tab(SstvRxState& rx, station::Station& profile, bool tx_engaged) {
  label("Fréquences SSTV", heading_look());
  label("Cliquer une fréquence met le poste dessus, avec le mode habituel de la bande si la case est cochée.");
  rig_row(profile, rx);
  space(4);
  // The grid comes after rig_row, which may just have changed the mode choice it reads.
  frequency_table(rx, profile, tx_engaged);
  label(
      "Fréquences d’activité habituelles (plans de bande IARU et usage courant) ; l’activité peut se décaler de "
      "quelques kHz. Sur l’ISS, la correction Doppler automatique prend le relais pendant les passages.",
      small_look());
}

}  // namespace sstv_workbench
