// Any bytes as the file to send, through every fact its preview shows: the thumbnail decode under
// the loader's caps, the kind tests, the text excerpt, a voice message's duration and the cache tag.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "workshop/tx_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto thumbnail = drm_workshop::preview_thumbnail(bytes);
  if (thumbnail &&
      (thumbnail->width != drm_workshop::kPreviewWidth || thumbnail->height != drm_workshop::kPreviewHeight ||
       thumbnail->rgb.size() != thumbnail->width * thumbnail->height * 3))
    std::abort();
  const auto kind = drm_workshop::file_kind(bytes, thumbnail.has_value());
  const auto excerpt = drm_workshop::text_excerpt(bytes);
  if (excerpt.text.size() > drm_workshop::kPreviewBytes) std::abort();
  if (kind == drm_workshop::FileKind::Voice) (void)drm_workshop::voice_duration_text(bytes);
  (void)drm_workshop::voice_duration_text(bytes);
  (void)drm_workshop::preview_tag("f.bin", bytes);
  return 0;
}
