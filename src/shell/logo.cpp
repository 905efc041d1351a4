/*
 * Decodes a PNG with libpng's simplified API, in a header step and a pixel step, and draws a logo
 * if either fails.
 */
#include "shell/logo.hpp"

#include <png.h>

#include "assets/assets.hpp"

namespace quelmar::main {

assets::RgbaImage load_logo_from(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    // Set between the two steps: libpng converts to this format, and PNG_IMAGE_SIZE computes the
    // buffer size from it.
    image.format = PNG_FORMAT_RGBA;
    assets::RgbaImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return out;
  }
  png_image_free(&image);
  return assets::render_procedural_logo(64, true);
}

assets::RgbaImage load_logo() { return load_logo_from(assets::logo_png()); }

}  // namespace quelmar::main
