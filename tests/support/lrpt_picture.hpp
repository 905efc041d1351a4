// Synthetic Meteor-M LRPT image packets for tests, the layer above the space packets: grey channel
// pictures 1568 pixels wide cut into 8 × 8 blocks, each level-shifted, transformed by a forward DCT
// in double precision, quantised with the quality-scaled luminance steps, ordered in zigzag and
// Huffman coded (DC differences with the predictor reset per packet, no byte stuffing, the last
// byte padded with ones), 14 blocks per packet; then whole passes of 43 packets a line (three
// image channels and one telemetry packet) with one shared sequence counter and a time stamp per
// line. The standard tables come from a grey JPEG that TurboJPEG writes; nothing is shared with
// the receiver.
//
//   const auto tables = lrpt::turbojpeg_tables();
//   auto pass = lrpt::encode_pass({{.apid = 64, .pixels = picture, .quality = 80}}, {}, tables);
//   // pass.packets[i].packet: the space packet to send; .coded: its quantised coefficients
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/lrpt_frames.hpp"

namespace test_support::lrpt {

inline constexpr std::size_t WIDTH = 1568;
inline constexpr std::size_t BLOCKS_PER_PACKET = 14;

// Quantisation table (natural order) and the two luminance Huffman codes (counts per length 1..16,
// then the values) of a JPEG file.
struct JpegTables {
  std::array<int, 64> quant{};
  std::array<std::uint8_t, 16> dc_counts{};
  std::vector<std::uint8_t> dc_values{};
  std::array<std::uint8_t, 16> ac_counts{};
  std::vector<std::uint8_t> ac_values{};
};

// A grey JPEG from TurboJPEG (baseline, its standard Huffman tables).
std::vector<std::uint8_t> turbojpeg_grey(std::span<const std::uint8_t> pixels, int width, int height, int quality);

// TurboJPEG's own decode of a grey JPEG, width × height bytes (accurate integer IDCT).
std::vector<std::uint8_t> turbojpeg_decode_grey(std::span<const std::uint8_t> jpeg, int width, int height);

// The DQT and DHT tables of one grey JPEG and its entropy-coded segment with the stuffed zero
// bytes after 0xFF removed.
struct JpegParts {
  JpegTables tables{};
  std::vector<std::uint8_t> scan{};
};
JpegParts parse_jpeg(std::span<const std::uint8_t> jpeg);

// The tables of a grey JPEG TurboJPEG encodes at quality 50: Table K.1 and the K.3 and K.5 codes.
JpegTables turbojpeg_tables();

// Steps of quality q (1..255), natural order: the table scaled as JPEG encoders scale it, at least 1.
std::array<int, 64> scaled_steps(const JpegTables& tables, int quality);

// The zigzag sequence as natural positions, walked along the anti-diagonals.
std::array<int, 64> zigzag_order();

// Bits most significant first; `finish` pads the last byte with ones.
class BitWriter {
 public:
  void put(unsigned value, unsigned count);
  std::size_t bit_count() const { return bits_; }
  std::vector<std::uint8_t> finish() const;

 private:
  std::vector<std::uint8_t> bytes_{};
  std::size_t bits_ = 0;
};

// Writes the code of one DC category or one AC run/size symbol.
void put_symbol(BitWriter& out, const JpegTables& tables, bool ac, unsigned symbol);

using BlockCoefficients = std::array<std::array<int, 64>, BLOCKS_PER_PACKET>;

// Huffman-codes quantised coefficients (each block in zigzag order) into `out`; returns the bit
// position after each block.
std::vector<std::size_t> entropy_code(const BlockCoefficients& zigzag, const JpegTables& tables, BitWriter& out);

struct CodedPacket {
  std::vector<std::uint8_t> data{};           // compressed bytes, padded with ones
  BlockCoefficients quantised{};              // natural order
  std::array<int, 64> steps{};                // natural order
  std::vector<std::size_t> block_end_bits{};  // bit position after each block
};

// Codes the 14 blocks of a 112 × 8 grey strip (row-major, 112 bytes a row) at quality q (1..255).
CodedPacket encode_strip(std::span<const std::uint8_t> strip, int quality, const JpegTables& tables);

// Data field of an image packet: day, milliseconds and microseconds of `time_us`, the MCU number,
// four header bytes, Q, then the compressed data.
std::vector<std::uint8_t> image_data(std::uint64_t time_us, std::uint8_t mcu, std::uint8_t quality,
                                     std::span<const std::uint8_t> compressed);

// Rewrites the time stamp of an image packet's data field.
void set_time_stamp(SpacePacket& packet, std::uint64_t time_us);

struct ChannelPicture {
  std::uint16_t apid = 64;
  std::vector<std::uint8_t> pixels{};  // 1568 a row, a whole number of 8-row strips
  int quality = 80;
};

struct PassOptions {
  std::uint16_t first_sequence = 0;
  std::uint64_t start_us = 19000ull * 86'400'000'000 + 36'000'000'000;  // a day count, 10:00 UTC
  std::uint64_t line_us = 1'220'000;
};

struct PassPacket {
  SpacePacket packet{};
  std::size_t line = 0;
  std::uint8_t mcu = 0;  // image packets
  CodedPacket coded{};   // image packets
  bool image() const { return packet.apid != 70; }
};

struct Pass {
  std::vector<PassPacket> packets{};  // in the order sent
};

// Every line of the pictures (as many as the tallest has strips): 14 packets of each channel in
// the given order (at most three), then one telemetry packet (APID 70). The sequence counter
// counts every packet and 43 a line: a channel that has ended, or fewer than three channels,
// leave their counts unused.
Pass encode_pass(std::span<const ChannelPicture> channels, const PassOptions& options, const JpegTables& tables);

// Expected grey bytes of a decoded channel (1568 a row), and where a pixel lies at an exact half
// (either rounding is right there).
struct ChannelTruth {
  std::vector<std::uint8_t> pixels{};
  std::vector<bool> half{};
};

// The 14 blocks of one coded packet (112 × 8, row-major): dequantised with the encoder's steps,
// inverse DCT in double precision.
ChannelTruth packet_truth(const CodedPacket& coded);

// Puts a packet's pixels at block column `mcu` of `strip`, growing the channel with zero strips.
void put_packet(ChannelTruth& channel, std::size_t strip, std::size_t mcu, const ChannelTruth& packet);

// Pixels of `got` (as long as the truth) that differ from it by more than the rounding allows;
// `first` is set to the first of them.
std::size_t differing_pixels(std::span<const std::uint8_t> got, const ChannelTruth& want, std::size_t& first);

// The space packets of the pass that `keep` lets through.
template <class Keep>
std::vector<SpacePacket> packets_of(const Pass& pass, Keep keep) {
  std::vector<SpacePacket> out;
  for (const auto& p : pass.packets)
    if (keep(p)) out.push_back(p.packet);
  return out;
}

}  // namespace test_support::lrpt
