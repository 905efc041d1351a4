// The framed card every page lays its controls in: a dark rounded frame that spans its column, with
// a drop shadow and a short bar in the page accent on its left edge.
#pragma once

#include <functional>

#include <imgui.h>

#include "shell/gui.hpp"

namespace quelmar::main {

namespace card_look {
inline constexpr ImU32 kFill = IM_COL32(19, 29, 47, 255);
inline constexpr ImU32 kBorder = IM_COL32(36, 52, 78, 255);
inline constexpr float kBorderWidth = 1;
inline constexpr float kRounding = 12;
inline constexpr float kMarginLeft = 22;
inline constexpr float kMarginRight = 18;
inline constexpr float kMarginTop = 18;
inline constexpr float kMarginBottom = 18;
inline const ImVec2 kShadowOffset{0, 4};
inline constexpr float kShadowBlur = 14;
inline constexpr int kShadowAlpha = 90;
inline constexpr float kBarWidth = 4;
inline constexpr float kBarRounding = 2;
inline constexpr float kBarInset = 10;
}  // namespace card_look

// Draws one card around `content` over the whole width of the area; the accent bar is painted after
// the content. `accent` is the page accent read from the GUI memory by the caller.
void card(ImU32 accent, const std::function<void()>& content);
// The same in the page accent stored in the GUI memory for this frame (the default accent when none is).
void card(GuiContext& ctx, const std::function<void()>& content);

}  // namespace quelmar::main
