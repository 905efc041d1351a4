// Picture files of the digital mode: fitting, quality and names on the sending side; JPEG 2000
// and the loader's formats on the receiving side, with damaged and oversized files.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/image_export.hpp"
#include "modem/drm_picture.hpp"
#include "modem/drm_tx_picture.hpp"
#include "modem/j2k_writer.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A smooth picture with some detail, different in each channel.
sstv::RgbPicture gradient(std::size_t w, std::size_t h) {
  sstv::RgbPicture p = sstv::RgbPicture::filled(w, h, 0, 0, 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.pixel(x, y);
      // The ramp runs from 0 to 255 across the width; the lower bound of 1 on the divisor keeps a
      // picture one pixel wide from dividing by zero.
      px[0] = static_cast<std::uint8_t>(x * 255 / std::max<std::size_t>(w - 1, 1));
      px[1] = static_cast<std::uint8_t>(y * 255 / std::max<std::size_t>(h - 1, 1));
      // The sine swings between 28 and 228, so the cast to a byte never wraps.
      px[2] = static_cast<std::uint8_t>(128 + 100 * std::sin(static_cast<double>(x + y) / 9.0));
    }
  return p;
}

// Averages over channel bytes, not pixels. The loop runs over a's size, so b must hold at least as
// many bytes, and a must not be empty or the mean is 0/0. Widening to int keeps negative
// differences intact.
double mean_abs_error(const sstv::RgbPicture& a, const sstv::RgbPicture& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int{a.rgb[i]} - int{b.rgb[i]});
  return sum / static_cast<double>(a.rgb.size());
}

Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The conversion result is dereferenced unchecked, so the arguments must form a valid date and
// time.
core::TimePoint at(int y, int mo, int d, int h, int mi, int s) {
  return *core::from_date_time(core::DateTime{y, mo, d, h, mi, s, 0, 0});
}

TEST(PictureFit, SizesAreScaledDownAndTruncated) {
  struct Case {
    std::size_t w, h, want_w, want_h;
  };
  // One scale serves both sides, the smaller of 800/w and 600/h, and fractions are cut off. For
  // 801×601 it is 600/601, so the width 799.67 becomes 799. Small pictures are not enlarged, and
  // 100000×1 scales its height to 0.008, which gives 0.
  const Case cases[] = {
      {1600, 1200, 800, 600}, {640, 480, 640, 480}, {1000, 200, 800, 160}, {300, 2000, 90, 600},
      {801, 601, 799, 600},   {800, 600, 800, 600}, {1, 1, 1, 1},          {100000, 1, 800, 0},
  };
  for (const auto& c : cases) {
    const auto [w, h] = drm_tx::fitted_picture_size(c.w, c.h);
    EXPECT_EQ(w, c.want_w) << c.w << "×" << c.h;
    EXPECT_EQ(h, c.want_h) << c.w << "×" << c.h;
  }
}

TEST(PictureFit, EncodedJpegDecodesAtTheFittedSize) {
  struct Case {
    std::size_t w, h, want_w, want_h;
  };
  for (const Case& c : {Case{1600, 1200, 800, 600}, Case{801, 601, 799, 600}, Case{320, 240, 320, 240}}) {
    // The sizes are checked on the decoded file rather than on the encoder's input, so the
    // dimensions written into the JPEG itself are what counts.
    const auto jpeg = drm_tx::fit_and_encode_jpeg(gradient(c.w, c.h), 60);
    ASSERT_TRUE(jpeg) << jpeg.error();
    const auto back = drm_picture::decode_picture("x.jpg", *jpeg);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, c.want_w);
    EXPECT_EQ(back->height, c.want_h);
  }
  // A picture that is not resized comes back close to itself, closer at a higher quality.
  const auto source = gradient(320, 240);
  const auto high = drm_picture::decode_picture("a.jpg", *drm_tx::fit_and_encode_jpeg(source, 95));
  const auto low = drm_picture::decode_picture("a.jpg", *drm_tx::fit_and_encode_jpeg(source, 10));
  ASSERT_TRUE(high && low);
  const double e_high = mean_abs_error(source, *high), e_low = mean_abs_error(source, *low);
  EXPECT_LT(e_high, 2.5);
  EXPECT_LT(e_low, 12.0);
  // Two upper limits alone would also pass if the quality were ignored; the ratio demands that
  // quality 10 is clearly worse than 95.
  EXPECT_GT(e_low, 1.5 * e_high);
}

TEST(PictureFit, QualityIsClampedTo10Through95) {
  EXPECT_EQ(drm_tx::clamp_jpeg_quality(0), 10);
  EXPECT_EQ(drm_tx::clamp_jpeg_quality(10), 10);
  EXPECT_EQ(drm_tx::clamp_jpeg_quality(60), 60);
  EXPECT_EQ(drm_tx::clamp_jpeg_quality(95), 95);
  EXPECT_EQ(drm_tx::clamp_jpeg_quality(200), 95);
  // The clamped value is the one the encoder gets: same bytes as the limit itself.
  const auto p = gradient(64, 48);
  EXPECT_EQ(*drm_tx::fit_and_encode_jpeg(p, 0), *drm_tx::fit_and_encode_jpeg(p, 10));
  EXPECT_EQ(*drm_tx::fit_and_encode_jpeg(p, 200), *drm_tx::fit_and_encode_jpeg(p, 95));
  // Without this inequality the two equalities above would also hold for an encoder that ignores
  // its quality argument.
  EXPECT_NE(*drm_tx::fit_and_encode_jpeg(p, 60), *drm_tx::fit_and_encode_jpeg(p, 10));
}

TEST(PictureFit, EmptyPictureGivesTheEncoderText) {
  const auto jpeg = drm_tx::fit_and_encode_jpeg(sstv::RgbPicture{}, 60);
  ASSERT_FALSE(jpeg);
  EXPECT_FALSE(jpeg.error().empty());
  station::Choice choice;
  // The wrapper has to hand on the encoder's error text unchanged, even though the callsign and
  // the time are usable.
  EXPECT_EQ(drm_tx::encode_picture_jpeg(sstv::RgbPicture{}, choice, "Q1AAA", core::now()).error(), jpeg.error());
}

TEST(PictureName, TimeAndCallsign) {
  const auto t = at(2025, 3, 3, 14, 5, 9);
  struct Case {
    const char* call;
    const char* name;
  };
  // The time is written as year to second in 14 digits, then "-" and the cleaned callsign in upper
  // case. The fallback name applies only when cleaning leaves nothing: "-._ é" loses every
  // character, while "../.." keeps its slash as "-" and so ends in a double dash.
  const Case cases[] = {
      {"q1aaa/p", "20250303140509-Q1AAA-P.jpg"},
      {"  Q1AAA \t", "20250303140509-Q1AAA.jpg"},
      {"qa8/q1abc/p", "20250303140509-QA8-Q1ABC-P.jpg"},
      {"Q1 AAA-é.", "20250303140509-Q1AAA.jpg"},  // inner space, "-", "é" and "." dropped
      {"", "20250303140509-QUELMAR.jpg"},
      {"   ", "20250303140509-QUELMAR.jpg"},
      {"-._ é", "20250303140509-QUELMAR.jpg"},
      {"../..", "20250303140509--.jpg"},  // only "/" kept, as "-": never a path
  };
  for (const auto& c : cases) EXPECT_EQ(drm_tx::picture_file_name(c.call, t), c.name) << c.call;
}

TEST(PictureName, EncodePictureUsesTheChoiceQualityAndTheGivenTime) {
  station::Choice choice;
  // Out of range on purpose: the bytes must match a direct encoding at 95, which shows that the
  // choice's quality is used and also clamped.
  choice.quality = 200;
  const auto p = gradient(1600, 1200);
  const auto file = drm_tx::encode_picture_jpeg(p, choice, "q1aaa/p", at(2025, 3, 3, 14, 5, 9));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->name, "20250303140509-Q1AAA-P.jpg");
  EXPECT_EQ(file->bytes, *drm_tx::fit_and_encode_jpeg(p, 95));
}

// ---- decoding --------------------------------------------------------------------------------

std::vector<test_j2k::Component> planes(const sstv::RgbPicture& p, std::size_t count) {
  // Splits the interleaved bytes into one plane per channel. A fourth plane has no source channel
  // and gets i * 7 modulo 256, so pixel 40 holds 280 − 256 = 24; content this distinct would show
  // up if it leaked into the result.
  std::vector<test_j2k::Component> out(count);
  for (std::size_t c = 0; c < count; ++c)
    for (std::size_t i = 0; i < p.width * p.height; ++i)
      out[c].samples.push_back(c < 3 ? p.rgb[i * 3 + c] : static_cast<std::uint8_t>(i * 7));
  return out;
}

TEST(PictureDecode, Jpeg2000ComponentsMapToRgb) {
  const auto src = gradient(37, 23);
  sstv::RgbPicture grey = src;  // the red plane in all three channels
  // Expected result for one or two planes: the first plane copied into green and blue, the second
  // plane ignored.
  for (std::size_t i = 0; i < src.width * src.height; ++i) grey.rgb[i * 3 + 1] = grey.rgb[i * 3 + 2] = src.rgb[i * 3];
  // Takes the planes by value, so the flag is set on a copy and grey_two can still be used
  // unflagged below. The list must not be empty.
  auto with_alpha = [](std::vector<test_j2k::Component> c) {
    c.back().alpha = true;
    return c;
  };
  auto grey_planes = planes(src, 1);
  auto grey_two = planes(src, 2);  // second plane: a pattern
  struct Case {
    const char* what;
    std::vector<test_j2k::Component> comps;
    OPJ_COLOR_SPACE space;
    bool jp2;
    const sstv::RgbPicture* want;
  };
  // One or two planes must give grey, three or four must give colour from the first three. The
  // bare codestreams carry neither a colour space nor an alpha flag, so there the number of planes
  // has to decide. The CMYK row expects the first three planes as they are, with no colour
  // conversion.
  const Case cases[] = {
      {"grey jp2", grey_planes, OPJ_CLRSPC_GRAY, true, &grey},
      {"grey codestream", grey_planes, OPJ_CLRSPC_UNSPECIFIED, false, &grey},
      {"grey + alpha jp2", with_alpha(grey_two), OPJ_CLRSPC_GRAY, true, &grey},
      {"two planes codestream", grey_two, OPJ_CLRSPC_UNSPECIFIED, false, &grey},
      {"rgb jp2", planes(src, 3), OPJ_CLRSPC_SRGB, true, &src},
      {"rgb codestream", planes(src, 3), OPJ_CLRSPC_UNSPECIFIED, false, &src},
      {"rgba jp2", with_alpha(planes(src, 4)), OPJ_CLRSPC_SRGB, true, &src},
      {"four channels jp2", planes(src, 4), OPJ_CLRSPC_CMYK, true, &src},
      {"four planes codestream", planes(src, 4), OPJ_CLRSPC_UNSPECIFIED, false, &src},
  };
  for (const auto& c : cases) {
    const Bytes file = test_j2k::encode(37, 23, c.comps, c.space, c.jp2);
    ASSERT_FALSE(file.empty()) << c.what;
    // By signature, whatever the name; and by the name too.
    for (const char* name : {"picture.bin", "", "picture.jp2"}) {
      const auto got = drm_picture::decode_picture(name, file);
      ASSERT_TRUE(got) << c.what << " as " << name;
      // Exact equality: the test writer's coding has to be lossless for this to hold.
      EXPECT_EQ(*got, *c.want) << c.what << " as " << name;
    }
  }
}

TEST(PictureDecode, NameAndSignatureChooseTheDecoder) {
  const auto src = gradient(40, 30);
  const Bytes png = as_bytes(*image::encode_png(40, 30, src.rgb));
  const Bytes bmp = as_bytes(*image::encode_bmp(40, 30, src.rgb));
  const Bytes jpeg = as_bytes(*image::encode_jpeg(40, 30, src.rgb));
  // PNG and BMP decode exactly, JPEG closely, at their own size.
  EXPECT_EQ(*drm_picture::decode_picture("a.png", png), src);
  EXPECT_EQ(*drm_picture::decode_picture("a.bmp", bmp), src);
  const auto j = drm_picture::decode_picture("a.jpg", jpeg);
  ASSERT_TRUE(j);
  EXPECT_LT(mean_abs_error(*j, src), 6.0);
  // The content decides for other names; a ".jp2" name (any case) sends everything to JPEG 2000.
  EXPECT_TRUE(drm_picture::decode_picture("a.jpg", png));
  // Only the end of the name counts; a ".jp2" in the middle does not force JPEG 2000.
  EXPECT_TRUE(drm_picture::decode_picture("a.jp2.png", png));
  EXPECT_FALSE(drm_picture::decode_picture("photo.JP2", png));
  EXPECT_FALSE(drm_picture::decode_picture("x.jp2", jpeg));
  EXPECT_FALSE(drm_picture::decode_picture("X.Jp2", bmp));
  // Too short or unknown.
  for (const Bytes& b : {Bytes{}, Bytes{0xff, 0xd8, 0xff}, Bytes{0xff, 0x4f, 0xff}, Bytes{'B', 'M', 0},
                         Bytes{0, 0, 0, 0x0c, 0x6a, 0x50, 0x20, 0x20}, Bytes(100, 0x41)})
    EXPECT_FALSE(drm_picture::decode_picture("f", b)) << b.size();
}

// Every prefix of a file, cut at a few points, gives nothing; the whole file decodes.
TEST(PictureDecode, TruncatedFilesGiveNothing) {
  const auto src = gradient(64, 48);
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"jp2", test_j2k::encode(64, 48, planes(src, 3), OPJ_CLRSPC_SRGB, true)},
      {"j2k", test_j2k::encode(64, 48, planes(src, 3), OPJ_CLRSPC_UNSPECIFIED, false)},
      {"jpg", as_bytes(*image::encode_jpeg(64, 48, src.rgb))},
      {"png", as_bytes(*image::encode_png(64, 48, src.rgb))},
      {"bmp", as_bytes(*image::encode_bmp(64, 48, src.rgb))},
  };
  for (const auto& [what, file] : files) {
    // The label doubles as the file name. The whole file has to decode first, so that the failures
    // below can be put down to the cut.
    ASSERT_TRUE(drm_picture::decode_picture(what, file)) << what;
    for (double part : {0.1, 0.5, 0.9}) {
      // The product is truncated to whole bytes: 0.9 of a 1001-byte file keeps 900.
      const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * part));
      EXPECT_FALSE(drm_picture::decode_picture(what, cut)) << what << " cut at " << part;
    }
    // A PNG without the end of its last chunk still holds every pixel.
    if (std::string_view(what) == "png") continue;
    // A JPEG file and a bare JPEG 2000 codestream end in a two-byte end marker, so this cut
    // removes just that marker and leaves the coded data whole.
    const Bytes minus_two(file.begin(), file.end() - 2);
    EXPECT_FALSE(drm_picture::decode_picture(what, minus_two)) << what << " without its last two bytes";
  }
}

// Overwrites four bytes in place, highest first: 60000 is 0x0000EA60 and becomes 00 EA 60 after a
// leading 00. The vector is not grown, so at + 4 must not exceed its size.
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Offset of the codestream's SIZ marker in a file.
std::size_t siz_offset(const Bytes& file) {
  // Looks for the start-of-codestream marker directly followed by SIZ and returns the position of
  // the latter, 2 in a bare codestream. A match can never give 0, which leaves 0 free to mean not
  // found.
  for (std::size_t i = 0; i + 3 < file.size(); ++i)
    if (file[i] == 0xff && file[i + 1] == 0x4f && file[i + 2] == 0xff && file[i + 3] == 0x51) return i + 2;
  return 0;
}

// Headers that claim a picture beyond the caps: nothing, and at once (no decoding started).
TEST(PictureDecode, ClaimedSizesBeyondTheCapsGiveNothingQuickly) {
  const auto src = gradient(16, 16);
  std::vector<std::pair<std::string, Bytes>> files;
  for (bool jp2 : {false, true}) {
    // A valid file whose header fields alone are changed below; the coded data stays that of 16 ×
    // 16 pixels.
    const Bytes base = test_j2k::encode(16, 16, planes(src, 3), OPJ_CLRSPC_SRGB, jp2);
    const std::size_t siz = siz_offset(base);
    ASSERT_GT(siz, 0u);
    // The claims hit different limits. 8192 × 8192 × 3 planes × 4 bytes is 768 MiB, whereas 4096 ×
    // 4096 takes only 192 MiB but splits into 16,777,216 tiles of one pixel.
    struct Claim {
      const char* what;
      std::uint32_t w, h, tile_w, tile_h;
    };
    // 8192 a side fits the side cap but three 32-bit planes of it do not fit the memory cap.
    for (const Claim& c : {Claim{"60000 square", 60000, 60000, 60000, 60000}, Claim{"8193 wide", 8193, 16, 8193, 16},
                           Claim{"8192 square", 8192, 8192, 8192, 8192}, Claim{"1x1 tiles", 4096, 4096, 1, 1}}) {
      Bytes b = base;
      // Counted from the SIZ marker: the marker, segment length and capabilities take 6 bytes,
      // then come width and height, 8 bytes of image offset, and the tile width and height.
      put_be32(b, siz + 6, c.w);
      put_be32(b, siz + 10, c.h);
      put_be32(b, siz + 22, c.tile_w);
      put_be32(b, siz + 26, c.tile_h);
      files.emplace_back(std::string(jp2 ? "jp2 " : "j2k ") + c.what, b);
    }
  }
  {
    // Precincts of 2 × 2 samples make one-sample code-blocks, each with its own decoder state: a
    // 782-byte file claiming 4000 × 4000 grey would take gigabytes though its samples fit.
    test_j2k::Component grey;
    for (int i = 0; i < 256; ++i) grey.samples.push_back(static_cast<std::uint8_t>(i * 7));
    const Bytes base = test_j2k::encode(16, 16, {grey}, OPJ_CLRSPC_UNSPECIFIED, false, 2);
    // The unchanged file has to decode, so the refusals further down come from the claimed size
    // and not from the unusual precincts.
    ASSERT_TRUE(drm_picture::decode_picture("", base));
    for (std::uint32_t side : {1500u, 4000u}) {
      Bytes b = base;
      // The same four fields as above, with SIZ at offset 2 in a bare codestream. Raising the tile
      // size along with the picture keeps it a single tile, so the number of code-blocks is what
      // grows.
      for (std::size_t at : {8u, 12u, 24u, 28u}) put_be32(b, at, side);
      files.emplace_back("j2k tiny code-blocks " + std::to_string(side), b);
    }
  }
  {
    // Baseline JPEG whose frame header claims 60000 × 60000.
    Bytes b = as_bytes(*image::encode_jpeg(16, 16, src.rgb));
    // After the marker FF C0 come two bytes of length and one of precision, so height starts at i
    // + 5 and width at i + 7; 0xEA60 is 60000. Were no such marker found, the untouched file would
    // decode under the name "big" and fail the test.
    for (std::size_t i = 0; i + 8 < b.size(); ++i)
      if (b[i] == 0xff && b[i + 1] == 0xc0) {
        b[i + 5] = 0xea, b[i + 6] = 0x60, b[i + 7] = 0xea, b[i + 8] = 0x60;
        break;
      }
    files.emplace_back("jpeg 60000 square", b);
    Bytes png = as_bytes(*image::encode_png(16, 16, src.rgb));
    // The 8-byte signature and the first chunk's length and type put the width at byte 16 and the
    // height at 20.
    put_be32(png, 16, 60000);
    put_be32(png, 20, 60000);
    files.emplace_back("png 60000 square", png);
  }
  for (const auto& [what, file] : files) {
    const auto start = std::chrono::steady_clock::now();
    // This name forces the JPEG 2000 decoder, the next one leaves the choice to the signature. For
    // the JPEG and PNG files only the second call reaches the claimed size.
    EXPECT_FALSE(drm_picture::decode_picture("big.jp2", file)) << what;
    EXPECT_FALSE(drm_picture::decode_picture("big", file)) << what;
    // The limit covers both calls together; the steady clock keeps it independent of changes to
    // the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << what;
  }
}

TEST(PictureDecode, Jpeg2000AtTheSentSizeDecodes) {
  // The largest size the sending side's fitting produces, so the caps that refuse the claims above
  // must still let it through, with and without the JP2 container.
  const auto src = gradient(800, 600);
  for (bool jp2 : {false, true}) {
    const auto got =
        drm_picture::decode_picture("p.jp2", test_j2k::encode(800, 600, planes(src, 3), OPJ_CLRSPC_SRGB, jp2));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, src);
  }
}

}  // namespace
