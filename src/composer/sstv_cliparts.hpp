// Cliparts of a composition: PNG bytes decoded (under their own caps) to RGBA fitted to
// 512 × 512, scaled to their box and composited over the canvas with their alpha.
//
//   sstv_cliparts::draw_cliparts(canvas, tmpl.cliparts);           // the first 16, undecodable ones skipped
//   auto png = sstv_cliparts::encode_clipart_png(picture);         // to store in a Template
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "image/image_load.hpp"
#include "image/picture.hpp"
#include "image/text_draw.hpp"
#include "records/picture_frame.hpp"

namespace sstv_cliparts {

using RgbaPicture = image::RgbaPicture;

inline constexpr std::size_t kMaxCliparts = 16;
inline constexpr image::DecodeCaps kClipartCaps{.max_side = 4096, .max_bytes = std::size_t{64} << 20};
inline constexpr std::size_t kClipartFit = 512;

// The decoded picture scaled to fit 512 × 512 with its proportions (small ones enlarged), RGBA;
// or the codec's text.
core::Result<RgbaPicture> decode_clipart_png(std::span<const std::uint8_t> bytes);
// 8-bit RGBA PNG bytes.
core::Result<std::vector<std::uint8_t>> encode_clipart_png(const RgbaPicture& picture);

// decode_clipart_png through a process-wide cache keyed by the exact bytes (the most recent
// entries kept); null for bytes that do not decode. Safe from several threads.
std::shared_ptr<const RgbaPicture> cached_clipart(std::span<const std::uint8_t> bytes);
// The same scaled to width × height (scale_clipart), the last scaling of each entry kept.
std::shared_ptr<const RgbaPicture> cached_clipart(std::span<const std::uint8_t> bytes, std::size_t width,
                                                  std::size_t height);

// `picture` resized to width × height, each channel on its own; a picture with a zero side gives a
// fully transparent one.
RgbaPicture scale_clipart(const RgbaPicture& picture, std::size_t width, std::size_t height);

// Each channel becomes (src × a + dst × (255 − a) + 127) / 255 where the clipart overlaps the canvas
// (and, given `rows`, only on those rows).
void composite(image::RgbPicture& canvas, const RgbaPicture& clipart, std::uint32_t x, std::uint32_t y,
               image::RowSpan rows = {});

// The first 16 cliparts, in list order, placed by their fractions of the canvas; given `rows`,
// drawn on those rows only.
void draw_cliparts(image::RgbPicture& canvas, std::span<const records::Clipart> cliparts, image::RowSpan rows = {});
// Decodes and scales into the cache the first 16 cliparts for a width × height canvas.
void prepare_cliparts(std::span<const records::Clipart> cliparts, std::uint32_t width, std::uint32_t height);

}  // namespace sstv_cliparts
