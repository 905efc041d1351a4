#include "image/text_draw.hpp"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text.hpp"
#include "image/glyph_raster.hpp"
#include "image/pixel_math.hpp"

namespace image {

namespace {

constexpr float kItalicShear = 0.2f;  // columns per row above the baseline
constexpr float kGradientBand = 0.72f;

std::uint8_t channel(float v) { return channel_value(v); }

// Each channel becomes g × a + old × (1 − a). The coverage is not clamped: where contours overlap
// it exceeds 1, and the channel clamp takes what overshoots. Full coverage gives g itself.
void blend(std::uint8_t* px, const Rgb& g, float a) {
  if (a == 1.0f) {
    px[0] = g[0], px[1] = g[1], px[2] = g[2];
    return;
  }
#if defined(__SSE2__)
  // The three channels side by side, each with the same operations as channel_value: max and min
  // take the second operand when the first is NaN, as its comparisons do.
  const __m128 colour = _mm_setr_ps(g[0], g[1], g[2], 0.0f);
  const __m128 old = _mm_setr_ps(px[0], px[1], px[2], 0.0f);
  __m128 v = _mm_add_ps(_mm_mul_ps(colour, _mm_set1_ps(a)), _mm_mul_ps(old, _mm_set1_ps(1 - a)));
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(256.0f));
  __m128i r = _mm_cvttps_epi32(v);
  const __m128 up = _mm_cmpge_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(r)), _mm_set1_ps(0.5f));
  r = _mm_sub_epi32(r, _mm_castps_si128(up));  // a true lane is −1
  r = _mm_packs_epi32(r, r);
  r = _mm_packus_epi16(r, r);  // 256 saturates to 255
  const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(r));
  px[0] = static_cast<std::uint8_t>(bytes), px[1] = static_cast<std::uint8_t>(bytes >> 8),
  px[2] = static_cast<std::uint8_t>(bytes >> 16);
#else
  for (std::size_t k = 0; k < 3; ++k)
    px[k] = channel(static_cast<float>(g[k]) * a + static_cast<float>(px[k]) * (1 - a));
#endif
}

}  // namespace

float text_scale(const Font& font, float s) {
  const float em = font.ascent() - font.descent();
  return em > 0 ? s / em : 0.0f;
}

float text_baseline(const Font& font, float y, float s) { return y + font.ascent() * text_scale(font, s); }

float measure_text_width(const Font& font, std::string_view text, float s) {
  if (text.empty()) return 0.0f;
  const float scale = text_scale(font, s);
  float width = 0;
  for (char32_t c : core::decode_utf8(text)) width += font.advance(font.glyph_index(c)) * scale;
  return width;
}

Rgb gradient_color_at(std::span<const Rgb> colors, float t) {
  const std::size_t n = colors.size();
  if (n == 0) return {255, 255, 255};
  if (n == 1) return colors[0];
  const float p = (std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f)) * static_cast<float>(n - 1);
  const std::size_t i = std::min(static_cast<std::size_t>(std::floor(p)), n - 2);
  const float f = p - static_cast<float>(i);
  Rgb out{};
  for (std::size_t k = 0; k < 3; ++k)
    out[k] = channel(static_cast<float>(colors[i][k]) * (1 - f) + static_cast<float>(colors[i + 1][k]) * f);
  return out;
}

void draw_glyphs(RgbPicture& target, const Font& font, std::string_view text, float x, float y, float s,
                 std::span<const Rgb> colors, bool italic) {
  draw_glyphs(target, font, text, x, y, s, colors, italic, RowSpan{});
}

void draw_glyphs(RgbPicture& target, const Font& font, std::string_view text, float x, float y, float s,
                 std::span<const Rgb> colors, bool italic, RowSpan clip) {
  const float scale = text_scale(font, s);
  if (scale == 0.0f || target.empty()) return;
  const float b = y + font.ascent() * scale;
  const float gt = b - kGradientBand * s;
  const float gh = std::fmax(kGradientBand * s, 1.0f);
  const auto width = static_cast<std::int64_t>(target.width);

  thread_local GlyphRaster raster;
  float pen = x;
  std::uint32_t previous = 0;
  bool first = true;
  for (char32_t c : core::decode_utf8(core::take_chars(text, kMaxDrawnChars))) {
    const std::uint32_t glyph = font.glyph_index(c);
    if (!first) pen += font.kerning(previous, glyph) * scale;
    first = false;
    previous = glyph;
    const auto outline = font.outline(glyph);
    const float advance = font.advance(glyph) * scale;
    if (outline) {
      const OutlinePlacement at{scale, pen, b};
      const PixelRect bounds = pixel_bounds(*outline, at);
      // Only the rows and columns that can land inside the picture are rasterised.
      PixelRect rows = intersect(bounds, {bounds.left, 0, bounds.width, target.height});
      if (!rows.empty()) {
        const auto shear = [&](std::int64_t row) {
          return italic ? (b - static_cast<float>(row)) * kItalicShear : 0.0f;
        };
        const float h_top = shear(rows.top), h_bottom = shear(rows.top + static_cast<std::int64_t>(rows.height) - 1);
        const float h_lo = std::fmin(h_top, h_bottom), h_hi = std::fmax(h_top, h_bottom);
        // Held well inside the 64-bit range, so the margins below cannot overflow.
        const std::int64_t c0 = saturate<std::int32_t>(std::floor(-0.5f - h_hi)) - std::int64_t{1};
        const std::int64_t c1 =
            saturate<std::int32_t>(std::ceil(static_cast<float>(width) - 0.5f - h_lo)) + std::int64_t{1};
        // The columns come from the rows inside the picture, the band clip only drops rows: the
        // window keeps its left edge, so every row is worked out as without the clip.
        const std::int64_t band_top = std::max(clip.first, rows.top);
        const std::int64_t band_end = std::min(clip.end, rows.top + static_cast<std::int64_t>(rows.height));
        const PixelRect band = band_end > band_top ? PixelRect{rows.left, band_top, rows.width,
                                                               static_cast<std::size_t>(band_end - band_top)}
                                                   : PixelRect{};
        const PixelRect window = c1 > c0 && !band.empty()
                                     ? intersect(band, {c0, band.top, static_cast<std::size_t>(c1 - c0), band.height})
                                     : PixelRect{};
        if (!window.empty()) {
          raster.fill(*outline, at, window);
          for (std::size_t j = 0; j < window.height; ++j) {
            const std::int64_t row = window.top + static_cast<std::int64_t>(j);
            const float h = shear(row);
            const Rgb g = gradient_color_at(colors, (static_cast<float>(row) - gt) / gh);
            const float* a = raster.row(j);
            std::uint8_t* line = target.rgb.data() + static_cast<std::size_t>(row) * target.width * 3;
            for (std::size_t i = raster.row_begin(j), end = raster.row_end(j); i < end; ++i) {
              // Nothing covered leaves the pixel exactly as it was.
              if (a[i] == 0.0f) continue;
              const std::int64_t column = window.left + static_cast<std::int64_t>(i);
              // Unsheared, a whole column stays itself.
              const std::int64_t X =
                  italic ? saturate<std::int32_t>(round_half_away(static_cast<float>(column) + h)) : column;
              if (X < 0 || X >= width) continue;
              blend(line + static_cast<std::size_t>(X) * 3, g, a[i]);
            }
          }
        }
      }
    }
    pen += advance;
  }
}

}  // namespace image
