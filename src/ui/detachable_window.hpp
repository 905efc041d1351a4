// Panels that the user shows either inside the main window or as a separate operating-system
// window; the choice is kept per panel in the persisted GUI memory.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "ui/gui.hpp"

namespace ui {

// Draws the panel `key` for this frame: nothing while `open` is false; otherwise the docked window
// "title###key" of `size` points with its "⧉ Fenêtre séparée" button, or the separate window
// "Quelmar · title" with its "⧉ Remettre dans la fenêtre de Quelmar" button. `content` draws the
// panel's body and runs at most once. Closing either window clears `open`.
void detachable_window(GuiContext& ctx, std::string_view key, std::string_view title, bool& open, ImVec2 size,
                       const std::function<void()>& content);

// Stores whether the panel `key` shows as a separate window (it takes effect when it is next drawn).
void set_window_detached(GuiContext& ctx, std::string_view key, bool value);

// The panel's flag in the GUI memory; its stored texts are "true" and "false".
std::string detached_memory_key(std::string_view key);
// The separate window's identity for the window host.
std::string separate_window_id(std::string_view key);
// A stored flag: "true" is true; anything else, unreadable text included, is false.
bool parse_detached(std::string_view stored);

}  // namespace ui
