// Pictures from the clipboard to RGB: a picture with alpha laid on a background colour, and the
// raw bitmap (a Windows DIB, the BMP file without its 14-byte header) checked, then decoded by
// the one BMP decoder with its caps. Both results fit within 1280 × 1024.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/result.hpp"
#include "image/image_load.hpp"
#include "image/picture.hpp"

namespace clipboard_image {

using ClipboardPicture = image::RgbaPicture;

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
};

inline constexpr std::size_t kMaxClipboardSide = 8192;
inline constexpr std::uint64_t kMinDibBytes = 40;
inline constexpr std::uint64_t kMaxDibBytes = std::uint64_t{256} << 20;

inline constexpr std::string_view kBadDimensions =
    "Dimensions d’image du presse-papiers invalides ou supérieures à 8192 pixels";
inline constexpr std::string_view kBadBitmap = "Bitmap du presse-papiers invalide";

// Alpha laid on `background`, then fitted.
core::Result<sstv::RgbPicture> image_from_clipboard(const ClipboardPicture& picture, Colour background);

// A DIB given as bytes: the checks of its header, then the BMP decoder, then the fit.
core::Result<sstv::RgbPicture> dib_to_rgb(std::span<const std::uint8_t> dib);

// The clipboard's raw bitmap (image/bmp with its file header stripped) through dib_to_rgb.
core::Result<sstv::RgbPicture> decode_dib();

// The clipboard layer's picture (image/png, alpha kept): nothing when none is offered, else the
// picture or the loader's text.
std::optional<core::Result<ClipboardPicture>> clipboard_picture();

}  // namespace clipboard_image
