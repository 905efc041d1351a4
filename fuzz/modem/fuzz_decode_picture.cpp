// Hostile bytes into the decoder of received picture files, under three names: one that asks for
// JPEG 2000, one that does not, and none. Never a crash or a read past the buffer; every picture
// returned is consistent and within the loader's caps. The first byte picks the name. Run with a
// malloc limit just above the decoder cap (fuzz_decode_picture.options).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "image/image_load.hpp"
#include "modem/drm_picture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kNames[] = {"photo.jp2", "photo.jpg", ""};
  const std::string_view name = kNames[data[0] % 3];
  const auto picture = drm_picture::decode_picture(name, std::span<const std::uint8_t>(data + 1, size - 1));
  if (!picture) return 0;
  if (picture->width < 1 || picture->height < 1 || picture->width > image::kMaxSide ||
      picture->height > image::kMaxSide || picture->rgb.size() != picture->width * picture->height * 3)
    std::abort();
  return 0;
}
