// Hostile bytes into the picture loader and the thumbnail: never a crash or a read past the
// buffer, and every picture returned is consistent and fitted. Run with a malloc limit just
// above the decoder cap (fuzz_image_load.options), so a decompression bomb is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "library/image_load.hpp"
#include "library/thumbnail.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto picture = sstv_library::decode_image_rgb(std::span<const std::uint8_t>(data, size));
  if (!picture) {
    check(!picture.error().empty());
    return 0;
  }
  check(picture->width >= 1 && picture->height >= 1);
  check(picture->width <= sstv_library::kFitWidth && picture->height <= sstv_library::kFitHeight);
  check(picture->rgb.size() == picture->width * picture->height * 3);
  const auto thumb = sstv_library::thumbnail_picture(*picture);
  check(thumb.rgb.size() == sstv_library::kThumbnailWidth * sstv_library::kThumbnailHeight * 3);
  return 0;
}
