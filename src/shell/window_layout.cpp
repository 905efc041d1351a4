#include "shell/window_layout.hpp"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "shell/navigation.hpp"
#include "shell/page_router.hpp"
#include "shell/top_bar.hpp"

namespace quelmar::main {

namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoScrollWithMouse;

// The top bar's height of this frame, known once it is drawn; the other panels start below it.
float g_top_height = 0;

void begin_panel(const char* name, const PanelFrame& frame, ImVec2 pos, ImVec2 size, ImGuiWindowFlags extra = 0) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, frame.fill);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(frame.left, frame.top));
  ImGui::Begin(name, nullptr, kPanelFlags | extra);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  // ImGui pads symmetrically; the right and bottom margins are set here.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  w->WorkRect.Max.x = w->Pos.x + w->Size.x - frame.right;
  w->ContentRegionRect.Max.x = w->WorkRect.Max.x;
  w->WorkRect.Max.y = w->Pos.y + w->Size.y - frame.bottom;
  w->ContentRegionRect.Max.y = w->WorkRect.Max.y;
}

}  // namespace

bool top_panel(WindowView& view) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // As tall as its content (the previous frame's), at least 20.
  ImGui::SetNextWindowSizeConstraints(ImVec2(display.x, kTopBarMinHeight), ImVec2(display.x, display.y));
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, kTopBarFrame.fill);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kTopBarFrame.left, kTopBarFrame.top));
  ImGui::Begin("##top-bar", nullptr, kPanelFlags | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  w->WorkRect.Max.x = w->Pos.x + display.x - kTopBarFrame.right;
  w->ContentRegionRect.Max.x = w->WorkRect.Max.x;
  draw_top_bar(view);
  const float before = g_top_height;
  g_top_height = std::max(kTopBarMinHeight, w->Size.y);
  // The content's height of this frame gives the bar's size in the next one.
  const float wanted =
      std::max(kTopBarMinHeight, w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y + kTopBarFrame.top + kTopBarFrame.bottom);
  ImGui::End();
  return g_top_height != before || std::abs(wanted - g_top_height) > 0.5f;
}

void navigation_panel(WindowView& view) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  begin_panel("##navigation", kNavigationFrame, ImVec2(0, g_top_height),
              ImVec2(kNavigationWidth, std::max(0.0f, display.y - g_top_height)), ImGuiWindowFlags_NoScrollbar);
  draw_navigation(view);
  ImGui::End();
}

void central_panel(WindowView& view) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  begin_panel("##central", kCentralFrame, ImVec2(kNavigationWidth, g_top_height),
              ImVec2(std::max(0.0f, display.x - kNavigationWidth), std::max(0.0f, display.y - g_top_height)),
              ImGuiWindowFlags_NoScrollbar);
  draw_central(view);
  ImGui::End();
}

bool draw_window(WindowView& view) {
  const bool again = top_panel(view);
  navigation_panel(view);
  central_panel(view);
  return again;
}

}  // namespace quelmar::main
