// Plain 8-bit RGB picture shared by the transmit and receive sides, and its triangle-filter resize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace image {

// Three bytes per pixel (red, green, blue), rows from the top, each row left to right.
struct RgbPicture {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> rgb;  // width × height × 3 bytes

  static RgbPicture filled(std::size_t width, std::size_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b);
  bool empty() const { return width == 0 || height == 0; }
  const std::uint8_t* pixel(std::size_t x, std::size_t y) const { return rgb.data() + (y * width + x) * 3; }
  std::uint8_t* pixel(std::size_t x, std::size_t y) { return rgb.data() + (y * width + x) * 3; }
  bool operator==(const RgbPicture&) const = default;
};

// Resizes to exactly width × height with a triangle (linear) filter, aspect ratio not kept.
// A picture that already has that size is returned unchanged.
RgbPicture resize_triangle(const RgbPicture& picture, std::size_t width, std::size_t height);
// The same filter over `channels` interleaved 8-bit channels, each filtered on its own (alpha too):
// `out` receives width × height pixels from the sw × sh pixels of `in`.
void resize_triangle_channels(const std::uint8_t* in, std::size_t sw, std::size_t sh, std::uint8_t* out,
                              std::size_t width, std::size_t height, int channels);

}  // namespace image

// The names the SSTV side has always used.
namespace sstv {
using image::resize_triangle;
using image::RgbPicture;
}  // namespace sstv
