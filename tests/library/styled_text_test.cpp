// Styled text: the geometry of bold, shadow and outline, the passes each style draws, the fill and
// underline colours, on a font of rectangles; then golden pictures of every style in DejaVu Sans.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "core/file.hpp"
#include "image/fake_font.hpp"
#include "image/font_face.hpp"
#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "library/styled_text.hpp"
#include "library/text_fonts.hpp"

namespace {

using image::Rgb;
using image_test::FakeFont;
using records::TextStyle;

image::RgbPicture black(std::size_t w, std::size_t h) { return image::RgbPicture::filled(w, h, 0, 0, 0); }
Rgb at(const image::RgbPicture& p, std::size_t x, std::size_t y) {
  const std::uint8_t* q = p.pixel(x, y);
  return {q[0], q[1], q[2]};
}

TextStyle plain() {
  TextStyle s;
  s.shadow = false;
  return s;
}

}  // namespace

TEST(StyledText, Geometry) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    bool outline;
    float width, size;
    float bold, radius;
    std::size_t rings;
    float shadow;
  } cases[] = {
      {false, 0.08f, 26, 0.91f, 0, 0, 1.5f},     // 0.05 × 26 = 1.3 is raised to 1.5
      {true, 0.08f, 26, 0.91f, 2.08f, 9, 1.5f},  // ⌈8.32⌉ copies
      {true, 0.2f, 80, 2.8f, 10, 24, 4},         // 16 is lowered to 10, ⌈40⌉ to 24
      {true, 0.01f, 26, 0.91f, 0.8f, 8, 1.5f},   // raised to 0.8, ⌈3.2⌉ raised to 8
      {true, 0.09f, 75, 2.625f, 6.75f, 24, 3.75f}, {false, 0.08f, 10, 0.7f, 0, 0, 1.5f},
      {true, nan, nan, 0.7f, 0.8f, 8, 1.5f},  // a NaN falls back to each floor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "outline " << c.outline << " width " << c.width << " size " << c.size);
    TextStyle style;
    style.outline = c.outline;
    style.outline_width = c.width;
    const auto g = sstv_text_style::style_geometry(style, c.size);
    EXPECT_FLOAT_EQ(g.bold_offset, c.bold);
    EXPECT_FLOAT_EQ(g.outline_radius, c.radius);
    EXPECT_EQ(g.rings, c.rings);
    EXPECT_FLOAT_EQ(g.shadow_offset, c.shadow);
  }
}

// Every glyph drawn asks the font for its outline once, so the requests count the passes.
TEST(StyledText, PassesPerStyle) {
  struct Case {
    const char* what;
    bool shadow, outline, bold, underline;
    float width, size;
    int passes;
  } cases[] = {
      {"plain", false, false, false, false, 0.08f, 26, 1},
      {"shadow", true, false, false, false, 0.08f, 26, 2},
      {"bold", false, false, true, false, 0.08f, 26, 2},
      {"underline adds no glyphs", false, false, false, true, 0.08f, 26, 1},
      {"outline, 9 rings", false, true, false, false, 0.08f, 26, 10},
      {"shadow with outline: a ring each", true, true, false, false, 0.08f, 26, 19},
      {"24 rings, bold", true, true, true, false, 0.2f, 80, 98},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFont font;
    TextStyle style;
    style.shadow = c.shadow;
    style.outline = c.outline;
    style.bold = c.bold;
    style.underline = c.underline;
    style.outline_width = c.width;
    image::RgbPicture p = black(60, 60);
    sstv_text_style::draw_styled_text(p, font, "A", 10, 10, c.size, {255, 255, 255}, style);
    EXPECT_EQ(font.outline_requests.load(), c.passes);
  }
}

// At size 26 the square 'A' is 10.4 pixels wide; with y = 0.2 the baseline is row 21's top edge.
TEST(StyledText, ShadowBoldAndUnderlineAtSize26) {
  const FakeFont font;
  constexpr float s = 26, x = 10, y = 0.2f;

  {
    SCOPED_TRACE("shadow 1.5 right and down, under the fill");
    image::RgbPicture p = black(40, 40);
    TextStyle style;  // shadow on by default
    style.shadow_color = {255, 0, 0};
    sstv_text_style::draw_styled_text(p, font, "A", x, y, s, {255, 255, 255}, style);
    EXPECT_EQ(at(p, 15, 15), Rgb({255, 255, 255}));
    EXPECT_EQ(at(p, 20, 15), Rgb({255, 102, 102}));  // red shadow, then white at 0.4
    EXPECT_EQ(at(p, 15, 21), Rgb({255, 0, 0}));      // the row below the baseline
    EXPECT_NEAR(at(p, 15, 22)[0], 128, 1);           // half a row more
    EXPECT_EQ(at(p, 15, 23), Rgb({0, 0, 0}));
    EXPECT_NEAR(at(p, 21, 15)[0], 230, 1);  // 11.9 − 11 of column 21
    EXPECT_EQ(at(p, 22, 15), Rgb({0, 0, 0}));
  }
  {
    SCOPED_TRACE("bold copy 0.91 to the right");
    image::RgbPicture p = black(40, 40);
    TextStyle style = plain();
    style.bold = true;
    sstv_text_style::draw_styled_text(p, font, "A", x, y, s, {255, 255, 255}, style);
    EXPECT_EQ(at(p, 20, 15)[0], 255);
    EXPECT_EQ(at(p, 21, 15)[0], 79);  // 0.31 of column 21
    EXPECT_EQ(at(p, 22, 15)[0], 0);
  }
  for (bool bold : {false, true}) {
    SCOPED_TRACE(bold ? "underline with bold" : "underline");
    image::RgbPicture p = black(40, 40);
    TextStyle style = plain();
    style.underline = true;
    style.bold = bold;
    sstv_text_style::draw_styled_text(p, font, "A", 3.7f, y, s, {0, 200, 0}, style);
    // Row round(21 + 2.08) = 23, one row thick; columns trunc(3.7) = 3 to 3 + ⌈12.48⌉ − 1 = 15.
    for (std::size_t col = 0; col < 40; ++col) {
      SCOPED_TRACE(col);
      EXPECT_EQ(at(p, col, 23), col >= 3 && col <= 15 ? Rgb({0, 200, 0}) : Rgb({0, 0, 0}));
      EXPECT_EQ(at(p, col, 22), Rgb({0, 0, 0}));
      EXPECT_EQ(at(p, col, 24), Rgb({0, 0, 0}));
    }
  }
  {
    SCOPED_TRACE("an empty text has no underline");
    image::RgbPicture p = black(40, 40);
    TextStyle style = plain();
    style.underline = true;
    sstv_text_style::draw_styled_text(p, font, "", x, y, s, {0, 200, 0}, style);
    EXPECT_EQ(p, black(40, 40));
  }
}

TEST(StyledText, FillColoursAndUnderlineColour) {
  const FakeFont font;
  struct Case {
    const char* what;
    std::vector<records::Color> fill;
    Rgb top, bottom, underline;  // rows 2 and 21 of 'B', and the underline
  } cases[] = {
      {"no fill: the text colour", {}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}},
      {"one colour is ignored", {{0, 255, 0}}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}},
      {"two colours: a band", {{0, 0, 0}, {250, 250, 250}}, {0, 0, 0}, {250, 250, 250}, {200, 200, 200}},
      {"tricolore", {{0, 85, 164}, {255, 255, 255}, {239, 65, 53}}, {0, 85, 164}, {239, 65, 53}, {245, 141, 134}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    image::RgbPicture p = black(40, 40);
    TextStyle style = plain();
    style.underline = true;
    style.fill = c.fill;
    // Size 25: the band runs from row 2 (18 rows above the baseline) to row 20.
    sstv_text_style::draw_styled_text(p, font, "B", 5, 0, 25, {255, 0, 0}, style);
    EXPECT_EQ(at(p, 8, 2), c.top);
    EXPECT_EQ(at(p, 8, 21), c.bottom);
    // Row round(20 + 2) = 22, over the bar, one row thick; columns 5 to 5 + 12 − 1, one colour.
    for (std::size_t col : {5, 8, 16}) EXPECT_EQ(at(p, col, 22), c.underline);
    EXPECT_EQ(at(p, 17, 22), Rgb({0, 0, 0}));
    EXPECT_EQ(at(p, 8, 23), c.bottom);
  }
}

TEST(StyledText, OutlineRingsAroundTheText) {
  const FakeFont font;
  image::RgbPicture p = black(40, 40);
  TextStyle style = plain();
  style.outline = true;
  style.outline_color = {0, 0, 255};
  // Size 26, width 0.08: nine copies 2.08 pixels around, the first straight right, the leftmost
  // two at ±160° (cos = −0.94). The square spans columns 10 to 20.4.
  sstv_text_style::draw_styled_text(p, font, "A", 10, 0.2f, 26, {255, 255, 255}, style);
  EXPECT_EQ(at(p, 15, 15), Rgb({255, 255, 255}));
  EXPECT_GE(at(p, 8, 15)[2], 250);  // from 10 − 1.95
  EXPECT_EQ(at(p, 7, 15), Rgb({0, 0, 0}));
  EXPECT_NEAR(at(p, 22, 15)[2], 122, 1);  // only the first copy reaches 22.48
  EXPECT_EQ(at(p, 23, 15), Rgb({0, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Golden pictures of every style in the embedded DejaVu Sans.

namespace {

namespace fs = std::filesystem;

// FNV-1a of the embedded Sans font, the one the goldens were drawn with.
constexpr std::uint64_t kSansChecksum = 0xadadfef763426946;
constexpr std::size_t kSansSize = 759720;

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

struct Golden {
  const char* name;
  TextStyle style;
  records::Color color;
};

std::vector<Golden> goldens() {
  std::vector<Golden> out;
  TextStyle s = plain();
  out.push_back({"plain", s, {255, 255, 255}});
  s.bold = true;
  out.push_back({"bold", s, {255, 255, 255}});
  s = plain();
  s.italic = true;
  out.push_back({"italic", s, {255, 255, 255}});
  s = plain();
  s.underline = true;
  out.push_back({"underline", s, {255, 255, 255}});
  out.push_back({"shadow", TextStyle{}, {255, 255, 255}});
  s = plain();
  s.outline = true;
  s.outline_color = {200, 0, 0};
  out.push_back({"outline", s, {255, 255, 255}});
  s = plain();
  s.fill = {{0, 85, 164}, {255, 255, 255}, {239, 65, 53}};
  out.push_back({"gradient", s, {255, 255, 255}});
  // What the poster preset sets; its font falls back to Sans here.
  s = TextStyle{};
  s.bold = true;
  s.outline = true;
  s.outline_width = 0.09f;
  out.push_back({"poster", s, {255, 230, 0}});
  return out;
}

image::RgbPicture render(const image::Font& font, const Golden& g) {
  image::RgbPicture p = image::RgbPicture::filled(400, 44, 24, 48, 96);
  sstv_text_style::draw_styled_text(p, font, "Été à Noël • ça crée «très» vite", 8.0f, 6.5f, 26.0f, g.color, g.style);
  return p;
}

fs::path golden_path(const char* name) {
  return fs::path(QUELMAR_FIXTURES_DIR) / "text" / (std::string(name) + ".png");
}

}  // namespace

TEST(StyledText, GoldenPictures) {
  const std::span<const std::uint8_t> sans = assets::font_sans();
  ASSERT_TRUE(fnv1a(sans) == kSansChecksum && sans.size() == kSansSize)
      << "The embedded DejaVuSans.ttf (from the Debian package fonts-dejavu-core) has changed: " << sans.size()
      << " bytes, FNV-1a " << std::hex << fnv1a(sans) << std::dec
      << ". Look at new pictures (QUELMAR_WRITE_GOLDENS=1) and update the goldens and this checksum.";
  const image::FontFace font = image::default_font();
  const bool write = std::getenv("QUELMAR_WRITE_GOLDENS") != nullptr;
  for (const Golden& g : goldens()) {
    SCOPED_TRACE(g.name);
    const image::RgbPicture p = render(font, g);
    if (write) {
      fs::create_directories(golden_path(g.name).parent_path());
      ASSERT_TRUE(image::save_image_by_extension(golden_path(g.name), static_cast<int>(p.width),
                                                 static_cast<int>(p.height), p.rgb));
      continue;
    }
    const auto bytes = core::read_file(golden_path(g.name));
    ASSERT_TRUE(bytes) << bytes.error();
    const auto expected =
        image::decode_image_rgb_full(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_TRUE(*expected == p) << "differs from " << golden_path(g.name).string();
  }
}
