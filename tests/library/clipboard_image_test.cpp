/*
 * Checks how clipboard pictures become RGB pictures, entirely in memory and without a clipboard.
 * One path takes RGBA pixels plus a background colour, the other the bytes of a device-independent
 * bitmap; both shrink what exceeds 1280 × 1024. Small builders make the input, valid or
 * deliberately broken, and tables of cases run it through. Failures are compared by their exact
 * text, successes by size and pixels, so a change of wording or of rounding shows up here.
 */
#include "library/clipboard_image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/bmp_decode.hpp"

// The bitmaps below name only the fields they set; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using clipboard_image::ClipboardPicture;
using clipboard_image::Colour;

namespace {

// An empty `px` stands for opaque white of the right length. Anything else is kept as given, even
// when its length does not match w × h × 4, which lets a test pass a short buffer.
ClipboardPicture rgba(std::size_t w, std::size_t h, std::vector<std::uint8_t> px = {}) {
  ClipboardPicture p{w, h, std::move(px)};
  if (p.rgba.empty()) p.rgba.assign(w * h * 4, 255);
  return p;
}

// A DIB as the clipboard holds it: a header of `header` bytes, then `extra` (masks, palette),
// then `pixels`.
struct Dib {
  // The defaults describe an uncompressed 1 × 1 bitmap of 24 bits, so each case sets only what it
  // is about. Nothing ties the fields together: a header may announce more than `extra` and
  // `pixels` hold.
  std::uint32_t header = 40;
  std::int32_t width = 1, height = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  std::vector<std::uint8_t> extra, pixels;
  std::vector<std::uint8_t> masks_in_header;  // from byte 40 of a long header

  // Lays the fields at their BITMAPINFOHEADER offsets. Rows are copied as they stand, so a case
  // must bring its own padding to multiples of 4 bytes.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out(header, 0);
    auto put = [&](std::size_t at, std::uint64_t v, int n) {
      // Little-endian, and bytes past the header are dropped: with a header of 12 only size, width
      // and height are written.
      for (int i = 0; i < n && at + i < out.size(); ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, header, 4);
    put(4, static_cast<std::uint32_t>(width), 4);
    // A negative height marks a top-down bitmap; the cast keeps its two's complement bits, -1
    // becoming 0xFFFFFFFF.
    put(8, static_cast<std::uint32_t>(height), 4);
    put(12, 1, 2);
    put(14, bits, 2);
    put(16, compression, 4);
    put(20, pixels.size(), 4);
    put(32, colours_used, 4);
    // Needs a header longer than 40 bytes; with the default one, nothing is written.
    for (std::size_t i = 0; i < masks_in_header.size() && 40 + i < out.size(); ++i) out[40 + i] = masks_in_header[i];
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
  }
};

// Low byte first: 0xF800 gives 00 F8 00 00.
std::vector<std::uint8_t> le32s(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> out;
  for (auto v : values)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

// Palette of BGRx entries: 0 black, 1 red, 2 green, 3 blue.
const std::vector<std::uint8_t> kPalette = {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};

// Packs each pixel as 0xRRGGBB, row by row from the top, so that expected pictures can be written
// as short lists.
std::vector<std::uint32_t> pixels_of(const sstv::RgbPicture& p) {
  std::vector<std::uint32_t> out;
  for (std::size_t y = 0; y < p.height; ++y)
    for (std::size_t x = 0; x < p.width; ++x) {
      const auto* q = p.pixel(x, y);
      out.push_back(std::uint32_t{q[0]} << 16 | std::uint32_t{q[1]} << 8 | q[2]);
    }
  return out;
}

}  // namespace

TEST(ClipboardImage, DimensionsAndFit) {
  const std::string bad(clipboard_image::kBadDimensions);
  // Zero, a side over 8192 and a short buffer share one text. The last case needs 2 × 2 × 4 = 16
  // bytes and gets 15.
  EXPECT_EQ(clipboard_image::image_from_clipboard(rgba(0, 0), {}).error(), bad);
  EXPECT_EQ(clipboard_image::image_from_clipboard(rgba(9000, 100), {}).error(), bad);
  EXPECT_EQ(clipboard_image::image_from_clipboard(rgba(100, 8193), {}).error(), bad);
  EXPECT_EQ(clipboard_image::image_from_clipboard(rgba(2, 2, std::vector<std::uint8_t>(15)), {}).error(), bad);

  // One scale serves both sides. 1281 × 1024 is one column too wide: 1024 × 1280 / 1281 = 1023.2,
  // hence 1023. 8192 × 1 would give a height of 0.16, which is held at 1.
  const struct {
    std::size_t w, h, out_w, out_h;
  } sizes[] = {
      {8192, 8192, 1024, 1024}, {1280, 1024, 1280, 1024}, {1281, 1024, 1280, 1023}, {1, 1, 1, 1}, {8192, 1, 1280, 1}};
  for (const auto& s : sizes) {
    auto out = clipboard_image::image_from_clipboard(rgba(s.w, s.h), {});
    ASSERT_TRUE(out) << s.w << "×" << s.h;
    EXPECT_EQ(out->width, s.out_w);
    EXPECT_EQ(out->height, s.out_h);
    EXPECT_EQ(out->rgb.size(), s.out_w * s.out_h * 3);
  }
}

TEST(ClipboardImage, AlphaLaidOnTheBackground) {
  // Four alphas: 0 shows the background alone, 255 the pixel alone, 128 and 1 a mix. White at 128
  // over 200 gives 128 + 200 × 127/255 = 227.6, rounded to 228.
  const auto picture = rgba(4, 1, {10, 20, 30, 0, 10, 20, 30, 255, 255, 255, 255, 128, 0, 0, 0, 1});
  auto on_black = clipboard_image::image_from_clipboard(picture, {0, 0, 0});
  ASSERT_TRUE(on_black);
  EXPECT_EQ(on_black->rgb, (std::vector<std::uint8_t>{0, 0, 0, 10, 20, 30, 128, 128, 128, 0, 0, 0}));
  auto on_colour = clipboard_image::image_from_clipboard(picture, {200, 100, 50});
  ASSERT_TRUE(on_colour);
  // 200 × 254/255 = 199.2, 100 × 254/255 = 99.6, 50 × 254/255 = 49.8
  EXPECT_EQ(on_colour->rgb, (std::vector<std::uint8_t>{200, 100, 50, 10, 20, 30, 228, 178, 153, 199, 100, 50}));
}

TEST(ClipboardImage, DibChecks) {
  // A case must pass the checks that come before the one it names, or it would fail with another
  // text.
  const struct {
    const char* name;
    std::vector<std::uint8_t> dib;
    std::string_view text;
  } cases[] = {
      {"too short", std::vector<std::uint8_t>(39), clipboard_image::kBadBitmap},
      {"core header 12",
       [] {
         Dib d;
         d.header = 12;
         auto b = d.bytes();
         // Padded to 40 bytes, so that the header size is refused and not the length.
         b.resize(40);
         return b;
       }(),
       image::kBmpHeaderUnsupported},
      {"header larger than the DIB",
       [] {
         auto b = Dib{.header = 124}.bytes();
         b.resize(100);
         return b;
       }(),
       image::kBmpHeaderUnsupported},
      {"bit count 2", Dib{.bits = 2, .pixels = {0, 0, 0, 0}}.bytes(), image::kBmpDepthUnsupported},
      {"palette past the end",
       [] {
         // 256 entries of 4 bytes need 1024 bytes after the header, and only 60 are there. With
         // `colours_used` at 0, as in the next case, 8 bits imply the same 256 entries.
         Dib d{.bits = 8, .colours_used = 256};
         auto b = d.bytes();
         b.resize(100);
         return b;
       }(),
       image::kBmpPaletteInvalid},
      {"implicit palette past the end", Dib{.bits = 8, .pixels = {0, 0, 0, 0}}.bytes(), image::kBmpPaletteInvalid},
      {"colours used 0xFFFFFFFF", Dib{.colours_used = 0xFFFFFFFF, .pixels = {1, 2, 3, 0}}.bytes(),
       image::kBmpPaletteInvalid},
      {"masks past the end", Dib{.bits = 16, .compression = 3}.bytes(), image::kBmpPaletteInvalid},
      {"JPEG inside", Dib{.compression = 4, .pixels = {0xFF, 0xD8, 0xFF, 0}}.bytes(),
       image::kBmpCompressionUnsupported},
      {"top-down RLE8",
       Dib{.height = -1, .bits = 8, .compression = 1, .colours_used = 4, .extra = kPalette, .pixels = {1, 1, 0, 1}}
           .bytes(),
       image::kBmpCompressionUnsupported},
  };
  for (const auto& c : cases) {
    auto out = clipboard_image::dib_to_rgb(c.dib);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), c.text) << c.name;
  }
}

TEST(ClipboardImage, DibDecodes) {
  // Written as `pixels_of` packs them, red in the high byte, whereas palettes and 24-bit pixels
  // are stored blue first.
  constexpr std::uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, K = 0;
  const struct {
    const char* name;
    std::vector<std::uint8_t> dib;
    std::size_t w, h;
    // RLE4 {3, 0x13} alternates the two nibbles over three pixels: colours 1, 3, 1. The long
    // header puts red in the lowest byte, the reverse of the usual order, so ignoring its masks
    // would swap red and blue. In the 1-bit case 0x40 is 01 followed by zeros: black, then white.
    std::vector<std::uint32_t> pixels;  // from the top
  } cases[] = {
      // Bottom row: 2 × colour 1; top row: colour 2, colour 3; end of bitmap.
      {"RLE8",
       Dib{.width = 2,
           .height = 2,
           .bits = 8,
           .compression = 1,
           .colours_used = 4,
           .extra = kPalette,
           .pixels = {2, 1, 0, 0, 1, 2, 1, 3, 0, 1}}
           .bytes(),
       2,
       2,
       {G, B, R, R}},
      {"RLE4",
       Dib{.width = 3,
           .height = 1,
           .bits = 4,
           .compression = 2,
           .colours_used = 4,
           .extra = kPalette,
           .pixels = {3, 0x13, 0, 1}}
           .bytes(),
       3,
       1,
       {R, B, R}},
      {"top-down 24-bit", Dib{.width = 1, .height = -2, .pixels = {255, 0, 0, 0, 0, 0, 255, 0}}.bytes(), 1, 2, {B, R}},
      {"16-bit bit fields",
       Dib{.width = 2,
           .height = 1,
           .bits = 16,
           .compression = 3,
           .extra = le32s({0xF800, 0x07E0, 0x001F}),
           .pixels = {0x00, 0xF8, 0x1F, 0x00}}
           .bytes(),
       2,
       1,
       {R, B}},
      {"32-bit bit fields, long header",
       Dib{.header = 124,
           .width = 2,
           .height = 1,
           .bits = 32,
           .compression = 3,
           .pixels = {0, 0, 255, 0, 0, 255, 0, 0},
           .masks_in_header = le32s({0xFF, 0xFF00, 0xFF0000})}
           .bytes(),
       2,
       1,
       {B, G}},
      {"1-bit, palette of 2",
       Dib{.width = 2, .height = 1, .bits = 1, .extra = {0, 0, 0, 0, 255, 255, 255, 0}, .pixels = {0x40, 0, 0, 0}}
           .bytes(),
       2,
       1,
       {K, 0xFFFFFF}},
  };
  for (const auto& c : cases) {
    auto out = clipboard_image::dib_to_rgb(c.dib);
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    EXPECT_EQ(out->width, c.w) << c.name;
    EXPECT_EQ(out->height, c.h) << c.name;
    EXPECT_EQ(pixels_of(*out), c.pixels) << c.name;
  }
  // Larger than 1280 × 1024: fitted.
  Dib wide{.width = 2000, .height = 1, .pixels = std::vector<std::uint8_t>(6000, 7)};
  // 2000 × 3 = 6000 bytes is already a multiple of 4, so the row needs no padding. The height
  // would scale to 0.64 and stays 1.
  auto out = clipboard_image::dib_to_rgb(wide.bytes());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->width, 1280u);
  EXPECT_EQ(out->height, 1u);
}
