// Small controls of the template editor's rows: each edits its value in place, records its place
// for the tests under its label, and returns whether it changed the value in this frame.
#pragma once

#include <string_view>

#include "records/text_layer.hpp"

namespace sstv_template_tools {

// A colour button without label (red, green, blue), its id recorded.
bool color_button(std::string_view id, records::Color& color);
// A slider of `width` points held within lo..hi, whatever is typed into it.
bool slider(std::string_view label, float& value, float lo, float hi, float width = 140, const char* format = "%.2f");
// A drag value held within lo..hi, shown with `prefix` before the number.
bool drag_value(std::string_view id, std::string_view prefix, float& value, float lo, float hi, float width = 110);
// A selectable as wide as its text, recorded under it; true on a click (even on the chosen one).
bool choice(std::string_view text, bool selected);

}  // namespace sstv_template_tools
