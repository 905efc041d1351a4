// Received picture files back to RGB: JPEG 2000 (JP2 file or bare codestream) through OpenJPEG,
// every other format through the program's picture loader (JPEG, PNG, BMP). Bytes come from the
// air: anything unreadable, damaged or beyond the loader's caps gives nothing.
//
//   if (auto picture = drm_picture::decode_picture(object.name, object.body)) show(*picture);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "image/picture.hpp"

namespace drm_picture {

// JPEG 2000 when the bytes start with the JP2 signature box or a codestream's SOC and SIZ markers,
// or when the name ends with ".jp2" (any case); the picture at its own size, 8-bit RGB.
std::optional<sstv::RgbPicture> decode_picture(std::string_view name, std::span<const std::uint8_t> bytes);

}  // namespace drm_picture
