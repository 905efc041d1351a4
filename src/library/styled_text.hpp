// A text drawn with its `TextStyle`: the shadow, the outline rings, the fill (one colour or a
// vertical gradient), bold as a second copy and the underline, over the glyph drawing of `image`.
//
//   sstv_text_style::draw_styled_text(canvas, font, "CQ de Q1ABC", x, y, 26.0f, layer.color, layer.style);
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "image/font_face.hpp"
#include "image/picture.hpp"
#include "image/text_draw.hpp"
#include "records/text_layer.hpp"

namespace sstv_text_style {

using image::gradient_color_at;
using image::measure_text_width;

// What the style puts around a text at size s.
struct StyleGeometry {
  float bold_offset = 0;     // the bold copy lies this far right
  float outline_radius = 0;  // 0 without outline
  std::size_t rings = 0;     // copies around a ring, 0 without outline
  float shadow_offset = 0;   // right and down
};
StyleGeometry style_geometry(const records::TextStyle& style, float s);

// What every pass of one styled text shares.
struct TextContext {
  image::RgbPicture& target;
  const image::Font& font;
  std::string_view text;
  float size = 0;
  const records::TextStyle& style;
  image::RowSpan rows{};  // the rows drawn; every pass is clipped to them
};

// The glyphs at (x, y), the bold copy, then the underline set without blending in the colour the
// list has at 0.8.
void draw_text_pass(const TextContext& context, float x, float y, std::span<const image::Rgb> colors);

// The shadow, the outline and the fill, each over the previous. The fill is the style's `fill`
// when it holds two colours or more, else `color`.
void draw_styled_text(image::RgbPicture& target, const image::Font& font, std::string_view text, float x, float y,
                      float s, records::Color color, const records::TextStyle& style);
// The same changing only the rows of `rows`, each as the whole drawing does.
void draw_styled_text(image::RgbPicture& target, const image::Font& font, std::string_view text, float x, float y,
                      float s, records::Color color, const records::TextStyle& style, image::RowSpan rows);

}  // namespace sstv_text_style
