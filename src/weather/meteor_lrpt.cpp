#include "weather/meteor_lrpt.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <sndfile.h>
#include <sys/types.h>

#include "core/file.hpp"

namespace meteor_lrpt {

namespace {

// Tries the sixteen pairings and corrections on the oldest pending values until one locks or
// fewer than a search's worth (plus the pairing slack) remain.
void search(LrptDecoder& d) {
  while (d.pending.size() >= SEARCH_VALUES + 2) {
    const auto candidates = rank_candidates(d.pending);
    const float best = candidates[0].figure;
    d.code_error_rate = best;
    if (best < LOCK_THRESHOLD && best < LOCK_MARGIN * candidates[8].figure) {
      d.code = candidates[0].code;
      d.offset = candidates[0].offset;
      d.locked = 1;
      meteor_fec::reset_viterbi(d.viterbi);
      d.since_check = 0;
      d.code_locked = true;
      return;
    }
    d.pending.erase(d.pending.begin(), d.pending.begin() + SEARCH_ADVANCE);
  }
}

void drop_lock(LrptDecoder& d) {
  d.locked = 0;
  d.code_locked = false;
  d.path = FramePath::Undecided;
  reset_assembler(d.assembler);
}

void handle_frame(LrptDecoder& d, meteor_fec::Frame& frame, FramePath path) {
  ++d.cadus_found;
  meteor_fec::derandomize(frame);
  const auto fixed = meteor_fec::rs_decode_interleaved(d.rs, frame);
  if (!fixed) {
    reset_assembler(d.assembler);
    return;
  }
  ++d.frames_ok;
  d.rs_corrections += *fixed;
  d.path = path;
  if (d.frame_tap) d.frame_tap(frame);
  assemble_frame(d, frame);
}

}  // namespace

std::array<Candidate, 16> rank_candidates(std::span<const std::int8_t> values) {
  thread_local std::array<std::vector<meteor_dsp::SoftSymbol>, 16> mapped;
  std::array<std::span<const meteor_dsp::SoftSymbol>, 16> blocks;
  for (std::uint8_t o = 0; o < 2; ++o)
    for (std::uint8_t c = 0; c < 8; ++c) {
      meteor_fec::apply_ambiguity_into(values.subspan(o, SEARCH_VALUES), c, mapped[8 * o + c]);
      blocks[8 * o + c] = mapped[8 * o + c];
    }
  std::array<float, 16> figures;
  meteor_fec::viterbi_decode_blocks(blocks, figures);
  std::array<Candidate, 16> candidates;
  for (std::uint8_t i = 0; i < 16; ++i)
    candidates[i] = {figures[i], static_cast<std::uint8_t>(i % 8), static_cast<std::uint8_t>(i / 8)};
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.figure < b.figure; });
  return candidates;
}

LrptDecoder new_decoder() {
  LrptDecoder d;
  d.viterbi = meteor_fec::new_viterbi();
  d.rs = meteor_fec::new_rs_tables();
  return d;
}

void feed_soft_symbols(LrptDecoder& d, std::span<const meteor_dsp::SoftSymbol> symbols) {
  d.symbols_fed += symbols.size();
  static_assert(sizeof(meteor_dsp::SoftSymbol) == 2);
  const std::size_t held = d.pending.size();
  d.pending.resize(held + 2 * symbols.size());
  if (!symbols.empty()) std::memcpy(d.pending.data() + held, symbols.data(), 2 * symbols.size());
  if (!d.locked) {
    search(d);
    if (!d.locked) return;
  }
  if (d.pending.size() < d.offset + 2) return;

  // Pairs from the pairing offset on; with offset 1 the last value taken stays at the front and
  // is skipped as the next call's offset value.
  const std::size_t used = (d.pending.size() - d.offset) & ~std::size_t{1};
  thread_local std::vector<meteor_dsp::SoftSymbol> chunk;
  meteor_fec::apply_ambiguity_into(std::span(d.pending).subspan(d.offset, used), d.code, chunk);
  d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<std::ptrdiff_t>(used));

  d.since_check += chunk.size();
  if (d.since_check >= CHECK_INTERVAL && chunk.size() >= CHECK_SYMBOLS) {
    d.since_check = 0;
    d.code_error_rate = meteor_fec::viterbi_decode(std::span(chunk).last(CHECK_SYMBOLS));
    if (d.code_error_rate > LOCK_THRESHOLD) {
      drop_lock(d);
      return;
    }
  }
  const auto bits = meteor_fec::viterbi_step(d.viterbi, chunk);
  if (!bits.empty()) process_bits(d, bits);
}

void finish(LrptDecoder& d) {
  const auto bits = meteor_fec::viterbi_traceback(d.viterbi, std::numeric_limits<std::size_t>::max());
  d.viterbi.decisions.clear();
  if (!bits.empty()) process_bits(d, bits);
}

void process_bits(LrptDecoder& d, std::span<const std::uint8_t> bits) {
  if (d.bits_tap) d.bits_tap(bits);
  std::vector<meteor_fec::Frame> direct, differential;
  if (d.path != FramePath::Differential) direct = meteor_fec::frame_sync(d.direct, bits);
  if (d.path != FramePath::Direct && !bits.empty()) {
    std::vector<std::uint8_t> diff(bits.size());
    std::uint8_t prev = d.carry;
    for (std::size_t i = 0; i < bits.size(); ++i) {
      const std::uint8_t b = bits[i] & 1u;
      diff[i] = b ^ prev;
      prev = b;
    }
    d.carry = prev;
    differential = meteor_fec::frame_sync(d.differential, diff);
  }
  for (auto& f : direct) handle_frame(d, f, FramePath::Direct);
  for (auto& f : differential) handle_frame(d, f, FramePath::Differential);
}

void reset_assembler(PacketAssembler& a) {
  a.offset = 0;
  a.collected = 0;
  a.state = 0;
}

void assemble_frame(LrptDecoder& d, std::span<const std::uint8_t, meteor_fec::FRAME_BYTES> frame) {
  const std::uint8_t vcid = frame[5] & 0x3F;
  // Fill frames (VCID 63) carry no packet data: taking them in would corrupt a packet spanning frames.
  if (frame[4] < 64 || vcid == 0 || vcid == FILL_VCID) return;
  const std::uint16_t fhp = static_cast<std::uint16_t>(((frame[12] & 7u) << 8) | frame[13]);
  const bool fhp_valid = fhp != NO_HEADER && frame[12] < 8;
  const auto zone = frame.subspan<ZONE_START, ZONE_BYTES>();
  PacketAssembler& a = d.assembler;
  while (true) {
    const bool frame_start = fhp_valid && a.offset == 0;
    if (a.collected >= BODY_BYTES + HEADER_BYTES) {
      reset_assembler(a);
      return;
    }
    if (a.state == 0) {
      if (!fhp_valid || fhp > ZONE_BYTES) return;
      a.offset = fhp;
      a.collected = 0;
      a.state = 1;
    } else if (a.state == 1) {
      const std::uint64_t need = HEADER_BYTES - a.collected;
      if (a.offset + need >= ZONE_BYTES) {
        const std::uint64_t n = ZONE_BYTES - a.offset;
        std::copy_n(zone.begin() + static_cast<std::ptrdiff_t>(a.offset), n,
                    a.header.begin() + static_cast<std::ptrdiff_t>(a.collected));
        a.collected += n;
        a.offset = 0;
        return;
      }
      std::copy_n(zone.begin() + static_cast<std::ptrdiff_t>(a.offset), need,
                  a.header.begin() + static_cast<std::ptrdiff_t>(a.collected));
      a.collected = 0;
      a.offset += need;
      a.state = 2;
    } else {
      const std::uint64_t length = (std::uint64_t{a.header[4]} << 8) | a.header[5];
      const std::uint64_t wanted = std::min<std::uint64_t>(BODY_BYTES, length + 1);
      const std::uint64_t remaining = wanted > a.collected ? wanted - a.collected : 0;
      // A packet ending exactly at the zone's end is complete now, not with the next frame,
      // which may fail Reed-Solomon.
      if (a.offset + remaining <= ZONE_BYTES) {
        std::copy_n(zone.begin() + static_cast<std::ptrdiff_t>(a.offset), remaining,
                    a.body.begin() + static_cast<std::ptrdiff_t>(a.collected));
        a.collected = 0;
        a.offset += remaining;
        a.state = frame_start ? 0 : 1;
        const unsigned apid = (a.header[0] & 7u) * 256u + a.header[1];
        if (apid >= 64 && apid <= 69 && length >= 13) image_packet(d, a.header, a.body);
        continue;
      }
      const std::uint64_t room = a.collected < BODY_BYTES ? BODY_BYTES - a.collected : 0;
      const std::uint64_t n = std::min<std::uint64_t>(room, ZONE_BYTES - a.offset);
      std::copy_n(zone.begin() + static_cast<std::ptrdiff_t>(a.offset), n,
                  a.body.begin() + static_cast<std::ptrdiff_t>(a.collected));
      a.collected += ZONE_BYTES - a.offset;
      a.offset = 0;
      if (!frame_start) {
        a.state = 2;
        return;
      }
      a.state = 0;  // the frame's first header takes over; the unfinished packet is dropped
    }
  }
}

namespace {

constexpr std::uint64_t LINE_MICROS = 1'220'000;    // one line of 43 packets
constexpr std::uint64_t HALF_DAY = 43'200'000'000;  // µs
constexpr std::uint64_t DAY_MICROS = 86'400'000'000;
constexpr std::uint64_t MAX_LATE_LINES = 2000;
constexpr std::int64_t SEQUENCES = 16384;
constexpr std::int64_t LINE_PACKETS = 43;
constexpr std::size_t MAX_COMPRESSED = BODY_BYTES - IMAGE_HEADER;

using Blocks = std::array<std::array<int, 64>, PACKET_BLOCKS>;
using BlockPixels = std::array<std::array<std::uint8_t, 64>, PACKET_BLOCKS>;

// Canonical decoding tables of one Huffman code (T.81 F.2.2.3); maxcode −1 where a length has none.
struct Huffman {
  std::array<std::int32_t, 17> maxcode{};
  std::array<std::int32_t, 17> mincode{};
  std::array<std::int32_t, 17> valptr{};
  int longest = 0;
  std::span<const std::uint8_t> values;
};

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
    if (code <= h.maxcode[l]) return h.values[static_cast<std::size_t>(h.valptr[l] + code - h.mincode[l])];
  }
  return -1;
}

int extend(int v, unsigned size) {
  if (size == 0) return 0;
  return v < (1 << (size - 1)) ? v - ((1 << size) - 1) : v;
}

// Zigzag coefficients of the 14 blocks; false when a DC code matches nothing (the packet is
// undecodable). Decoding stops where the data ends; an AC code that matches nothing ends it too,
// keeping what was decoded before it.
bool decode_coefficients(std::span<const std::uint8_t> data, Blocks& blocks) {
  BitReader r{data};
  int predictor = 0;
  for (auto& block : blocks) {
    if (r.at_end()) return true;
    const int category = decode_symbol(r, DC_CODE);
    if (category < 0) return false;
    predictor += extend(r.bits(static_cast<unsigned>(category)), static_cast<unsigned>(category));
    block[0] = predictor;
    if (r.at_end()) return true;
    for (unsigned k = 1; k < 64;) {
      const int symbol = decode_symbol(r, AC_CODE);
      if (symbol < 0) return true;
      if (symbol == 0) break;
      const unsigned run = static_cast<unsigned>(symbol) >> 4, size = static_cast<unsigned>(symbol) & 15u;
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
    g[n / 8][n % 8] = static_cast<float>(zigzag[k] * steps[n]) * IDCT.weight[n / 8][n % 8];
  }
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
      const float value = std::round(sum + 128.0f);  // halves away from zero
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

std::int64_t modulo(std::int64_t a, std::int64_t m) { return ((a % m) + m) % m; }

void cover_strip(LrptChannel& c) {
  const std::size_t need = static_cast<std::size_t>(c.strip + 1) * STRIP_BYTES;
  if (c.pixels.size() < need) c.pixels.resize(need, 0);
}

void advance(LrptChannel& c) {
  c.position += PACKET_BLOCKS;
  if (c.position >= LINE_BLOCKS) {
    c.position = 0;
    c.last_sequence += 29;  // 43 packets a line, 14 of them this channel's
    ++c.strip;
  }
}

void place(LrptDecoder& d, LrptChannel& c, std::int64_t seq, std::uint64_t target, std::uint64_t t,
           const std::optional<BlockPixels>& pixels) {
  if (c.last_sequence < 0) {
    const std::uint64_t elapsed = t > *d.first_packet_time ? t - *d.first_packet_time : 0;
    const auto lines = static_cast<std::int64_t>(std::min(elapsed / LINE_MICROS, MAX_LATE_LINES));
    c.last_sequence = modulo(seq - LINE_PACKETS * lines - 1, SEQUENCES);
  }
  const auto lost_lines = static_cast<std::uint64_t>(modulo(seq - c.last_sequence - 1, SEQUENCES) / LINE_PACKETS);
  const auto lost_columns = static_cast<std::uint64_t>(
      modulo(static_cast<std::int64_t>(target) - static_cast<std::int64_t>(c.position), LINE_BLOCKS) / PACKET_BLOCKS);
  const std::uint64_t missing = PACKET_BLOCKS * lost_lines + lost_columns;
  // A full channel takes nothing more.
  if (c.strip + (c.position / PACKET_BLOCKS + missing) / PACKET_BLOCKS >= MAX_STRIPS) return;
  for (std::uint64_t i = 0; i < missing; ++i) {
    cover_strip(c);
    advance(c);
  }
  c.last_sequence = seq;
  c.position = target;
  cover_strip(c);
  if (pixels) {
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
  const int q = std::max<int>(quality, 1);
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
  if (d.packet_tap) d.packet_tap(header, body);
  if (body.size() < IMAGE_HEADER) return;
  const std::uint64_t day = (std::uint64_t{body[0]} << 8) | body[1];
  const std::uint64_t ms =
      (std::uint64_t{body[2]} << 24) | (std::uint64_t{body[3]} << 16) | (std::uint64_t{body[4]} << 8) | body[5];
  const std::uint64_t us = (std::uint64_t{body[6]} << 8) | body[7];
  const std::uint64_t t = day * DAY_MICROS + ms * 1000 + us;
  if (d.first_packet_time && t < *d.first_packet_time && *d.first_packet_time - t < HALF_DAY) return;
  if (!d.first_packet_time) d.first_packet_time = t;
  ++d.image_packets;
  d.last_packet_time = t;

  const std::uint16_t apid = static_cast<std::uint16_t>((header[0] & 7u) * 256u + header[1]);
  LrptChannel& channel = d.channels[apid];
  const std::uint64_t target = std::uint64_t{body[8]} / PACKET_BLOCKS * PACKET_BLOCKS;
  // An MCU number beyond the line (above 195) has no place in the strip.
  if (target >= LINE_BLOCKS) return;

  const std::size_t length = (std::size_t{header[4]} << 8) | header[5];
  const std::size_t compressed = std::min({MAX_COMPRESSED, length >= 13 ? length - 13 : 0, body.size() - IMAGE_HEADER});
  const auto pixels = decode_packet(body.subspan(IMAGE_HEADER, compressed), body[13]);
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
  for (const auto& [apid, c] : d.channels)
    height = std::max<std::uint64_t>(height, 8 * c.strip + (c.position != 0 ? 8 : 0));
  return static_cast<std::size_t>(height);
}

// A channel's bytes as one plane of `height` rows, 0 beyond its pixels or without the channel.
std::vector<std::uint8_t> plane(const LrptDecoder& d, std::uint16_t apid, std::size_t height) {
  std::vector<std::uint8_t> out(height * IMAGE_WIDTH, 0);
  if (const auto it = d.channels.find(apid); it != d.channels.end())
    std::copy_n(it->second.pixels.begin(), std::min(out.size(), it->second.pixels.size()), out.begin());
  return out;
}

}  // namespace

std::optional<sstv::RgbPicture> channel_by_apid(const LrptDecoder& d, std::uint16_t apid) {
  if (!d.channels.contains(apid)) return std::nullopt;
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
      picture.rgb[i * 3 + c] = invert && v != 0 ? static_cast<std::uint8_t>(255 - v) : v;
    }
  return picture;
}

std::vector<LrptImage> build_images(const LrptDecoder& d) {
  std::vector<LrptImage> out;
  const auto has = [&](std::uint16_t apid) { return d.channels.contains(apid); };
  if (has(64) && has(65)) out.push_back({"Couleurs naturelles 221 (jour)", channel_image(d, 65, 65, 64, false)});
  if (has(64) && has(65) && has(66)) out.push_back({"Composite 321", channel_image(d, 66, 65, 64, false)});
  if (const std::uint16_t ir = has(68) ? 68 : 69; has(ir))
    out.push_back({fmt::format("Infrarouge canal {} (nuages en blanc)", ir - 63), channel_image(d, ir, ir, ir, true)});
  for (const auto& [apid, c] : d.channels)
    if (const auto picture = channel_by_apid(d, apid)) out.push_back({channel_title(apid), *picture});
  return out;
}

}  // namespace meteor_lrpt

// ---------------------------------------------------------------------------------------------
// IQ recordings and the decode job

namespace meteor_lrpt {

namespace {

class FileSource final : public IqSource {
 public:
  FileSource(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  ~FileSource() override { std::fclose(file_); }
  std::uint64_t size() const override { return size_; }
  std::optional<std::size_t> read_at(std::uint64_t offset, void* out, std::size_t count, std::string& error) override {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
      error = core::errno_text(errno);
      return std::nullopt;
    }
    const std::size_t got = std::fread(out, 1, count, file_);
    if (got < count && std::ferror(file_)) {
      error = core::errno_text(errno);
      std::clearerr(file_);
      return std::nullopt;
    }
    return got;
  }

 private:
  std::FILE* file_;
  std::uint64_t size_;
};

class MemorySource final : public IqSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::optional<std::size_t> read_at(std::uint64_t offset, void* out, std::size_t count, std::string&) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(count, bytes_.size() - offset);
    std::memcpy(out, bytes_.data() + offset, n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

constexpr std::string_view kNotStereo =
    "Enregistrement IQ attendu : WAV stéréo (I à gauche, Q à droite). Un WAV audio mono ne contient pas le signal "
    "LRPT.";
constexpr std::string_view kDoubleSamples = "Lecture WAV impossible : échantillons flottants de 64 bits";
constexpr std::string_view kOtherSamples = "Lecture WAV impossible : codage des échantillons non pris en charge";
constexpr std::string_view kNotWav = "Lecture WAV impossible : le fichier n’est pas un WAV";
constexpr std::string_view kEarlyEnd = "Lecture WAV impossible : fin des données avant la taille annoncée";
constexpr std::string_view kStopped = "Décodage arrêté.";
constexpr std::size_t kMaxChunks = 4096;  // header chunks walked before the data chunk

}  // namespace

// The reader: libsndfile over a window of the source. The window is the whole source, or the
// data chunk alone (read as raw samples) when the header's size cannot be trusted.
struct IqOpenFile {
  std::unique_ptr<IqSource> source;
  std::uint64_t base = 0, length = 0, position = 0;
  std::string io_error{};
  SNDFILE* file = nullptr;
  std::vector<float> buffer{};  // interleaved samples of one read, never more than IQ_BLOCK pairs

  ~IqOpenFile() {
    if (file) sf_close(file);
  }

  static sf_count_t vio_length(void* user) { return static_cast<sf_count_t>(static_cast<IqOpenFile*>(user)->length); }
  static sf_count_t vio_tell(void* user) { return static_cast<sf_count_t>(static_cast<IqOpenFile*>(user)->position); }
  static sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
    auto& f = *static_cast<IqOpenFile*>(user);
    const sf_count_t from = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<sf_count_t>(f.position)
                                                 : static_cast<sf_count_t>(f.length);
    if ((offset > 0 && from > std::numeric_limits<sf_count_t>::max() - offset) || from + offset < 0) return -1;
    f.position = static_cast<std::uint64_t>(from + offset);
    return static_cast<sf_count_t>(f.position);
  }
  static sf_count_t vio_read(void* out, sf_count_t count, void* user) {
    auto& f = *static_cast<IqOpenFile*>(user);
    if (count <= 0 || f.position >= f.length) return 0;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), f.length - f.position));
    const auto got = f.source->read_at(f.base + f.position, out, want, f.io_error);
    if (!got) return 0;
    f.position += *got;
    return static_cast<sf_count_t>(*got);
  }
  static sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }

  // Opens libsndfile over [base, base + length); `info` is read (0) or given (raw).
  bool open(std::uint64_t window_base, std::uint64_t window_length, SF_INFO& info) {
    if (file) sf_close(file);
    base = window_base;
    length = window_length;
    position = 0;
    SF_VIRTUAL_IO io{&vio_length, &vio_seek, &vio_read, &vio_write, &vio_tell};
    file = sf_open_virtual(&io, SFM_READ, &info, this);
    return file != nullptr;
  }

  std::optional<std::size_t> read(void* out, std::uint64_t offset, std::size_t count) {
    std::string ignored;
    return source->read_at(offset, out, count, ignored);
  }
};

IqReader::IqReader() = default;
IqReader::IqReader(IqReader&&) noexcept = default;
IqReader& IqReader::operator=(IqReader&&) noexcept = default;
IqReader::~IqReader() = default;

core::Result<std::unique_ptr<IqSource>> file_source(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f || fseeko(f, 0, SEEK_END) != 0) {
    if (f) std::fclose(f);
    // libsndfile's own message for a file it cannot open.
    SF_INFO info{};
    if (SNDFILE* probe = sf_open(path.c_str(), SFM_READ, &info)) sf_close(probe);
    return core::fail(sf_strerror(nullptr));
  }
  const off_t end = ftello(f);
  if (end < 0) {
    std::fclose(f);
    return core::fail(core::errno_text(errno));
  }
  return std::unique_ptr<IqSource>(std::make_unique<FileSource>(f, static_cast<std::uint64_t>(end)));
}

std::unique_ptr<IqSource> memory_source(std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(bytes);
}

namespace {

// Bytes of one sample of a supported subtype; 0 for any other.
std::uint32_t sample_bytes(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    default: return 0;
  }
}

// Offset and declared size of the data chunk of a RIFF WAV, found by walking the chunk headers.
std::optional<std::pair<std::uint64_t, std::uint32_t>> riff_data_chunk(IqOpenFile& f) {
  std::array<unsigned char, 12> head{};
  if (f.read(head.data(), 0, head.size()) != head.size()) return std::nullopt;
  if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) return std::nullopt;
  std::uint64_t at = 12;
  const std::uint64_t size = f.source->size();
  for (std::size_t n = 0; n < kMaxChunks && at + 8 <= size; ++n) {
    std::array<unsigned char, 8> chunk{};
    if (f.read(chunk.data(), at, chunk.size()) != chunk.size()) return std::nullopt;
    const std::uint32_t length = std::uint32_t(chunk[4]) | std::uint32_t(chunk[5]) << 8 |
                                 std::uint32_t(chunk[6]) << 16 | std::uint32_t(chunk[7]) << 24;
    if (std::memcmp(chunk.data(), "data", 4) == 0) return std::pair{at + 8, length};
    at += 8 + std::uint64_t(length) + (length & 1u);
  }
  return std::nullopt;
}

}  // namespace

core::Result<IqReader> open_iq_source(std::unique_ptr<IqSource> source, const std::string& name) {
  IqReader reader;
  reader.file = std::make_unique<IqOpenFile>();
  auto& f = *reader.file;
  f.source = std::move(source);
  SF_INFO info{};
  if (!f.open(0, f.source->size(), info)) return core::fail(fmt::format("{} : {}", name, sf_strerror(nullptr)));
  const int major = info.format & SF_FORMAT_TYPEMASK;
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64)
    return core::fail(std::string(kNotWav));
  if (subtype == SF_FORMAT_DOUBLE) return core::fail(std::string(kDoubleSamples));
  const std::uint32_t width = sample_bytes(subtype);
  if (width == 0) return core::fail(std::string(kOtherSamples));
  if (info.channels != 2) return core::fail(std::string(kNotStereo));
  if (info.samplerate < 0 || static_cast<std::uint32_t>(info.samplerate) < MIN_IQ_RATE)
    return core::fail(
        fmt::format("Fréquence d’échantillonnage {} Hz trop basse : il faut au moins 140 kHz d’IQ "
                    "(250 kHz à 1 MHz conseillés).",
                    info.samplerate));
  // A RIFF data size of 0xFFFFFFFF (a recorder that went past 4 GiB) or one that runs past the end
  // of the file: the samples run to the end of the file.
  if (major != SF_FORMAT_RF64) {
    if (const auto data = riff_data_chunk(f);
        data && data->first <= f.source->size() &&
        (data->second == 0xFFFFFFFFu || data->first + data->second > f.source->size())) {
      SF_INFO raw{.frames = 0,
                  .samplerate = info.samplerate,
                  .channels = 2,
                  .format = SF_FORMAT_RAW | subtype | SF_ENDIAN_LITTLE,
                  .sections = 0,
                  .seekable = 0};
      if (!f.open(data->first, f.source->size() - data->first, raw))
        return core::fail(fmt::format("{} : {}", name, sf_strerror(nullptr)));
      info.frames = raw.frames;
    }
  }
  reader.sample_rate = static_cast<std::uint32_t>(info.samplerate);
  reader.total_pairs = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
  return reader;
}

core::Result<IqReader> open_iq_wav(const std::string& path) {
  auto source = file_source(path);
  if (!source) return core::fail(fmt::format("{} : {}", path, source.error()));
  return open_iq_source(std::move(*source), path);
}

core::Status read_iq_block_into(IqReader& reader, std::size_t n, std::vector<std::complex<float>>& out) {
  out.clear();
  auto& f = *reader.file;
  while (out.size() < n) {
    const std::size_t want = std::min(n - out.size(), IQ_BLOCK);
    f.buffer.resize(2 * want);
    f.io_error.clear();
    const sf_count_t got = sf_readf_float(f.file, f.buffer.data(), static_cast<sf_count_t>(want));
    if (!f.io_error.empty()) {
      out.clear();
      return core::fail(fmt::format("Lecture WAV impossible : {}", f.io_error));
    }
    if (got < 0 || (got == 0 && sf_error(f.file) != SF_ERR_NO_ERROR)) {
      out.clear();
      return core::fail(fmt::format("Lecture WAV impossible : {}", sf_strerror(f.file)));
    }
    for (sf_count_t k = 0; k < got; ++k)
      out.emplace_back(f.buffer[2 * static_cast<std::size_t>(k)], f.buffer[2 * static_cast<std::size_t>(k) + 1]);
    if (static_cast<std::size_t>(got) < want) {
      // The data ended: early when the header announced more.
      if (reader.pairs_read + out.size() < reader.total_pairs) {
        out.clear();
        return core::fail(std::string(kEarlyEnd));
      }
      break;
    }
  }
  reader.pairs_read += out.size();
  return {};
}

core::Result<std::vector<std::complex<float>>> read_iq_block(IqReader& reader, std::size_t n) {
  std::vector<std::complex<float>> out;
  if (auto ok = read_iq_block_into(reader, n, out); !ok) return core::fail(ok.error());
  return out;
}

std::string read_warning(const std::string& reader_text) {
  return fmt::format(" · fin de l’enregistrement illisible : {}", reader_text);
}

core::Result<LrptDecode> decode_reader(IqReader& reader, bool oqpsk, const SharedStatus& status, const StopFlag& stop,
                                       LrptDecoder decoder) {
  auto demod = meteor_dsp::design_demodulator(reader.sample_rate, oqpsk, 72000.0f);
  LrptDecode result{std::move(decoder)};
  auto& d = result.decoder;
  std::vector<std::complex<float>> block;
  std::vector<meteor_dsp::SoftSymbol> soft;
  bool fed = false;
  while (true) {
    if (stop && stop->load()) return core::fail(std::string(kStopped));
    if (auto read = read_iq_block_into(reader, IQ_BLOCK, block); !read) {
      if (!fed) return core::fail(read.error());
      // What came before is kept: the caller builds and saves it and warns.
      finish(d);
      result.read_error = read.error();
      return result;
    }
    if (block.empty()) {
      finish(d);
      return result;
    }
    fed = true;
    soft.clear();
    meteor_dsp::demodulate(demod, block, soft);
    feed_soft_symbols(d, soft);
    if (!status) continue;
    const float progress = static_cast<float>(static_cast<double>(reader.pairs_read) /
                                              static_cast<double>(std::max<std::uint64_t>(reader.total_pairs, 1)));
    const auto carrier = demod.status();
    std::lock_guard lock(status->mutex);
    auto& s = status->value;
    s.progress = progress;
    s.first_packet_time = d.first_packet_time;
    s.symbols_fed = d.symbols_fed;
    s.cadus_found = d.cadus_found;
    s.frames_ok = d.frames_ok;
    s.rs_corrections = d.rs_corrections;
    s.image_packets = d.image_packets;
    s.last_packet_time = d.last_packet_time;
    s.code_error_rate = d.code_error_rate;
    s.code_locked = d.code_locked;
    s.carrier_offset_hz = carrier.carrier_offset_hz;
    s.carrier_locked = carrier.carrier_locked;
  }
}

core::Result<LrptDecode> decode_recording(const std::string& path, bool oqpsk, const SharedStatus& status,
                                          const StopFlag& stop) {
  auto reader = open_iq_wav(path);
  if (!reader) return core::fail(reader.error());
  return decode_reader(*reader, oqpsk, status, stop);
}

}  // namespace meteor_lrpt
