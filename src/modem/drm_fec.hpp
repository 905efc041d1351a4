// Channel code of the digital picture mode: energy dispersal, the punctured rate-1/4 K=7
// convolutional code, bit interleavers, multilevel coding onto 4/16/64-QAM cells, its soft
// multilevel Viterbi decoder, and the CRCs of the FAC, data groups and packets.
//
//   const auto plan = drm_fec::msc_plan(drm_cells::Qam::Q16, protection, data_cells);
//   auto cells = drm_fec::scramble_and_encode(plan, bits);        // bits: bytes of 0/1
//   auto back = drm_fec::viterbi_decode(plan, cells, weights);    // one weight per cell
//
// A receiver that decodes the same plan frame after frame can keep a `DecodeWork` and call the
// overload that takes it: after the first frame it allocates nothing.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "modem/drm_cells.hpp"

namespace drm_fec {

using drm_cells::Qam;

// One coding level: a 4-bit mask per trellis step (bit k set: output k of the mother code is
// sent), information steps first, then the 6 tail steps fed with 0.
struct LevelCode {
  std::vector<std::uint8_t> puncture;
  std::size_t info_bits = 0;
};

// One coded block (a FAC block or the MSC of one frame) filling `cells` QAM cells. Each level
// gives exactly 2·cells coded bits; only the first min(levels, interleavers) levels are used.
struct CodingPlan {
  std::vector<LevelCode> levels;
  std::vector<std::optional<std::vector<std::size_t>>> interleavers;  // none, or a permutation of 2·cells
  std::size_t cells = 0;
  Qam qam = Qam::Q4;

  std::size_t info_bits() const;  // sum over the used levels
};

// Mother code generators as masks over the register, newest input bit in bit 0.
inline constexpr std::array<std::uint8_t, 4> GENERATORS{0x6D, 0x4F, 0x53, 0x6D};
inline constexpr std::size_t RATE_COUNT = 13;
inline constexpr std::size_t TAIL_STEPS = 6;

// Puncturing period of code-rate index r (0..12): one mask per input bit.
std::span<const std::uint8_t> rate_pattern(std::size_t rate);
// Tail masks of row r_p (0..11).
std::span<const std::uint8_t, TAIL_STEPS> tail_masks(std::size_t r_p);

// Constellation amplitudes by amplitude index (level 0 the most significant bit), for both the
// in-phase and the quadrature part.
std::span<const float> amplitudes(Qam qam);
std::size_t level_count(Qam qam);  // 1, 2 or 3

// Energy dispersal: XORs the bits with the PRBS x^9 + x^5 + 1 started from all ones (in place;
// applying it twice restores the bits).
void disperse(std::span<std::uint8_t> bits);

// The level code of rate index `rate` (clamped to 12) over `cells` cells, giving 2·cells coded
// bits. Needs cells ≥ 6; below, the code has no information bits and only the 12-bit tail.
LevelCode level_code(std::size_t rate, std::size_t cells);

// The coded bits of one level. Missing input bits (fewer than `info_bits`) count as 0.
std::vector<std::uint8_t> conv_encode(const LevelCode& code, std::span<const std::uint8_t> bits);

// Bit-interleaver permutation of n entries with factor t0 (the size s is the smallest power of
// two strictly greater than n, at least 4). Also the cell interleaver with t0 = 5.
std::vector<std::size_t> interleaver_permutation(std::size_t n, std::size_t t0);

// The FAC block: 48 information bits, rate 3/5 including the tail, 90 coded bits, 45 4-QAM cells.
CodingPlan fac_plan();
// The MSC of one frame of `cells` data cells: rate indexes and interleavers per level for the
// constellation and the protection (0, or any other value).
CodingPlan msc_plan(Qam qam, std::uint64_t protection, std::size_t cells);

// Scrambles and codes the plan's information bits (bits beyond are ignored, missing ones count as
// 0) into plan.cells cells.
std::vector<std::complex<float>> scramble_and_encode(const CodingPlan& plan, std::span<const std::uint8_t> bits);

// Buffers of the decoder, sized by the plan on first use and reused afterwards.
struct DecodeWork {
  std::vector<float> metrics;
  std::vector<float> deinterleaved;
  std::vector<std::uint8_t> survivors;  // one predecessor byte per state and trellis step
  std::vector<std::uint8_t> coded;
  std::vector<std::uint8_t> levels;  // the decided levels' re-encoded bits, 2·cells per level
  std::vector<std::uint8_t> bits;
};

// Soft multilevel decoding of one block: the plan's information bits, descrambled. Cells are
// equalised on the scale of the constellation; weights are reliabilities ≥ 0 (0 erases a cell).
// Cells or weights missing past the end count as erased.
std::vector<std::uint8_t> viterbi_decode(const CodingPlan& plan, std::span<const std::complex<float>> cells,
                                         std::span<const float> weights);
// The same into `work.bits`, returned as a view of it.
std::span<const std::uint8_t> viterbi_decode(const CodingPlan& plan, std::span<const std::complex<float>> cells,
                                             std::span<const float> weights, DecodeWork& work);

// The trellis of one level over its soft metrics (positive favours a 1; metrics missing past the
// end count as 0): the `info_bits` decided bits. Survivors need 64 bytes per puncture step.
void viterbi_level(const LevelCode& code, std::span<const float> metrics, std::span<std::uint8_t> survivors,
                   std::span<std::uint8_t> out);
std::vector<std::uint8_t> viterbi_level(const LevelCode& code, std::span<const float> metrics);

// CRC of degree 8 (x^8 + x^4 + x^3 + x^2 + 1) or 16 (x^16 + x^12 + x^5 + 1), most significant
// bit first, register started at all ones, result complemented. Other degrees give 0.
std::uint32_t crc(unsigned degree, std::span<const std::uint8_t> bytes);

}  // namespace drm_fec
