// Thumbnails: exact area means, whatever the proportions.
#include "image/thumbnail.hpp"

#include <gtest/gtest.h>

#include "image_fixture.hpp"

using image::area_average;
using image::thumbnail_picture;

TEST(Thumbnail, AreaMeansAtEverySize) {
  // 640 × 496 is four by four source pixels a cell: each cell is the exact mean of its block.
  const auto big = image_test::pattern(640, 496);
  const auto t = thumbnail_picture(big);
  ASSERT_EQ(t.width, 160u);
  ASSERT_EQ(t.height, 124u);
  for (std::size_t y : {0u, 61u, 123u})
    for (std::size_t x : {0u, 77u, 159u})
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (std::size_t dy = 0; dy < 4; ++dy)
          for (std::size_t dx = 0; dx < 4; ++dx) sum += big.pixel(4 * x + dx, 4 * y + dy)[c];
        EXPECT_NEAR(t.pixel(x, y)[c], sum / 16.0, 0.5) << x << "," << y;
      }

  // 320 × 240 gives the same size; a fractional cover weighs each source pixel by its share.
  const auto small = thumbnail_picture(sstv::RgbPicture::filled(320, 240, 10, 20, 30));
  EXPECT_EQ(small, sstv::RgbPicture::filled(160, 124, 10, 20, 30));
  sstv::RgbPicture three = sstv::RgbPicture::filled(3, 1, 0, 0, 0);
  three.rgb = {0, 0, 0, 90, 90, 90, 240, 240, 240};
  const auto two = area_average(three, 2, 1);
  EXPECT_EQ(two.rgb, (std::vector<std::uint8_t>{30, 30, 30, 190, 190, 190}));  // (0 + 90/2)/1.5, (45 + 240)/1.5
  // Every source row is averaged, the last of an odd count too: halving the width alone gives the
  // mean of each pair, rounded half away from zero.
  const auto odd = image_test::pattern(6, 5);
  const auto halved = area_average(odd, 3, 5);
  for (std::size_t y = 0; y < 5; ++y)
    for (std::size_t x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) {
        const int sum = odd.pixel(2 * x, y)[c] + odd.pixel(2 * x + 1, y)[c];
        EXPECT_EQ(halved.pixel(x, y)[c], (sum + 1) / 2) << x << "," << y;
      }
  // Enlarging repeats; an empty picture gives black.
  EXPECT_EQ(area_average(sstv::RgbPicture::filled(1, 1, 7, 8, 9), 3, 2), sstv::RgbPicture::filled(3, 2, 7, 8, 9));
  EXPECT_EQ(thumbnail_picture(sstv::RgbPicture{}), sstv::RgbPicture::filled(160, 124, 0, 0, 0));
}
