// Hostile bytes as the clipboard's raw bitmap: never a crash or a read past the buffer, and every
// picture returned is consistent and fitted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "library/clipboard_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto picture = clipboard_image::dib_to_rgb(std::span<const std::uint8_t>(data, size));
  if (!picture) {
    if (picture.error().empty()) std::abort();
    return 0;
  }
  if (picture->width < 1 || picture->height < 1 || picture->width > image::kFitWidth ||
      picture->height > image::kFitHeight || picture->rgb.size() != picture->width * picture->height * 3)
    std::abort();
  return 0;
}
