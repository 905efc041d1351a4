// Bounded BMP decoder: every header value is checked against the buffer before it is used.
// Accepts the 12-, 40-, 52-, 56-, 108- and 124-byte headers; 1-, 4- and 8-bit palettes, 16-,
// 24- and 32-bit pixels, RLE8, RLE4 and bit fields (16 and 32 bits); rows bottom-up or, when
// uncompressed or with bit fields, top-down. Pixels that RLE data skips stay black.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.hpp"
#include "image/picture.hpp"

namespace image {

inline constexpr std::string_view kBmpHeaderUnsupported = "En-tête bitmap non pris en charge";
inline constexpr std::string_view kBmpDepthUnsupported = "Profondeur bitmap non prise en charge";
inline constexpr std::string_view kBmpCompressionUnsupported = "Compression bitmap non prise en charge";
inline constexpr std::string_view kBmpPaletteInvalid = "Palette bitmap invalide";
inline constexpr std::string_view kBmpTruncated = "Fichier BMP tronqué";
inline constexpr std::string_view kBmpInconsistent = "Fichier BMP incohérent";

// A whole BMP file ("BM" and the 14-byte file header first), to RGB at its own size.
core::Result<RgbPicture> decode_bmp(std::span<const std::uint8_t> file);
// The same under caps of its own: pixels a side and decoding memory.
core::Result<RgbPicture> decode_bmp(std::span<const std::uint8_t> file, std::size_t max_side, std::size_t max_bytes);

}  // namespace image
