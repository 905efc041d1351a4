// The glyph rasteriser and the text drawing over it: exact coverage on a font of rectangles, then
// the coverage of DejaVu glyphs against FreeType's own anti-aliased rendering.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "image/fake_font.hpp"
#include "image/font_face.hpp"
#include "image/glyph_raster.hpp"
#include "image/pixel_math.hpp"
#include "image/text_draw.hpp"

namespace {

using image::GlyphOutline;
using image::GlyphRaster;
using image::OutlinePlacement;
using image::PixelRect;
using image::Rgb;
using image_test::FakeFont;

constexpr Rgb kWhite{255, 255, 255};

image::RgbPicture black(std::size_t w, std::size_t h) { return image::RgbPicture::filled(w, h, 0, 0, 0); }

// The red channel of every pixel of one row.
std::vector<int> row_red(const image::RgbPicture& p, std::size_t y) {
  std::vector<int> out;
  for (std::size_t x = 0; x < p.width; ++x) out.push_back(p.pixel(x, y)[0]);
  return out;
}

// The coverage of an outline over its pixel bounds.
GlyphRaster raster_of(const GlyphOutline& outline, OutlinePlacement at) {
  GlyphRaster r;
  r.fill(outline, at, image::pixel_bounds(outline, at));
  return r;
}

}  // namespace

TEST(PixelMath, SaturatingConversions) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(image::round_half_away(2.5f), 3.0f);
  EXPECT_EQ(image::round_half_away(-2.5f), -3.0f);
  // The same as std::round everywhere, including just below a half and near 2^23.
  for (float v : {0.49999997f, -0.49999997f, 0.5f, 1.5f, -1.5f, 8388607.5f, -8388607.5f, 8388609.0f, 1e30f, -0.0f,
                  254.5f, 255.49998f, inf, -inf})
    EXPECT_EQ(image::round_half_away(v), std::round(v)) << v;
  EXPECT_TRUE(std::isnan(image::round_half_away(nan)));
  for (std::uint32_t bits = 0; bits < 0xffffffffu - 0x10001u; bits += 0x10001u) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isnan(v)) continue;
    ASSERT_EQ(image::round_half_away(v), std::round(v)) << v;
  }
  for (std::uint32_t bits = 0; bits < 0xffffffffu - 0x1001u; bits += 0x1001u) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    const std::uint8_t expected =
        std::isnan(v) ? 0 : static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
    ASSERT_EQ(image::channel_value(v), expected) << v;
  }
  for (float v : {0.49999997f, 0.5f, 254.49998f, 254.5f, 255.5f})
    EXPECT_EQ(image::channel_value(v), static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f))) << v;
  EXPECT_EQ(image::channel_value(127.5f), 128);
  EXPECT_EQ(image::channel_value(255.49f), 255);
  EXPECT_EQ(image::channel_value(-3.0f), 0);
  EXPECT_EQ(image::channel_value(nan), 0);
  EXPECT_EQ(image::channel_value(1e9f), 255);
  EXPECT_EQ(image::saturate<std::uint32_t>(nan), 0u);
  EXPECT_EQ(image::saturate<std::uint32_t>(-3.7f), 0u);
  EXPECT_EQ(image::saturate<std::uint32_t>(3.7f), 3u);
  EXPECT_EQ(image::saturate<std::uint32_t>(1e20f), 4294967295u);
  EXPECT_EQ(image::saturate<std::int32_t>(-3.7f), -3);
  EXPECT_EQ(image::saturate<std::int32_t>(-inf), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(image::saturate<std::int32_t>(nan), 0);
  EXPECT_EQ(image::saturate<std::uint8_t>(255.9f), 255);
  EXPECT_EQ(image::saturate<std::uint8_t>(300.0f), 255);
}

// A 10 × 10 pixel square (500 units at 0.02 pixel a unit) placed at whole, half and quarter pixels.
TEST(GlyphRaster, SquareCoverage) {
  const auto square = FakeFont::rect(0, 0, 500, 500);
  struct Case {
    float x, y;    // placement of the square's bottom-left corner (y is the baseline)
    float edge;    // coverage of a pixel cut by the left edge
    float corner;  // coverage of the top-left corner pixel
  } cases[] = {{0, 10, 1, 1}, {0.5f, 10, 0.5f, 0.5f}, {0.5f, 10.5f, 0.5f, 0.25f}, {0.25f, 10.75f, 0.75f, 0.1875f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.x << ", " << c.y);
    const GlyphRaster r = raster_of(*square, {0.02f, c.x, c.y});
    const PixelRect& box = r.window();
    EXPECT_EQ(box.width, c.edge == 1 ? 10u : 11u);
    EXPECT_EQ(box.left, 0);
    EXPECT_FLOAT_EQ(r.coverage(0, 5), c.edge);
    EXPECT_FLOAT_EQ(r.coverage(5, 5), 1.0f);
    // The top row is cut as the left column is when the square starts at the same fraction.
    if (c.x == c.y - 10) {
      EXPECT_FLOAT_EQ(r.coverage(0, 0), c.corner);
    }
    EXPECT_FLOAT_EQ(r.coverage(5, 0), c.y == 10 ? 1.0f : 1 - (c.y - 10));
    float sum = 0;
    for (std::size_t j = 0; j < box.height; ++j)
      for (std::size_t i = 0; i < box.width; ++i) sum += r.coverage(i, j);
    EXPECT_NEAR(sum, 100.0f, 1e-3f);  // the area of the square
  }
}

// Coverage is |accumulated signed area|, not clamped: overlapping contours of the same turn add
// up, a contour of the other turn cuts a hole.
TEST(GlyphRaster, OverlapAddsAndHoleCancels) {
  GlyphOutline overlap;
  FakeFont::add_rect(overlap, 0, 0, 500, 500);
  FakeFont::add_rect(overlap, 250, 0, 750, 500);
  const GlyphRaster r = raster_of(overlap, {0.02f, 0, 10});
  EXPECT_FLOAT_EQ(r.coverage(2, 5), 1.0f);
  EXPECT_FLOAT_EQ(r.coverage(7, 5), 2.0f);
  EXPECT_FLOAT_EQ(r.coverage(12, 5), 1.0f);

  GlyphOutline ring;
  FakeFont::add_rect(ring, 0, 0, 500, 500);
  FakeFont::add_rect(ring, 100, 100, 400, 400, true);
  const GlyphRaster h = raster_of(ring, {0.02f, 0, 10});
  EXPECT_FLOAT_EQ(h.coverage(1, 5), 1.0f);
  EXPECT_FLOAT_EQ(h.coverage(5, 5), 0.0f);
}

// Any window of the box gives the box's own coverage on its pixels, including the sum of what
// lies left of it; placements that are not finite give nothing.
TEST(GlyphRaster, WindowsAndHostilePlacements) {
  const image::FontFace face = image::default_font();
  ASSERT_TRUE(face.loaded());
  const auto g = face.outline(face.glyph_index(U'@'));
  ASSERT_TRUE(g);
  const OutlinePlacement at{40.0f / 2384, 3.3f, 35.7f};
  const GlyphRaster whole = raster_of(*g, at);
  const PixelRect box = whole.window();
  const PixelRect part{box.left + 7, box.top + 5, box.width - 12, box.height - 9};
  GlyphRaster r;
  r.fill(*g, at, part);
  for (std::size_t j = 0; j < part.height; ++j)
    for (std::size_t i = 0; i < part.width; ++i) ASSERT_NEAR(r.coverage(i, j), whole.coverage(i + 7, j + 5), 1e-5f);

  constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (OutlinePlacement bad : {OutlinePlacement{nan, 0, 0}, OutlinePlacement{1, inf, 0}, OutlinePlacement{1e38f, 0, 0}})
    EXPECT_TRUE(image::pixel_bounds(*g, bad).empty());
  // A glyph millions of pixels tall, seen through a small window, stays bounded.
  const OutlinePlacement huge{1e6f, -3e8f, 1e8f};
  GlyphRaster big;
  big.fill(*g, huge, {0, 0, 64, 64});
  for (std::size_t j = 0; j < 64; ++j)
    for (std::size_t i = 0; i < 64; ++i) ASSERT_TRUE(std::isfinite(big.coverage(i, j)));
}

// Edges whose slope overflows a float, either end points ±3e38 apart or a rise of one denormal,
// still give the coverage of the shape the window sees.
TEST(GlyphRaster, EdgesWhoseSlopeOverflows) {
  struct Case {
    const char* what;
    std::vector<GlyphOutline::Point> points;  // one contour, in pixels, y up from row 0's top
    std::size_t first_row, end_row;           // rows covered at column 5, the others empty
  } cases[] = {
      // A sliver from far left to far right: at column 5 it spans rows 5 to 9.
      {"ends far apart", {{-3e38f, -5}, {3e38f, -15}, {3e38f, -5}}, 5, 10},
      // A square on rows 0 to 9 whose top edge climbs by the smallest float.
      {"a denormal rise", {{2, 0}, {8, -1e-45f}, {8, -10}, {2, -10}}, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlyphOutline o;
    o.move_to(c.points[0]);
    for (std::size_t k = 1; k < c.points.size(); ++k) o.line_to(c.points[k]);
    GlyphRaster r;
    r.fill(o, {1, 0, 0}, {0, 0, 40, 20});
    for (std::size_t j = 0; j < 20; ++j)
      EXPECT_NEAR(r.coverage(5, j), j >= c.first_row && j < c.end_row ? 1.0f : 0.0f, 1e-6f) << "row " << j;
  }
}

TEST(TextDraw, CoverageBlendsIntoThePicture) {
  const FakeFont font;
  image::RgbPicture p = black(30, 30);
  const Rgb white[] = {kWhite};
  // At size 25 'A' is 10 × 10 pixels on the baseline, 20 pixels below y.
  image::draw_glyphs(p, font, "A", 10.5f, 0.0f, 25.0f, white, false);
  std::vector<int> expected(30, 0);
  expected[10] = 128;  // half covered: round(127.5)
  for (int x = 11; x < 20; ++x) expected[x] = 255;
  expected[20] = 128;
  EXPECT_EQ(row_red(p, 15), expected);
  EXPECT_EQ(row_red(p, 9), std::vector<int>(30, 0));
  EXPECT_EQ(p.pixel(15, 10)[0], 255);
  EXPECT_EQ(p.pixel(15, 19)[0], 255);
  EXPECT_EQ(p.pixel(15, 20)[0], 0);

  // Half coverage over a colour blends half way, channel by channel.
  image::RgbPicture q = image::RgbPicture::filled(30, 30, 100, 0, 200);
  const Rgb green[] = {{0, 250, 0}};
  image::draw_glyphs(q, font, "A", 10.5f, 0.0f, 25.0f, green, false);
  EXPECT_EQ(Rgb({q.pixel(10, 15)[0], q.pixel(10, 15)[1], q.pixel(10, 15)[2]}), Rgb({50, 125, 100}));
}

TEST(TextDraw, ItalicShearsByAFifthOfAColumnPerRow) {
  const FakeFont font;
  const Rgb white[] = {kWhite};
  image::RgbPicture upright = black(40, 30), italic = black(40, 30);
  // 'B' stands from row 0 to row 24; the baseline is row 20's top edge.
  image::draw_glyphs(upright, font, "B", 10.0f, 0.0f, 25.0f, white, false);
  image::draw_glyphs(italic, font, "B", 10.0f, 0.0f, 25.0f, white, true);
  const std::vector<int> r10 = row_red(italic, 10);
  // Ten rows above the baseline: two columns further right.
  EXPECT_EQ(r10, [&] {
    std::vector<int> v = row_red(upright, 10);
    v.insert(v.begin(), 2, 0);
    v.resize(40);
    return v;
  }());
  EXPECT_EQ(row_red(italic, 10)[12], 255);
  EXPECT_EQ(row_red(italic, 10)[21], 255);
  EXPECT_EQ(row_red(italic, 10)[22], 0);
  // Row 20 lies on the baseline (no shift); row 24 is 4 rows below it: 0.8 column left, rounded to 1.
  EXPECT_EQ(row_red(italic, 20), row_red(upright, 20));
  EXPECT_EQ(row_red(italic, 24)[9], 255);
  EXPECT_EQ(row_red(italic, 24)[19], 0);
}

TEST(TextDraw, KerningBetweenGlyphsOnlyAndTheCharacterLimit) {
  FakeFont font;
  font.set_kerning(FakeFont::kA, FakeFont::kB, -100);       // 2 pixels closer
  font.set_kerning(FakeFont::kMissing, FakeFont::kA, 500);  // never before the first glyph
  const Rgb white[] = {kWhite};
  image::RgbPicture p = black(40, 30);
  image::draw_glyphs(p, font, "AB", 0.0f, 0.0f, 25.0f, white, false);
  std::vector<int> expected(40, 0);
  for (int x = 0; x < 20; ++x) expected[x] = 255;  // A on 0..9, B from 12 − 2 on 10..19
  EXPECT_EQ(row_red(p, 15), expected);
  EXPECT_FLOAT_EQ(image::measure_text_width(font, "AB", 25.0f), 24.0f);

  // 300 characters: the first 240 are drawn, all 300 are measured.
  const std::string text(300, 'A');
  image::RgbPicture wide = black(3700, 30);
  image::draw_glyphs(wide, font, text, 0.0f, 0.0f, 25.0f, white, false);
  const std::vector<int> row = row_red(wide, 15);
  EXPECT_EQ(row[239 * 12 + 9], 255);
  for (std::size_t x = 240 * 12; x < 3700; ++x) ASSERT_EQ(row[x], 0) << "column " << x;
  EXPECT_FLOAT_EQ(image::measure_text_width(font, text, 25.0f), 3600.0f);
  EXPECT_FLOAT_EQ(image::measure_text_width(font, "", 25.0f), 0.0f);
  // Malformed UTF-8 measures as one missing glyph per bad byte; a space has an advance only.
  EXPECT_FLOAT_EQ(image::measure_text_width(font, "A\xff\xfe ", 25.0f), 12.0f + 6.0f + 6.0f + 5.0f);
}

TEST(TextDraw, GradientBandAndColours) {
  const FakeFont font;
  const Rgb black_white[] = {{0, 0, 0}, {255, 255, 255}};
  // Size 25: the band runs from 18 rows above the baseline (row 2) down to the baseline (row 20).
  image::RgbPicture p = image::RgbPicture::filled(20, 30, 9, 9, 9);
  image::draw_glyphs(p, font, "B", 0.0f, 0.0f, 25.0f, black_white, false);
  const auto grey = [&](std::size_t y) { return p.pixel(5, y)[0]; };
  EXPECT_EQ(grey(0), 0);
  EXPECT_EQ(grey(2), 0);
  EXPECT_EQ(grey(11), 128);
  EXPECT_EQ(grey(20), 255);
  EXPECT_EQ(grey(24), 255);
  EXPECT_EQ(p.pixel(5, 27)[0], 9);

  const Rgb tricolore[] = {{0, 85, 164}, {255, 255, 255}, {239, 65, 53}};
  struct Case {
    std::vector<Rgb> colors;
    float t;
    Rgb expected;
  } cases[] = {
      {{tricolore, tricolore + 3}, 0.25f, {128, 170, 210}},
      {{tricolore, tricolore + 3}, 2.0f, {239, 65, 53}},
      {{tricolore, tricolore + 3}, -1.0f, {0, 85, 164}},
      {{tricolore, tricolore + 3}, 1.0f, {239, 65, 53}},
      {{tricolore, tricolore + 3}, std::numeric_limits<float>::quiet_NaN(), {0, 85, 164}},
      {{black_white, black_white + 2}, 0.5f, {128, 128, 128}},
      {{}, 0.3f, {255, 255, 255}},
      {{{7, 8, 9}}, 0.9f, {7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.colors.size() << " colours at " << c.t);
    EXPECT_EQ(image::gradient_color_at(c.colors, c.t), c.expected);
  }
}

// Sizes that are NaN, infinite, negative or huge, and texts far outside the picture, draw nothing
// outside it and never fail.
TEST(TextDraw, HostileSizesAndPositions) {
  const image::FontFace face = image::default_font();
  const Rgb white[] = {kWhite};
  constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float s : {nan, inf, -inf, 0.0f, -30.0f, 1e7f, 3e38f})
    for (float x : {nan, -1e30f, 5.0f, 1e30f}) {
      image::RgbPicture p = black(40, 30);
      image::draw_glyphs(p, face, "Wé•@", x, 2.0f, s, white, true);
      image::draw_glyphs(p, face, "Wé•@", 3.0f, x, s, white, false);
      EXPECT_EQ(p.width * p.height * 3, p.rgb.size());
    }
  image::RgbPicture empty;
  image::draw_glyphs(empty, face, "A", 0, 0, 20, white, false);
  EXPECT_TRUE(std::isnan(image::measure_text_width(face, "A", nan)));
}

// DejaVu glyphs at several sizes and sub-pixel offsets: our coverage, clamped to 1 as FreeType
// clamps it (where contours overlap, our coverage goes above 1 and is kept so), against
// FreeType's anti-aliased rendering of the same outline scaled the same way. FreeType rounds every
// point to 1/64 pixel and flattens each curve on its own terms, which on whole glyph curves strays
// by up to about 20/255; given each curve cut into exact pieces, it stays within a few 255ths.
TEST(GlyphRaster, MatchesFreeTypeAntiAliasing) {
  const image::FontFace face = image::default_font();
  ASSERT_TRUE(face.loaded());
  ASSERT_EQ(face.ascent() - face.descent(), 2384.0f);
  FT_Library library = face.library();
  const std::u32string chars = U"aeg@&SQ8é•ß";
  double total = 0;
  std::size_t pixels = 0;
  int worst = 0;
  for (float size : {9.0f, 13.0f, 26.0f, 40.5f, 75.0f})
    for (float dx : {0.0f, 0.25f, 0.5f, 0.73f})
      for (char32_t c : chars) {
        const auto g = face.outline(face.glyph_index(c));
        ASSERT_TRUE(g);
        const OutlinePlacement at{size / 2384.0f, 10.0f + dx, 40.0f + dx / 3};
        const GlyphRaster ours = raster_of(*g, at);
        const PixelRect box = ours.window();

        // The same points, placed in FreeType's y-up space over a bitmap of the same box.
        FT_Outline ft{};
        ASSERT_EQ(FT_Outline_New(library, 4096, 512, &ft), 0);
        ft.n_points = 0;
        ft.n_contours = 0;
        GlyphOutline::Point from{};  // the last point on the outline
        const auto add = [&](GlyphOutline::Point p, char tag) {
          const float px = at.x + at.scale * p.x - static_cast<float>(box.left);
          const float py =
              static_cast<float>(box.top + static_cast<std::int64_t>(box.height)) - (at.y - at.scale * p.y);
          ft.points[ft.n_points] = {std::lround(px * 64.0f), std::lround(py * 64.0f)};
          ft.tags[ft.n_points] = tag;
          if (tag == FT_CURVE_TAG_ON) from = p;
          ++ft.n_points;
        };
        constexpr int kQuadPieces = 32;
        for (const GlyphOutline::Command& cmd : g->commands) {
          switch (cmd.op) {
            case GlyphOutline::Op::Move:
              if (ft.n_points > 0) ft.contours[ft.n_contours++] = static_cast<short>(ft.n_points - 1);
              add(cmd.p[0], FT_CURVE_TAG_ON);
              break;
            case GlyphOutline::Op::Line: add(cmd.p[0], FT_CURVE_TAG_ON); break;
            case GlyphOutline::Op::Quad: {
              // The same curve as 32 exact pieces (each piece's points from the curve's blossom),
              // so that FreeType's own coarse flattening stays below the tolerance.
              const GlyphOutline::Point p0 = from;
              for (int k = 0; k < kQuadPieces; ++k) {
                const float a = static_cast<float>(k) / kQuadPieces, b = static_cast<float>(k + 1) / kQuadPieces;
                const auto blossom = [&](float s, float t) {
                  const float w0 = (1 - s) * (1 - t), w1 = (1 - s) * t + s * (1 - t), w2 = s * t;
                  return GlyphOutline::Point{w0 * p0.x + w1 * cmd.p[0].x + w2 * cmd.p[1].x,
                                             w0 * p0.y + w1 * cmd.p[0].y + w2 * cmd.p[1].y};
                };
                add(blossom(a, b), FT_CURVE_TAG_CONIC);
                add(k + 1 == kQuadPieces ? cmd.p[1] : blossom(b, b), FT_CURVE_TAG_ON);
              }
              break;
            }
            case GlyphOutline::Op::Cubic:
              add(cmd.p[0], FT_CURVE_TAG_CUBIC);
              add(cmd.p[1], FT_CURVE_TAG_CUBIC);
              add(cmd.p[2], FT_CURVE_TAG_ON);
              break;
          }
        }
        ft.contours[ft.n_contours++] = static_cast<short>(ft.n_points - 1);
        std::vector<unsigned char> gray(box.width * box.height, 0);
        FT_Bitmap bitmap{};
        bitmap.rows = static_cast<unsigned>(box.height);
        bitmap.width = static_cast<unsigned>(box.width);
        bitmap.pitch = static_cast<int>(box.width);
        bitmap.buffer = gray.data();
        bitmap.num_grays = 256;
        bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
        ASSERT_EQ(FT_Outline_Get_Bitmap(library, &ft, &bitmap), 0);
        FT_Outline_Done(library, &ft);

        for (std::size_t j = 0; j < box.height; ++j)
          for (std::size_t i = 0; i < box.width; ++i) {
            const int mine = static_cast<int>(std::lround(std::min(ours.coverage(i, j), 1.0f) * 255.0f));
            const int theirs = gray[j * box.width + i];
            const int diff = std::abs(mine - theirs);
            worst = std::max(worst, diff);
            total += diff;
            ++pixels;
            ASSERT_LE(diff, 5) << "U+" << std::hex << static_cast<unsigned>(c) << std::dec << " size " << size
                               << " offset " << dx << " pixel " << i << ", " << j;
          }
      }
  const double mean = total / static_cast<double>(pixels);
  EXPECT_LT(mean, 1.0);
  RecordProperty("worst", worst);
  RecordProperty("mean_x1000", static_cast<int>(mean * 1000));
  std::printf("FreeType comparison: %zu pixels, worst %d/255, mean %.3f/255\n", pixels, worst, mean);
}
