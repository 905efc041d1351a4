// The BMP decoder: every accepted kind, written by the test and by ImageMagick, gives the same
// pixels; lying headers and cut files give their texts.
#include "image/bmp_decode.hpp"

#include <gtest/gtest.h>

#include <array>
#include <climits>

#include <fmt/format.h>

#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "image_fixture.hpp"

namespace {

using namespace image_test;
using namespace sstv_library;
using namespace image;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kW = 9;  // odd: every depth needs row padding
constexpr std::size_t kH = 5;

// Eight colours whose channels are 0 or 255, exact in every depth down to 5 bits.
std::array<std::uint8_t, 3> colour(unsigned i) {
  // Bit 0 drives red, bit 1 green and bit 2 blue: 5 gives red and blue, 7 gives white.
  return {static_cast<std::uint8_t>(i & 1 ? 255 : 0), static_cast<std::uint8_t>(i & 2 ? 255 : 0),
          static_cast<std::uint8_t>(i & 4 ? 255 : 0)};
}
// Two-colour pictures are black and white.
std::array<std::uint8_t, 3> colour(unsigned i, unsigned colours) { return colour(colours == 2 && i ? 7 : i); }
unsigned index_at(std::size_t x, std::size_t y, unsigned colours) {
  // The y / 3 term matters with two colours: 2 * y is even, so without it the rows would all be
  // equal and a picture decoded upside down would pass. Example: (2, 4) gives 2 + 8 + 1 = 11,
  // which is index 3 of 8.
  return static_cast<unsigned>((x + 2 * y + y / 3) % colours);
}

// The expected picture, with y = 0 at the top, whatever row order the file uses.
sstv::RgbPicture reference(unsigned colours) {
  sstv::RgbPicture p = sstv::RgbPicture::filled(kW, kH, 0, 0, 0);
  for (std::size_t y = 0; y < kH; ++y)
    for (std::size_t x = 0; x < kW; ++x) {
      const auto c = colour(index_at(x, y, colours), colours);
      std::copy(c.begin(), c.end(), p.pixel(x, y));
    }
  return p;
}

// Appends the n low bytes of v, lowest first, as BMP fields are stored: 0x1234 on 2 bytes becomes
// 34 12.
void le(Bytes& b, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Describes one file for make_bmp. The defaults give an uncompressed 24-bit picture, stored
// bottom-up behind a 40-byte header.
struct Kind {
  const char* name;
  std::uint32_t header = 40;
  std::uint32_t bits = 24;
  // 0 is uncompressed, 1 is RLE8, 2 is RLE4, and 3 takes the channel positions from masks.
  std::uint32_t compression = 0;
  bool top_down = false;
  // In red, green, blue order. row_bytes uses them for compression 3 alone, but make_bmp also
  // writes them, zero or not, into headers longer than 40 bytes.
  std::array<std::uint32_t, 3> masks{};  // bit fields
  unsigned colours = 8;
};

// Pixel data of one file row (file order: bottom-up unless top_down), uncompressed.
Bytes row_bytes(const Kind& k, std::size_t y) {
  Bytes row;
  unsigned acc = 0, used = 0;  // bits of a palette byte being filled, first pixel highest
  // Works for depths of 1, 4 and 8 bits, which divide a byte, so used lands exactly on 8. At 4
  // bits, indices 3 then 5 give 0x35.
  auto pack = [&](unsigned v, unsigned bits) {
    acc = (acc << bits) | v;
    used += bits;
    if (used == 8) row.push_back(static_cast<std::uint8_t>(acc)), acc = 0, used = 0;
  };
  for (std::size_t x = 0; x < kW; ++x) {
    const unsigned i = index_at(x, y, k.colours);
    const auto c = colour(i);
    if (k.bits <= 8) {
      pack(i, k.bits);
    } else if (k.bits == 24) {
      // BMP stores the channels as blue, green, red.
      row.insert(row.end(), {c[2], c[1], c[0]});
    } else {
      // Without bit fields the layout is fixed by the depth: 5 bits per channel in 16, or 8 bits
      // per channel in 32 with the top byte unused.
      const std::array<std::uint32_t, 3> m =
          k.compression == 3 ? k.masks
                             : (k.bits == 16 ? std::array<std::uint32_t, 3>{0x7c00, 0x3e0, 0x1f}
                                             : std::array<std::uint32_t, 3>{0xff0000, 0xff00, 0xff});
      std::uint32_t px = 0;
      // A channel is either 0 or 255, so it sets none or all of its mask and needs no scaling: red
      // and blue in 565 give 0xf81f.
      for (int ch = 0; ch < 3; ++ch)
        if (c[ch]) px |= m[ch];
      le(row, px, static_cast<int>(k.bits / 8));
    }
  }
  while (used != 0) pack(0, k.bits);
  while (row.size() % 4) row.push_back(0);
  return row;
}

// RLE rows: the first row in absolute mode, the others as runs (RLE4 runs of two alternating pixels).
Bytes rle_data(const Kind& k) {
  Bytes out;
  for (std::size_t r = 0; r < kH; ++r) {
    // RLE data is always written from the bottom row up; top_down is not consulted here.
    const std::size_t y = kH - 1 - r;
    if (r == 0) {
      // A zero followed by a count of 3 or more opens an absolute run. The count is in pixels,
      // also for RLE4, and smaller values are the escape codes used further down.
      out.insert(out.end(), {0, static_cast<std::uint8_t>(kW)});
      Bytes abs;
      for (std::size_t x = 0; x < kW; ++x) {
        const unsigned i = index_at(x, y, k.colours);
        if (k.bits == 8)
          abs.push_back(static_cast<std::uint8_t>(i));
        else if (x % 2 == 0)
          abs.push_back(static_cast<std::uint8_t>(i << 4));
        else
          abs.back() |= static_cast<std::uint8_t>(i);
      }
      // Absolute runs end on a 16-bit boundary: 9 bytes become 10 in RLE8, and 5 become 6 in RLE4.
      if (abs.size() % 2) abs.push_back(0);
      out.insert(out.end(), abs.begin(), abs.end());
    } else {
      for (std::size_t x = 0; x < kW;) {
        const unsigned i = index_at(x, y, k.colours);
        if (k.bits == 8) {
          out.insert(out.end(), {1, static_cast<std::uint8_t>(i)});
          ++x;
        } else {
          const bool pair = x + 1 < kW;
          const unsigned j = pair ? index_at(x + 1, y, k.colours) : 0;
          // The high half of the byte colours the first pixel of the run. The odd width leaves one
          // pixel at x = 8, written as a run of 1 whose low half is unused.
          out.insert(out.end(), {static_cast<std::uint8_t>(pair ? 2 : 1), static_cast<std::uint8_t>(i << 4 | j)});
          x += pair ? 2 : 1;
        }
      }
    }
    // 0, 0 ends a row; 0, 1 after the last row ends the picture.
    out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), {0, 1});
  return out;
}

// Builds the pixels first, then the info header with masks and palette, because the sizes of both
// go into fields written before them.
Bytes make_bmp(const Kind& k) {
  Bytes pixels;
  if (k.compression == 1 || k.compression == 2) {
    pixels = rle_data(k);
  } else {
    for (std::size_t r = 0; r < kH; ++r) {
      const Bytes row = row_bytes(k, k.top_down ? r : kH - 1 - r);
      pixels.insert(pixels.end(), row.begin(), row.end());
    }
  }
  Bytes info;
  const std::size_t palette_entries = k.bits <= 8 ? (std::size_t{1} << k.bits) : 0;
  // The 12-byte header has 16-bit dimensions and no compression or palette count, so its palette
  // must have all 2^bits entries.
  if (k.header == 12) {
    le(info, 12, 4), le(info, kW, 2), le(info, kH, 2), le(info, 1, 2), le(info, k.bits, 2);
  } else {
    le(info, k.header, 4);
    le(info, kW, 4);
    // A negative height marks rows stored from the top down.
    le(info, k.top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(kH)) : kH, 4);
    le(info, 1, 2), le(info, k.bits, 2), le(info, k.compression, 4);
    le(info, static_cast<std::uint32_t>(pixels.size()), 4), le(info, 2835, 4), le(info, 2835, 4);
    le(info, static_cast<std::uint32_t>(palette_entries), 4), le(info, 0, 4);
    // The masks start 40 bytes into the info block in both cases. Longer headers contain them;
    // with a 40-byte header they are 12 extra bytes before any palette.
    if (k.header > 40) {
      for (auto m : k.masks) le(info, m, 4);
    } else if (k.compression == 3) {
      for (auto m : k.masks) le(info, m, 4);  // right after the 40-byte header
    }
    while (info.size() < k.header + (k.header == 40 && k.compression == 3 ? 12 : 0)) info.push_back(0);
  }
  // The eight colours repeat through the palette, so a 256-entry one is full although the picture
  // uses indices 0 to 7.
  for (std::size_t i = 0; i < palette_entries; ++i) {
    const auto c = colour(static_cast<unsigned>(i % 8), k.colours);
    info.insert(info.end(), {c[2], c[1], c[0]});
    // Palette entries take four bytes, the last one zero, except after the 12-byte header, where
    // they take three.
    if (k.header != 12) info.push_back(0);
  }
  Bytes file = {'B', 'M'};
  le(file, static_cast<std::uint32_t>(14 + info.size() + pixels.size()), 4);
  le(file, 0, 4);
  // Offset of the pixels from the start of the file: 14 + 40 = 54 for plain 24 bits, 14 + 40 +
  // 1024 = 1078 for 8 bits.
  le(file, static_cast<std::uint32_t>(14 + info.size()), 4);
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

// A success becomes "<ok>", so a file accepted by mistake shows up as a plain text mismatch.
std::string error_of(const core::Result<sstv::RgbPicture>& r) { return r ? std::string("<ok>") : r.error(); }

// Overwrites a field in place; the buffer must already hold at + 4 bytes.
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(Bmp, EveryKindMadeHereDecodesToTheSamePixels) {
  // The 1-bit kind needs colours = 2, since a larger index would spill out of its single bit. The
  // masks of the 52-byte header are 10 bits wide, so those channels must be brought down to 8.
  const Kind kinds[] = {
      {"1 bit", 40, 1, 0, false, {}, 2},
      {"4 bits", 40, 4},
      {"8 bits", 40, 8},
      {"8 bits, en-tête 12", 12, 8},
      {"8 bits de haut en bas", 40, 8, 0, true},
      {"4 bits de haut en bas, en-tête 108", 108, 4, 0, true},
      {"24 bits, en-tête 12", 12, 24},
      {"16 bits 555", 40, 16},
      {"16 bits 565 (champs)", 40, 16, 3, false, {0xf800, 0x07e0, 0x001f}},
      {"16 bits 565, en-tête 56", 56, 16, 3, false, {0xf800, 0x07e0, 0x001f}},
      {"24 bits", 40, 24},
      {"24 bits de haut en bas", 40, 24, 0, true},
      {"32 bits", 40, 32},
      {"32 bits champs, en-tête 124", 124, 32, 3, false, {0x00ff0000, 0x0000ff00, 0x000000ff}},
      {"32 bits champs inversés, en-tête 108, de haut en bas", 108, 32, 3, true, {0xff, 0xff00, 0xff0000}},
      {"32 bits champs, en-tête 52", 52, 32, 3, false, {0xffc00000, 0x003ff000, 0x00000ffc}},
      {"RLE8", 40, 8, 1},
      {"RLE4", 40, 4, 2},
  };
  for (const auto& k : kinds) {
    auto r = decode_bmp(make_bmp(k));
    ASSERT_TRUE(r) << k.name << " : " << r.error();
    EXPECT_EQ(*r, reference(k.colours)) << k.name;
    // The loader recognises it too.
    EXPECT_EQ(*decode_image_rgb(make_bmp(k)), reference(k.colours)) << k.name;
  }
  // The landed encoder's files read back exactly.
  const auto p = pattern(37, 23);
  auto encoded = encode_bmp(37, 23, p.rgb);
  EXPECT_EQ(*decode_bmp(Bytes(encoded->begin(), encoded->end())), p);
}

TEST(Bmp, RleDeltasLeaveSkippedPixelsBlack) {
  Kind k{"RLE8", 40, 8, 1};
  Bytes file = make_bmp(k);
  // Two bytes of the offset field are enough for 1078. The resize keeps the headers and palette
  // and drops the pixel stream, while the size field still states the old 96 bytes.
  const std::size_t offset = file[10] | (file[11] << 8);
  file.resize(offset);
  // Row 0: two pixels of colour 7, a jump of 3 right and 1 up, one pixel of colour 1, end.
  file.insert(file.end(), {2, 7, 0, 2, 3, 1, 1, 1, 0, 1});
  auto r = decode_bmp(file);
  ASSERT_TRUE(r) << r.error();
  auto expected = sstv::RgbPicture::filled(kW, kH, 0, 0, 0);
  for (std::size_t x : {0u, 1u}) std::fill_n(expected.pixel(x, kH - 1), 3, 255);
  // Two pixels leave x at 2 and the jump adds 3, hence column 5, one row above the bottom. Colour
  // 1 is pure red, so one channel changes.
  expected.pixel(5, kH - 2)[0] = 255;
  EXPECT_EQ(*r, expected);
}

TEST(Bmp, ImageMagickFilesDecodeToTheSamePixels) {
  if (!test_support::on_path("convert")) GTEST_SKIP() << "ImageMagick absent";
  const fs::path d = test_support::make_temp_dir("quelmar-bmp");
  for (unsigned colours : {2u, 8u}) {
    const auto ref = reference(colours);
    auto png = encode_png(kW, kH, ref.rgb);
    write(d / fmt::format("ref{}.png", colours), *png);
  }
  struct Case {
    const char* name;
    unsigned colours;
    // The last argument is a format prefix that gets glued to the output path; the ones before it
    // are passed to convert unchanged.
    std::vector<std::string> args;
  } cases[] = {
      {"1 bit", 2, {"-type", "Bilevel", "BMP3:"}},
      {"palette 8 bits", 8, {"-type", "Palette", "BMP3:"}},
      {"RLE8", 8, {"-type", "Palette", "-compress", "RLE", "BMP3:"}},
      {"24 bits", 8, {"-type", "TrueColor", "BMP3:"}},
      {"24 bits, en-tête 124", 8, {"-type", "TrueColor", "BMP:"}},
      {"16 bits 565", 8, {"-type", "TrueColor", "-define", "bmp:subtype=RGB565", "BMP:"}},
      {"16 bits 555", 8, {"-type", "TrueColor", "-define", "bmp:subtype=RGB555", "BMP:"}},
      {"32 bits avec alpha", 8, {"-type", "TrueColorAlpha", "BMP:"}},
  };
  // Numbers the output files in table order. The check on 2.bmp below relies on RLE8 being the
  // third case.
  int n = 0;
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"convert", (d / fmt::format("ref{}.png", c.colours)).string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end() - 1);
    const fs::path out = d / fmt::format("{}.bmp", n++);
    argv.push_back(c.args.back() + out.string());
    ASSERT_EQ(test_support::run(argv).status, 0) << c.name;
    const std::string bytes = read(out);
    auto r = decode_bmp(Bytes(bytes.begin(), bytes.end()));
    ASSERT_TRUE(r) << c.name << " : " << r.error();
    EXPECT_EQ(*r, reference(c.colours)) << c.name;
  }
  // ImageMagick's RLE file is really compressed.
  const std::string rle = read(d / "2.bmp");
  // Byte 30 is the low byte of the compression field: 14 bytes of file header, then 16 into the
  // info header.
  EXPECT_EQ(rle[30], 1) << "compression RLE8";
  fs::remove_all(d);
}

TEST(Bmp, LyingAndTruncatedHeadersGiveTheirTexts) {
  // 54 bytes of headers and 5 rows of 28 bytes, 194 in all.
  const Bytes good = make_bmp({"24 bits", 40, 24});
  const Bytes palette8 = make_bmp({"8 bits", 40, 8});
  // Its last 8 bytes are two runs, a row end and the end mark, so cutting them leaves the stream
  // unfinished.
  const Bytes rle = make_bmp({"RLE8", 40, 8, 1});
  struct Case {
    const char* name;
    Bytes file;
    // Offsets used by the edits: 10 pixel position, 14 header length, 18 width, 22 height, 28
    // depth, 30 compression.
    std::function<void(Bytes&)> lie;
    std::string error;
  } cases[] = {
      {"en-tête 64", good, [](Bytes& b) { set32(b, 14, 64); }, std::string(kBmpHeaderUnsupported)},
      {"en-tête 0", good, [](Bytes& b) { set32(b, 14, 0); }, std::string(kBmpHeaderUnsupported)},
      {"en-tête plus long que le fichier", good,
       [](Bytes& b) {
         // The header would end at 14 + 124 = 138, beyond the 100 bytes kept.
         set32(b, 14, 124);
         b.resize(100);
       },
       std::string(kBmpTruncated)},
      {"profondeur 2", good, [](Bytes& b) { b[28] = 2; }, std::string(kBmpDepthUnsupported)},
      {"profondeur 0", good, [](Bytes& b) { b[28] = 0; }, std::string(kBmpDepthUnsupported)},
      {"compression JPEG", good, [](Bytes& b) { set32(b, 30, 4); }, std::string(kBmpCompressionUnsupported)},
      {"compression 6", good, [](Bytes& b) { set32(b, 30, 6); }, std::string(kBmpCompressionUnsupported)},
      {"RLE8 sur 24 bits", good, [](Bytes& b) { set32(b, 30, 1); }, std::string(kBmpCompressionUnsupported)},
      {"RLE de haut en bas", rle, [](Bytes& b) { set32(b, 22, static_cast<std::uint32_t>(-5)); },
       std::string(kBmpCompressionUnsupported)},
      {"largeur nulle", good, [](Bytes& b) { set32(b, 18, 0); }, std::string(kBmpInconsistent)},
      {"largeur négative", good, [](Bytes& b) { set32(b, 18, static_cast<std::uint32_t>(-9)); },
       std::string(kBmpInconsistent)},
      {"hauteur nulle", good, [](Bytes& b) { set32(b, 22, 0); }, std::string(kBmpInconsistent)},
      {"hauteur INT_MIN", good, [](Bytes& b) { set32(b, 22, 0x80000000u); }, too_large_text(9, 2147483648u)},
      {"9000 de large", good, [](Bytes& b) { set32(b, 18, 9000); }, too_large_text(9000, 5)},
      {"8192 × 8192 dans 200 octets", good, [](Bytes& b) { set32(b, 18, 8192), set32(b, 22, 8192); },
       std::string(kBmpTruncated)},
      {"pixels au-delà de la fin", good, [](Bytes& b) { set32(b, 10, 100000); }, std::string(kBmpTruncated)},
      {"dernière ligne coupée", good, [](Bytes& b) { b.resize(b.size() - 5); }, std::string(kBmpTruncated)},
      {"256 couleurs annoncées dans 100 octets", palette8, [](Bytes& b) { b.resize(100); },
       std::string(kBmpPaletteInvalid)},
      {"RLE sans fin", rle, [](Bytes& b) { b.resize(b.size() - 8); }, std::string(kBmpTruncated)},
      {"RLE absolu coupé", rle, [](Bytes& b) { b.resize((b[10] | b[11] << 8) + 5); }, std::string(kBmpTruncated)},
      {"champs sans masques", make_bmp({"16", 40, 16, 3, false, {0xf800, 0x07e0, 0x001f}}),
       [](Bytes& b) { b.resize(60); }, std::string(kBmpTruncated)},
      {"fichier réduit à la signature", good, [](Bytes& b) { b.resize(2); }, std::string(kBmpTruncated)},
  };
  for (const auto& c : cases) {
    Bytes file = c.file;
    c.lie(file);
    // Asks for the spare capacity left by a shortening resize to be dropped, so that a read past
    // the end does not quietly land on the old bytes.
    file.shrink_to_fit();
    EXPECT_EQ(error_of(decode_bmp(file)), c.error) << c.name;
  }
  // A palette index beyond the colours used reads as black, not past the palette.
  Bytes few = palette8;
  // Offset 46 is the count of colours used. The 256 entries stay in the file, so only the count
  // rules out indices from 2 up.
  set32(few, 46, 2);
  auto r = decode_bmp(few);
  ASSERT_TRUE(r) << r.error();
  // This pixel has index 3, whose red is 255 in the full palette; reading 0 shows that the reduced
  // count was applied.
  EXPECT_EQ(r->pixel(2, kH - 1)[0], 0);
}
