// One line of text drawn into an RGB picture with a font: glyph placement, kerning, italic shear,
// a vertical colour gradient and blending by coverage. The styles built on it (bold, underline,
// shadow, outline) are the composer's.
//
// A text at (x, y) and size s: x is the first glyph's origin, y the ascender line, and s the
// distance in pixels from the ascender line to the descender line (scale s / (ascent − descent)).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "image/font_face.hpp"
#include "image/picture.hpp"

namespace image {

using Rgb = std::array<std::uint8_t, 3>;

// At most this many characters of a text are drawn; measuring counts them all.
inline constexpr std::size_t kMaxDrawnChars = 240;

// s / (ascent − descent); 0 for a font without metrics.
float text_scale(const Font& font, float s);
// y + ascent × scale.
float text_baseline(const Font& font, float y, float s);

// Sum of the advances of every character at size s, kerning left out; 0 for an empty text.
float measure_text_width(const Font& font, std::string_view text, float s);

// Colour at t of stops spread evenly from t = 0 to 1: white for no colour, the colour itself for one.
// A NaN t counts as 0.
Rgb gradient_color_at(std::span<const Rgb> colors, float t);

// Draws the first 240 characters of `text` (malformed UTF-8 as U+FFFD, missing characters with the
// font's missing glyph) over `target`, each pixel blended by its coverage with the colour of its
// row in the band from 0.72 × s above the baseline down to the baseline. `italic` shears the
// glyphs by 0.2 column per row above the baseline. Pixels outside the picture are skipped.
void draw_glyphs(RgbPicture& target, const Font& font, std::string_view text, float x, float y, float s,
                 std::span<const Rgb> colors, bool italic);

// Picture rows [first, end): a drawing clipped to them changes only those rows, each exactly as the
// whole drawing does, so bands of one picture can be drawn apart.
struct RowSpan {
  std::int64_t first = 0;
  std::int64_t end = std::numeric_limits<std::int64_t>::max();
};
void draw_glyphs(RgbPicture& target, const Font& font, std::string_view text, float x, float y, float s,
                 std::span<const Rgb> colors, bool italic, RowSpan rows);

}  // namespace image

namespace sstv_library {
using image::draw_glyphs;
}  // namespace sstv_library
