// Any bytes as the file to send, through every fact its preview shows: the thumbnail decode under
// the loader's caps, the kind tests, the text excerpt, a voice message's duration and the cache tag.
// Memory is watched: the heap the preview holds at its highest stays within the decoder cap (plus a
// little), and one allocation past it is a finding (fuzz_file_preview.options).
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/image_load.hpp"
#include "workshop/tx_file.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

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
  const std::span<const std::uint8_t> bytes(data, size);
  live = 0;
  highest = 0;
  watching = true;
  const auto thumbnail = drm_workshop::preview_thumbnail(bytes);
  const auto kind = drm_workshop::file_kind(bytes, thumbnail.has_value());
  const auto excerpt = drm_workshop::text_excerpt(bytes);
  const auto duration = drm_workshop::voice_duration_text(bytes);
  const auto tag = drm_workshop::preview_tag("f.bin", bytes);
  watching = false;
  check(highest.load() <= kLiveLimit);
  if (thumbnail)
    check(thumbnail->width == drm_workshop::kPreviewWidth && thumbnail->height == drm_workshop::kPreviewHeight &&
          thumbnail->rgb.size() == thumbnail->width * thumbnail->height * 3);
  check(kind != drm_workshop::FileKind::Picture || thumbnail);
  check(excerpt.text.size() <= drm_workshop::kPreviewBytes);
  check(!duration || duration->starts_with("Durée : "));
  check(tag.starts_with("f.bin|"));
  return 0;
}
