// Image packets to pictures: block decoding, strips of the channels and the composites.
#include "weather/meteor_lrpt.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace meteor_lrpt {

namespace {

constexpr std::uint64_t LINE_MICROS = 1'220'000;    // one line of 43 packets
constexpr std::uint64_t HALF_DAY = 43'200'000'000;  // µs
constexpr std::uint64_t DAY_MICROS = 86'400'000'000;
constexpr std::uint64_t MAX_LATE_LINES = 2000;
// Sequence counts have 14 bits, so differences between them are taken modulo this value.
constexpr std::int64_t SEQUENCES = 16384;
constexpr std::int64_t LINE_PACKETS = 43;
constexpr std::size_t MAX_COMPRESSED = BODY_BYTES - IMAGE_HEADER;

using Blocks = std::array<std::array<int, 64>, PACKET_BLOCKS>;
using BlockPixels = std::array<std::array<std::uint8_t, 64>, PACKET_BLOCKS>;

// Canonical decoding tables of one Huffman code (T.81 F.2.2.3); maxcode −1 where a length has none.
struct Huffman {
  // The three arrays are indexed by code length 1..16; entry 0 is not used.
  std::array<std::int32_t, 17> maxcode{};
  std::array<std::int32_t, 17> mincode{};
  std::array<std::int32_t, 17> valptr{};
  int longest = 0;
  // A view, not a copy: the value table must outlive this struct, as the constexpr tables do.
  std::span<const std::uint8_t> values;
};

// Codes of one length are consecutive, and the next length continues from the following code with
// a zero bit appended. For the DC table, length 2 holds the single code 00 (value 0); the code
// then becomes 1, shifted to 2, so length 3 runs from 2 to 6 (010 to 110) for the values 1 to 5.
Huffman make_huffman(std::span<const std::uint8_t, 16> counts, std::span<const std::uint8_t> values) {
  Huffman h;
  h.values = values;
  std::int32_t code = 0, k = 0;
  for (int l = 1; l <= 16; ++l) {
    const std::int32_t n = counts[static_cast<std::size_t>(l - 1)];
    h.maxcode[l] = -1;
    if (n > 0) {
      h.valptr[l] = k;
      h.mincode[l] = code;
      code += n;
      k += n;
      h.maxcode[l] = code - 1;
      h.longest = l;
    }
    code <<= 1;
  }
  return h;
}

const Huffman DC_CODE = make_huffman(DC_CODE_COUNTS, DC_CODE_VALUES);
const Huffman AC_CODE = make_huffman(AC_CODE_COUNTS, AC_CODE_VALUES);

// Most significant bit first, no byte stuffing; zero bits past the end.
struct BitReader {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;

  unsigned bit() {
    const std::size_t byte = pos >> 3;
    const unsigned b = byte < data.size() ? (data[byte] >> (7 - (pos & 7))) & 1u : 0u;
    // The position advances past the end too, so `at_end` stays true once the data has run out.
    ++pos;
    return b;
  }
  int bits(unsigned n) {
    int v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 1) | static_cast<int>(bit());
    return v;
  }
  bool at_end() const { return pos >= data.size() * 8; }
};

// The symbol, or −1 when the bits match no code up to its longest length (those bits are consumed).
int decode_symbol(BitReader& r, const Huffman& h) {
  std::int32_t code = 0;
  for (int l = 1; l <= h.longest; ++l) {
    code = (code << 1) | static_cast<std::int32_t>(r.bit());
    // Comparing with maxcode is enough: a code that exceeded every shorter length's maximum cannot
    // lie below this length's minimum, and −1 never matches. For DC bits 100, lengths 1 and 2
    // fail, then 4 ≤ 6 gives index 1 + 4 − 2 = 3, the value 3.
    if (code <= h.maxcode[l]) return h.values[static_cast<std::size_t>(h.valptr[l] + code - h.mincode[l])];
  }
  return -1;
}

// Turns the raw bits into a signed value: the lower half of the range stands for negatives. With
// size 3, raw 5 stays 5 and raw 2 becomes 2 − 7 = −5. Size 0 must leave early, as the shift by
// size − 1 would be undefined.
int extend(int v, unsigned size) {
  if (size == 0) return 0;
  return v < (1 << (size - 1)) ? v - ((1 << size) - 1) : v;
}

// Zigzag coefficients of the 14 blocks; false when a DC code matches nothing (the packet is
// undecodable). Decoding stops where the data ends; an AC code that matches nothing ends it too,
// keeping what was decoded before it.
bool decode_coefficients(std::span<const std::uint8_t> data, Blocks& blocks) {
  BitReader r{data};
  // DC values are coded as differences from the previous block. The predictor restarts at 0 for
  // each packet, so a lost packet does not disturb the next one.
  int predictor = 0;
  for (auto& block : blocks) {
    // Blocks not reached keep the zeros the caller filled in and come out as uniform grey 128,
    // unlike missing packets, which are black.
    if (r.at_end()) return true;
    const int category = decode_symbol(r, DC_CODE);
    if (category < 0) return false;
    predictor += extend(r.bits(static_cast<unsigned>(category)), static_cast<unsigned>(category));
    block[0] = predictor;
    if (r.at_end()) return true;
    for (unsigned k = 1; k < 64;) {
      const int symbol = decode_symbol(r, AC_CODE);
      if (symbol < 0) return true;
      // Symbol 0 ends the block, leaving its remaining coefficients at zero.
      if (symbol == 0) break;
      const unsigned run = static_cast<unsigned>(symbol) >> 4, size = static_cast<unsigned>(symbol) & 15u;
      // The high four bits count zeros to skip, the low four give the size of the next
      // coefficient. Symbol 0xF0 needs no special case: it skips 15, writes a 0 and steps on, 16
      // zeros in all. The clamp keeps a corrupt run inside the block, for example k = 60 with a
      // run of 10 lands on 63.
      k = std::min(k + run, 63u);
      block[k] = extend(r.bits(size), size);
      ++k;
      if (r.at_end()) return true;
    }
  }
  return true;
}

// Cosines cos((2x + 1)uπ/16) by [x][u], and the weights C(u)·C(v)/4 by [v][u] (exactly 1/8 at DC).
struct IdctTables {
  std::array<std::array<float, 8>, 8> cosine{};
  std::array<std::array<float, 8>, 8> weight{};
};

IdctTables make_idct_tables() {
  IdctTables t;
  for (int x = 0; x < 8; ++x)
    for (int u = 0; u < 8; ++u)
      t.cosine[x][u] = u == 0 ? 1.0f : static_cast<float>(std::cos((2 * x + 1) * u * std::numbers::pi / 16));
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u)
      t.weight[v][u] =
          static_cast<float>((u == 0 ? 1.0 : std::numbers::sqrt2) * (v == 0 ? 1.0 : std::numbers::sqrt2) / 8);
  return t;
}

const IdctTables IDCT = make_idct_tables();

// Dequantises one block and computes the inverse DCT from its definition in single precision,
// as two separable sums.
void block_pixels(const std::array<int, 64>& zigzag, const std::array<int, 64>& steps,
                  std::array<std::uint8_t, 64>& out) {
  std::array<std::array<float, 8>, 8> g{};  // weighted coefficients, [v][u]
  for (std::size_t k = 0; k < 64; ++k) {
    const std::size_t n = ZIGZAG[k];
    // Coefficients arrive in zigzag order while the steps and weights are in natural order, hence
    // the two indices k and n.
    g[n / 8][n % 8] = static_cast<float>(zigzag[k] * steps[n]) * IDCT.weight[n / 8][n % 8];
  }
  // Summing over v first and then over u takes 1024 products per block, where the direct double
  // sum would take 4096.
  std::array<std::array<float, 8>, 8> rows{};  // [y][u]: sums over v
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t u = 0; u < 8; ++u) {
      float sum = 0.0f;
      for (std::size_t v = 0; v < 8; ++v) sum += IDCT.cosine[y][v] * g[v][u];
      rows[y][u] = sum;
    }
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t x = 0; x < 8; ++x) {
      float sum = 0.0f;
      for (std::size_t u = 0; u < 8; ++u) sum += IDCT.cosine[x][u] * rows[y][u];
      // Adding 128 undoes the level shift of the coding. A block with only a DC coefficient of 10
      // and a step of 16 gives 160 / 8 + 128 = 148 everywhere.
      const float value = std::round(sum + 128.0f);  // halves away from zero
      // The clamp must come before the conversion, since converting an out-of-range float to an
      // 8-bit integer is undefined.
      out[y * 8 + x] = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
    }
}

// The packet's 14 blocks of pixels; absent when it carries none (Q = 0) or is undecodable.
std::optional<BlockPixels> decode_packet(std::span<const std::uint8_t> data, std::uint8_t quality) {
  if (quality == 0) return std::nullopt;
  Blocks blocks{};
  if (!decode_coefficients(data, blocks)) return std::nullopt;
  const auto steps = quant_steps(quality);
  BlockPixels pixels;
  for (std::size_t b = 0; b < PACKET_BLOCKS; ++b) block_pixels(blocks[b], steps, pixels[b]);
  return pixels;
}

// C++ `%` keeps the sign of the dividend; this always gives 0..m − 1, so −3 modulo 16384 is 16381.
std::int64_t modulo(std::int64_t a, std::int64_t m) { return ((a % m) + m) % m; }

void cover_strip(LrptChannel& c) {
  // Strips count from 0, so strip n needs n + 1 strips of storage. New bytes are 0, the black that
  // marks missing data.
  const std::size_t need = static_cast<std::size_t>(c.strip + 1) * STRIP_BYTES;
  if (c.pixels.size() < need) c.pixels.resize(need, 0);
}

void advance(LrptChannel& c) {
  c.position += PACKET_BLOCKS;
  if (c.position >= LINE_BLOCKS) {
    c.position = 0;
    // The sequence count keeps running through the other packets of the line. If the channel's
    // last packet of a line has count 113, its next one has 143; storing 142 makes that one look
    // like the direct successor.
    c.last_sequence += 29;  // 43 packets a line, 14 of them this channel's
    ++c.strip;
  }
}

// Works out how many packet slots were lost since the channel's last packet, leaves them black,
// then writes this packet at its column and steps past it. Without pixels the slot still counts
// and stays black.
void place(const LrptState& d, LrptChannel& c, std::int64_t seq, std::uint64_t target, std::uint64_t t,
           const std::optional<BlockPixels>& pixels) {
  if (c.last_sequence < 0) {
    // A channel's first packet has no predecessor, so one is invented from the time since the
    // first accepted packet. After 12.2 s that is 10 lines, and the channel starts 10 strips down,
    // level with the others. A stamp before the first one counts as 0, avoiding unsigned
    // wrap-around.
    const std::uint64_t elapsed = t > *d.first_packet_time ? t - *d.first_packet_time : 0;
    const auto lines = static_cast<std::int64_t>(std::min(elapsed / LINE_MICROS, MAX_LATE_LINES));
    c.last_sequence = modulo(seq - LINE_PACKETS * lines - 1, SEQUENCES);
  }
  // Whole lines come from the sequence gap and lie in 0..381, as 16383 / 43 is 381; the remainder
  // is ignored because the column settles it.
  const auto lost_lines = static_cast<std::uint64_t>(modulo(seq - c.last_sequence - 1, SEQUENCES) / LINE_PACKETS);
  // The modulo handles a gap across the line's end. With the next slot at 182 and a packet for
  // column 0, −182 becomes 14, so one slot is missing, and filling it moves on to the next strip.
  const auto lost_columns = static_cast<std::uint64_t>(
      modulo(static_cast<std::int64_t>(target) - static_cast<std::int64_t>(c.position), LINE_BLOCKS) / PACKET_BLOCKS);
  const std::uint64_t missing = PACKET_BLOCKS * lost_lines + lost_columns;
  // A full channel takes nothing more.
  if (c.strip + (c.position / PACKET_BLOCKS + missing) / PACKET_BLOCKS >= MAX_STRIPS) return;
  for (std::uint64_t i = 0; i < missing; ++i) {
    cover_strip(c);
    advance(c);
  }
  // Must follow the loop, whose `advance` calls also shift the stored count at each line end.
  c.last_sequence = seq;
  c.position = target;
  cover_strip(c);
  if (pixels) {
    // Row r of block b starts at r · 1568 + (position + b) · 8 within the strip: position 28,
    // block 3, row 2 gives 3136 + 248 = 3384.
    const std::size_t base = static_cast<std::size_t>(c.strip) * STRIP_BYTES;
    for (std::size_t b = 0; b < PACKET_BLOCKS; ++b)
      for (std::size_t r = 0; r < 8; ++r)
        std::copy_n((*pixels)[b].begin() + static_cast<std::ptrdiff_t>(r * 8), 8,
                    c.pixels.begin() + static_cast<std::ptrdiff_t>(base + r * IMAGE_WIDTH + (c.position + b) * 8));
  }
  advance(c);
}

}  // namespace

std::array<int, 64> quant_steps(std::uint8_t quality) {
  // Raising 0 to 1 avoids a division by zero.
  const int q = std::max<int>(quality, 1);
  // The scale is a percentage: quality 50 gives 100 and the table unchanged, quality 80 gives 40
  // and turns a step of 16 into 6. From 100 upwards it is zero or negative, and each step ends up
  // as 1.
  const int scale = q < 50 ? 5000 / q : 200 - 2 * q;  // negative above 100
  std::array<int, 64> steps;
  for (std::size_t i = 0; i < 64; ++i) {
    const int step = (LUMA_QUANT[i] * scale / 50 + 1) / 2;
    steps[i] = step < 2 ? 1 : step;
  }
  return steps;
}

void image_packet(LrptDecoder& d, std::span<const std::uint8_t, HEADER_BYTES> header,
                  std::span<const std::uint8_t> body) {
  // Runs before any test, so the observer also sees packets that are rejected below.
  if (d.taps.packet_tap) d.taps.packet_tap(header, body);
  // The fixed fields read below reach up to byte 13.
  if (body.size() < IMAGE_HEADER) return;
  const std::uint64_t day = (std::uint64_t{body[0]} << 8) | body[1];
  const std::uint64_t ms =
      (std::uint64_t{body[2]} << 24) | (std::uint64_t{body[3]} << 16) | (std::uint64_t{body[4]} << 8) | body[5];
  const std::uint64_t us = (std::uint64_t{body[6]} << 8) | body[7];
  // The stamp is a day count, the milliseconds of the day and the microseconds within the
  // millisecond.
  const std::uint64_t t = day * DAY_MICROS + ms * 1000 + us;
  // A stamp less than half a day before the first accepted one is refused: one hour earlier is
  // dropped, thirteen hours earlier passes.
  if (d.first_packet_time && t < *d.first_packet_time && *d.first_packet_time - t < HALF_DAY) return;
  // Set once and then kept, as it is the common time origin from which every channel's first strip
  // is computed.
  if (!d.first_packet_time) d.first_packet_time = t;
  ++d.image_packets;
  d.last_packet_time = t;

  const std::uint16_t apid = static_cast<std::uint16_t>((header[0] & 7u) * 256u + header[1]);
  // Creates the channel on first use, even if this packet is then refused for its column or has no
  // pixels; `build_images` will list it all the same.
  LrptChannel& channel = d.channels[apid];
  // Rounds down to the packet grid, so 30 becomes 28 and 195 becomes 182.
  const std::uint64_t target = std::uint64_t{body[8]} / PACKET_BLOCKS * PACKET_BLOCKS;
  // An MCU number beyond the line (above 195) has no place in the strip.
  if (target >= LINE_BLOCKS) return;

  const std::size_t length = (std::size_t{header[4]} << 8) | header[5];
  // The data holds length + 1 bytes, of which 14 are the image header, hence length − 13: a field
  // of 113 leaves 100 compressed bytes. The other two bounds keep the view inside the buffer.
  const std::size_t compressed = std::min({MAX_COMPRESSED, length >= 13 ? length - 13 : 0, body.size() - IMAGE_HEADER});
  const auto pixels = decode_packet(body.subspan(IMAGE_HEADER, compressed), body[13]);
  // The mask drops the two top bits, which are not part of the 14-bit count.
  const std::int64_t seq = ((header[2] & 0x3F) << 8) | header[3];
  place(d, channel, seq, target, t, pixels);
}

namespace {

const char* channel_title(std::uint16_t apid) {
  switch (apid) {
    case 64: return "Canal 1 · visible 0,5–0,7 µm";
    case 65: return "Canal 2 · proche infrarouge 0,7–1,1 µm";
    case 66: return "Canal 3 · infrarouge 1,6–1,8 µm";
    case 67: return "Canal 4 · infrarouge 3,5–4,1 µm";
    case 68: return "Canal 5 · infrarouge thermique 10,5–11,5 µm";
    case 69: return "Canal 6 · infrarouge thermique 11,5–12,5 µm";
    default: return "";
  }
}

std::size_t picture_height(const LrptDecoder& d) {
  std::uint64_t height = 8;
  // The tallest channel decides, and a strip begun but not finished counts in full: strip 2 at
  // position 28 gives 24 rows, at position 0 only 16. The starting value of 8 keeps the picture
  // from being empty.
  for (const auto& [apid, c] : d.inspect().channels)
    height = std::max<std::uint64_t>(height, 8 * c.strip + (c.position != 0 ? 8 : 0));
  return static_cast<std::size_t>(height);
}

// A channel's bytes as one plane of `height` rows, 0 beyond its pixels or without the channel.
std::vector<std::uint8_t> plane(const LrptDecoder& d, std::uint16_t apid, std::size_t height) {
  std::vector<std::uint8_t> out(height * IMAGE_WIDTH, 0);
  if (const auto it = d.inspect().channels.find(apid); it != d.inspect().channels.end())
    std::copy_n(it->second.pixels.begin(), std::min(out.size(), it->second.pixels.size()), out.begin());
  return out;
}

}  // namespace

std::optional<sstv::RgbPicture> channel_by_apid(const LrptDecoder& d, std::uint16_t apid) {
  // Without this test an unknown APID would yield an all-black picture instead of nothing.
  if (!d.inspect().channels.contains(apid)) return std::nullopt;
  return channel_image(d, apid, apid, apid, false);
}

sstv::RgbPicture channel_image(const LrptDecoder& d, std::uint16_t red_apid, std::uint16_t green_apid,
                               std::uint16_t blue_apid, bool invert) {
  const std::size_t height = picture_height(d);
  const std::array planes{plane(d, red_apid, height), plane(d, green_apid, height), plane(d, blue_apid, height)};
  sstv::RgbPicture picture{
      .width = IMAGE_WIDTH, .height = height, .rgb = std::vector<std::uint8_t>(height * IMAGE_WIDTH * 3)};
  for (std::size_t i = 0; i < height * IMAGE_WIDTH; ++i)
    for (std::size_t c = 0; c < 3; ++c) {
      const std::uint8_t v = planes[c][i];
      // A real value of 255 also inverts to 0, the same as missing data.
      picture.rgb[i * 3 + c] = invert && v != 0 ? static_cast<std::uint8_t>(255 - v) : v;
    }
  return picture;
}

std::vector<LrptImage> build_images(const LrptDecoder& d) {
  std::vector<LrptImage> out;
  const auto has = [&](std::uint16_t apid) { return d.inspect().channels.contains(apid); };
  if (has(64) && has(65)) out.push_back({"Couleurs naturelles 221 (jour)", channel_image(d, 65, 65, 64, false)});
  if (has(64) && has(65) && has(66)) out.push_back({"Composite 321", channel_image(d, 66, 65, 64, false)});
  // Channel 68 is preferred and 69 is the fallback; the condition then checks that the chosen one
  // exists. Subtracting 63 turns the APID into the channel number, 68 into 5.
  if (const std::uint16_t ir = has(68) ? 68 : 69; has(ir))
    out.push_back({fmt::format("Infrarouge canal {} (nuages en blanc)", ir - 63), channel_image(d, ir, ir, ir, true)});
  for (const auto& [apid, c] : d.inspect().channels)
    if (const auto picture = channel_by_apid(d, apid)) out.push_back({channel_title(apid), *picture});
  return out;
}

}  // namespace meteor_lrpt
