/*
 * Turns a BMP held in memory into a top-down RGB picture, or a failure with a message. Headers are
 * read first, then size, depth and compression are checked, then masks or palette are loaded, and
 * only then is the output allocated. Pixels come either from the run-length decoder or from the
 * loop over fixed-stride rows; both hand them to put, which settles the row order. Later steps
 * index the buffer without further tests, so the size checks must stay ahead of the reads they
 * cover.
 */
#include "image/bmp_decode.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <string>

#include "image/image_load.hpp"

namespace image {

namespace {

using Bytes = std::span<const std::uint8_t>;

core::Result<RgbPicture> failure(std::string_view text) { return core::fail(std::string(text)); }

// Neither reader checks bounds; the caller must have established that the bytes are there.
std::uint32_t le16(Bytes b, std::size_t at) { return b[at] | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t le32(Bytes b, std::size_t at) {
  return b[at] | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// One channel of a bit-field pixel, scaled to 0..255.
struct Field {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t max = 0;

  // For mask 0x03e0, shift is 5 and max is 31. An empty mask leaves max at 0, which makes the
  // channel read as 0 and avoids a division by zero.
  explicit Field(std::uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    const int bits = 32 - std::countl_zero(m >> shift);
    max = (std::uint64_t{1} << bits) - 1;
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (max == 0) return 0;
    const std::uint64_t v = (pixel & mask) >> shift;
    // Adding max / 2 rounds to nearest: with max = 31, v = 16 gives (4080 + 15) / 31 = 132. The
    // 64-bit type leaves room for a 32-bit v times 255.
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

}  // namespace

core::Result<RgbPicture> decode_bmp(Bytes f) { return decode_bmp(f, kMaxSide, kMaxDecodeBytes); }

core::Result<RgbPicture> decode_bmp(Bytes f, std::size_t max_side, std::size_t max_bytes) {
  // 18 bytes reach just past the header-size field at 14, the last one read before the next size
  // check.
  if (f.size() < 18 || f[0] != 'B' || f[1] != 'M') return failure(kBmpTruncated);
  const std::uint32_t offset = le32(f, 10);
  const std::uint32_t header = le32(f, 14);
  if (header != 12 && header != 40 && header != 52 && header != 56 && header != 108 && header != 124)
    return failure(kBmpHeaderUnsupported);
  if (14 + std::size_t{header} > f.size()) return failure(kBmpTruncated);

  std::int64_t width = 0, height = 0;
  std::uint32_t bits = 0, compression = 0, colours_used = 0;
  // This short header has unsigned 16-bit sides and no compression field, so such a file is
  // bottom-up and uncompressed.
  if (header == 12) {
    width = le16(f, 18);
    height = le16(f, 20);
    bits = le16(f, 24);
  } else {
    width = static_cast<std::int32_t>(le32(f, 18));
    height = static_cast<std::int32_t>(le32(f, 22));
    bits = le16(f, 28);
    compression = le32(f, 30);
    colours_used = le32(f, 46);
  }
  const bool top_down = height < 0;
  // The 64-bit type matters here: negating −2^31 would overflow 32 bits.
  if (top_down) height = -height;
  if (width <= 0 || height == 0) return failure(kBmpInconsistent);
  if (static_cast<std::uint64_t>(width) > max_side || static_cast<std::uint64_t>(height) > max_side)
    return core::fail(too_large_text(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), max_side));
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return failure(kBmpDepthUnsupported);
  const bool rle = compression == 1 || compression == 2;
  const bool fields = compression == 3;
  if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4) || (fields && bits != 16 && bits != 32) ||
      compression > 3 || (rle && top_down))
    return failure(kBmpCompressionUnsupported);

  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  if (w * h * 3 > max_bytes) return core::fail(too_much_memory_text(max_bytes));

  // Masks sit at the same place whether they belong to a longer header or follow a 40-byte one.
  std::size_t palette_at = 14 + header;
  std::uint32_t masks[3] = {0x7c00, 0x03e0, 0x001f};
  if (bits == 32) masks[0] = 0xff0000, masks[1] = 0xff00, masks[2] = 0xff;
  if (fields) {
    // The three masks take 12 bytes after the header, so palette_at becomes 66, exactly the end of
    // the mask read at 62.
    if (header == 40) palette_at += 12;
    if (palette_at > f.size()) return failure(kBmpTruncated);
    masks[0] = le32(f, 54), masks[1] = le32(f, 58), masks[2] = le32(f, 62);
  }

  // Entries the file does not supply stay black, so a pixel index of count or more still finds a
  // colour.
  std::array<Rgb, 256> palette{};
  if (bits <= 8) {
    const std::size_t full = std::size_t{1} << bits;
    // Zero means a full palette, and a larger count than the depth can index is cut to it: at 4
    // bits, both 0 and 300 give 16.
    const std::size_t count = colours_used == 0 || colours_used > full ? full : colours_used;
    const std::size_t entry = header == 12 ? 3 : 4;
    if (palette_at + count * entry > f.size()) return failure(kBmpPaletteInvalid);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* p = f.data() + palette_at + i * entry;
      // Colours are stored blue first; the fourth byte of a 4-byte entry is skipped.
      palette[i] = {p[2], p[1], p[0]};
    }
  }
  if (offset > f.size()) return failure(kBmpTruncated);
  const Bytes data = f.subspan(offset);

  RgbPicture out;
  out.width = w;
  out.height = h;
  out.rgb.assign(w * h * 3, 0);
  // row counts in file order: in a bottom-up picture of height 3, row 0 lands on output row 2.
  auto put = [&](std::size_t x, std::size_t row, Rgb c) {
    std::uint8_t* p = out.pixel(x, top_down ? row : h - 1 - row);
    p[0] = c.r, p[1] = c.g, p[2] = c.b;
  };

  if (rle) {
    std::size_t pos = 0, x = 0, row = 0;
    // Runs and jumps may carry x or row past the picture. Such pixels are dropped, but x still
    // advances to keep the position in step with the data.
    auto run_pixel = [&](std::size_t index) {
      if (x < w && row < h) put(x, row, palette[index]);
      ++x;
    };
    // Each turn consumes at least two bytes, so the loop ends at the last row, at an end marker or
    // at the end of the data.
    while (row < h) {
      if (pos + 2 > data.size()) return failure(kBmpTruncated);
      const std::uint8_t count = data[pos], value = data[pos + 1];
      pos += 2;
      if (count > 0) {
        // In RLE4 the two nibbles alternate: count 5 with value 0x12 draws 1, 2, 1, 2, 1.
        for (std::size_t i = 0; i < count; ++i) run_pixel(bits == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0f));
      } else if (value == 0) {
        x = 0, ++row;
      } else if (value == 1) {
        break;
      } else if (value == 2) {
        if (pos + 2 > data.size()) return failure(kBmpTruncated);
        // A jump moves right and onward in file rows, leaving the pixels passed over untouched.
        x += data[pos], row += data[pos + 1];
        pos += 2;
      } else {
        // Here value is a count of literal pixels, at least 3. Their bytes are padded to an even
        // length: 5 pixels in RLE4 take 3 bytes, padded to 4.
        const std::size_t bytes = bits == 8 ? value : (value + 1) / 2;
        const std::size_t padded = bytes + (bytes & 1);
        if (pos + padded > data.size()) return failure(kBmpTruncated);
        for (std::size_t i = 0; i < value; ++i) {
          const std::uint8_t b = data[pos + (bits == 8 ? i : i / 2)];
          run_pixel(bits == 8 ? b : (i % 2 == 0 ? b >> 4 : b & 0x0f));
        }
        pos += padded;
      }
    }
    return out;
  }

  // Rows are padded to 4 bytes, but the last may lack its padding: 5 pixels at 24 bits give stride
  // 16 and last_row 15, so two rows need 31 bytes.
  const std::size_t stride = (w * bits + 31) / 32 * 4;
  const std::size_t last_row = (w * bits + 7) / 8;
  if ((h - 1) * stride + last_row > data.size()) return failure(kBmpTruncated);
  const Field red(masks[0]), green(masks[1]), blue(masks[2]);
  for (std::size_t row = 0; row < h; ++row) {
    const std::uint8_t* src = data.data() + row * stride;
    for (std::size_t x = 0; x < w; ++x) {
      switch (bits) {
        // The leftmost pixel sits in the highest bit, as it sits in the high nibble at 4 bits.
        case 1: put(x, row, palette[(src[x / 8] >> (7 - x % 8)) & 1]); break;
        case 4: put(x, row, palette[(src[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0f]); break;
        case 8: put(x, row, palette[src[x]]); break;
        case 24: put(x, row, {src[3 * x + 2], src[3 * x + 1], src[3 * x]}); break;
        case 16: {
          const std::uint32_t px = src[2 * x] | (std::uint32_t{src[2 * x + 1]} << 8);
          put(x, row, {red(px), green(px), blue(px)});
          break;
        }
        // Only 32 bits reaches this case; bits outside the three masks, such as alpha, are
        // ignored.
        default: {
          const std::uint8_t* q = src + 4 * x;
          const std::uint32_t px =
              q[0] | (std::uint32_t{q[1]} << 8) | (std::uint32_t{q[2]} << 16) | (std::uint32_t{q[3]} << 24);
          put(x, row, {red(px), green(px), blue(px)});
          break;
        }
      }
    }
  }
  return out;
}

}  // namespace image
