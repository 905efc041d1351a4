// Any bytes as the file to send, through every fact its preview shows: the thumbnail decode under
// the loader's caps, the kind tests, the text excerpt, a voice message's duration and the cache tag.
// Memory is watched: the heap the preview holds at its highest stays within the decoder cap (plus a
// little), and one allocation past it is a finding (fuzz_file_preview.options).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/image_load.hpp"
#include "support/live_heap.hpp"
#include "workshop/tx_file.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The decoding may hold the decoded picture and 8 MiB more.
constexpr std::int64_t kLiveLimit = static_cast<std::int64_t>(image::kMaxDecodeBytes) + (std::int64_t{8} << 20);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check(fuzz_support::watch_begin());
  const auto thumbnail = drm_workshop::preview_thumbnail(bytes);
  const auto kind = drm_workshop::file_kind(bytes, thumbnail.has_value());
  const auto excerpt = drm_workshop::text_excerpt(bytes);
  const auto duration = drm_workshop::voice_duration_text(bytes);
  const auto tag = drm_workshop::preview_tag("f.bin", bytes);
  check(fuzz_support::watch_end() <= kLiveLimit);
  if (thumbnail)
    check(thumbnail->width == drm_workshop::kPreviewWidth && thumbnail->height == drm_workshop::kPreviewHeight &&
          thumbnail->rgb.size() == thumbnail->width * thumbnail->height * 3);
  check(kind != drm_workshop::FileKind::Picture || thumbnail);
  check(excerpt.text.size() <= drm_workshop::kPreviewBytes);
  check(!duration || duration->starts_with("Durée : "));
  check(tag.starts_with("f.bin|"));
  return 0;
}
