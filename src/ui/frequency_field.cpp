#include "ui/frequency_field.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/mhz.hpp"

namespace ui {

namespace {

constexpr const char* kSuffix = " MHz";
// The widest text the field shows, for its own width.
constexpr const char* kWidest = "9999,999999 MHz";
// As the toolkit's drag fields: half the drag threshold tells a click from a drag.
constexpr float kClickThresholdFactor = 0.5f;

// The text being typed; one field is edited at a time.
struct Edit {
  ImGuiID id = 0;
  std::array<char, 64> text{};
};
Edit edit;

// The typed text read into the frequency; true when it changed.
bool commit(std::uint64_t& hz) {
  edit.id = 0;
  const auto parsed = core::parse_frequency_text(edit.text.data());
  if (!parsed) return false;
  const std::uint64_t value = field_value(*parsed);
  if (value == hz) return false;
  hz = value;
  return true;
}

}  // namespace

std::string field_text(std::uint64_t hz) { return core::mhz_display(hz) + kSuffix; }

std::uint64_t field_clamp(std::uint64_t hz) { return std::clamp(hz, kFieldMinHz, kFieldMaxHz); }

std::uint64_t field_value(double parsed) {
  std::uint64_t v = 0;
  if (std::isnan(parsed) || parsed <= 0)
    v = 0;
  else if (parsed >= 18446744073709551616.0)
    v = std::numeric_limits<std::uint64_t>::max();
  else
    v = static_cast<std::uint64_t>(parsed);
  return field_clamp(v);
}

namespace {

// The toolkit's own drag field (ImGui::DragScalar) with its number text replaced by ours both ways.
// The text field the toolkit puts in its place takes its id from the label, hence `label`.
bool drag_field(const char* label, std::uint64_t& hz) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  const ImGuiID id = window->GetID(label);

  bool changed = false;
  if (hz != field_clamp(hz)) {
    hz = field_clamp(hz);
    changed = true;
  }

  const bool has_width = (g.NextItemData.Flags & ImGuiNextItemDataFlags_HasWidth) != 0;
  const float width = has_width ? ImGui::CalcItemWidth() : ImGui::CalcTextSize(kWidest).x + style.FramePadding.x * 2;
  const ImVec2 pos = window->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + width, pos.y + ImGui::GetFrameHeight()));
  ImGui::ItemSize(bb, style.FramePadding.y);
  if (!ImGui::ItemAdd(bb, id, &bb, ImGuiItemFlags_Inputable)) return changed;

  const bool hovered = ImGui::ItemHoverable(bb, id);
  bool typing = ImGui::TempInputIsActive(id);
  if (!typing) {
    if (edit.id == id) changed |= commit(hz);  // left by a click on another item
    const bool tabbed = (g.LastItemData.StatusFlags & ImGuiItemStatusFlags_FocusedByTabbing) != 0;
    const bool clicked = hovered && g.IO.MouseClicked[0];
    const bool double_clicked = hovered && g.IO.MouseDoubleClicked[0];
    const bool make_active = tabbed || clicked || double_clicked || g.NavActivateId == id || g.NavActivateInputId == id;
    if (make_active && (tabbed || (clicked && g.IO.KeyCtrl) || double_clicked || g.NavActivateInputId == id))
      typing = true;
    // A click released without dragging types too.
    if (!typing && g.ActiveId == id && hovered && g.IO.MouseReleased[0] &&
        !ImGui::IsMouseDragPastThreshold(0, g.IO.MouseDragThreshold * kClickThresholdFactor)) {
      g.NavActivateId = g.NavActivateInputId = id;
      g.NavActivateFlags = ImGuiActivateFlags_PreferInput;
      typing = true;
    }
    if (make_active && !typing) {
      ImGui::SetActiveID(id, window);
      ImGui::SetFocusID(id, window);
      ImGui::FocusWindow(window);
      g.ActiveIdUsingNavDirMask = (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right);
    }
  }

  if (typing) {
    if (edit.id != id) {
      edit.id = id;
      const std::string shown = core::mhz_display(hz);
      std::snprintf(edit.text.data(), edit.text.size(), "%s", shown.c_str());
    }
    ImGui::TempInputText(bb, id, label, edit.text.data(), static_cast<int>(edit.text.size()),
                         ImGuiInputTextFlags_AutoSelectAll);
    // Enter, Escape (which has put the old text back), Tab or a click elsewhere ended the typing.
    if (!ImGui::TempInputIsActive(id)) changed |= commit(hz);
    if (changed) ImGui::MarkItemEdited(id);
    return changed;
  }

  const ImU32 fill = ImGui::GetColorU32(g.ActiveId == id ? ImGuiCol_FrameBgActive
                                        : hovered        ? ImGuiCol_FrameBgHovered
                                                         : ImGuiCol_FrameBg);
  ImGui::RenderNavHighlight(bb, id);
  ImGui::RenderFrame(bb.Min, bb.Max, fill, true, style.FrameRounding);
  const std::uint64_t lo = kFieldMinHz, hi = kFieldMaxHz;
  if (ImGui::DragBehavior(id, ImGuiDataType_U64, &hz, kFieldHzPerPixel, &lo, &hi, "%llu", ImGuiSliderFlags_AlwaysClamp))
    changed = true;
  if (changed) ImGui::MarkItemEdited(id);
  const std::string text = field_text(hz);
  ImGui::RenderTextClipped(bb.Min, bb.Max, text.data(), text.data() + text.size(), nullptr, ImVec2(0.5f, 0.5f));
  return changed;
}

}  // namespace

bool format_mhz(std::uint64_t& hz) {
  if (ImGui::GetCurrentWindow()->SkipItems) return false;
  ImGui::PushID(&hz);
  const bool changed = drag_field("##mhz", hz);
  ImGui::PopID();
  return changed;
}

}  // namespace ui
