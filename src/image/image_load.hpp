// The program's one reader of outside pictures (PNG, JPEG, BMP), with one set of caps. Every
// picture that comes from a file, the clipboard or a received object goes through here; no other
// module decodes a picture format or keeps caps of its own.
//
//   auto picture = image::load_image_rgb(path);     // a file
//   auto picture = image::decode_image_rgb(bytes);  // bytes already in memory
//   if (!picture) status = picture.error();                // French text, nothing else changed
//
// - The format comes from the first bytes, never from the name (a PNG named .jpg reads as PNG).
// - Caps: kMaxSide pixels a side and kMaxDecodeBytes of decoder memory (the output picture
//   included), checked from the header before any pixel is decoded; beyond them the picture is
//   refused with a French text. Damaged or lying files give a French text, never a partial
//   picture.
// - The result is 8-bit RGB (alpha dropped, grey made three equal channels), scaled down with a
//   triangle filter to fit within kFitWidth × kFitHeight (fit_within).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "image/picture.hpp"

namespace image {

inline constexpr std::size_t kMaxSide = 8192;
inline constexpr std::size_t kMaxDecodeBytes = std::size_t{256} << 20;
inline constexpr std::size_t kFitWidth = 1280;
inline constexpr std::size_t kFitHeight = 1024;

core::Result<RgbPicture> load_image_rgb(const std::filesystem::path& path);
core::Result<RgbPicture> decode_image_rgb(std::span<const std::uint8_t> bytes);

// Width, height and four bytes a pixel (red, green, blue, alpha), rows from the top.
struct RgbaPicture {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> rgba;
};
// A PNG with its alpha kept (255 where it has none), at its own size, with the same caps.
core::Result<RgbaPicture> decode_png_rgba(std::span<const std::uint8_t> bytes);

// Caps of one decode, for callers with tighter ones than the loader's.
struct DecodeCaps {
  std::size_t max_side = kMaxSide;
  std::size_t max_bytes = kMaxDecodeBytes;  // decoder memory, the output included
};
// PNG with its alpha, JPEG and BMP opaque (alpha 255), at their own size, under `caps`.
core::Result<RgbaPicture> decode_image_rgba(std::span<const std::uint8_t> bytes, const DecodeCaps& caps);

// The same decoders without the final fit, for callers that fit or crop themselves.
core::Result<RgbPicture> decode_image_rgb_full(std::span<const std::uint8_t> bytes);

// Size after the fitting rule: unchanged when it fits, else scaled by
// min(kFitWidth / width, kFitHeight / height), each side rounded half away from zero, at least 1.
std::pair<std::size_t, std::size_t> fitted_size(std::size_t width, std::size_t height);
RgbPicture fit_within(RgbPicture picture);

// The French texts of the caps, shared by the decoders.
std::string too_large_text(std::uint64_t width, std::uint64_t height, std::size_t max_side = kMaxSide);
std::string too_much_memory_text(std::size_t max_bytes);
inline constexpr std::string_view kTooMuchMemory = "Image trop lourde à décoder (plus de 256 Mio de mémoire)";
inline constexpr std::string_view kUnknownFormat = "Format d’image non reconnu (PNG, JPEG ou BMP attendu)";
inline constexpr std::string_view kFileTooBig = "Fichier image trop volumineux (plus de 256 Mio)";

}  // namespace image

namespace sstv_library {
using image::load_image_rgb;
}  // namespace sstv_library
