// Bit errors of demodulated soft symbols against the channel bits that were sent, after resolving
// the receiver's phase ambiguity (four rotations, swapped rails) and its delay, chunk by chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "weather/meteor_dsp.hpp"

namespace lrpt_ber {

struct Count {
  std::size_t errors = 0;
  std::size_t bits = 0;
  std::size_t changes = 0;  // chunks whose ambiguity or delay differs from the chunk before (slips)
  std::size_t steady_errors = 0, steady_bits = 0;  // over the chunks away from any change
  double rate() const { return bits ? static_cast<double>(errors) / static_cast<double>(bits) : 1.0; }
  double steady_rate() const {
    return steady_bits ? static_cast<double>(steady_errors) / static_cast<double>(steady_bits) : 1.0;
  }
};

// Soft symbols from index `first` on, in chunks of `chunk` symbols. `expected_offset` is the
// channel-bit index expected to meet soft symbol `first`'s first value; the first chunk searches
// ±`search` bits around it, later chunks ±64 around the previous chunk's delay.
Count count_errors(std::span<const meteor_dsp::SoftSymbol> soft, std::span<const std::uint8_t> bits, std::size_t first,
                   long expected_offset, long search, std::size_t chunk = 20000);

}  // namespace lrpt_ber
