/*
 * Wraps ImGui controls that edit a caller's value in place and record themselves with the probe
 * under the name they were given. The value editors return true only when the stored value really
 * differs afterwards, so a caller can treat true as a change.
 */
#include "composer/editor_widgets.hpp"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "ui/widgets.hpp"

namespace sstv_template_tools {

bool color_button(std::string_view id, records::Color& color) {
  const std::string key(id);
  float rgb[3] = {color[0] / 255.0f, color[1] / 255.0f, color[2] / 255.0f};
  const bool edited = ImGui::ColorEdit3(key.c_str(), rgb, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel);
  ui::probe::record(id);
  if (!edited) return false;
  const records::Color before = color;
  // Adding 0.5 rounds to the nearest byte: 0.5 becomes 128. An edit too small to alter a byte
  // therefore reports no change.
  for (std::size_t i = 0; i < 3; ++i)
    color[i] = static_cast<std::uint8_t>(std::clamp(rgb[i], 0.0f, 1.0f) * 255.0f + 0.5f);
  return color != before;
}

bool slider(std::string_view label, float& value, float lo, float hi, float width, const char* format) {
  const std::string key(label);
  const float before = value;
  ImGui::SetNextItemWidth(width);
  const bool edited = ImGui::SliderFloat(key.c_str(), &value, lo, hi, format, ImGuiSliderFlags_AlwaysClamp);
  ui::probe::record(label);
  if (!edited) return false;  // a value read from a file stays as it is until the user moves it
  value = std::clamp(value, lo, hi);
  return value != before;
}

bool drag_value(std::string_view id, std::string_view prefix, float& value, float lo, float hi, float width) {
  const std::string key(id);
  // The prefix becomes part of a printf format, so a percent sign in it must be doubled.
  const std::string format = std::string(prefix) + "%.0f";
  const float before = value;
  ImGui::SetNextItemWidth(width);
  const bool edited =
      ImGui::DragFloat(key.c_str(), &value, 0.25f, lo, hi, format.c_str(), ImGuiSliderFlags_AlwaysClamp);
  ui::probe::record(id);
  if (!edited) return false;
  value = std::clamp(value, lo, hi);
  return value != before;
}

bool choice(std::string_view text, bool selected) {
  const std::string shown = ui::display_text(text);
  // The explicit size limits the clickable area to the text; by default it would fill the rest of
  // the row.
  const bool clicked = ImGui::Selectable(shown.c_str(), selected, 0, ImGui::CalcTextSize(shown.c_str()));
  ui::probe::record(text);
  return clicked;
}

}  // namespace sstv_template_tools
