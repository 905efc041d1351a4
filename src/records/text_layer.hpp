// Text layer of a composition, `TextLayer`, with its look `TextStyle` and font `TextFont`.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_json.hpp"

namespace records {

enum class TextFont { Sans, Mono, Impact, ArialBlack, SegoeBlack, ComicBold };
inline constexpr std::array<std::string_view, 6> kTextFontNames{"Sans",       "Mono",       "Impact",
                                                                "ArialBlack", "SegoeBlack", "ComicBold"};

struct TextStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool shadow = true;
  Color shadow_color{0, 0, 0};
  bool outline = false;
  Color outline_color{0, 0, 0};
  float outline_width = 0.08f;
  std::vector<Color> fill;
  bool operator==(const TextStyle&) const = default;
};

struct TextLayer {
  TextStyle style;
  TextFont font = TextFont::Sans;
  std::string text;
  float x = 0.0f;
  float y = 0.0f;
  float size = 0.0f;
  Color color{0, 0, 0};
  bool operator==(const TextLayer&) const = default;
};

std::optional<TextFont> text_font_from_name(std::string_view name);
std::string_view text_font_name(TextFont font);
// A string holding the name, or {"Name": null}.
core::Result<TextFont> read_text_font(Reader& r);
// Each of the two forms alone.
core::Result<TextFont> text_font_from_json_string(Reader& r);
core::Result<TextFont> text_font_from_json_object(Reader& r);
void write_text_font(TextFont font, Writer& w);

core::Result<TextStyle> read_text_style_map(Reader& r);
core::Result<TextLayer> read_text_layer_map(Reader& r);
// Compact or pretty as the writer's style says.
void write_text_style_json(const TextStyle& style, Writer& w);
void write_text_layer_json(const TextLayer& layer, Writer& w);
// The same writers under the names of the pretty form; the writer's style decides the form.
inline void write_text_style_json_pretty(const TextStyle& style, Writer& w) { write_text_style_json(style, w); }
inline void write_text_layer_json_pretty(const TextLayer& layer, Writer& w) { write_text_layer_json(layer, w); }

}  // namespace records
