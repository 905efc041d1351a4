/*
 * Wraps a file-local copy of the stb resizer: the picture-level resize settles equal sizes and
 * empty pictures, then passes raw buffers to the channel-level one, which writes into storage its
 * caller has already sized.
 */
#include "image/picture.hpp"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

namespace image {

RgbPicture RgbPicture::filled(std::size_t width, std::size_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbPicture p;
  p.width = width;
  p.height = height;
  p.rgb.resize(width * height * 3);
  for (std::size_t i = 0; i < width * height; ++i) {
    p.rgb[3 * i] = r;
    p.rgb[3 * i + 1] = g;
    p.rgb[3 * i + 2] = b;
  }
  return p;
}

RgbPicture resize_triangle(const RgbPicture& picture, std::size_t width, std::size_t height) {
  if (picture.width == width && picture.height == height) return picture;
  RgbPicture out;
  out.width = width;
  out.height = height;
  // Zeroed first, so an empty source still yields a black picture of the requested size.
  out.rgb.assign(width * height * 3, 0);
  if (picture.empty() || width == 0 || height == 0) return out;
  resize_triangle_channels(picture.rgb.data(), picture.width, picture.height, out.rgb.data(), width, height, 3);
  return out;
}

void resize_triangle_channels(const std::uint8_t* in, std::size_t sw, std::size_t sh, std::uint8_t* out,
                              std::size_t width, std::size_t height, int channels) {
  if (sw == 0 || sh == 0 || width == 0 || height == 0) return;
  const auto c = static_cast<std::size_t>(channels);
  // Strides are in bytes (sw × c and width × c), so rows must be packed without padding. The
  // linear colour space filters the stored values as they are, with no gamma conversion.
  stbir_resize_uint8_generic(in, static_cast<int>(sw), static_cast<int>(sh), static_cast<int>(sw * c), out,
                             static_cast<int>(width), static_cast<int>(height), static_cast<int>(width * c), channels,
                             STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                             STBIR_COLORSPACE_LINEAR, nullptr);
}

}  // namespace image
