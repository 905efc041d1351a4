// The dark-blue visual style and the interface zoom.
#pragma once

#include <optional>

#include <imgui.h>

#include "ui/gui.hpp"
#include "ui/pages.hpp"

namespace ui {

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
inline constexpr ImU32 kSeparatorLine = IM_COL32(36, 52, 78, 255);  // separators of rows and cards
inline constexpr ImU32 kCardFill = IM_COL32(19, 29, 47, 255);
inline constexpr ImU32 kCardBorder = IM_COL32(36, 52, 78, 255);
}  // namespace palette

// Colours of the SSTV workbench's measurement drawings.
namespace palette {
// The receive strip: level meter and spectrum box.
inline constexpr ImU32 kRxStripBackground = IM_COL32(38, 38, 38, 255);
inline constexpr ImU32 kRxStripBox = IM_COL32(0, 0, 0, 255);  // meter and box ground, text of the frequency tags
inline constexpr ImU32 kRxStripOutline = IM_COL32(200, 200, 200, 255);
inline constexpr ImU32 kRxStripLegend = IM_COL32(220, 220, 220, 255);
inline constexpr ImU32 kRxStripMark = IM_COL32(210, 210, 210, 255);  // frequency marks, spectrum/waterfall divide
inline constexpr ImU32 kRxStripTag = IM_COL32(255, 255, 255, 255);   // frequency tags, sync marker
inline constexpr ImU32 kRxLevelNormal = IM_COL32(0, 230, 0, 255);
inline constexpr ImU32 kRxLevelHigh = IM_COL32(255, 255, 0, 255);  // also the weak-sound warning, the 1900 Hz mark
inline constexpr ImU32 kRxClipping = IM_COL32(255, 0, 0, 255);     // also the smoothed spectrum
inline constexpr ImU32 kRxSpectrum = IM_COL32(0, 230, 230, 255);
// The decoder's spectrum monitor.
inline constexpr ImU32 kSpectrumFill = IM_COL32(9, 17, 28, 255);
inline constexpr ImU32 kSpectrumLevelLine = IM_COL32(45, 45, 45, 255);
inline constexpr ImU32 kSpectrumToneLine = IM_COL32(80, 80, 45, 255);
inline constexpr ImU32 kSpectrumToneText = IM_COL32(255, 255, 224, 255);
inline constexpr ImU32 kSpectrumCurve = IM_COL32(70, 220, 190, 255);
inline constexpr ImU32 kSpectrumWarning = IM_COL32(255, 255, 0, 255);
// The slant plot and the sync planes.
inline constexpr ImU32 kSlantFill = IM_COL32(7, 15, 25, 255);
inline constexpr ImU32 kSlantGridLine = IM_COL32(50, 50, 50, 255);
inline constexpr ImU32 kSlantMeasured = IM_COL32(144, 238, 144, 255);
inline constexpr ImU32 kSlantEstimated = IM_COL32(255, 255, 0, 255);
inline constexpr ImU32 kSyncPlaneLine = IM_COL32(255, 255, 255, 255);
// Scale legends of both plots.
inline constexpr ImU32 kPlotLegend = IM_COL32(160, 160, 160, 255);
}  // namespace palette

// Inner margins of a panel or a frame.
struct Margins {
  float left = 0, right = 0, top = 0, bottom = 0;
};

// Sizes of the control centre's panels and widgets, in points before the UI zoom.
struct Metrics {
  // The three panels of the main window.
  Margins top_bar{12, 12, 6, 6};
  Margins navigation{12, 12, 0, 0};
  Margins central{22, 22, 8, 8};
  float top_bar_min_height = 20;
  float navigation_width = 218;
  // The navigation column's scroll bar, inside its 12-point right margin. The toolkit clips the items
  // at the bar's left edge less half the left padding (6): at 6 wide the clip stays at the margin.
  float navigation_scrollbar = 6;

  // Navigation pill: icon centred at 22 from the left, label from 42; the selected one carries a
  // marker bar on its left edge.
  float pill_width = 194, pill_height = 42;
  float pill_rounding = 10;
  float pill_icon_centre = 22;
  float pill_label_left = 42;
  float pill_icon_size = 19;
  float pill_label_size = 15.5f;
  float pill_marker_width = 4, pill_marker_top = 9, pill_marker_bottom = 33, pill_marker_rounding = 2;
  float tracker_button_width = 194, tracker_button_height = 36;

  // Card: border, margins around the content, shadow and the accent bar on the left edge.
  Margins card{22, 18, 18, 18};
  float card_border_width = 1;
  float card_rounding = 12;
  float card_shadow_dx = 0, card_shadow_dy = 4;
  float card_shadow_blur = 14;
  int card_shadow_alpha = 90;
  float card_bar_width = 4, card_bar_rounding = 2, card_bar_inset = 10;
  float card_gap = 16;  // between the cards of a page

  // Small widgets.
  float status_dot_size = 12, status_dot_radius = 5, status_dot_ring = 7;
  float separator_room = 6;  // across a separator's line, which lies in its middle
  float rule_max_width = 520, rule_height = 3;
  float heading_space_after = 14;
};
inline constexpr Metrics kMetrics{};

enum class ZoomKey { None, In, Out, Reset };

struct ZoomDecision {
  float ui_scale = 0;             // the profile value after the shortcut
  std::optional<float> new_zoom;  // set when the zoom in force must change
};

// The zoom rule: shortcut, then automatic target from the window's size in pixels (points × zoom).
// A chosen zoom is applied within 0.5..2.0, whatever the stored value.
ZoomDecision decide_zoom(float zoom, float ui_scale, ZoomKey key, float width_px, float height_px);

}  // namespace ui

namespace ui {

// The page accent kept in the GUI context's temporary memory for this frame; the teal accent when
// none is stored.
void set_page_accent(GuiContext& ctx, Page page);
ImU32 page_accent(GuiContext& ctx);

// Installs the style on the current ImGui context (dark theme, whatever the system prefers).
void apply_theme();
// Reads and consumes this frame's zoom shortcuts (Ctrl + plus/equals, Ctrl + minus, Ctrl + 0), so no
// widget sees them.
ZoomKey take_zoom_shortcut();
// Once per frame, before anything is drawn; `ui_scale` is the profile's value, read and written.
void apply_ui_zoom(GuiContext& ctx, float& ui_scale);

}  // namespace ui
