// Synthetic Meteor-M LRPT channel coding for tests, one layer above the bits: the K = 7 rate-1/2
// convolutional encoder as the satellites run it, and a soft-symbol channel that stands in for the
// demodulator (noise, the eight phase and swap ambiguities, a one-value slip, byte saturation).
// It shares no code with the receiver.
//
//   lrpt::ConvEncoder enc;                                // second output inverted, as sent
//   auto channel_bits = lrpt::encode(enc, info_bits);     // two per information bit
//   auto values = lrpt::soft_values(channel_bits, {.es_n0_db = 3.0, .rotation = 1});
//   // values: signed bytes, (first, second) of each symbol in turn
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace test_support::lrpt {

// Register of the newest seven information bits, the newest at bit 6; G1 0x79, G2 0x5B.
struct ConvEncoder {
  std::uint8_t reg = 0;
  bool invert_second = true;  // the downlink sends the second output inverted
};

// Encodes information bits (0 or 1 per byte) continuously from the encoder's state: the channel
// bits of each step, first then second.
std::vector<std::uint8_t> encode(ConvEncoder& encoder, std::span<const std::uint8_t> bits);

struct SoftChannel {
  double amplitude = 64.0;           // soft value of a clean channel bit 0 (1 gives −amplitude)
  std::optional<double> es_n0_db{};  // white Gaussian noise on both rails; none when empty
  // The receiver's ambiguity: the symbol (first + j·second) is turned by `rotation` quarter
  // turns anticlockwise, after swapping the rails when `swap` is set.
  int rotation = 0;
  bool swap = false;
  bool slip = false;  // the first value is lost, so every pair straddles two symbols
  std::uint64_t seed = 1;
};

// Channel bits (bit 2k on the first rail and 2k + 1 on the second of symbol k; an odd count is
// completed with a 0) to soft values, rounded and saturated to −128..127.
std::vector<std::int8_t> soft_values(std::span<const std::uint8_t> channel_bits, const SoftChannel& channel);

}  // namespace test_support::lrpt
