/*
 * Encodes greyscale pictures into JPEG-style image packets and computes the pixels a decoder
 * should get back from them. encode_pass cuts each channel into strips of 112 × 8 pixels;
 * encode_strip transforms, quantises and Huffman-codes each one, and image_data adds the headers.
 * The Huffman and quantiser tables are read out of a JPEG made by libjpeg-turbo, whose compressor
 * and decompressor are also wrapped here. The quantised coefficients and steps kept in CodedPacket
 * let packet_truth rebuild the expected pixels without decoding any bits, and put_packet and
 * differing_pixels place and compare them.
 */
#include "support/lrpt_picture.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <array>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace test_support::lrpt {

namespace {

// A length of 0 marks a symbol the table has no code for; the writers below check it before use.
struct Code {
  unsigned bits = 0;
  unsigned length = 0;
};

// Code of each symbol value from the counts per length (canonical assignment, shortest first).
std::array<Code, 256> huffman_codes(std::span<const std::uint8_t, 16> counts, std::span<const std::uint8_t> values) {
  std::array<Code, 256> codes{};
  unsigned code = 0;
  std::size_t next = 0;
  for (unsigned length = 1; length <= 16; ++length) {
    // Codes count upwards within a length and gain a zero bit at the next one. With no code of
    // length 1, two of length 2 and one of length 3, the codes are 00, 01 and 100.
    for (unsigned i = 0; i < counts[length - 1]; ++i) codes[values[next++]] = {code++, length};
    code <<= 1;
  }
  return codes;
}

// This is the JPEG size category: 0 gives 0, and both 5 and -5 give 3.
unsigned magnitude_bits(int v) {
  unsigned n = 0;
  for (unsigned a = static_cast<unsigned>(std::abs(v)); a != 0; a >>= 1) ++n;
  return n;
}

// The low `size` bits JPEG sends for v: v itself when positive, v − 1 in two's complement when negative.
unsigned amplitude(int v, unsigned size) {
  // With size 3, 5 is sent as 101 and -5 as -5 + 8 - 1 = 2, or 010. A leading 0 therefore tells a
  // decoder that the value is negative. Size 0 masks everything away.
  return static_cast<unsigned>(v < 0 ? v + (1 << size) - 1 : v) & ((1u << size) - 1);
}

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

}  // namespace

std::vector<std::uint8_t> turbojpeg_grey(std::span<const std::uint8_t> pixels, int width, int height, int quality) {
  tjhandle tj = tjInitCompress();
  // A null buffer makes the library allocate the output, which tjFree must release. The result is
  // copied and both resources are freed before the error is thrown.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, pixels.data(), width, 0, height, TJPF_GRAY, &buf, &size, TJSAMP_GRAY, quality, 0);
  std::vector<std::uint8_t> out;
  if (rc == 0) out.assign(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  if (rc != 0) throw std::runtime_error("tjCompress2");
  return out;
}

std::vector<std::uint8_t> turbojpeg_decode_grey(std::span<const std::uint8_t> jpeg, int width, int height) {
  tjhandle tj = tjInitDecompress();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width * height));
  const int rc =
      tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), width, 0, height, TJPF_GRAY, TJFLAG_ACCURATEDCT);
  tjDestroy(tj);
  if (rc != 0) throw std::runtime_error("tjDecompress2");
  return out;
}

// Walks the marker segments from the start, collecting tables on the way, and returns at the first
// scan with its entropy-coded bytes. Input that runs out before a scan throws.
JpegParts parse_jpeg(std::span<const std::uint8_t> jpeg) {
  JpegParts parts;
  const auto zigzag = zigzag_order();
  std::size_t at = 2;  // after SOI
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) throw std::runtime_error("marker expected");
    const std::uint8_t marker = jpeg[at + 1];
    // The segment length counts its own two bytes but not the marker, hence the payload of length
    // - 2 and the step of 2 + length.
    const std::size_t length = be16(jpeg, at + 2);
    const auto segment = jpeg.subspan(at + 4, length - 2);
    if (marker == 0xDB) {
      if ((segment[0] >> 4) != 0) throw std::runtime_error("16-bit DQT");
      // The file lists steps in zigzag order; they are stored in row order to match the
      // coefficients in encode_strip.
      for (std::size_t k = 0; k < 64; ++k) parts.tables.quant[static_cast<std::size_t>(zigzag[k])] = segment[1 + k];
    } else if (marker == 0xC4) {
      // One segment may hold several tables, each made of a kind byte, 16 counts and as many
      // values as the counts add up to.
      for (std::size_t p = 0; p < segment.size();) {
        const std::uint8_t kind = segment[p];
        std::array<std::uint8_t, 16> counts{};
        std::size_t total = 0;
        for (std::size_t l = 0; l < 16; ++l) total += counts[l] = segment[p + 1 + l];
        const std::vector<std::uint8_t> values(segment.begin() + static_cast<long>(p + 17),
                                               segment.begin() + static_cast<long>(p + 17 + total));
        // The high half of the kind byte selects DC or AC and the low half the table number;
        // tables other than number 0 are passed over.
        if (kind == 0x00) parts.tables.dc_counts = counts, parts.tables.dc_values = values;
        if (kind == 0x10) parts.tables.ac_counts = counts, parts.tables.ac_values = values;
        p += 17 + total;
      }
    } else if (marker == 0xDA) {
      for (std::size_t i = at + 2 + length; i < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF) {
          // In a JPEG scan a data byte 0xFF is followed by a stuffed 0x00. It is removed here, so
          // the result compares directly with BitWriter output, which has no stuffing.
          if (i + 1 < jpeg.size() && jpeg[i + 1] == 0x00) {
            parts.scan.push_back(0xFF);
            ++i;
            continue;
          }
          break;  // the next marker ends the segment
        }
        parts.scan.push_back(jpeg[i]);
      }
      return parts;
    }
    at += 2 + length;
  }
  throw std::runtime_error("no scan");
}

JpegTables turbojpeg_tables() {
  // Quality 50 is the point where the scale is 100 %, so the steps in this JPEG are the unscaled
  // base table that scaled_steps expects. The picture content does not matter.
  const std::vector<std::uint8_t> grey(64, 128);
  return parse_jpeg(turbojpeg_grey(grey, 8, 8, 50)).tables;
}

std::array<int, 64> scaled_steps(const JpegTables& tables, int quality) {
  // Quality must be at least 1, as it is a divisor. Quality 80 gives a scale of 40, so a base step
  // of 16 becomes (640 + 50) / 100 = 6. At 100 the scale is 0 and the lower bound of 1 keeps the
  // steps usable as divisors.
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::array<int, 64> steps{};
  for (std::size_t i = 0; i < 64; ++i) steps[i] = std::max(1, (tables.quant[i] * scale + 50) / 100);
  return steps;
}

std::array<int, 64> zigzag_order() {
  std::array<int, 64> order{};
  std::size_t k = 0;
  // Each s is one diagonal with row + column = s. Even ones run upwards and odd ones downwards, so
  // the order begins 0, 1, 8, 16, 9, 2.
  for (int s = 0; s <= 14; ++s) {
    const int lo = std::max(0, s - 7), hi = std::min(s, 7);
    if (s % 2 == 0)
      for (int row = hi; row >= lo; --row) order[k++] = row * 8 + (s - row);
    else
      for (int row = lo; row <= hi; ++row) order[k++] = row * 8 + (s - row);
  }
  return order;
}

void BitWriter::put(unsigned value, unsigned count) {
  for (unsigned i = count; i-- > 0;) {
    // A byte is added just before its first bit, so bytes_.back() is the byte being filled
    // whenever a bit is set.
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1u) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bits_ % 8));
    ++bits_;
  }
}

std::vector<std::uint8_t> BitWriter::finish() const {
  std::vector<std::uint8_t> out = bytes_;
  // The last partial byte is filled with ones, as JPEG does: after 3 used bits the mask is 0x1F.
  // The padding goes into a copy, so the writer itself can continue and its bit count stays exact.
  if (bits_ % 8 != 0) out.back() |= static_cast<std::uint8_t>(0xFFu >> (bits_ % 8));
  return out;
}

void put_symbol(BitWriter& out, const JpegTables& tables, bool ac, unsigned symbol) {
  // The code table is rebuilt on each call, which suits single hand-made symbols; entropy_code
  // builds its tables once per call.
  const auto codes =
      ac ? huffman_codes(tables.ac_counts, tables.ac_values) : huffman_codes(tables.dc_counts, tables.dc_values);
  if (codes[symbol].length == 0) throw std::runtime_error("symbol without a code");
  out.put(codes[symbol].bits, codes[symbol].length);
}

std::vector<std::size_t> entropy_code(const BlockCoefficients& zigzag, const JpegTables& tables, BitWriter& out) {
  const auto dc = huffman_codes(tables.dc_counts, tables.dc_values);
  const auto ac = huffman_codes(tables.ac_counts, tables.ac_values);
  const auto put = [&](const std::array<Code, 256>& codes, unsigned symbol) {
    if (codes[symbol].length == 0) throw std::runtime_error("symbol without a code");
    out.put(codes[symbol].bits, codes[symbol].length);
  };
  std::vector<std::size_t> ends;
  // The DC prediction starts from 0 on each call, so a packet can be decoded without the one
  // before it.
  int predictor = 0;
  for (const auto& block : zigzag) {
    const int diff = block[0] - predictor;
    predictor = block[0];
    const unsigned category = magnitude_bits(diff);
    put(dc, category);
    out.put(amplitude(diff, category), category);
    unsigned run = 0;
    for (std::size_t k = 1; k < 64; ++k) {
      if (block[k] == 0) {
        ++run;
        continue;
      }
      // A symbol has four bits for the run, so each 16 zeros beyond that go out as 0xF0. For 20
      // zeros followed by a 3, this sends one 0xF0, then symbol 0x42 and the bits 11.
      for (; run > 15; run -= 16) put(ac, 0xF0);
      const unsigned size = magnitude_bits(block[k]);
      if (size > 10) throw std::runtime_error("AC coefficient out of range");
      put(ac, run << 4 | size);
      out.put(amplitude(block[k], size), size);
      run = 0;
    }
    // The end-of-block code stands for the trailing zeros. A block whose coefficient 63 is not
    // zero is already full and must not carry one.
    if (run > 0) put(ac, 0x00);
    // Positions count from the writer's first bit, so they are offsets into the packet when the
    // writer starts empty, as it does in encode_strip.
    ends.push_back(out.bit_count());
  }
  return ends;
}

CodedPacket encode_strip(std::span<const std::uint8_t> strip, int quality, const JpegTables& tables) {
  constexpr std::size_t ROW = 8 * BLOCKS_PER_PACKET;
  if (strip.size() != ROW * 8) throw std::runtime_error("strip of 112 × 8 expected");
  CodedPacket coded;
  coded.steps = scaled_steps(tables, quality);
  const auto zigzag = zigzag_order();
  BlockCoefficients ordered{};
  for (std::size_t b = 0; b < BLOCKS_PER_PACKET; ++b) {
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        // Direct two-dimensional DCT of the level-shifted pixels. A flat block of 136 sums to 8 *
        // 64 = 512, giving a DC of 0.25 * 0.5 * 512 = 64, which a step of 6 quantises to 11.
        double sum = 0.0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            sum += (strip[static_cast<std::size_t>(y) * ROW + b * 8 + static_cast<std::size_t>(x)] - 128.0) *
                   std::cos((2 * x + 1) * u * std::numbers::pi / 16) *
                   std::cos((2 * y + 1) * v * std::numbers::pi / 16);
        const double cu = u == 0 ? (1 / std::numbers::sqrt2) : 1.0, cv = v == 0 ? (1 / std::numbers::sqrt2) : 1.0;
        const std::size_t n = static_cast<std::size_t>(v * 8 + u);
        coded.quantised[b][n] = static_cast<int>(std::lround(0.25 * cu * cv * sum / coded.steps[n]));
      }
    // The entropy coder needs zigzag order, while coded.quantised stays in row order for
    // packet_truth.
    for (std::size_t k = 0; k < 64; ++k) ordered[b][k] = coded.quantised[b][static_cast<std::size_t>(zigzag[k])];
  }
  BitWriter writer;
  coded.block_end_bits = entropy_code(ordered, tables, writer);
  coded.data = writer.finish();
  return coded;
}

std::vector<std::uint8_t> image_data(std::uint64_t time_us, std::uint8_t mcu, std::uint8_t quality,
                                     std::span<const std::uint8_t> compressed) {
  // The 14 bytes are 8 of time stamp, the block position, 4 fixed header bytes and the quality;
  // the compressed bits follow.
  std::vector<std::uint8_t> data(14);
  SpacePacket p{.data = std::move(data)};
  set_time_stamp(p, time_us);
  p.data[8] = mcu;
  p.data[9] = 0x5A, p.data[10] = 0xA5, p.data[11] = 0x0F, p.data[12] = 0xF0;  // scan and segment headers
  p.data[13] = quality;
  p.data.insert(p.data.end(), compressed.begin(), compressed.end());
  return p.data;
}

void set_time_stamp(SpacePacket& packet, std::uint64_t time_us) {
  // The stamp is days, milliseconds of the day and the remaining microseconds, all big-endian. For
  // 86'401'234'567 µs these are 1, 1234 and 567. The packet must already hold at least 8 data
  // bytes.
  const std::uint64_t day = time_us / 86'400'000'000, in_day = time_us % 86'400'000'000;
  const std::uint64_t ms = in_day / 1000, us = in_day % 1000;
  auto& d = packet.data;
  d[0] = static_cast<std::uint8_t>(day >> 8), d[1] = static_cast<std::uint8_t>(day);
  for (int i = 0; i < 4; ++i) d[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (24 - 8 * i));
  d[6] = static_cast<std::uint8_t>(us >> 8), d[7] = static_cast<std::uint8_t>(us);
}

Pass encode_pass(std::span<const ChannelPicture> channels, const PassOptions& options, const JpegTables& tables) {
  constexpr std::size_t ROW = 8 * BLOCKS_PER_PACKET;
  std::size_t lines = 0;
  // The longest channel sets the number of lines; rows that do not fill a whole strip are left
  // out.
  for (const auto& c : channels) lines = std::max(lines, c.pixels.size() / (8 * WIDTH));
  Pass pass;
  std::uint16_t sequence = options.first_sequence;
  const auto next_sequence = [&] {
    const std::uint16_t s = sequence;
    // The counter has 14 bits and wraps from 16383 to 0. All APIDs share it.
    sequence = static_cast<std::uint16_t>((sequence + 1) & 0x3FFF);
    return s;
  };
  for (std::size_t line = 0; line < lines; ++line) {
    const std::uint64_t t = options.start_us + line * options.line_us;
    for (const auto& c : channels)
      for (std::size_t p = 0; p < WIDTH / ROW; ++p) {
        // The number is taken before the check for an ended channel. Its packets then leave a gap
        // in the sequence, just as the loop over unused channels does, and the numbering per line
        // stays constant for up to three channels.
        const std::uint16_t seq = next_sequence();
        if ((line + 1) * 8 * WIDTH > c.pixels.size()) continue;  // this channel has ended
        std::vector<std::uint8_t> strip(ROW * 8);
        for (std::size_t y = 0; y < 8; ++y)
          std::copy_n(c.pixels.begin() + static_cast<long>((line * 8 + y) * WIDTH + p * ROW), ROW,
                      strip.begin() + static_cast<long>(y * ROW));
        PassPacket out{.line = line, .mcu = static_cast<std::uint8_t>(p * BLOCKS_PER_PACKET)};
        out.coded = encode_strip(strip, c.quality, tables);
        out.packet = {.apid = c.apid,
                      .sequence = seq,
                      .data = image_data(t, out.mcu, static_cast<std::uint8_t>(c.quality), out.coded.data)};
        pass.packets.push_back(std::move(out));
      }
    for (std::size_t unused = channels.size(); unused < 3; ++unused)
      for (std::size_t p = 0; p < WIDTH / ROW; ++p) next_sequence();
    std::vector<std::uint8_t> telemetry(96);
    for (std::size_t i = 0; i < telemetry.size(); ++i) telemetry[i] = static_cast<std::uint8_t>(line * 31 + i);
    pass.packets.push_back(
        {.packet = {.apid = 70, .sequence = next_sequence(), .data = std::move(telemetry)}, .line = line});
  }
  return pass;
}

ChannelTruth packet_truth(const CodedPacket& coded) {
  static const auto basis = [] {
    std::array<std::array<double, 8>, 8> c{};  // [x][u]
    for (int x = 0; x < 8; ++x)
      for (int u = 0; u < 8; ++u) c[x][u] = std::cos((2 * x + 1) * u * std::numbers::pi / 16);
    return c;
  }();
  // Inverse DCT in floating point from the quantised values. The flat block above, with DC 11 and
  // step 6, comes back as 0.5 * 66 / 4 + 128 = 136.25, so 136.
  ChannelTruth t{std::vector<std::uint8_t>(112 * 8), std::vector<bool>(112 * 8)};
  for (std::size_t b = 0; b < BLOCKS_PER_PACKET; ++b)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double f = 0.0;
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u) {
            const std::size_t n = static_cast<std::size_t>(v * 8 + u);
            if (coded.quantised[b][n] == 0) continue;
            const double cu = u == 0 ? (1 / std::numbers::sqrt2) : 1.0, cv = v == 0 ? (1 / std::numbers::sqrt2) : 1.0;
            f += cu * cv * coded.quantised[b][n] * coded.steps[n] * basis[x][u] * basis[y][v];
          }
        const double value = f / 4 + 128.0;
        const std::size_t at = static_cast<std::size_t>(y) * 112 + b * 8 + static_cast<std::size_t>(x);
        t.pixels[at] = static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
        // A value this close to a half may round either way in another decoder. DC 2 with step 6
        // gives 129.5: the pixel is stored as 130 and marked.
        t.half[at] = std::abs(value - std::floor(value) - 0.5) < 1e-3;
      }
  return t;
}

void put_packet(ChannelTruth& channel, std::size_t strip, std::size_t mcu, const ChannelTruth& packet) {
  constexpr std::size_t strip_bytes = 8 * WIDTH;
  // The picture grows to reach the strip and never shrinks, so packets may arrive in any order.
  // Areas no packet has covered stay 0.
  channel.pixels.resize(std::max(channel.pixels.size(), (strip + 1) * strip_bytes), 0);
  channel.half.resize(channel.pixels.size(), false);
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t x = 0; x < 112; ++x) {
      // The mcu argument counts 8-pixel blocks, so 14 places the packet 112 pixels from the left.
      const std::size_t at = strip * strip_bytes + y * WIDTH + mcu * 8 + x;
      channel.pixels[at] = packet.pixels[y * 112 + x];
      channel.half[at] = packet.half[y * 112 + x];
    }
}

std::size_t differing_pixels(std::span<const std::uint8_t> got, const ChannelTruth& want, std::size_t& first) {
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < want.pixels.size(); ++i) {
    // A pixel missing from the input counts as 256 away, beyond even the tolerance of 1 for marked
    // halves. Extra input pixels are ignored, and first is left untouched when nothing differs.
    const int d = i < got.size() ? std::abs(int{got[i]} - int{want.pixels[i]}) : 256;
    if (d > (want.half[i] ? 1 : 0) && wrong++ == 0) first = i;
  }
  return wrong;
}

}  // namespace test_support::lrpt
