// The renderer's rules, one table per step: sizes, the shaded background, picture fitting, frames,
// the placeholder, banners and text layers, each checked pixel by pixel against its formula.
#include "composer/template_render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "composer/render_fixture.hpp"
#include "composer/sstv_cliparts.hpp"
#include "image/font_face.hpp"
#include "image/text_draw.hpp"
#include "library/styled_text.hpp"

namespace {

using composer_test::at;
using composer_test::changed;
using composer_test::cut;
using composer_test::position_picture;
using image::RgbPicture;
using records::Template;
using namespace sstv_composer;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

const image::FontFace& sans() {
  static const image::FontFace font = image::default_font();
  return font;
}

Template plain(std::uint32_t w = 320, std::uint32_t h = 256, records::Color color = {0, 0, 0}) {
  Template t;
  t.width = w;
  t.height = h;
  t.color = color;
  return t;
}

RgbPicture render(const Template& t, const RgbPicture* background = nullptr, const RgbPicture* correspondent = nullptr,
                  const FramePictures& pictures = {}) {
  return render_template(t, composer_test::contact(), sans(), background, correspondent, pictures,
                         composer_test::frozen_time());
}

// The placeholder computed here from its hash, apart from the code under test.
composer_test::Rgb placeholder_at(std::uint32_t x, std::uint32_t y) {
  const std::uint32_t h = ((x * 73856093u) ^ (y * 19349663u)) * 2654435761u;
  return {static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h >> 16), static_cast<std::uint8_t>(h >> 24)};
}

records::TextStyle no_shadow() {
  records::TextStyle s;
  s.shadow = false;
  return s;
}

}  // namespace

TEST(RenderSize, ClampedToLimits) {
  struct Case {
    std::uint32_t w, h, want_w, want_h;
  } cases[] = {
      {100, 100, 160, 120}, {1000, 1000, 800, 616}, {0, 0, 160, 120},
      {320, 256, 320, 256}, {160, 616, 160, 616},   {UINT32_MAX, UINT32_MAX, 800, 616},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " × " << c.h);
    const RgbPicture p = render(plain(c.w, c.h));
    EXPECT_EQ(p.width, c.want_w);
    EXPECT_EQ(p.height, c.want_h);
    EXPECT_EQ(p.rgb.size(), std::size_t{c.want_w} * c.want_h * 3);
  }
}

TEST(RenderBackground, ShadedRows) {
  const RgbPicture p = shaded_background(320, 256, {200, 100, 0});
  EXPECT_EQ(at(p, 0, 0), (composer_test::Rgb{200, 100, 0}));
  EXPECT_EQ(at(p, 319, 128), (composer_test::Rgb{155, 77, 0}));
  // Bottom row: 0.55 + 0.45 / 256 of the colour, truncated.
  EXPECT_EQ(at(p, 7, 255), (composer_test::Rgb{110, 55, 0}));
  const RgbPicture white = shaded_background(160, 120, {255, 255, 255});
  for (std::uint32_t y = 0; y < 120; ++y) {
    const float f = (1.0f - static_cast<float>(y) / 120.0f) * 0.45f + 0.55f;
    const auto v = static_cast<std::uint8_t>(255.0f * f);
    for (std::uint32_t x = 0; x < 160; ++x) ASSERT_EQ(at(white, x, y), (composer_test::Rgb{v, v, v})) << x << "," << y;
  }
  EXPECT_EQ(render(plain(320, 256, {200, 100, 0})), p);
}

TEST(FittedPicture, ContainCoverStretch) {
  const RgbPicture photo = position_picture(640, 480);
  const RgbPicture sentinel = RgbPicture::filled(320, 256, 1, 2, 3);

  RgbPicture contain = sentinel;
  draw_fitted_picture(contain, photo, records::ImageFit::Contain);
  // 320 × 240 at y = 8; the bands above and below keep what was there.
  EXPECT_EQ(cut(contain, 0, 0, 320, 8), cut(sentinel, 0, 0, 320, 8));
  EXPECT_EQ(cut(contain, 0, 248, 320, 8), cut(sentinel, 0, 248, 320, 8));
  EXPECT_EQ(cut(contain, 0, 8, 320, 240), image::resize_triangle(photo, 320, 240));

  RgbPicture cover = sentinel;
  draw_fitted_picture(cover, photo, records::ImageFit::Cover);
  // The centre 600 × 480 (x0 = 20) scaled to the whole box.
  EXPECT_EQ(cover, image::resize_triangle(cut(photo, 20, 0, 600, 480), 320, 256));

  RgbPicture stretch = sentinel;
  draw_fitted_picture(stretch, photo, records::ImageFit::Stretch);
  EXPECT_EQ(stretch, image::resize_triangle(photo, 320, 256));

  // A tall photo in a wide box: Cover cuts rows, Contain leaves bands left and right.
  const RgbPicture tall = position_picture(100, 400);
  RgbPicture tall_cover = sentinel;
  draw_fitted_picture(tall_cover, tall, records::ImageFit::Cover);
  EXPECT_EQ(tall_cover, image::resize_triangle(cut(tall, 0, 160, 100, 80), 320, 256));  // ch = round(100 × 256 / 320)
  RgbPicture tall_contain = sentinel;
  draw_fitted_picture(tall_contain, tall, records::ImageFit::Contain);
  EXPECT_EQ(cut(tall_contain, 128, 0, 64, 256), image::resize_triangle(tall, 64, 256));
  EXPECT_EQ(cut(tall_contain, 0, 0, 128, 256), cut(sentinel, 0, 0, 128, 256));
  EXPECT_EQ(cut(tall_contain, 192, 0, 128, 256), cut(sentinel, 192, 0, 128, 256));

  // Sizes rounded half away from zero, crop corners and offsets halved as integers.
  struct Rounding {
    const char* name;
    records::ImageFit fit;
    std::size_t sw, sh, tw, th;
    std::size_t cx, cy, cw, ch;  // the part of the source used (Cover)
    std::size_t rw, rh, ox, oy;  // its size and place on the target
  } roundings[] = {
      // cw = round(7 × 3 / 2) = round(10.5) = 11, x0 = (20 − 11) / 2 = 4.
      {"Cover 10.5 wide", records::ImageFit::Cover, 20, 7, 3, 2, 4, 0, 11, 7, 3, 2, 0, 0},
      // ch = round(13 × 1 / 2) = round(6.5) = 7, y0 = (18 − 7) / 2 = 5.
      {"Cover 6.5 high", records::ImageFit::Cover, 13, 18, 2, 1, 0, 5, 13, 7, 2, 1, 0, 0},
      // r = 2.5: 5 × round(2.5) = 5 × 3, placed at (0, (100 − 3) / 2 = 48).
      {"Contain 2.5 high", records::ImageFit::Contain, 2, 1, 5, 100, 0, 0, 2, 1, 5, 3, 0, 48},
      // r = 1.5: round(1.5 × 3) = 5 wide, round(1.5 × 2) = 3 high, at ((10 − 5) / 2 = 2, 0).
      {"Contain 4.5 wide", records::ImageFit::Contain, 3, 2, 10, 3, 0, 0, 3, 2, 5, 3, 2, 0},
  };
  for (const Rounding& c : roundings) {
    SCOPED_TRACE(c.name);
    const RgbPicture source = position_picture(c.sw, c.sh);
    const RgbPicture before = RgbPicture::filled(c.tw, c.th, 1, 2, 3);
    RgbPicture target = before;
    draw_fitted_picture(target, source, c.fit);
    RgbPicture want = before;
    const RgbPicture fitted = image::resize_triangle(cut(source, c.cx, c.cy, c.cw, c.ch), c.rw, c.rh);
    for (std::size_t y = 0; y < c.rh; ++y) std::copy_n(fitted.pixel(0, y), c.rw * 3, want.pixel(c.ox, c.oy + y));
    EXPECT_EQ(target, want);
  }

  // A source with a zero side draws nothing.
  for (records::ImageFit fit : {records::ImageFit::Cover, records::ImageFit::Contain, records::ImageFit::Stretch}) {
    RgbPicture target = sentinel;
    draw_fitted_picture(target, RgbPicture{0, 5, {}}, fit);
    EXPECT_EQ(target, sentinel);
  }

  // The background photo of a render is fitted the same way over the shaded background.
  Template t = plain(320, 256, {9, 9, 9});
  t.background_fit = records::ImageFit::Contain;
  RgbPicture expected = shaded_background(320, 256, {9, 9, 9});
  draw_fitted_picture(expected, photo, records::ImageFit::Contain);
  EXPECT_EQ(render(t, &photo), expected);
}

TEST(CropPicture, HeldInsideThePicture) {
  const RgbPicture p = position_picture(40, 30);
  EXPECT_EQ(crop_picture(p, 5, 6, 10, 4), cut(p, 5, 6, 10, 4));
  const RgbPicture edge = crop_picture(p, 35, 28, 100, 100);
  EXPECT_EQ(edge.width, 5u);
  EXPECT_EQ(edge.height, 2u);
  EXPECT_EQ(edge, cut(p, 35, 28, 5, 2));
  EXPECT_TRUE(crop_picture(p, 1000, 1000, 5, 5).empty());
}

TEST(Placeholder, PixelsFromTheHash) {
  const RgbPicture p = placeholder_pattern(37, 23);
  for (std::uint32_t y = 0; y < 23; ++y)
    for (std::uint32_t x = 0; x < 37; ++x) ASSERT_EQ(at(p, x, y), placeholder_at(x, y)) << x << "," << y;
  EXPECT_EQ(at(p, 0, 0), (composer_test::Rgb{0, 0, 0}));
}

namespace {

constexpr records::Color kMagenta{255, 0, 255};

// A frame whose border and picture share one colour, so its whole outer box is that colour.
records::PictureFrame solid_frame(float x, float y, float w, float h) {
  records::PictureFrame f;
  f.x = x, f.y = y, f.width = w, f.height = h;
  f.border = kMagenta;
  f.border_width = 2;
  f.fit = records::ImageFit::Stretch;
  return f;
}

composer_test::Bounds outer_box(const Template& t) {
  const RgbPicture magenta = RgbPicture::filled(3, 3, 255, 0, 255);
  const RgbPicture base = render(plain(t.width, t.height));
  return changed(render(t, nullptr, &magenta), base);
}

}  // namespace

TEST(Frames, OuterBoxClamps) {
  struct Case {
    const char* name;
    float x, y, w, h;
    std::size_t x0, y0, x1, y1;
  } cases[] = {
      {"ordinary", 0.25f, 0.5f, 0.25f, 0.25f, 80, 128, 160, 192},
      {"x = 1.0 placed at 0.98 W", 1.0f, 0.0f, 0.5f, 0.5f, 314, 0, 320, 128},
      {"width 0 is 0.02 W", 0.5f, 0.5f, 0.0f, 0.0f, 160, 128, 166, 133},
      {"width 1.0 from 0.5 cut at the edge", 0.5f, 0.5f, 1.0f, 1.0f, 160, 128, 320, 256},
      {"negative", -3.0f, -1.0f, -1.0f, 0.5f, 0, 0, 6, 128},
      {"infinite", kInf, -kInf, kInf, kInf, 314, 0, 320, 256},
      {"NaN", kNaN, kNaN, kNaN, kNaN, 0, 0, 6, 5},
      {"huge", 3e38f, 3e38f, 3e38f, 3e38f, 314, 251, 320, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Template t = plain();
    t.frames = {solid_frame(c.x, c.y, c.w, c.h)};
    const composer_test::Bounds b = outer_box(t);
    EXPECT_EQ(b.x0, c.x0);
    EXPECT_EQ(b.y0, c.y0);
    EXPECT_EQ(b.x1, c.x1);
    EXPECT_EQ(b.y1, c.y1);
  }
}

TEST(Frames, TenFramesFirstEmpty) {
  Template t = plain();
  for (int i = 0; i < 10; ++i) t.frames.push_back(solid_frame(0.1f * static_cast<float>(i), 0.4f, 0.05f, 0.1f));
  t.frames[0].empty = true;
  const RgbPicture magenta = RgbPicture::filled(3, 3, 255, 0, 255);
  const RgbPicture p = render(t, nullptr, &magenta);
  const RgbPicture base = render(plain());
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const auto x = static_cast<std::size_t>(32 * i + 5), y = std::size_t{115};
    if (i == 0 || i == 9)
      EXPECT_EQ(at(p, x, y), at(base, x, y));
    else
      EXPECT_EQ(at(p, x, y), (composer_test::Rgb{255, 0, 255}));
  }
}

TEST(Frames, BorderAndInnerBox) {
  // 10 × 10 pixels with border_width 12 on 320 wide: b = min(12, (10 − 2) / 2) = 4, inner 2 × 2.
  Template t = plain();
  records::PictureFrame f;
  f.x = 100.0f / 320, f.y = 50.0f / 256, f.width = 10.0f / 320, f.height = 10.0f / 256;
  f.border = {10, 200, 30};
  f.border_width = 12;
  t.frames = {f};
  const RgbPicture p = render(t);
  for (std::size_t y = 50; y < 60; ++y)
    for (std::size_t x = 100; x < 110; ++x) {
      const bool inner = x >= 104 && x < 106 && y >= 54 && y < 56;
      const composer_test::Rgb want =
          inner ? placeholder_at(static_cast<std::uint32_t>(x - 104), static_cast<std::uint32_t>(y - 54))
                : composer_test::Rgb{10, 200, 30};
      ASSERT_EQ(at(p, x, y), want) << x << "," << y;
    }
  EXPECT_EQ(at(p, 104, 54), (composer_test::Rgb{0, 0, 0}));  // the pattern's top-left pixel

  // The border scales with W: 3 on 640 wide is 6 pixels.
  Template wide = plain(640, 256);
  f.x = 0.25f, f.y = 0.25f, f.width = 0.25f, f.height = 0.5f, f.border_width = 3;
  wide.frames = {f};
  const RgbPicture q = render(wide);
  EXPECT_EQ(at(q, 165, 100), (composer_test::Rgb{10, 200, 30}));
  EXPECT_EQ(at(q, 166, 100), placeholder_at(0, 100 - 70));
}

TEST(Frames, PictureChoice) {
  const RgbPicture own = RgbPicture::filled(4, 4, 200, 10, 10);
  const RgbPicture om = RgbPicture::filled(4, 4, 10, 10, 200);
  FramePictures pictures;
  pictures.emplace("pic-1", own);
  records::PictureFrame f;
  f.x = 0.25f, f.y = 0.25f, f.width = 0.5f, f.height = 0.5f, f.border_width = 0;
  f.fit = records::ImageFit::Stretch;
  const composer_test::Rgb placeholder_corner{0, 0, 0};
  struct Case {
    const char* name;
    std::optional<std::string> id;
    bool with_map, with_correspondent;
    composer_test::Rgb centre_left;  // the inner box's top-left pixel
  } cases[] = {
      {"own picture", "pic-1", true, true, {200, 10, 10}},
      {"id not in the map, correspondent", "pic-2", true, true, {10, 10, 200}},
      {"id not in the map, no correspondent", "pic-2", true, false, placeholder_corner},
      {"no id, correspondent", std::nullopt, true, true, {10, 10, 200}},
      {"empty map, correspondent", "pic-1", false, true, {10, 10, 200}},
      {"nothing", std::nullopt, false, false, placeholder_corner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Template t = plain();
    f.picture = c.id;
    t.frames = {f};
    const RgbPicture p =
        render(t, nullptr, c.with_correspondent ? &om : nullptr, c.with_map ? pictures : FramePictures{});
    EXPECT_EQ(at(p, 80, 64), c.centre_left);
    if (c.centre_left == placeholder_corner) {
      EXPECT_EQ(cut(p, 80, 64, 160, 128), placeholder_pattern(160, 128));
    }
  }

  // A picture with a zero side leaves the black inner box inside the border.
  Template t = plain();
  f.picture = "pic-0";
  f.border_width = 3;
  t.frames = {f};
  FramePictures zero;
  zero.emplace("pic-0", RgbPicture{0, 0, {}});
  const RgbPicture p = render(t, nullptr, nullptr, zero);
  EXPECT_EQ(cut(p, 83, 67, 154, 122), RgbPicture::filled(154, 122, 0, 0, 0));
  EXPECT_EQ(at(p, 80, 64), (composer_test::Rgb{235, 235, 235}));

  // Contain leaves black bands beside the picture.
  f.fit = records::ImageFit::Contain;
  f.border_width = 0;
  f.picture.reset();
  t.frames = {f};
  const RgbPicture tall = RgbPicture::filled(10, 40, 50, 60, 70);
  const RgbPicture q = render(t, nullptr, &tall);
  EXPECT_EQ(at(q, 80, 100), (composer_test::Rgb{0, 0, 0}));
  EXPECT_EQ(at(q, 160, 100), (composer_test::Rgb{50, 60, 70}));
}

namespace {

records::Banner banner_at(float x, float y, float w, float h) {
  records::Banner b;
  b.x = x, b.y = y, b.width = w, b.height = h;
  b.opacity = 1;
  b.size = 16;
  b.style = no_shadow();
  b.text_color = {255, 255, 255};
  return b;
}

}  // namespace

TEST(Banners, Colouring) {
  const records::Color base_colour{40, 90, 200};
  const RgbPicture base = render(plain(320, 256, base_colour));

  // Opacity 0 leaves the pixels as they were; the text is still drawn.
  Template t = plain(320, 256, base_colour);
  t.banners = {banner_at(0.1f, 0.1f, 0.5f, 0.2f)};
  t.banners[0].color = {255, 0, 0};
  t.banners[0].opacity = 0;
  EXPECT_EQ(render(t), base);
  t.banners[0].text = "CQ";
  const composer_test::Bounds text = changed(render(t), base);
  ASSERT_FALSE(text.empty());
  EXPECT_GE(text.x0, 32u);
  EXPECT_LE(text.x1, 192u);

  // Opacity 1 with two colours: the first on the leftmost column, the second on the rightmost.
  t.banners[0].text.clear();
  t.banners[0].opacity = 1;
  t.banners[0].gradient = {{255, 0, 0}, {0, 0, 255}};
  RgbPicture p = render(t);
  const std::size_t x0 = 32, y0 = 26, bw = 160, bh = 51;
  for (std::size_t y = y0; y < y0 + bh; ++y) {
    ASSERT_EQ(at(p, x0, y), (composer_test::Rgb{255, 0, 0}));
    ASSERT_EQ(at(p, x0 + bw - 1, y), (composer_test::Rgb{0, 0, 255}));
  }
  EXPECT_EQ(at(p, x0 - 1, y0), at(base, x0 - 1, y0));
  EXPECT_EQ(at(p, x0 + bw, y0), at(base, x0 + bw, y0));
  // Vertical: the first colour on the top row, the second on the bottom row.
  t.banners[0].vertical = true;
  p = render(t);
  EXPECT_EQ(at(p, x0 + 70, y0), (composer_test::Rgb{255, 0, 0}));
  EXPECT_EQ(at(p, x0 + 70, y0 + bh - 1), (composer_test::Rgb{0, 0, 255}));

  // Opacity 0.3, one colour: each channel round(g × a + old × (1 − a)), out of range opacities clamped.
  struct Case {
    float opacity, a;
  } cases[] = {{0.3f, 0.3f}, {-5.0f, 0.0f}, {7.0f, 1.0f}, {kInf, 1.0f}, {kNaN, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opacity);
    t.banners[0].gradient.clear();
    t.banners[0].color = {255, 128, 7};
    t.banners[0].opacity = c.opacity;
    p = render(t);
    for (std::size_t y = y0; y < y0 + bh; ++y)
      for (std::size_t x = x0; x < x0 + bw; ++x) {
        const composer_test::Rgb old = at(base, x, y);
        composer_test::Rgb want{};
        for (int k = 0; k < 3; ++k) {
          const float v = static_cast<float>(t.banners[0].color[k]) * c.a + static_cast<float>(old[k]) * (1 - c.a);
          want[k] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
        }
        ASSERT_EQ(at(p, x, y), want) << x << "," << y;
      }
  }
}

TEST(Banners, TextRules) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"CQ\nDX", "CQDX"},
      {"A\tB\rC\x7f"
       "D",
       "ABCD"},
      {"F4\xc2\x85XYZ", "F4XYZ"},          // U+0085 is a control character
      {"été\xc2\xa0ok", "été\xc2\xa0ok"},  // U+00A0 is not
      {std::string(300, 'x'), std::string(240, 'x')},
      {std::string(120, '\n') + std::string(250, 'y'), std::string(240, 'y')},
      {[] {
         std::string s;
         for (int i = 0; i < 250; ++i) s += "é";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 240; ++i) s += "é";
         return s;
       }()},
      {"\xff"
       "A",
       "\xff"
       "A"},  // a malformed byte is kept for the drawing to show
  };
  for (const Case& c : cases) EXPECT_EQ(banner_text(c.in), c.want) << c.in;

  // Drawn: the two words joined on one line; 300 characters drawn as their first 240.
  Template joined = plain();
  joined.banners = {banner_at(0, 0.4f, 1, 0.2f)};
  joined.banners[0].text = "CQDX";
  Template broken = joined;
  broken.banners[0].text = "CQ\nDX";
  EXPECT_EQ(render(broken), render(joined));
  joined.banners[0].text = std::string(240, 'i');
  broken.banners[0].text = std::string(300, 'i');
  EXPECT_EQ(render(broken), render(joined));
}

TEST(Banners, TextSize) {
  const RgbPicture base = render(plain());
  // A text too wide for its box is shrunk between the margins, not cut.
  Template t = plain();
  t.banners = {banner_at(0.25f, 0.5f, 0.25f, 0.2f)};  // 80 × 51 at (80, 128), margin 2
  t.banners[0].opacity = 0;
  t.banners[0].text = "MMMMMMMMMMMMMMMMMMMM";
  t.banners[0].align = records::TextAlign::Left;
  t.banners[0].size = 40;
  const composer_test::Bounds b = changed(render(t), base);
  ASSERT_FALSE(b.empty());
  EXPECT_GE(b.x0, 80u + 1);
  EXPECT_LE(b.x1, 160u - 1);
  EXPECT_GE(b.x1 - b.x0, 70u);

  // Alignments: left from the margin, right up to it, centred in between.
  t.banners[0].text = "73";
  t.banners[0].size = 12;
  const float s = 12.0f, w = image::measure_text_width(sans(), "73", s);
  struct Case {
    records::TextAlign align;
    float tx;
  } aligns[] = {{records::TextAlign::Left, 2.0f},
                {records::TextAlign::Center, (80 - w) / 2},
                {records::TextAlign::Right, 80 - 2 - w}};
  for (const Case& c : aligns) {
    t.banners[0].align = c.align;
    RgbPicture want = base;
    RgbPicture region = cut(base, 80, 128, 80, 51);
    sstv_text_style::draw_styled_text(region, sans(), "73", c.tx, (51 - s) / 2, s, {255, 255, 255}, no_shadow());
    for (std::size_t y = 0; y < 51; ++y) std::copy_n(region.pixel(0, y), 80 * 3, want.pixel(80, 128 + y));
    EXPECT_EQ(render(t), want) << static_cast<int>(c.align);
  }

  // On a 10-pixel-high banner the text is at most 7.5 pixels high: size 80 draws as size 8 does.
  t.banners[0] = banner_at(0, 0.5f, 1, 10.0f / 256);
  t.banners[0].opacity = 0;
  t.banners[0].text = "Hg";
  t.banners[0].size = 80;
  const RgbPicture big = render(t);
  t.banners[0].size = 8;
  EXPECT_EQ(render(t), big);
  const composer_test::Bounds low = changed(big, base);
  ASSERT_FALSE(low.empty());
  EXPECT_GE(low.y0, 128u);
  EXPECT_LE(low.y1, 138u);
  // Drawn as the text itself at 7.5 pixels, centred: ty = (10 − 7.5) / 2.
  RgbPicture want = base;
  RgbPicture region = cut(base, 0, 128, 320, 10);
  const float w75 = image::measure_text_width(sans(), "Hg", 7.5f);
  sstv_text_style::draw_styled_text(region, sans(), "Hg", (320 - w75) / 2, 1.25f, 7.5f, {255, 255, 255}, no_shadow());
  for (std::size_t y = 0; y < 10; ++y) std::copy_n(region.pixel(0, y), 320 * 3, want.pixel(0, 128 + y));
  EXPECT_EQ(big, want);
}

TEST(Banners, OnlyTheFirstEight) {
  Template t = plain();
  for (int i = 0; i < 9; ++i) {
    t.banners.push_back(banner_at(0.1f * static_cast<float>(i), 0, 0.05f, 0.1f));
    t.banners.back().color = {255, 255, 0};
  }
  const RgbPicture p = render(t);
  EXPECT_EQ(at(p, 225, 5), (composer_test::Rgb{255, 255, 0}));
  EXPECT_EQ(at(p, 257, 5), at(render(plain()), 257, 5));
}

TEST(TextLayers, PlacementAndLimits) {
  records::TextLayer layer;
  layer.text = "{CALL} de {MYCALL}";
  layer.size = 20;
  layer.color = {255, 255, 255};
  layer.x = 0.1f, layer.y = 0.1f;

  // Drawn at the fractions of W and H, size × W / 320, with the variables replaced.
  Template t = plain(640, 256);
  t.layers = {layer};
  RgbPicture want = render(plain(640, 256));
  sstv_text_style::draw_styled_text(want, sans(), "ON4ABC de F4XYZ", 64.0f, 25.6f, 40.0f, {255, 255, 255}, layer.style);
  EXPECT_EQ(render(t), want);

  // The 13th layer is not drawn.
  Template twelve = plain();
  for (int i = 0; i < 12; ++i) {
    twelve.layers.push_back(layer);
    twelve.layers.back().y = 0.06f * static_cast<float>(i);
  }
  Template thirteen = twelve;
  thirteen.layers.push_back(layer);
  thirteen.layers.back().y = 0.9f;
  EXPECT_EQ(render(thirteen), render(twelve));

  // Positions and sizes clamped: x = 1.5 is drawn from x = W, sizes held to 8..80.
  struct Case {
    const char* name;
    float x, y, size;
    float want_x, want_y, want_size;
  } cases[] = {
      {"x = 1.5 from W", 1.5f, 0.5f, 20, 1.0f, 0.5f, 20}, {"negative", -2.0f, -1.0f, -5, 0.0f, 0.0f, 8},
      {"huge", 1e30f, 1e30f, 1e30f, 1.0f, 1.0f, 80},      {"infinite", -kInf, kInf, kInf, 0.0f, 1.0f, 80},
      {"NaN", kNaN, kNaN, kNaN, 0.0f, 0.0f, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Template given = plain(), clamped = plain();
    given.layers = {layer};
    given.layers[0].x = c.x, given.layers[0].y = c.y, given.layers[0].size = c.size;
    clamped.layers = {layer};
    clamped.layers[0].x = c.want_x, clamped.layers[0].y = c.want_y, clamped.layers[0].size = c.want_size;
    EXPECT_EQ(render(given), render(clamped));
  }
}

TEST(Mosaic, CellFrames) {
  const std::vector<std::string> ids{"a", "b", "c", "d", "e"};
  struct Case {
    std::size_t index, cols, rows;
    float x, y, w, h;
    std::optional<std::string> picture;
  } cases[] = {
      {0, 3, 2, 0.0f, 0.0f, 1.0f / 3, 0.5f, "a"},
      {4, 3, 2, 1.0f / 3, 0.5f, 1.0f / 3, 0.5f, "e"},
      {5, 3, 2, 2.0f / 3, 0.5f, 1.0f / 3, 0.5f, std::nullopt},
      {3, 0, 0, 0.0f, 3.0f, 1.0f, 1.0f, "d"},  // no columns or rows count as one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const records::PictureFrame f = mosaic_cell_frame(c.index, c.cols, c.rows, ids);
    EXPECT_EQ(f.x, c.x);
    EXPECT_EQ(f.y, c.y);
    EXPECT_EQ(f.width, c.w);
    EXPECT_EQ(f.height, c.h);
    EXPECT_EQ(f.picture, c.picture);
    EXPECT_EQ(f.empty, !c.picture.has_value());
    EXPECT_EQ(f.border_width, 1.5f);
    EXPECT_EQ(f.border, (records::Color{255, 255, 255}));
    EXPECT_EQ(f.fit, records::ImageFit::Cover);
  }
}

TEST(RenderBands, SamePictureForAnyBandCount) {
  // Every drawn kind across band edges: styled layers (italic, bold, underline, outline, gradient
  // fill), banners with vertical and horizontal gradients, half-transparent cliparts, frames.
  Template t = plain(800, 616, {20, 40, 80});
  const char* texts[] = {"Été à Noël • {CALL}", "QRZ? de {MYCALL}", "Wg|jÅ_ç", "73 ! {UTC}"};
  for (int i = 0; i < 12; ++i) {
    records::TextLayer layer;
    layer.text = texts[i % 4];
    layer.x = 0.03f * static_cast<float>(i), layer.y = 0.083f * static_cast<float>(i) - 0.02f;
    layer.size = 12.0f + 5.5f * static_cast<float>(i);
    layer.color = {255, static_cast<std::uint8_t>(20 * i), 40};
    layer.style.italic = i % 2 == 0;
    layer.style.bold = i % 3 == 0;
    layer.style.underline = i % 4 == 1;
    layer.style.outline = i % 3 == 1;
    if (i % 5 == 2) layer.style.fill = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    t.layers.push_back(layer);
  }
  for (int i = 0; i < 8; ++i) {
    records::Banner b =
        banner_at(0.1f * static_cast<float>(i % 3), 0.12f * static_cast<float>(i), 0.6f, 0.09f + 0.01f * i);
    b.opacity = 0.25f + 0.1f * static_cast<float>(i);
    b.gradient = {{200, 0, 0}, {0, 200, 0}};
    b.vertical = i % 2 == 1;
    b.text = "{CALL} de {MYCALL} • 599";
    b.style.italic = i % 2 == 0;
    b.style.outline = i % 3 == 0;
    b.style.underline = i == 5;
    b.align = static_cast<records::TextAlign>(i % 3);
    t.banners.push_back(b);
  }
  t.frames = {solid_frame(0.5f, 0.2f, 0.3f, 0.3f)};
  t.frames[0].border_width = 5;
  sstv_cliparts::RgbaPicture art{30, 20, std::vector<std::uint8_t>(30 * 20 * 4)};
  for (std::size_t k = 0; k < art.rgba.size(); ++k) art.rgba[k] = static_cast<std::uint8_t>(k * 29 % 256);
  const auto png = sstv_cliparts::encode_clipart_png(art);
  ASSERT_TRUE(png);
  for (int i = 0; i < 5; ++i) {
    records::Clipart c;
    c.png = *png;
    c.x = 0.15f * static_cast<float>(i), c.y = 0.19f * static_cast<float>(i) + 0.1f, c.width = 0.2f, c.height = 0.13f;
    t.cliparts.push_back(c);
  }
  const RgbPicture photo = position_picture(300, 200);
  auto banded = [&](std::size_t bands) {
    return render_template_in_bands(t, composer_test::contact(), sans(), &photo, &photo, {},
                                    composer_test::frozen_time(), bands);
  };
  const RgbPicture whole = banded(1);
  for (std::size_t bands : {2u, 3u, 4u, 7u, 616u, 5000u}) {
    SCOPED_TRACE(bands);
    EXPECT_TRUE(banded(bands) == whole);
  }
  EXPECT_TRUE(render(t, &photo, &photo) == whole);
}

TEST(RenderBands, TextClippedToRows) {
  records::TextStyle style;
  style.italic = true, style.bold = true, style.underline = true, style.outline = true;
  const RgbPicture base = position_picture(200, 80);
  RgbPicture whole = base;
  sstv_text_style::draw_styled_text(whole, sans(), "Wgjy_Å 73", 6.3f, 9.7f, 40.0f, {250, 250, 0}, style);
  struct Case {
    std::int64_t first, end;
  } cases[] = {{0, 80}, {20, 21}, {31, 47}, {-5, 12}, {60, 500}, {40, 40}, {90, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.end);
    RgbPicture clipped = base;
    sstv_text_style::draw_styled_text(clipped, sans(), "Wgjy_Å 73", 6.3f, 9.7f, 40.0f, {250, 250, 0}, style,
                                      image::RowSpan{c.first, c.end});
    for (std::int64_t y = 0; y < 80; ++y) {
      const bool inside = y >= c.first && y < c.end;
      const auto row = static_cast<std::size_t>(y);
      ASSERT_EQ(cut(clipped, 0, row, 200, 1), cut(inside ? whole : base, 0, row, 200, 1)) << y;
    }
  }
}
