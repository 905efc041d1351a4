#include "shell/window_layout.hpp"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "shell/navigation.hpp"
#include "shell/page_router.hpp"
#include "shell/top_bar.hpp"

using namespace ui;

namespace quelmar::main {

namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoScrollWithMouse;

constexpr const char* kTopBarName = "##top-bar";

// The top bar's height in this frame (its window is sized as it begins); the other panels start below.
float top_height() {
  const ImGuiWindow* top = ImGui::FindWindowByName(kTopBarName);
  return top ? std::max(kMetrics.top_bar_min_height, top->Size.y) : kMetrics.top_bar_min_height;
}

void begin_panel(const char* name, const Margins& frame, ImU32 fill, ImVec2 pos, ImVec2 size, ImGuiWindowFlags flags) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(frame.left, frame.top));
  ImGui::Begin(name, nullptr, flags);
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
  ImGui::SetNextWindowSizeConstraints(ImVec2(display.x, kMetrics.top_bar_min_height), ImVec2(display.x, display.y));
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette::kBarFill);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMetrics.top_bar.left, kMetrics.top_bar.top));
  ImGui::Begin(kTopBarName, nullptr, kPanelFlags | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  w->WorkRect.Max.x = w->Pos.x + display.x - kMetrics.top_bar.right;
  w->ContentRegionRect.Max.x = w->WorkRect.Max.x;
  draw_top_bar(view);
  // The content's height of this frame gives the bar's size in the next one.
  const float wanted = std::max(kMetrics.top_bar_min_height, w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y +
                                                                 kMetrics.top_bar.top + kMetrics.top_bar.bottom);
  const float now = std::max(kMetrics.top_bar_min_height, w->Size.y);
  ImGui::End();
  return std::abs(wanted - now) > 0.5f;
}

void navigation_panel(WindowView& view) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float top = top_height();
  // Taller than the window at a high zoom on a small window: the column scrolls, by the wheel or by a
  // bar thin enough to stay within its right margin, so that every entry can be reached.
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, kMetrics.navigation_scrollbar);
  begin_panel("##navigation", kMetrics.navigation, palette::kBarFill, ImVec2(0, top),
              ImVec2(kMetrics.navigation_width, std::max(0.0f, display.y - top)),
              kPanelFlags & ~(ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoScrollbar));
  ImGui::PopStyleVar();
  draw_navigation(view);
  ImGui::End();
}

void central_panel(WindowView& view) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float top = top_height();
  begin_panel("##central", kMetrics.central, palette::kCentralFill, ImVec2(kMetrics.navigation_width, top),
              ImVec2(std::max(0.0f, display.x - kMetrics.navigation_width), std::max(0.0f, display.y - top)),
              kPanelFlags | ImGuiWindowFlags_NoScrollbar);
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
