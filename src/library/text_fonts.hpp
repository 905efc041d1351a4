// The six text fonts of compositions, by `TextFont`: Sans and Mono are the window's embedded
// DejaVu fonts, the four Windows fonts are looked up once per run in the fonts folder, and a font
// that is not there falls back to Sans.
//
//   const image::Font& font = sstv_cliparts::font_for(layer.font, library.default_font);
//   if (!sstv_composer::font_available(records::TextFont::Impact)) …  // shown disabled
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "image/font_face.hpp"
#include "records/text_layer.hpp"

namespace sstv_composer {

// What the font chooser shows, in `TextFont` order.
inline constexpr std::array<std::string_view, 6> kTextFontLabels{"Sans sérif",  "Monospace",      "Impact",
                                                                 "Arial Black", "Segoe UI Black", "Comic Sans gras"};

// The file of a Windows font ("impact.ttf"…); empty for Sans and Mono.
std::string_view windows_font_file(records::TextFont font);

// One optional font per `TextFont`, in enum order; the Sans and Mono entries stay empty.
using TextFontTable = std::array<std::optional<image::FontFace>, 6>;

// The process-wide table, built from `paths::fonts_folder` at the first call (a second thread
// asking meanwhile waits) and never rebuilt.
const TextFontTable& text_font_table();

// The font file searched for in each folder in turn, three levels deep; the first folder that has
// it decides: a file that cannot be read or parsed gives nothing, silently.
std::optional<image::FontFace> load_windows_font(records::TextFont font,
                                                 std::span<const std::filesystem::path> folders);

// Sans and Mono always; a Windows font when its table entry holds a font (builds the table).
bool font_available(records::TextFont font);

}  // namespace sstv_composer

namespace sstv_cliparts {

// The embedded DejaVu Sans Mono, parsed at the first call and shared by every render.
const image::FontFace& monospace_font();

// `Sans` gives `default_font`, `Mono` the monospace font, a Windows font its table entry, or
// `default_font` when the entry is empty.
const image::Font& font_for(records::TextFont font, const image::Font& default_font);

}  // namespace sstv_cliparts
