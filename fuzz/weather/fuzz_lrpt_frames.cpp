// Hostile input to the frame layer: with the first byte even, the rest as raw decoded bits; with
// it odd, as the contents of transfer frames (bytes 4..895 each) made valid with marker, check
// symbols and randomisation, so that they reach the packet assembler.
extern "C" {
#include <fec.h>
}

#include <cstdlib>
#include <vector>

#include "weather/meteor_lrpt.hpp"

namespace {

void append_bits(std::vector<std::uint8_t>& bits, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes)
    for (int k = 7; k >= 0; --k) bits.push_back((b >> k) & 1u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto d = meteor_lrpt::new_decoder();
  std::vector<std::uint8_t> bits;
  if ((data[0] & 1) == 0) {
    append_bits(bits, std::span(data + 1, size - 1));
  } else {
    constexpr std::size_t CONTENT = 892;
    for (std::size_t at = 1; at < size; at += CONTENT) {
      meteor_fec::Frame f{0x1A, 0xCF, 0xFC, 0x1D};
      const std::size_t n = std::min(CONTENT, size - at);
      std::copy_n(data + at, n, f.begin() + 4);
      for (std::size_t c = 0; c < 4; ++c) {
        unsigned char word[223], parity[32];
        for (std::size_t k = 0; k < 223; ++k) word[k] = f[4 + c + 4 * k];
        encode_rs_8(word, parity, 0);
        for (std::size_t k = 0; k < 32; ++k) f[4 + c + 4 * (223 + k)] = parity[k];
      }
      meteor_fec::derandomize(f);
      append_bits(bits, f);
    }
    append_bits(bits, std::array<std::uint8_t, 4>{0x1A, 0xCF, 0xFC, 0x1D});
  }
  // Batches of uneven sizes, so frames and put-back bits straddle batch ends.
  for (std::size_t i = 0, step = 1 + data[0] * 37u; i < bits.size(); i += step)
    meteor_lrpt::process_bits(d, std::span(bits).subspan(i, std::min(step, bits.size() - i)));
  if (d.assembler.body.size() != meteor_lrpt::BODY_BYTES || d.assembler.offset > meteor_lrpt::ZONE_BYTES ||
      d.assembler.state > 2 || d.direct.bits.size() > meteor_fec::FRAME_BITS || d.differential.bits.size() > meteor_fec::FRAME_BITS)
    std::abort();
  return 0;
}
