/*
 * Chooses the GUI zoom, holds the current page's accent and sets the ImGui style. Each call of
 * apply_ui_zoom() reads the shortcut, lets decide_zoom() combine it with the user's scale and the
 * window size, stores the scale back and passes on a zoom only if it differs from the one in
 * force. A scale above zero is a fixed choice; zero means that the zoom follows the window. The
 * accent travels through the context's temporary storage, from set_page_accent() to page_accent().
 */
#include "ui/theme.hpp"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
constexpr float kMinZoom = 0.5f;
constexpr float kMaxZoom = 2.0f;
}  // namespace

ZoomDecision decide_zoom(float zoom, float ui_scale, ZoomKey key, float width_px, float height_px) {
  ZoomDecision d;
  d.ui_scale = ui_scale;
  // Steps start from the zoom in force, rounded to a tenth, so they also work from an automatic
  // value: 0.75 rounds to 0.8, then In gives 0.9 and Out 0.7.
  const float tenths = std::round(zoom * 10.0f) / 10.0f;
  if (key == ZoomKey::In)
    d.ui_scale = std::min(tenths + 0.1f, kMaxZoom);
  else if (key == ZoomKey::Out)
    d.ui_scale = std::max(tenths - 0.1f, kMinZoom);
  else if (key == ZoomKey::Reset)
    d.ui_scale = 0.0f;

  // Only the target is clamped. An out-of-range stored scale is returned as it was: 5 stays 5 in
  // d.ui_scale while the zoom becomes 2.
  float target = d.ui_scale;
  if (target > 0.0f) {
    // A stored value may be anything; beyond the shortcuts' range the font atlas cannot be built.
    target = std::clamp(target, kMinZoom, kMaxZoom);
  } else {
    if (width_px < 200.0f || height_px < 200.0f) {
      target = zoom;  // minimised: keep what is in force
    } else {
      // The tighter dimension decides, in steps of 0.05: 1300 x 800 pixels gives min(0.867,
      // 0.889), and 17.33 twentieths round to 17, so 0.85.
      target = std::round(std::min(width_px / 1500.0f, height_px / 900.0f) * 20.0f) / 20.0f;
      target = std::clamp(target, 0.7f, 1.0f);
    }
  }
  // The tolerance absorbs float noise. Without it a tiny difference could request a zoom change,
  // and so a repaint and a new font atlas, again and again.
  if (std::fabs(target - zoom) > 0.001f) d.new_zoom = target;
  return d;
}

}  // namespace ui

namespace ui {

namespace {
constexpr ImGuiID kAccentKey = 0x51A3C7E1u;  // fixed key of the page accent in the temporary memory
}

void set_page_accent(GuiContext& ctx, Page page) {
  ctx.temp().SetInt(kAccentKey, static_cast<int>(page_accent_of(page)));
}

ImU32 page_accent(GuiContext& ctx) {
  // Zero is not an accent (alpha 0): it marks "none stored".
  const int v = ctx.temp().GetInt(kAccentKey, 0);
  // An opaque colour has its top bit set and is negative as an int, so the test must be for zero,
  // not for a positive value. The cast restores the same bits.
  return v == 0 ? palette::kTeal : static_cast<ImU32>(v);
}

void apply_theme() {
  // Fills the whole colour table first, so that entries not set below have a defined dark value.
  ImGui::StyleColorsDark();
  ImGuiStyle& s = ImGui::GetStyle();
  ImVec4* c = s.Colors;
  const ImVec4 text = rgbf(222, 230, 242);
  c[ImGuiCol_Text] = text;
  c[ImGuiCol_TextDisabled] = rgbf(144, 163, 186);
  c[ImGuiCol_WindowBg] = rgbf(17, 26, 43);
  c[ImGuiCol_ChildBg] = rgbf(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = rgbf(17, 26, 43);
  c[ImGuiCol_Border] = rgbf(36, 52, 78);
  c[ImGuiCol_BorderShadow] = rgbf(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = rgbf(8, 13, 23);  // text fields, plots: the extreme background
  c[ImGuiCol_FrameBgHovered] = rgbf(44, 66, 100);
  c[ImGuiCol_FrameBgActive] = rgbf(56, 80, 116);
  c[ImGuiCol_TitleBg] = rgbf(12, 19, 33);
  c[ImGuiCol_TitleBgActive] = rgbf(19, 29, 47);
  c[ImGuiCol_TitleBgCollapsed] = rgbf(12, 19, 33);
  c[ImGuiCol_MenuBarBg] = rgbf(12, 19, 33);
  c[ImGuiCol_ScrollbarBg] = rgbf(8, 13, 23);
  c[ImGuiCol_ScrollbarGrab] = rgbf(33, 48, 74);
  c[ImGuiCol_ScrollbarGrabHovered] = rgbf(44, 66, 100);
  c[ImGuiCol_ScrollbarGrabActive] = rgbf(56, 80, 116);
  c[ImGuiCol_CheckMark] = rgbf(140, 235, 245);
  c[ImGuiCol_SliderGrab] = rgbf(110, 200, 230);
  c[ImGuiCol_SliderGrabActive] = rgbf(150, 170, 200);
  c[ImGuiCol_Button] = rgbf(33, 48, 74);
  c[ImGuiCol_ButtonHovered] = rgbf(44, 66, 100);
  c[ImGuiCol_ButtonActive] = rgbf(56, 80, 116);
  c[ImGuiCol_Header] = rgbf(30, 104, 128);  // selection fill
  c[ImGuiCol_HeaderHovered] = rgbf(44, 66, 100);
  c[ImGuiCol_HeaderActive] = rgbf(56, 80, 116);
  c[ImGuiCol_Separator] = rgbf(36, 52, 78);
  c[ImGuiCol_SeparatorHovered] = rgbf(110, 200, 230);
  c[ImGuiCol_SeparatorActive] = rgbf(150, 170, 200);
  c[ImGuiCol_ResizeGrip] = rgbf(33, 48, 74);
  c[ImGuiCol_ResizeGripHovered] = rgbf(44, 66, 100);
  c[ImGuiCol_ResizeGripActive] = rgbf(56, 80, 116);
  c[ImGuiCol_Tab] = rgbf(33, 48, 74);
  c[ImGuiCol_TabHovered] = rgbf(44, 66, 100);
  c[ImGuiCol_TabActive] = rgbf(56, 80, 116);
  c[ImGuiCol_TabUnfocused] = rgbf(19, 29, 47);
  c[ImGuiCol_TabUnfocusedActive] = rgbf(33, 48, 74);
  c[ImGuiCol_TableHeaderBg] = rgbf(19, 29, 47);
  c[ImGuiCol_TableBorderStrong] = rgbf(36, 52, 78);
  c[ImGuiCol_TableBorderLight] = rgbf(36, 52, 78);
  c[ImGuiCol_TableRowBg] = rgbf(0, 0, 0, 0);
  c[ImGuiCol_TableRowBgAlt] = rgbf(23, 34, 54);  // faint background
  c[ImGuiCol_TextSelectedBg] = rgbf(30, 104, 128);
  c[ImGuiCol_NavHighlight] = rgbf(140, 235, 245);
  c[ImGuiCol_ModalWindowDimBg] = rgbf(0, 0, 0, 140);

  // StyleColorsDark() changes colours only; metrics not listed here keep the value they had.
  s.WindowRounding = 12;
  s.ChildRounding = 8;
  s.FrameRounding = 8;
  s.PopupRounding = 8;
  s.GrabRounding = 8;
  s.ScrollbarRounding = 8;
  s.TabRounding = 8;
  s.WindowBorderSize = 1;
  s.FrameBorderSize = 1;
  s.PopupBorderSize = 1;
  s.ItemSpacing = ImVec2(12, 10);
  s.ItemInnerSpacing = ImVec2(8, 6);
  s.FramePadding = ImVec2(14, 9);
  s.WindowPadding = ImVec2(12, 12);
  s.AntiAliasedLines = true;
  s.AntiAliasedFill = true;
}

// Key states are indexed by GLFW key codes, so the backend must fill them that way. Call it after
// ImGui has updated the key durations for the frame and before the widgets that should not see the
// press.
ZoomKey take_zoom_shortcut() {
  ImGuiIO& io = ImGui::GetIO();
  if (!io.KeyCtrl) return ZoomKey::None;
  struct Binding {
    int key;
    ZoomKey action;
  } static constexpr bindings[] = {
      {GLFW_KEY_EQUAL, ZoomKey::In},        {GLFW_KEY_KP_ADD, ZoomKey::In}, {GLFW_KEY_MINUS, ZoomKey::Out},
      {GLFW_KEY_KP_SUBTRACT, ZoomKey::Out}, {GLFW_KEY_0, ZoomKey::Reset},   {GLFW_KEY_KP_0, ZoomKey::Reset},
  };
  ZoomKey found = ZoomKey::None;
  for (const auto& b : bindings) {
    // A duration of exactly zero marks the frame in which the key went down, so holding it gives
    // one step only. If several shortcuts start together, the first in the table wins.
    if (io.KeysDownDuration[b.key] == 0.0f && found == ZoomKey::None) found = b.action;
    // Also clears later bindings that are held down: with = and - pressed together, In is returned
    // and both keys are consumed.
    if (found != ZoomKey::None && io.KeysDown[b.key]) {
      // Consumed: no widget sees the press, and it does not repeat.
      io.KeysDown[b.key] = false;
      io.KeysDownDuration[b.key] = -1.0f;
      io.KeysDownDurationPrev[b.key] = -1.0f;
    }
  }
  return found;
}

void apply_ui_zoom(GuiContext& ctx, float& ui_scale) {
  const float z = ctx.zoom();
  const ImVec2 size = ctx.screen_size();
  // Points times zoom gives pixels: 1000 points at 1.5 are 1500 pixels. The pixel size does not
  // depend on the zoom, so the automatic choice does not feed back into itself.
  const auto d = decide_zoom(z, ui_scale, take_zoom_shortcut(), size.x * z, size.y * z);
  ui_scale = d.ui_scale;
  if (d.new_zoom) ctx.set_zoom(*d.new_zoom);
}

}  // namespace ui
