// Hostile bytes into the picture loader and the thumbnail: never a crash or a read past the
// buffer, and every picture returned is consistent and fitted. Run with a malloc limit just
// above the decoder cap (fuzz_image_load.options), so one oversized allocation is a finding;
// the live heap of the decoding is watched too, so many smaller ones past the cap are as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/image_load.hpp"
#include "image/thumbnail.hpp"
#include "support/live_heap.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The decoding may hold the decoded picture and 8 MiB more.
constexpr std::int64_t kLiveLimit = static_cast<std::int64_t>(image::kMaxDecodeBytes) + (std::int64_t{8} << 20);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(fuzz_support::watch_begin());
  auto picture = image::decode_image_rgb_full(std::span<const std::uint8_t>(data, size));
  check(fuzz_support::watch_end() <= kLiveLimit);
  if (!picture) {
    check(!picture.error().empty());
    return 0;
  }
  check(picture->width >= 1 && picture->height >= 1);
  check(picture->rgb.size() == picture->width * picture->height * 3);
  *picture = image::fit_within(std::move(*picture));
  check(picture->width <= image::kFitWidth && picture->height <= image::kFitHeight);
  check(picture->rgb.size() == picture->width * picture->height * 3);
  const auto thumb = image::thumbnail_picture(*picture);
  check(thumb.rgb.size() == image::kThumbnailWidth * image::kThumbnailHeight * 3);
  return 0;
}
