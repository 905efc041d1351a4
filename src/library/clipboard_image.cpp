/*
 * Turns clipboard content into pictures by two routes. A PNG is decoded with its alpha kept, and a
 * separate call lays it on a background and fits it. A bitmap loses its file header, has its DIB
 * header checked and gets a new file header computed here, so that the BMP decoder receives a
 * complete file. Failures come back as text in the result.
 */
#include "library/clipboard_image.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "image/bmp_decode.hpp"
#include "platform/clipboard.hpp"

namespace clipboard_image {
namespace {

// Built byte by byte, so alignment and the machine's byte order do not matter; the caller makes
// sure that four bytes exist at `at`.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// (1 − a) × background + a × value for every alpha and value of one channel.
std::array<std::uint8_t, 256 * 256> blend_table(std::uint8_t background) {
  std::array<std::uint8_t, 256 * 256> table{};
  for (int alpha = 0; alpha < 256; ++alpha) {
    const float a = static_cast<float>(alpha) / 255.0f;
    for (int value = 0; value < 256; ++value) {
      const float v = (1.0f - a) * static_cast<float>(background) + a * static_cast<float>(value);
      // With background 0, alpha 128 and value 200, v is about 100.4 and is stored as 100.
      table[alpha * 256 + value] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return table;
}

}  // namespace

core::Result<sstv::RgbPicture> image_from_clipboard(const ClipboardPicture& picture, Colour background) {
  const auto w = picture.width, h = picture.height;
  // The side caps are tested before the product, which therefore stays within 8192 × 8192 × 4 =
  // 2^28.
  if (w < 1 || h < 1 || w > kMaxClipboardSide || h > kMaxClipboardSide || picture.rgba.size() != w * h * 4)
    return core::fail(std::string(kBadDimensions));
  // Laid on the background before the fit, so the colour of fully transparent pixels cannot
  // bleed into their neighbours while resampling.
  const auto red = blend_table(background.r), green = blend_table(background.g), blue = blend_table(background.b);
  sstv::RgbPicture out;
  out.width = w;
  out.height = h;
  out.rgb.resize(w * h * 3);
  const std::uint8_t* in = picture.rgba.data();
  std::uint8_t* o = out.rgb.data();
  for (std::size_t i = 0; i < w * h; ++i, in += 4, o += 3) {
    // Alpha selects a run of 256 entries and the channel value a place in it, so no floating-point
    // work is left per pixel.
    const std::size_t a = std::size_t{in[3]} * 256;
    o[0] = red[a + in[0]];
    o[1] = green[a + in[1]];
    o[2] = blue[a + in[2]];
  }
  return image::fit_within(std::move(out));
}

core::Result<sstv::RgbPicture> dib_to_rgb(std::span<const std::uint8_t> dib) {
  // The 40-byte minimum covers the fixed reads below, the furthest of which ends at byte 36.
  if (dib.size() < kMinDibBytes || dib.size() > kMaxDibBytes) return core::fail(std::string(kBadBitmap));
  const std::uint32_t header = le32(dib, 0);
  if ((header != 40 && header != 52 && header != 56 && header != 108 && header != 124) || header > dib.size())
    return core::fail(std::string(image::kBmpHeaderUnsupported));
  const std::uint16_t bits = static_cast<std::uint16_t>(dib[14] | dib[15] << 8);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return core::fail(std::string(image::kBmpDepthUnsupported));
  const std::uint32_t compression = le32(dib, 16);
  const std::uint32_t colours_used = le32(dib, 32);
  // In 64 bits: 4 × colours used does not fit in 32.
  std::uint64_t masks = 0;
  // A 40-byte header has its colour masks after it, three or four of 4 bytes each; the longer
  // headers hold them inside.
  if (header == 40 && compression == 3) masks = 12;
  if (header == 40 && compression == 6) masks = 16;
  // Zero colours used means a full table up to 8 bits and none above. A 40-byte header at 8 bits
  // without masks gives offset 40 + 4 × 256 = 1064.
  const std::uint64_t palette = (colours_used != 0 || bits > 8) ? colours_used : (std::uint64_t{1} << bits);
  const std::uint64_t offset = header + masks + 4 * palette;
  if (offset > dib.size()) return core::fail(std::string(image::kBmpPaletteInvalid));

  std::vector<std::uint8_t> file(14 + dib.size());
  file[0] = 'B';
  file[1] = 'M';
  put32(file, 2, static_cast<std::uint32_t>(dib.size() + 14));
  // Counted from the start of the file, hence the 14 added: 1064 becomes 1078.
  put32(file, 10, static_cast<std::uint32_t>(offset + 14));
  std::copy(dib.begin(), dib.end(), file.begin() + 14);
  auto picture = image::decode_bmp(file);
  if (!picture) return core::fail(picture.error());
  return image::fit_within(std::move(*picture));
}

core::Result<sstv::RgbPicture> decode_dib() {
  auto bmp = clipboard::read("image/bmp");
  if (!bmp) return core::fail(bmp.error());
  if (bmp->size() < 14 || (*bmp)[0] != 'B' || (*bmp)[1] != 'M') return core::fail(std::string(kBadBitmap));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(bmp->data());
  // The pixel offset in the dropped header is not used; dib_to_rgb works it out again from the
  // DIB.
  return dib_to_rgb(std::span<const std::uint8_t>(bytes + 14, bmp->size() - 14));
}

std::optional<core::Result<ClipboardPicture>> clipboard_picture() {
  auto png = clipboard::read("image/png");
  // A failed read counts as no picture offered and its error is dropped, whereas a PNG that fails
  // to decode returns its text.
  if (!png) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(png->data());
  auto picture = image::decode_png_rgba(std::span<const std::uint8_t>(bytes, png->size()));
  if (!picture) return core::Result<ClipboardPicture>(core::fail(picture.error()));
  return core::Result<ClipboardPicture>(std::move(*picture));
}

}  // namespace clipboard_image
