// Cliparts: decoding under their caps and the 512 fit, the cache, scaling, the integer composite,
// placement and the pictures that must change nothing.
#include "composer/sstv_cliparts.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "composer/render_fixture.hpp"
#include "composer/template_render.hpp"
#include "image/font_face.hpp"
#include "image/image_export.hpp"

namespace {

using composer_test::at;
using image::RgbPicture;
using sstv_cliparts::RgbaPicture;

RgbaPicture rgba(std::size_t w, std::size_t h, std::array<std::uint8_t, 4> px) {
  RgbaPicture p{w, h, {}};
  p.rgba.resize(w * h * 4);
  for (std::size_t i = 0; i < w * h; ++i) std::copy_n(px.data(), 4, p.rgba.data() + 4 * i);
  return p;
}

std::vector<std::uint8_t> png_of(const RgbaPicture& p) {
  auto png = sstv_cliparts::encode_clipart_png(p);
  EXPECT_TRUE(png) << png.error();
  return png ? *png : std::vector<std::uint8_t>{};
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
  std::uint32_t c = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A PNG signature and IHDR of any size with a correct checksum, then an empty IDAT: enough for
// the size and memory checks, which come before any pixel.
std::vector<std::uint8_t> png_header(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t from = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, crc32(out.data() + from, out.size() - from));
  };
  std::vector<std::uint8_t> ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  chunk("IHDR", ihdr);
  chunk("IDAT", {});
  chunk("IEND", {});
  return out;
}

records::Clipart clipart(std::vector<std::uint8_t> png, float x, float y, float w, float h) {
  records::Clipart c;
  c.png = std::move(png);
  c.x = x, c.y = y, c.width = w, c.height = h;
  return c;
}

}  // namespace

TEST(ClipartDecode, FitAndCaps) {
  struct Case {
    const char* name;
    std::size_t w, h, want_w, want_h;
  } fits[] = {
      {"small enlarged", 16, 8, 512, 256},
      {"already 512", 512, 512, 512, 512},
      {"thin keeps one row", 1000, 10, 512, 5},
      {"thinner than one row", 4096, 3, 512, 1},
      {"tall", 100, 400, 128, 512},
  };
  for (const Case& c : fits) {
    SCOPED_TRACE(c.name);
    auto decoded = sstv_cliparts::decode_clipart_png(png_of(rgba(c.w, c.h, {10, 20, 30, 40})));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, c.want_w);
    EXPECT_EQ(decoded->height, c.want_h);
    EXPECT_EQ(decoded->rgba.size(), c.want_w * c.want_h * 4);
    EXPECT_EQ((std::array{decoded->rgba[0], decoded->rgba[1], decoded->rgba[2], decoded->rgba[3]}),
              (std::array<std::uint8_t, 4>{10, 20, 30, 40}));
  }

  // The exact picture back at 512 × 512.
  RgbaPicture varied = rgba(512, 512, {0, 0, 0, 0});
  for (std::size_t i = 0; i < varied.rgba.size(); ++i) varied.rgba[i] = static_cast<std::uint8_t>(i * 7 % 253);
  auto back = sstv_cliparts::decode_clipart_png(png_of(varied));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rgba, varied.rgba);

  // Refusals, before any pixel is decoded: a side over 4096, over 64 MiB of decoding, no picture.
  struct Refusal {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  } refusals[] = {
      {"4097 wide", png_header(4097, 1), "Image trop grande : 4097 × 1 pixels (au plus 4096 de côté)"},
      {"4096 × 4096 RGBA", png_header(4096, 4096), "Image trop lourde à décoder (plus de 64 Mio de mémoire)"},
      {"garbage", {1, 2, 3, 4, 5}, "Format d’image non reconnu (PNG, JPEG ou BMP attendu)"},
      {"empty", {}, "Format d’image non reconnu (PNG, JPEG ou BMP attendu)"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    auto decoded = sstv_cliparts::decode_clipart_png(r.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), r.error);
  }
  // The caps hold for every format: JPEG and BMP one pixel too wide.
  const RgbPicture wide = RgbPicture::filled(4097, 2, 1, 2, 3);
  for (const auto& encoded : {image::encode_jpeg(4097, 2, wide.rgb), image::encode_bmp(4097, 2, wide.rgb)}) {
    ASSERT_TRUE(encoded);
    auto decoded = sstv_cliparts::decode_clipart_png(
        std::span(reinterpret_cast<const std::uint8_t*>(encoded->data()), encoded->size()));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "Image trop grande : 4097 × 2 pixels (au plus 4096 de côté)");
  }
  // Within the caps the header alone gets as far as the pixels, which are missing.
  EXPECT_EQ(sstv_cliparts::decode_clipart_png(png_header(4096, 8)).error(), "Fichier PNG endommagé ou illisible");

  // JPEG and BMP are recognised from their bytes and come opaque.
  const RgbPicture grey = RgbPicture::filled(8, 4, 90, 90, 90);
  auto bmp = image::encode_bmp(8, 4, grey.rgb);
  ASSERT_TRUE(bmp);
  auto from_bmp =
      sstv_cliparts::decode_clipart_png(std::span(reinterpret_cast<const std::uint8_t*>(bmp->data()), bmp->size()));
  ASSERT_TRUE(from_bmp) << from_bmp.error();
  EXPECT_EQ(from_bmp->width, 512u);
  EXPECT_EQ(from_bmp->rgba[3], 255);
}

TEST(ClipartDecode, CacheKeyedByTheBytes) {
  const std::vector<std::uint8_t> a = png_of(rgba(20, 20, {1, 2, 3, 255}));
  const std::vector<std::uint8_t> a_copy = a;
  std::vector<std::uint8_t> b = png_of(rgba(20, 20, {1, 2, 4, 255}));
  const auto first = sstv_cliparts::cached_clipart(a);
  ASSERT_TRUE(first);
  EXPECT_EQ(sstv_cliparts::cached_clipart(a_copy), first);  // equal bytes, another buffer
  const auto other = sstv_cliparts::cached_clipart(b);
  ASSERT_TRUE(other);
  EXPECT_NE(other, first);
  EXPECT_EQ(other->rgba[2], 4);
  EXPECT_EQ(first->rgba, sstv_cliparts::decode_clipart_png(a)->rgba);
  const std::vector<std::uint8_t> junk{0x89, 'P', 'N', 'G'};
  EXPECT_FALSE(sstv_cliparts::cached_clipart(junk));
  EXPECT_FALSE(sstv_cliparts::cached_clipart(junk));
  EXPECT_FALSE(sstv_cliparts::cached_clipart(junk, 10, 10));

  // Scaled to a box: kept for the next render in the same box, made again for another box.
  const auto box = sstv_cliparts::cached_clipart(a, 33, 17);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->rgba, sstv_cliparts::scale_clipart(*first, 33, 17).rgba);
  EXPECT_EQ(sstv_cliparts::cached_clipart(a_copy, 33, 17), box);
  const auto other_box = sstv_cliparts::cached_clipart(a, 17, 33);
  EXPECT_EQ(other_box->width, 17u);
  EXPECT_EQ(other_box->rgba, sstv_cliparts::scale_clipart(*first, 17, 33).rgba);
  EXPECT_EQ(sstv_cliparts::cached_clipart(a, 512, 512), first);  // the decoded size itself
  // Many other cliparts later the first still decodes to the same picture.
  for (std::uint8_t v = 0; v < 60; ++v) (void)sstv_cliparts::cached_clipart(png_of(rgba(4, 4, {v, v, v, 255})));
  EXPECT_EQ(sstv_cliparts::cached_clipart(a)->rgba, first->rgba);
}

TEST(ClipartDraw, CompositeFormula) {
  RgbPicture canvas = composer_test::position_picture(64, 48);
  const RgbPicture before = canvas;
  RgbaPicture clip = rgba(10, 6, {250, 3, 128, 0});
  for (std::size_t i = 0; i < 60; ++i) clip.rgba[4 * i + 3] = static_cast<std::uint8_t>(i * 17 % 256);
  sstv_cliparts::composite(canvas, clip, 60, 44);  // half outside to the right and below
  for (std::size_t y = 0; y < 48; ++y)
    for (std::size_t x = 0; x < 64; ++x) {
      composer_test::Rgb want = at(before, x, y);
      if (x >= 60 && y >= 44) {
        const std::uint8_t* s = clip.rgba.data() + ((y - 44) * 10 + (x - 60)) * 4;
        const unsigned a = s[3];
        for (int k = 0; k < 3; ++k) want[k] = static_cast<std::uint8_t>((s[k] * a + want[k] * (255 - a) + 127) / 255);
      }
      ASSERT_EQ(at(canvas, x, y), want) << x << "," << y;
    }
  // Fully outside changes nothing.
  RgbPicture outside = before;
  sstv_cliparts::composite(outside, clip, 64, 0);
  EXPECT_EQ(outside, before);
}

TEST(ClipartDraw, InTemplates) {
  const image::FontFace font = image::default_font();
  auto render = [&](const records::Template& t) {
    return sstv_composer::render_template(t, composer_test::contact(), font, nullptr, nullptr, {},
                                          composer_test::frozen_time());
  };
  records::Template base;
  base.width = 320, base.height = 256, base.color = {30, 60, 90};
  const RgbPicture plain = render(base);
  const std::vector<std::uint8_t> red = png_of(rgba(32, 32, {255, 0, 0, 255}));

  struct Case {
    const char* name;
    records::Clipart clip;
    bool changes;
  } unchanged[] = {
      {"transparent", clipart(png_of(rgba(40, 40, {255, 255, 255, 0})), 0.1f, 0.1f, 0.5f, 0.5f), false},
      {"undecodable", clipart({0x89, 'P', 'N', 'G', 1, 2, 3}, 0.1f, 0.1f, 0.5f, 0.5f), false},
      {"no bytes", clipart({}, 0.1f, 0.1f, 0.5f, 0.5f), false},
      {"at x = 1", clipart(red, 1.0f, 0.2f, 0.2f, 0.2f), false},
      {"NaN everywhere", clipart(red, NAN, NAN, NAN, NAN), true},
  };
  for (const Case& c : unchanged) {
    SCOPED_TRACE(c.name);
    records::Template t = base;
    t.cliparts = {c.clip};
    EXPECT_EQ(render(t) != plain, c.changes);
  }

  // Half outside the right edge: an opaque square scaled to its box, drawn where it overlaps.
  records::Template t = base;
  t.cliparts = {clipart(red, 0.9f, 0.5f, 0.2f, 0.125f)};  // 64 × 32 at (288, 128)
  const RgbPicture p = render(t);
  const composer_test::Bounds b = composer_test::changed(p, plain);
  EXPECT_EQ(b.x0, 288u);
  EXPECT_EQ(b.x1, 320u);
  EXPECT_EQ(b.y0, 128u);
  EXPECT_EQ(b.y1, 160u);
  EXPECT_EQ(at(p, 300, 140), (composer_test::Rgb{255, 0, 0}));

  // Position truncated, size rounded: 0.1 × 320 = 32 exactly, 0.0999 × 256 = 25.57 → 25.
  t.cliparts = {clipart(red, 0.1f, 0.0999f, 0.1015f, 0.1015f)};  // 32.48 → 32 wide, 25.98 → 26 high
  RgbPicture want = plain;
  sstv_cliparts::composite(want, sstv_cliparts::scale_clipart(*sstv_cliparts::decode_clipart_png(red), 32, 26), 32, 25);
  EXPECT_EQ(render(t), want);

  // Only the first 16 are drawn.
  records::Template many = base;
  for (int i = 0; i < 17; ++i) many.cliparts.push_back(clipart(red, 0.05f * static_cast<float>(i), 0, 0.02f, 0.02f));
  const RgbPicture q = render(many);
  EXPECT_EQ(at(q, 16 * 16 + 1, 1), at(plain, 16 * 16 + 1, 1));
  EXPECT_EQ(at(q, 15 * 16 + 1, 1), (composer_test::Rgb{255, 0, 0}));
}
