// The toolkit has no spinner: a three-quarter ring turning once a second, one text line high, drawn
// as an item at the cursor. Part of the frame interface, so every subsystem's panel can show it.
#pragma once

#include "ui/gui.hpp"

namespace ui {

// Draws it and asks for the next frame; true when it was laid out (the last item is the spinner).
bool spinner(GuiContext& ctx);

}  // namespace ui
