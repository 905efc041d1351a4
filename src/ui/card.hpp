// The framed card every page lays its controls in: a dark rounded frame that spans its column, with
// a drop shadow and a short bar in the page accent on its left edge. Sizes: kMetrics' card members;
// colours: palette::kCardFill and palette::kCardBorder (theme.hpp).
#pragma once

#include <functional>

#include <imgui.h>

#include "ui/gui.hpp"

namespace ui {

// Draws one card around `content` over the whole width of the area; the accent bar is painted after
// the content. `accent` is the page accent read from the GUI memory by the caller.
void card(ImU32 accent, const std::function<void()>& content);
// The same in the page accent stored in the GUI memory for this frame (the default accent when none is).
void card(GuiContext& ctx, const std::function<void()>& content);

}  // namespace ui
