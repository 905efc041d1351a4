// Hostile bytes into the picture loader and the thumbnail: never a crash or a read past the
// buffer, and every picture returned is consistent and fitted. Run with a malloc limit just
// above the decoder cap (fuzz_image_load.options), so one oversized allocation is a finding;
// the live heap of the decoding is watched too, so many smaller ones past the cap are as well.
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/image_load.hpp"
#include "image/thumbnail.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Bytes held by the decoder while it runs, and their highest value (the loader's threads only).
std::atomic<bool> watching{false};
std::atomic<std::int64_t> live{0}, highest{0};
constexpr std::int64_t kLiveLimit = static_cast<std::int64_t>(image::kMaxDecodeBytes) + (std::int64_t{8} << 20);

void on_malloc(const volatile void*, std::size_t size) {
  if (!watching.load(std::memory_order_relaxed)) return;
  const std::int64_t now = live.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
  std::int64_t seen = highest.load();
  while (now > seen && !highest.compare_exchange_weak(seen, now)) {
  }
}

void on_free(const volatile void* ptr) {
  if (!ptr || !watching.load(std::memory_order_relaxed)) return;
  live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(ptr))));
}

const int hooks = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(hooks != 0);
  live = 0;
  highest = 0;
  watching = true;
  auto picture = image::decode_image_rgb_full(std::span<const std::uint8_t>(data, size));
  watching = false;
  check(highest.load() <= kLiveLimit);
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
