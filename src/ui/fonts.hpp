// The window's fonts: DejaVu Sans with Symbola merged for symbols, DejaVu Sans Mono, and the
// pictographs above U+FFFF, which this ImGui (16-bit characters) reaches through private-use code points.
#pragma once

#include <string>
#include <string_view>

#include <imgui.h>

namespace ui {

// Pictographs U+1F300..U+1F6FF are drawn as U+E000..U+E3FF.
inline constexpr char32_t kPictographFirst = 0x1F300;
inline constexpr char32_t kPictographLast = 0x1F6FF;
inline constexpr char32_t kPictographPrivateBase = 0xE000;

// The one text filter every label goes through: maps the pictographs to their private-use code points
// and drops variation selector 16 (U+FE0F), which has no glyph. Other text is unchanged.
std::string ui_text(std::string_view text);

// Font roles, in points before the zoom. Every role has the French letters and the pictographs; the
// two large ones carry only the common signs (arrows, ⚡ ☁ ✔ ⧉ …), the others every symbol block.
struct FontSet {
  ImFont* body = nullptr;     // 16, proportional
  ImFont* small = nullptr;    // 13
  ImFont* heading = nullptr;  // 20
  ImFont* title = nullptr;    // 26
  ImFont* mono = nullptr;     // 14, fixed width
};

// Rebuilds `atlas` with every role rasterised at size × zoom pixels (drawn at 1/zoom so that text stays
// `size` points). Returns the roles; the first font added (body) is the default font.
FontSet build_fonts(ImFontAtlas& atlas, float zoom);
// The roles of the last build.
const FontSet& fonts();

}  // namespace ui
