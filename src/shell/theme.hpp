// The dark-blue visual style and the interface zoom.
#pragma once

#include <optional>

#include <imgui.h>

#include "shell/gui.hpp"

namespace quelmar {

inline ImU32 rgb(int r, int g, int b, int a = 255) { return IM_COL32(r, g, b, a); }
inline ImVec4 rgbf(int r, int g, int b, int a = 255) { return ImVec4(r / 255.f, g / 255.f, b / 255.f, a / 255.f); }

// Colours of the control centre.
namespace palette {
inline constexpr ImU32 kSecondaryText = IM_COL32(144, 163, 186, 255);
inline constexpr ImU32 kTeal = IM_COL32(70, 211, 211, 255);
inline constexpr ImU32 kWarning = IM_COL32(255, 255, 0, 255);
inline constexpr ImU32 kOverload = IM_COL32(255, 0, 0, 255);
inline constexpr ImU32 kBarFill = IM_COL32(8, 12, 22, 255);      // top bar, navigation
inline constexpr ImU32 kCentralFill = IM_COL32(9, 14, 25, 255);  // central panel
inline constexpr ImU32 kHyperlink = IM_COL32(110, 200, 255, 255);
inline constexpr ImU32 kBodyText = IM_COL32(222, 230, 242, 255);
}  // namespace palette

enum class ZoomKey { None, In, Out, Reset };

struct ZoomDecision {
  float ui_scale = 0;             // the profile value after the shortcut
  std::optional<float> new_zoom;  // set when the zoom in force must change
};

// The zoom rule: shortcut, then automatic target from the window's size in pixels (points × zoom).
// A chosen zoom is applied within 0.5..2.0, whatever the stored value.
ZoomDecision decide_zoom(float zoom, float ui_scale, ZoomKey key, float width_px, float height_px);

}  // namespace quelmar

namespace quelmar::main {

// Installs the style on the current ImGui context (dark theme, whatever the system prefers).
void apply_theme();
// Reads and consumes this frame's zoom shortcuts (Ctrl + plus/equals, Ctrl + minus, Ctrl + 0), so no
// widget sees them.
ZoomKey take_zoom_shortcut();
// Once per frame, before anything is drawn; `ui_scale` is the profile's value, read and written.
void apply_ui_zoom(GuiContext& ctx, float& ui_scale);

}  // namespace quelmar::main
