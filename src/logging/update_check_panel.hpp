// The update check in the window: the floating announcement of a newer release at the bottom right
// of the main window, and the section of the settings card with the check button and the totals.
#pragma once

#include <functional>
#include <string_view>

#include <imgui.h>

#include "logging/update_check.hpp"
#include "ui/gui.hpp"

namespace update_check {

inline constexpr ImU32 kBoxFill = IM_COL32(20, 31, 50, 255);
inline constexpr ImU32 kDefaultAccent = IM_COL32(70, 211, 211, 255);

// Opens an address (update_check::open_https unless a test puts its own in).
using Opener = std::function<bool(std::string_view)>;

// Every frame: the box while a release is announced and not put off with "Plus tard".
void announcement_window(UpdateCheck& state, ui::GuiContext& ctx, ImU32 accent, const Opener& open = open_https);
void announcement_content(UpdateCheck& state, ImU32 accent, const Opener& open);
void announcement_buttons(UpdateCheck& state, const Opener& open);

// The update part of the settings card, below the card's own heading.
void settings_section(UpdateCheck& state, ui::GuiContext& ctx);
void check_buttons(UpdateCheck& state, ui::GuiContext& ctx);

}  // namespace update_check
