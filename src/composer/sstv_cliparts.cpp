/*
 * Turns the PNG bytes of cliparts into pixels on a canvas. Drawing and preparing both compute
 * their boxes with place and go through the cached decoding and scaling, so preparing for a canvas
 * size can spare a later drawing at that size the work. The one process-wide Cache is shared by
 * all threads: its mutex guards the list and the byte count, while decoding and scaling run
 * outside it. Pictures are handed out as shared pointers to const, so one stays valid after its
 * entry is evicted.
 */
#include "composer/sstv_cliparts.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <list>
#include <mutex>
#include <string_view>

#include "image/image_export.hpp"
#include "image/pixel_math.hpp"

namespace sstv_cliparts {

namespace {

// NaN is caught first because std::clamp would let it through to the pixel conversion.
float clamp_fraction(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

// Decoded cliparts by their exact bytes, most recently used first. A template holds at most 16
// drawn cliparts; the rest of the room serves the editor's previews of other templates.
constexpr std::size_t kCacheEntries = 48;
// 96 MiB. A clipart fitted to 512 × 512 takes up to 512 × 512 × 4 bytes, 1 MiB, so 48 entries
// leave about 1 MiB each for the PNG bytes and the scaled copy.
constexpr std::size_t kCacheBytes = std::size_t{96} << 20;

struct CacheEntry {
  std::size_t hash = 0;
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<const RgbaPicture> picture;  // null: the bytes do not decode
  std::shared_ptr<const RgbaPicture> scaled;   // the last box it was drawn in
  std::size_t cost() const {
    return bytes.size() + (picture ? picture->rgba.size() : 0) + (scaled ? scaled->rgba.size() : 0);
  }
};

struct Cache {
  std::mutex mutex;
  std::list<CacheEntry> entries;
  // The sum of cost() over `entries`. Each insertion, eviction or new scaling must update it under
  // the lock, as trim relies on it.
  std::size_t bytes = 0;

  std::size_t hash_of(std::span<const std::uint8_t> b) const {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
  // The entry of these bytes, moved to the front; end() when there is none. Under the lock.
  std::list<CacheEntry>::iterator find(std::size_t hash, std::span<const std::uint8_t> b) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      // The hash only rules out mismatches quickly; the byte comparison decides, so two PNGs with
      // the same hash do not share an entry.
      if (it->hash == hash && std::ranges::equal(it->bytes, b)) {
        entries.splice(entries.begin(), entries, it);
        return entries.begin();
      }
    }
    return entries.end();
  }
  // Evicts from the back, the least recently used end. With no entries left the byte count is 0,
  // so the loop stops before back() meets an empty list.
  void trim() {
    while (entries.size() > kCacheEntries || bytes > kCacheBytes) {
      bytes -= entries.back().cost();
      entries.pop_back();
    }
  }
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

core::Result<RgbaPicture> decode_clipart_png(std::span<const std::uint8_t> bytes) {
  auto decoded = image::decode_image_rgba(bytes, kClipartCaps);
  if (!decoded) return core::fail(decoded.error());
  if (decoded->width == 0 || decoded->height == 0) return decoded;
  // The smaller ratio keeps both sides within 512: 1024 × 256 gives min(0.5, 2) = 0.5, hence 512 ×
  // 128.
  const double scale = std::min(static_cast<double>(kClipartFit) / static_cast<double>(decoded->width),
                                static_cast<double>(kClipartFit) / static_cast<double>(decoded->height));
  auto side = [&](std::size_t v) {
    // A 4096 × 2 picture would get a height of 0.25, rounded to 0; the floor of 1 keeps it
    // visible.
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::round(static_cast<double>(v) * scale)));
  };
  return scale_clipart(*decoded, side(decoded->width), side(decoded->height));
}

core::Result<std::vector<std::uint8_t>> encode_clipart_png(const RgbaPicture& picture) {
  auto png = image::encode_png_rgba(static_cast<int>(std::min<std::size_t>(picture.width, 0x7fffffff)),
                                    static_cast<int>(std::min<std::size_t>(picture.height, 0x7fffffff)), picture.rgba);
  if (!png) return core::fail(png.error());
  return std::vector<std::uint8_t>(png->begin(), png->end());
}

std::shared_ptr<const RgbaPicture> cached_clipart(std::span<const std::uint8_t> bytes) {
  Cache& c = cache();
  const std::size_t hash = c.hash_of(bytes);
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.find(hash, bytes); it != c.entries.end()) return it->picture;
  }
  // Decoded outside the lock: another thread may decode the same bytes meanwhile, which only
  // costs time.
  CacheEntry entry{hash, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), nullptr, nullptr};
  // A failed decode still makes an entry, with a null picture, so the same bad bytes are not
  // decoded again while it stays cached.
  if (auto decoded = decode_clipart_png(bytes))
    entry.picture = std::make_shared<const RgbaPicture>(std::move(*decoded));
  std::shared_ptr<const RgbaPicture> picture = entry.picture;
  // An entry over the whole budget would make trim empty the cache, itself included.
  if (entry.cost() > kCacheBytes) return picture;
  std::lock_guard lock(c.mutex);
  // Looked up again because another thread may have added these bytes while the lock was free.
  if (c.find(hash, bytes) != c.entries.end()) return picture;
  c.bytes += entry.cost();
  c.entries.push_front(std::move(entry));
  c.trim();
  return picture;
}

std::shared_ptr<const RgbaPicture> cached_clipart(std::span<const std::uint8_t> bytes, std::size_t width,
                                                  std::size_t height) {
  const std::shared_ptr<const RgbaPicture> decoded = cached_clipart(bytes);
  if (!decoded || (decoded->width == width && decoded->height == height)) return decoded;
  Cache& c = cache();
  const std::size_t hash = c.hash_of(bytes);
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.find(hash, bytes);
        it != c.entries.end() && it->scaled && it->scaled->width == width && it->scaled->height == height)
      return it->scaled;
  }
  auto scaled = std::make_shared<const RgbaPicture>(scale_clipart(*decoded, width, height));
  std::lock_guard lock(c.mutex);
  // The entry may have been evicted or replaced during the scaling. The pointer comparison
  // attaches the result only to the very picture it was made from; otherwise it is returned
  // without being kept.
  if (auto it = c.find(hash, bytes); it != c.entries.end() && it->picture == decoded) {
    // The old cost leaves the count before `scaled` changes, or the size of the replaced scaling
    // would never be subtracted.
    c.bytes -= it->cost();
    it->scaled = scaled;
    c.bytes += it->cost();
    c.trim();
  }
  return scaled;
}

RgbaPicture scale_clipart(const RgbaPicture& picture, std::size_t width, std::size_t height) {
  if (picture.width == width && picture.height == height) return picture;
  RgbaPicture out{width, height, std::vector<std::uint8_t>(width * height * 4, 0)};
  if (picture.width == 0 || picture.height == 0) return out;
  image::resize_triangle_channels(picture.rgba.data(), picture.width, picture.height, out.rgba.data(), width, height,
                                  4);
  return out;
}

void composite(image::RgbPicture& canvas, const RgbaPicture& clipart, std::uint32_t x, std::uint32_t y,
               image::RowSpan rows) {
  // Also keeps the subtractions below from wrapping around.
  if (x >= canvas.width || y >= canvas.height) return;
  const std::size_t w = std::min<std::size_t>(clipart.width, canvas.width - x);
  const std::size_t h = std::min<std::size_t>(clipart.height, canvas.height - y);
  // The clipart's rows that land on rows [first, end) of the canvas.
  const auto j0 = static_cast<std::size_t>(std::clamp<std::int64_t>(rows.first - std::int64_t{y}, 0, std::int64_t(h)));
  // Signed 64-bit arithmetic lets a span above the clipart go negative and clamp to 0. With y = 5
  // and rows [10, 20), rows 5 to 14 of a tall enough clipart are drawn.
  const auto j1 = static_cast<std::size_t>(std::clamp<std::int64_t>(rows.end - std::int64_t{y}, 0, std::int64_t(h)));
  for (std::size_t j = j0; j < j1; ++j) {
    const std::uint8_t* src = clipart.rgba.data() + j * clipart.width * 4;
    std::uint8_t* dst = canvas.pixel(x, y + j);
    for (std::size_t i = 0; i < w; ++i, src += 4, dst += 3) {
      const unsigned a = src[3];
      if (a == 0) continue;  // the formula leaves dst as it is
      // Source 200 at alpha 128 over 100 gives (25600 + 12700 + 127) / 255 = 150; alpha 255 gives
      // the source exactly.
      for (int k = 0; k < 3; ++k) dst[k] = static_cast<std::uint8_t>((src[k] * a + dst[k] * (255 - a) + 127) / 255);
    }
  }
}

namespace {

struct Placement {
  std::size_t width, height;
  std::uint32_t x, y;
};

Placement place(const records::Clipart& clipart, std::uint32_t canvas_width, std::uint32_t canvas_height) {
  using image::round_half_away;
  using image::saturate;
  // On a canvas 320 wide, a width of 0.25 gives 80 pixels and an x of 0.5 gives 160. An x of 1
  // gives 320, past the last column, which composite skips.
  const auto W = static_cast<float>(canvas_width), H = static_cast<float>(canvas_height);
  return {
      std::max<std::uint32_t>(1, saturate<std::uint32_t>(round_half_away(clamp_fraction(clipart.width, 0.01f, 1) * W))),
      std::max<std::uint32_t>(1,
                              saturate<std::uint32_t>(round_half_away(clamp_fraction(clipart.height, 0.01f, 1) * H))),
      saturate<std::uint32_t>(clamp_fraction(clipart.x, 0, 1) * W),
      saturate<std::uint32_t>(clamp_fraction(clipart.y, 0, 1) * H)};
}

}  // namespace

void draw_cliparts(image::RgbPicture& canvas, std::span<const records::Clipart> cliparts, image::RowSpan rows) {
  const auto W = static_cast<std::uint32_t>(canvas.width), H = static_cast<std::uint32_t>(canvas.height);
  for (const records::Clipart& clipart : cliparts.first(std::min(cliparts.size(), kMaxCliparts))) {
    const Placement at = place(clipart, W, H);
    // Undecodable bytes are skipped without a word.
    if (const auto scaled = cached_clipart(clipart.png, at.width, at.height))
      composite(canvas, *scaled, at.x, at.y, rows);
  }
}

void prepare_cliparts(std::span<const records::Clipart> cliparts, std::uint32_t width, std::uint32_t height) {
  // The same limit and placement as in draw_cliparts, or the cached scalings would not match the
  // boxes drawn.
  for (const records::Clipart& clipart : cliparts.first(std::min(cliparts.size(), kMaxCliparts))) {
    const Placement at = place(clipart, width, height);
    (void)cached_clipart(clipart.png, at.width, at.height);
  }
}

}  // namespace sstv_cliparts
