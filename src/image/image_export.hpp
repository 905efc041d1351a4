// Saving an RGB picture under a name of the user's choice, the format chosen by the extension.
// Lives below the shell so that the gallery store and the shell share one encoder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/result.hpp"

namespace image {

// .png, .bmp, .jpg or .jpeg (any letter case). The picture is 8-bit RGB, rows top to bottom.
// Encodes first, then replaces the file in one rename: a failure leaves an existing file as it was.
core::Status save_image_by_extension(const std::filesystem::path& path, int width, int height,
                                     std::span<const std::uint8_t> rgb);

// The encoders behind it, to memory.
core::Result<std::string> encode_png(int width, int height, std::span<const std::uint8_t> rgb);
// 8-bit RGBA, four bytes a pixel.
core::Result<std::string> encode_png_rgba(int width, int height, std::span<const std::uint8_t> rgba);
core::Result<std::string> encode_bmp(int width, int height, std::span<const std::uint8_t> rgb);
// JPEG quality 1..100 (TurboJPEG's scale); the default is the usual encoder default.
inline constexpr int kJpegQuality = 75;
core::Result<std::string> encode_jpeg(int width, int height, std::span<const std::uint8_t> rgb,
                                      int quality = kJpegQuality);

}  // namespace image

namespace sstv_library {
using image::encode_png;
}  // namespace sstv_library
