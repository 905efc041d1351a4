// Transmit-side helpers of the digital modes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace drm_tx {

// The name sent for a content name protected at an outer-code level: unchanged at level 0 and for
// "bsr.bin", otherwise the name without the text from its last "." on, ".rs" and the level
// (photo.jpg at level 2: photo.rs2).
std::string rs_file_name(std::string_view name, std::uint64_t level);
// The extension tag that goes with it: the text after the last "." (empty without one).
std::string_view rs_extension_tag(std::string_view name);

}  // namespace drm_tx
