/*
 * Reserves a square item, strokes an arc whose start angle follows ImGui's clock, and books the
 * next frame to keep it turning.
 */
#include "ui/spinner.hpp"

#include <chrono>
#include <cmath>

#include <imgui_internal.h>

namespace ui {

bool spinner(GuiContext& ctx) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const float size = ImGui::GetTextLineHeight();
  const ImVec2 pos = w->DC.CursorPos;
  const ImRect bb(pos, ImVec2(pos.x + size, pos.y + size));
  ImGui::ItemSize(bb);
  // A clipped spinner asks for no frame, so it does not keep the shell redrawing.
  if (!ImGui::ItemAdd(bb, 0)) return false;
  // At 2.25 s the fraction 0.25 gives a quarter turn.
  const float start = static_cast<float>(std::fmod(ImGui::GetTime(), 1.0)) * 2 * IM_PI;
  ImDrawList* dl = w->DrawList;
  dl->PathArcTo(bb.GetCenter(), size * 0.4f, start, start + 1.5f * IM_PI, 24);
  dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2);
  ctx.request_repaint_after(std::chrono::milliseconds(50));
  return true;
}

}  // namespace ui
