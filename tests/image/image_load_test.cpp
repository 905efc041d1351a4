// The picture loader: format from content, caps, the fit to 1280 × 1024, grey and alpha to RGB,
// and damaged or lying files refused with a text.
#include "image/image_load.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>

#include "image/image_export.hpp"
#include "image_fixture.hpp"

namespace {

using namespace image_test;
using namespace sstv_library;
using namespace image;

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// PNG through libpng's own writer, in any of its formats (grey, grey + alpha, RGBA, 16-bit …).
Bytes png_of(std::uint32_t w, std::uint32_t h, std::uint32_t format, const void* pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = format;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed. The second call writes into a buffer
  // of that size and sets the length really used, to which the result is trimmed. A row stride of
  // 0 means packed rows, and the 0 before the pixels keeps 16-bit input at 16 bits.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr));
  out.resize(size);
  return out;
}

// Goes through the program's own PNG encoder, so an exact comparison after loading covers the
// encoder as well as the loader.
Bytes png_rgb(const sstv::RgbPicture& p) {
  auto encoded = encode_png(static_cast<int>(p.width), static_cast<int>(p.height), p.rgb);
  EXPECT_TRUE(encoded);
  return bytes_of(*encoded);
}

// The flags choose between baseline and progressive, and the subsampling can also ask for a grey
// file. Quality is fixed at 90.
Bytes jpeg_of(const sstv::RgbPicture& p, int flags = 0, int subsampling = TJSAMP_420) {
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(tj, p.rgb.data(), static_cast<int>(p.width), 0, static_cast<int>(p.height), TJPF_RGB, &buf,
                        &size, subsampling, 90, flags),
            0)
      << tjGetErrorStr2(tj);
  // TurboJPEG allocated the buffer because it was given a null pointer, so the bytes are copied
  // out before tjFree releases it.
  Bytes out(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

// A success becomes "<ok>", so a picture accepted by mistake shows up as a plain text mismatch.
std::string error_of(const core::Result<sstv::RgbPicture>& r) { return r ? std::string("<ok>") : r.error(); }

class Loader : public TempDir {};

}  // namespace

TEST_F(Loader, FormatComesFromTheContentNotTheName) {
  const auto picture = pattern(37, 23);
  struct Case {
    const char* name;
    Bytes bytes;
    bool exact;
  } cases[] = {
      {"photo.jpg", png_rgb(picture), true},  // a PNG named .jpg
      {"image.png", jpeg_of(picture, 0, TJSAMP_444), false},
      {"sans-extension", png_rgb(picture), true},
      {"carte.JPEG", jpeg_of(picture), false},
      {"gris.jpg", jpeg_of(picture, 0, TJSAMP_GRAY), false},
  };
  for (const auto& c : cases) {
    write(dir_ / c.name, std::string(c.bytes.begin(), c.bytes.end()));
    auto r = load_image_rgb(dir_ / c.name);
    ASSERT_TRUE(r) << c.name << " : " << r.error();
    ASSERT_EQ(r->width, 37u) << c.name;
    ASSERT_EQ(r->height, 23u) << c.name;
    // JPEG loses detail, so only its dimensions are checked; the PNG cases must match byte for
    // byte.
    if (c.exact) {
      EXPECT_EQ(*r, picture) << c.name;
    }
  }
  write(dir_ / "texte.png", "ceci n'est pas une image");
  EXPECT_EQ(error_of(load_image_rgb(dir_ / "texte.png")), kUnknownFormat);
  write(dir_ / "vide.png", "");
  EXPECT_EQ(error_of(load_image_rgb(dir_ / "vide.png")), kUnknownFormat);
  // Failures to open or read keep the system's own text, distinct from the unknown format reported
  // for readable content.
  EXPECT_EQ(error_of(load_image_rgb(dir_ / "absent.png")), core::errno_text(ENOENT));
  fs::create_directories(dir_ / "dossier.png");
  EXPECT_EQ(error_of(load_image_rgb(dir_ / "dossier.png")), core::errno_text(EISDIR));
}

TEST_F(Loader, FitRuleAndScaling) {
  // The fit only shrinks, by the smaller of 1280 / w and 1024 / h, and no side drops below 1. For
  // 4000 × 3000 the ratio is 0.32, giving 1280 × 960; for 8192 × 1 the height would be about 0.16
  // and is held at 1.
  struct Size {
    std::size_t w, h, fw, fh;
  } sizes[] = {
      {4000, 3000, 1280, 960}, {1281, 1024, 1280, 1023}, {1280, 1024, 1280, 1024}, {8192, 8192, 1024, 1024},
      {8192, 1, 1280, 1},      {1, 8192, 1, 1024},       {320, 256, 320, 256},     {2560, 2048, 1280, 1024},
  };
  for (const auto& s : sizes) EXPECT_EQ(fitted_size(s.w, s.h), std::pair(s.fw, s.fh)) << s.w << " × " << s.h;

  // Real files through the whole loader.
  const auto big = sstv::RgbPicture::filled(4000, 3000, 40, 120, 200);
  auto jpeg = decode_image_rgb(jpeg_of(big));
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(jpeg->width, 1280u);
  EXPECT_EQ(jpeg->height, 960u);
  const std::uint8_t* centre = jpeg->pixel(640, 480);
  EXPECT_NEAR(centre[0], 40, 3);
  EXPECT_NEAR(centre[1], 120, 3);
  EXPECT_NEAR(centre[2], 200, 3);

  // These two sizes sit on either side of the limit: one column too many forces a resize to 1280 ×
  // 1023, while 1280 × 1024 must come back unchanged.
  auto odd = decode_image_rgb(png_rgb(pattern(1281, 1024)));
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(odd->width, 1280u);
  EXPECT_EQ(odd->height, 1023u);
  const auto exact = pattern(1280, 1024);
  EXPECT_EQ(*decode_image_rgb(png_rgb(exact)), exact) << "une image qui tient n’est pas touchée";
}

TEST_F(Loader, CapsRefuseOversizedPicturesFromTheHeader) {
  const std::string wide = "Image trop grande : 9000 × 100 pixels (au plus 8192 de côté)";
  // The strip has only 900,000 pixels, so it is the length of its side that gets it refused, not
  // its area.
  const auto strip = sstv::RgbPicture::filled(9000, 100, 1, 2, 3);
  EXPECT_EQ(error_of(decode_image_rgb(png_rgb(strip))), wide);
  EXPECT_EQ(error_of(decode_image_rgb(jpeg_of(strip))), wide);
  auto bmp = encode_bmp(9000, 100, strip.rgb);
  EXPECT_EQ(error_of(decode_image_rgb(bytes_of(*bmp))), wide);
  // One pixel past the cap; the 8192 square below is accepted, so the limit itself is allowed.
  const auto tall = sstv::RgbPicture::filled(1, 8193, 1, 2, 3);
  EXPECT_EQ(error_of(decode_image_rgb(png_rgb(tall))), too_large_text(1, 8193));

  // 8192 × 8192: a baseline JPEG fits in the memory cap, a progressive one needs its whole
  // coefficient buffer too and is refused before decoding.
  const auto side = sstv::RgbPicture::filled(8192, 8192, 90, 90, 90);
  auto baseline = decode_image_rgb(jpeg_of(side));
  ASSERT_TRUE(baseline) << baseline.error();
  EXPECT_EQ(baseline->width, 1024u);
  EXPECT_EQ(baseline->height, 1024u);
  // With 4:2:0 sampling there are 1.5 coefficients per pixel at two bytes each, so this picture's
  // buffer would take 8192 × 8192 × 3 = 201,326,592 bytes.
  EXPECT_EQ(error_of(decode_image_rgb(jpeg_of(side, TJFLAG_PROGRESSIVE))), kTooMuchMemory);
  // A small progressive picture decodes.
  auto small = decode_image_rgb(jpeg_of(pattern(64, 48), TJFLAG_PROGRESSIVE));
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->width, 64u);
}

TEST_F(Loader, GreyAlphaPaletteDeepAndCmykPicturesGiveRgb) {
  const std::uint8_t grey[] = {0, 80, 160, 255};
  // Alpha is dropped, not blended: the pair 10, 0 is fully transparent and still gives 10, 10, 10.
  const std::uint8_t grey_alpha[] = {10, 0, 20, 128, 30, 255, 40, 7};
  const std::uint8_t rgba[] = {1, 2, 3, 0, 4, 5, 6, 255};
  const std::uint16_t deep[] = {0, 65535, 32768};  // linear 16-bit grey
  struct Case {
    const char* name;
    Bytes png;
    std::size_t w;
    std::vector<std::uint8_t> rgb;
  } cases[] = {
      {"gris", png_of(4, 1, PNG_FORMAT_GRAY, grey), 4, {0, 0, 0, 80, 80, 80, 160, 160, 160, 255, 255, 255}},
      {"gris + alpha", png_of(4, 1, PNG_FORMAT_GA, grey_alpha), 4, {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40}},
      {"RGBA", png_of(2, 1, PNG_FORMAT_RGBA, rgba), 2, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    auto r = decode_image_rgb(c.png);
    ASSERT_TRUE(r) << c.name << " : " << r.error();
    EXPECT_EQ(r->width, c.w) << c.name;
    EXPECT_EQ(r->height, 1u) << c.name;
    EXPECT_EQ(r->rgb, c.rgb) << c.name;
  }
  auto linear = decode_image_rgb(png_of(3, 1, PNG_FORMAT_LINEAR_Y, deep));
  ASSERT_TRUE(linear) << linear.error();
  EXPECT_EQ(linear->rgb.size(), 9u);
  // Only black and full white are compared, at the first channel of pixels 0 and 1. The middle
  // value depends on how linear light is converted, so it is not checked.
  EXPECT_EQ(linear->rgb[0], 0);
  EXPECT_EQ(linear->rgb[3], 255);

  // Palette, 1-bit grey and interlaced files, written by ImageMagick.
  if (!test_support::on_path("convert")) GTEST_SKIP() << "ImageMagick absent";
  const Bytes source = png_rgb(pattern(37, 23));
  write(dir_ / "source.png", std::string(source.begin(), source.end()));
  // The PNG8: and PNG48: prefixes force a palette or 16-bit file, which the .png extension alone
  // would not. The output path comes last in each list, so args.back() names the failing case.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-type", "Palette", "-colors", "200", "PNG8:" + (dir_ / "p.png").string()},
           {"-monochrome", (dir_ / "m.png").string()},
           {"-interlace", "PNG", (dir_ / "i.png").string()},
           {"-depth", "16", "PNG48:" + (dir_ / "d.png").string()},
           {"-transparent", "rgb(255,0,0)", "-type", "PaletteAlpha", "PNG8:" + (dir_ / "t.png").string()}}) {
    std::vector<std::string> argv = {"convert", (dir_ / "source.png").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(test_support::run(argv).status, 0) << args.back();
  }
  // Reducing colours changes pixels, so all five files are checked for size only; the interlaced
  // and 16-bit ones are also compared in full further down.
  for (const char* name : {"p.png", "m.png", "i.png", "d.png", "t.png"}) {
    auto r = load_image_rgb(dir_ / name);
    ASSERT_TRUE(r) << name << " : " << r.error();
    EXPECT_EQ(r->width, 37u) << name;
    EXPECT_EQ(r->height, 23u) << name;
  }
  EXPECT_EQ(*load_image_rgb(dir_ / "i.png"), pattern(37, 23)) << "entrelacé";

  // A CMYK JPEG (inks stored inverted, as Adobe writes them) comes back as RGB.
  ASSERT_EQ(test_support::run({"convert", "-size", "8x8", "xc:rgb(255,0,0)", "-colorspace", "CMYK", "-quality", "95",
                               (dir_ / "cmyk.jpg").string()})
                .status,
            0);
  auto cmyk = load_image_rgb(dir_ / "cmyk.jpg");
  ASSERT_TRUE(cmyk) << cmyk.error();
  // Pure red has no black ink, which is stored inverted as 255. Taken as it stands, that would
  // mean full black and red would come out near 0.
  EXPECT_NEAR(cmyk->pixel(4, 4)[0], 255, 6);
  EXPECT_NEAR(cmyk->pixel(4, 4)[1], 0, 6);
  EXPECT_NEAR(cmyk->pixel(4, 4)[2], 0, 6);
  // Widening a byte to 16 bits multiplies it by 257, for example 200 to 51400, so the reduction to
  // 8 bits can restore it exactly.
  EXPECT_EQ(*load_image_rgb(dir_ / "d.png"), pattern(37, 23)) << "16 bits";
}

TEST_F(Loader, TruncatedFilesGiveATextNeverAPartialPicture) {
  // The picture is tiny because every possible cut of each file is decoded in turn.
  const auto picture = pattern(8, 6);
  auto bmp = encode_bmp(4, 6, sstv::RgbPicture::filled(4, 6, 9, 8, 7).rgb);  // rows without padding
  const std::pair<const char*, Bytes> files[] = {
      {"PNG", png_rgb(picture)}, {"JPEG", jpeg_of(picture)}, {"BMP", bytes_of(*bmp)}};
  for (const auto& [name, whole] : files) {
    auto full = decode_image_rgb(whole);
    ASSERT_TRUE(full) << name;
    // Runs from the empty file to one byte short of the whole.
    for (std::size_t n = 0; n < whole.size(); ++n) {
      // A copy of exactly n bytes, so that a read past its end is a sanitizer finding.
      const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
      auto r = decode_image_rgb(prefix);
      // A cut file may be refused or may decode to the complete picture; one with missing or
      // invented rows fails the comparison.
      if (r) {
        EXPECT_EQ(*r, *full) << name << " coupé à " << n;  // only what follows the pixels was cut
      }
    }
  }
}

TEST_F(Loader, LyingHeadersGiveAText) {
  // PNG whose header claims 8192 × 8192 in a few bytes; one whose header is 0 wide.
  auto png = png_rgb(pattern(2, 2));
  auto claim = [&](std::uint32_t w, std::uint32_t h) {
    Bytes b = png;
    // The width follows the 8-byte signature, the chunk length and the chunk type, so it starts at
    // byte 16, with the height at 20, both high byte first. 8192 becomes 00 00 20 00. The chunk's
    // checksum is left as it was.
    for (int i = 0; i < 4; ++i) b[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) b[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    return b;
  };
  EXPECT_EQ(error_of(decode_image_rgb(claim(8192, 8192))), "Fichier PNG endommagé ou illisible");
  EXPECT_EQ(error_of(decode_image_rgb(claim(0, 2))), "Fichier PNG endommagé ou illisible");
  // The file is damaged as well, yet the size message is expected: the cap must be applied before
  // the damage is reported.
  EXPECT_EQ(error_of(decode_image_rgb(claim(0xffffffffu, 2))), too_large_text(0xffffffffu, 2));

  // JPEG frame headers rewritten to 8192 × 8192: progressive is refused for memory, baseline
  // for its missing data.
  auto jpeg = jpeg_of(pattern(16, 16));
  auto progressive = jpeg_of(pattern(16, 16), TJFLAG_PROGRESSIVE);
  auto grow = [](Bytes b) {
    // The search starts after the two-byte start marker, and the bound keeps b[i + 8] inside the
    // buffer.
    for (std::size_t i = 2; i + 9 < b.size(); ++i)
      if (b[i] == 0xff && (b[i + 1] == 0xc0 || b[i + 1] == 0xc2)) {
        // After the marker come two length bytes and one precision byte, so height is at +5 and
        // width at +7. The bytes 20 00 make 8192.
        b[i + 5] = 0x20, b[i + 6] = 0x00, b[i + 7] = 0x20, b[i + 8] = 0x00;
        break;
      }
    return b;
  };
  EXPECT_EQ(error_of(decode_image_rgb(grow(progressive))), kTooMuchMemory);
  EXPECT_EQ(error_of(decode_image_rgb(grow(jpeg))), "Fichier JPEG endommagé ou illisible");
  // A start marker followed at once by the end marker, with no frame to give a size.
  Bytes no_frame = {0xff, 0xd8, 0xff, 0xd9};
  EXPECT_EQ(error_of(decode_image_rgb(no_frame)), "Fichier JPEG endommagé ou illisible");
  // The segment claims 65535 bytes but the file ends after one more, so skipping it must not run
  // past the end.
  Bytes bad_length = {0xff, 0xd8, 0xff, 0xe0, 0xff, 0xff, 0x00};
  EXPECT_EQ(error_of(decode_image_rgb(bad_length)), "Fichier JPEG endommagé ou illisible");
}

TEST_F(Loader, AFirstScanOfFewerComponentsCountsTheWholeCoefficientBuffer) {
  // A sequential JPEG whose first scan holds one of its three components keeps every
  // coefficient of the picture until the last scan, as a progressive one does.
  auto one_component_scan = [](std::uint16_t side) {
    const auto hi = static_cast<std::uint8_t>(side >> 8), lo = static_cast<std::uint8_t>(side & 0xff);
    // With 4:4:4 sampling all three components are stored at full resolution.
    Bytes b = jpeg_of(pattern(16, 16), 0, TJSAMP_444);
    std::size_t sos = 0;
    for (std::size_t i = 2; i + 1 < b.size(); ++i) {
      // Rewrites the frame size on the way to the scan header, where the loop stops. A side of
      // 8192 gives hi 0x20 and lo 0x00.
      if (b[i] == 0xff && b[i + 1] == 0xc0) b[i + 5] = hi, b[i + 6] = lo, b[i + 7] = hi, b[i + 8] = lo;
      if (b[i] == 0xff && b[i + 1] == 0xda) {
        sos = i;
        break;
      }
    }
    EXPECT_GT(sos, 0u);
    // Drops the original scan but keeps the tables and the frame header, which still announces
    // three components.
    b.resize(sos);
    // A scan header of length 8 for one component, number 1, with tables 0 and coefficients 0 to
    // 63, then two bytes of data and the end marker.
    for (std::uint8_t v : {0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0xff, 0xd9})
      b.push_back(v);
    return b;
  };
  // Three full components at two bytes a coefficient come to 8192 × 8192 × 6 = 402,653,184 bytes.
  // At side 16 the memory check passes and the missing data is reported instead.
  EXPECT_EQ(error_of(decode_image_rgb(one_component_scan(8192))), kTooMuchMemory);
  EXPECT_EQ(error_of(decode_image_rgb(one_component_scan(16))), "Fichier JPEG endommagé ou illisible");
}

// A file list pasted from the clipboard may name a pipe: opening it must not wait for a writer.
TEST_F(Loader, APipeGivesATextWithoutWaitingForAWriter) {
  const auto fifo = dir_ / "tube.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The async policy forces a real thread; a deferred call would not start until get(), and the
  // wait below could not time it.
  auto pending = std::async(std::launch::async, [&] { return load_image_rgb(fifo); });
  const bool finished = pending.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!finished) {  // let the blocked open return so the test itself ends
    // Opening the write end releases a reader blocked in open, and closing it gives that reader an
    // end of file. Without this, pending.get() would hang when the loader waits.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) ::close(fd);
  }
  const auto r = pending.get();
  EXPECT_TRUE(finished) << "load_image_rgb waited on a pipe";
  // Whether or not it waited, the loader must return an error, since a pipe holds no picture.
  EXPECT_FALSE(r);
}
