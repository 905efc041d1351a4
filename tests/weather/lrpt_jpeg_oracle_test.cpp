// TurboJPEG as an independent oracle for the image-packet decoder: its tables against the
// decoder's, and its grey pictures, their entropy-coded segment un-stuffed, decoded as packets.
#include <gtest/gtest.h>

#include <random>

#include "support/lrpt_frames.hpp"
#include "support/lrpt_picture.hpp"
#include "weather/meteor_lrpt.hpp"

namespace {

namespace lrpt = test_support::lrpt;

TEST(LrptJpegOracle, TablesAreThoseTurboJpegWrites) {
  const auto tables = lrpt::turbojpeg_tables();
  EXPECT_TRUE(std::equal(tables.quant.begin(), tables.quant.end(), meteor_lrpt::LUMA_QUANT.begin()));
  EXPECT_EQ(tables.dc_counts, meteor_lrpt::DC_CODE_COUNTS);
  EXPECT_TRUE(std::ranges::equal(tables.dc_values, meteor_lrpt::DC_CODE_VALUES));
  EXPECT_EQ(tables.ac_counts, meteor_lrpt::AC_CODE_COUNTS);
  EXPECT_TRUE(std::ranges::equal(tables.ac_values, meteor_lrpt::AC_CODE_VALUES));
  const auto zigzag = lrpt::zigzag_order();
  EXPECT_TRUE(std::equal(zigzag.begin(), zigzag.end(), meteor_lrpt::ZIGZAG.begin()));

  // Its scaled tables (zigzag order in the file) are the decoder's steps wherever they fit a byte.
  const std::vector<std::uint8_t> grey(64, 128);
  // libjpeg scales its base table by 5000/q percent below 50 and by 200 - 2q percent from 50 up,
  // so the list covers both formulas and the point where they meet. At 25 the steps double, and
  // the largest, 121, becomes 242, which still fits a byte. At 100 the scale is 0 and each step is
  // raised to 1.
  for (const int q : {25, 40, 50, 51, 75, 90, 99, 100}) {
    SCOPED_TRACE(q);
    const auto parts = lrpt::parse_jpeg(lrpt::turbojpeg_grey(grey, 8, 8, q));
    EXPECT_EQ(parts.tables.quant, meteor_lrpt::quant_steps(static_cast<std::uint8_t>(q)));
  }
}

std::vector<std::uint8_t> test_picture(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> p(112 * 8);
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t x = 0; x < 112; ++x) {
      unsigned v;
      // The gradient peaks at 31 * 8 + 7 = 255, so it uses the full range without wrapping. The
      // slanted edge moves one pixel right every two rows, from column 64 to 67, so it cuts
      // through a block.
      if (x < 32)
        v = static_cast<unsigned>(x * 8 + y);  // gradient
      else if (x < 56)
        v = (x / 3 + y / 3) % 2 ? 240 : 10;  // fine checkerboard
      else if (x < 72)
        v = x < 64 + y / 2 ? 0 : 255;  // sharp slanted edge
      else
        v = rng() % 256;  // noise
      p[y * 112 + x] = static_cast<std::uint8_t>(v);
    }
  return p;
}

TEST(LrptJpegOracle, UnstuffedScanDecodesAsTurboJpegDecodesIt) {
  std::size_t stuffed = 0;
  for (const int q : {25, 50, 75, 90, 100}) {
    SCOPED_TRACE(q);
    const auto pixels = test_picture(static_cast<unsigned>(q));
    const auto jpeg = lrpt::turbojpeg_grey(pixels, 112, 8, q);
    const auto parts = lrpt::parse_jpeg(jpeg);
    stuffed += static_cast<std::size_t>(std::count(parts.scan.begin(), parts.scan.end(), 0xFF));
    const auto want = lrpt::turbojpeg_decode_grey(jpeg, 112, 8);

    const auto packet = lrpt::serialise(
        {.apid = 66,
         .sequence = 9,
         .data = lrpt::image_data(19000ull * 86'400'000'000, 0, static_cast<std::uint8_t>(q), parts.scan)});
    // The body buffer has a fixed size, so a longer packet would make the copy below write past
    // its end.
    ASSERT_LE(packet.size(), 6 + meteor_lrpt::BODY_BYTES);
    std::array<std::uint8_t, 6> header{};
    std::copy_n(packet.begin(), 6, header.begin());
    std::vector<std::uint8_t> body(meteor_lrpt::BODY_BYTES, 0);
    std::copy(packet.begin() + 6, packet.end(), body.begin());
    auto d = meteor_lrpt::new_decoder();
    meteor_lrpt::image_packet(d, header, body);

    const auto& got = d.inspect().channels.at(66).pixels;
    int worst = 0;
    std::size_t exact = 0;
    for (std::size_t y = 0; y < 8; ++y)
      for (std::size_t x = 0; x < 112; ++x) {
        // The two pictures have different strides: the decoder's rows are IMAGE_WIDTH apart,
        // TurboJPEG's only 112.
        const int diff = std::abs(int{got[y * meteor_lrpt::IMAGE_WIDTH + x]} - int{want[y * 112 + x]});
        worst = std::max(worst, diff);
        exact += diff == 0;
      }
    EXPECT_LE(worst, 1);
    // Two inverse transforms may round differently, hence the tolerance of 1. The integer bound is
    // 896 * 9 / 10 = 806, so at least 807 of the 896 pixels must match exactly.
    EXPECT_GT(exact, 112u * 8u * 9 / 10);
  }
  EXPECT_GT(stuffed, 0u);  // some scan held a 0xFF byte, sent without its stuffed zero
}

}  // namespace
