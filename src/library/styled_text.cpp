/*
 * Draws a text in up to three layers, each over the last: shadow, outline, fill. A layer is one or
 * more passes, and a pass draws the glyphs, their bold copy and the underline from one colour
 * list. The text, font, size and row span travel in a context that refers to the caller's objects,
 * so it must not outlive them.
 */
#include "library/styled_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "image/pixel_math.hpp"

namespace sstv_text_style {

namespace {

using image::round_half_away;
using image::saturate;

constexpr float kUnderlineDrop = 0.08f;
constexpr float kUnderlineThickness = 0.055f;
constexpr float kUnderlineColorAt = 0.8f;

// The bar is placed by shares of the size: at size 50 with the baseline at 100 it starts at row
// 104 and is 3 rows high (2.75 rounded).
void underline(const TextContext& c, float x, float y, std::span<const image::Rgb> colors) {
  const float w = measure_text_width(c.font, c.text, c.size);
  const float b = image::text_baseline(c.font, y, c.size);
  const std::int64_t top = saturate<std::int32_t>(round_half_away(b + kUnderlineDrop * c.size));
  // The floor of one row keeps small sizes underlined: size 8 gives 0.44, which rounds to 0.
  const std::int64_t rows =
      std::max<std::int64_t>(saturate<std::int32_t>(round_half_away(kUnderlineThickness * c.size)), 1);
  const std::int64_t left = saturate<std::int32_t>(x);
  const std::int64_t columns = saturate<std::uint32_t>(std::ceil(w));
  const auto width = static_cast<std::int64_t>(c.target.width), height = static_cast<std::int64_t>(c.target.height);
  // Intersects the bar with the picture and the row span; a bar wholly outside leaves an empty
  // range and the loops write nothing. The sums are 64-bit because both terms may sit at a 32-bit
  // limit.
  const std::int64_t r0 = std::max({top, std::int64_t{0}, c.rows.first}),
                     r1 = std::min({top + rows, height, c.rows.end});
  const std::int64_t c0 = std::max<std::int64_t>(left, 0), c1 = std::min(left + columns, width);
  const image::Rgb g = gradient_color_at(colors, kUnderlineColorAt);
  for (std::int64_t r = r0; r < r1; ++r)
    for (std::int64_t col = c0; col < c1; ++col) {
      std::uint8_t* px = c.target.pixel(static_cast<std::size_t>(col), static_cast<std::size_t>(r));
      px[0] = g[0], px[1] = g[1], px[2] = g[2];
    }
}

// One pass at each point of the ring of radius e around (x, y).
void ring(const TextContext& c, const StyleGeometry& g, float x, float y, std::span<const image::Rgb> colors) {
  for (std::size_t k = 0; k < g.rings; ++k) {
    const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(k) / static_cast<float>(g.rings);
    draw_text_pass(c, x + g.outline_radius * std::cos(angle), y + g.outline_radius * std::sin(angle), colors);
  }
}

}  // namespace

StyleGeometry style_geometry(const records::TextStyle& style, float s) {
  StyleGeometry g;
  // fmax and fmin pass over a NaN, so a NaN size or width still gives the floors.
  g.bold_offset = std::fmax(0.035f * s, 0.7f);
  if (style.outline) {
    g.outline_radius = std::fmin(10.0f, std::fmax(0.8f, style.outline_width * s));
    // Larger rings need more copies to look closed: radius 2 gives 8, radius 3 gives 12, and from
    // 6 on the count stays at 24. With an outline it is never 0, which is how draw_styled_text
    // tells the two shadow forms apart.
    g.rings = static_cast<std::size_t>(std::clamp(std::ceil(4.0f * g.outline_radius), 8.0f, 24.0f));
  }
  g.shadow_offset = std::fmax(0.05f * s, 1.5f);
  return g;
}

void draw_text_pass(const TextContext& context, float x, float y, std::span<const image::Rgb> colors) {
  const auto& s = context.style;
  image::draw_glyphs(context.target, context.font, context.text, x, y, context.size, colors, s.italic, context.rows);
  if (s.bold) {
    const float bold = style_geometry(s, context.size).bold_offset;
    image::draw_glyphs(context.target, context.font, context.text, x + bold, y, context.size, colors, s.italic,
                       context.rows);
  }
  if (s.underline) underline(context, x, y, colors);
}

void draw_styled_text(image::RgbPicture& target, const image::Font& font, std::string_view text, float x, float y,
                      float s, records::Color color, const records::TextStyle& style) {
  draw_styled_text(target, font, text, x, y, s, color, style, image::RowSpan{});
}

void draw_styled_text(image::RgbPicture& target, const image::Font& font, std::string_view text, float x, float y,
                      float s, records::Color color, const records::TextStyle& style, image::RowSpan rows) {
  const TextContext context{target, font, text, s, style, rows};
  const StyleGeometry g = style_geometry(style, s);
  if (style.shadow) {
    const image::Rgb shadow[] = {style.shadow_color};
    const float d = g.shadow_offset;
    // An outlined text casts the shadow of its outline, so the shadow is drawn as a ring too; a
    // single pass would be narrower than the text above it.
    if (g.rings == 0)
      draw_text_pass(context, x + d, y + d, shadow);
    else
      ring(context, g, x + d, y + d, shadow);
  }
  if (style.outline) {
    const image::Rgb outline[] = {style.outline_color};
    ring(context, g, x, y, outline);
  }
  const image::Rgb own[] = {color};
  if (style.fill.size() >= 2)
    draw_text_pass(context, x, y, style.fill);
  else
    draw_text_pass(context, x, y, own);
}

}  // namespace sstv_text_style
