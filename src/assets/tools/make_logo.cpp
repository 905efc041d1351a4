// Build tool: renders the program's logo as a 256 × 256 RGBA PNG.
//   quelmar_make_logo <output.png>
#include <png.h>

#include <cstdio>

#include "assets/logo_art.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage : quelmar_make_logo <sortie.png>\n");
    return 2;
  }
  const auto logo = assets::render_procedural_logo(256, true);
  // libpng's simplified interface needs the structure zeroed and its version set before the call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(logo.width);
  image.height = static_cast<png_uint_32>(logo.height);
  image.format = PNG_FORMAT_RGBA;
  // The zeros mean no conversion to 8 bits and tightly packed rows, which matches the renderer's
  // buffer; on failure libpng leaves its reason in image.message.
  if (!png_image_write_to_file(&image, argv[1], 0, logo.rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "écriture impossible : %s (%s)\n", argv[1], image.message);
    return 1;
  }
  return 0;
}
