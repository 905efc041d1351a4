// Channel decoding of Meteor-M LRPT. This part: a soft-decision Viterbi decoder of the CCSDS
// rate-1/2, K = 7 convolutional code (G1 0x79, G2 0x5B, neither output inverted), streaming with a
// traceback depth of 128 steps; a one-shot decode that measures how well a block fits the code;
// and the eight corrections of the QPSK phase and rail-swap ambiguity.
//
//   auto v = meteor_fec::new_viterbi();
//   auto bits = meteor_fec::viterbi_step(v, symbols);    // released 64 at a time, oldest first
//   auto rest = meteor_fec::viterbi_traceback(v, SIZE_MAX);  // what is still held (v keeps it)
//   float q = meteor_fec::viterbi_decode(symbols);        // about 0 on the code, 0.5 for noise
//   auto fixed = meteor_fec::apply_ambiguity(values, 5);  // (a, b) → (−a, b), pair by pair
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "weather/meteor_dsp.hpp"

namespace meteor_fec {

using meteor_dsp::SoftSymbol;

inline constexpr unsigned POLY_FIRST = 0x79;   // register: newest bit at bit 6
inline constexpr unsigned POLY_SECOND = 0x5B;
inline constexpr std::size_t STATES = 64;
inline constexpr std::size_t TRACEBACK_DEPTH = 128;  // steps kept behind the released bits
inline constexpr std::size_t RELEASE_BITS = 64;      // released per traceback

// The add-compare-select implementation; both give identical decisions and metrics.
enum class AcsKernel : std::uint8_t { Scalar, Avx2 };

// Avx2 when the processor has it, otherwise Scalar.
AcsKernel best_kernel();

struct ViterbiDecoder {
  std::vector<std::uint64_t> decisions{};  // one word per step, oldest first; bit s: state s came from its odd predecessor
  std::array<std::uint8_t, 128> branch{};  // per register value: 2·first + second expected channel bit
  std::array<std::int32_t, STATES> metrics{};
  std::size_t depth = TRACEBACK_DEPTH;
  AcsKernel kernel = AcsKernel::Scalar;
};

// Branch table computed, metrics 0, no decisions, the best kernel of this processor.
ViterbiDecoder new_viterbi();

// Decisions emptied, metrics 0, depth 128 (the branch table and kernel stay).
void reset_viterbi(ViterbiDecoder& decoder);

// One add-compare-select step per symbol (x = first, y = second; negative means channel bit 1).
// Whenever depth + 64 words are held, the 64 oldest bits are released and their words dropped.
// Returns the bits released during the call (0 or 1 per byte, oldest first).
std::vector<std::uint8_t> viterbi_step(ViterbiDecoder& decoder, std::span<const SoftSymbol> symbols);

// Traces back from the best state (highest-numbered among equal metrics) through every stored
// word and returns the n oldest bits (all of them when fewer are stored). Nothing is removed.
std::vector<std::uint8_t> viterbi_traceback(const ViterbiDecoder& decoder, std::size_t n);

// Decodes the block with a fresh decoder (full traceback), re-encodes the bits and returns the
// fraction of compared channel bits whose hard decision disagrees; steps 40 < j < N − 40 are
// compared. 0.5 when nothing is compared (80 symbols or fewer).
float viterbi_decode(std::span<const SoftSymbol> symbols, AcsKernel kernel = best_kernel());

// viterbi_decode of every block into `figures` (as many), decoding blocks of one length two at a
// time where the kernel allows; each figure is that of viterbi_decode.
void viterbi_decode_blocks(std::span<const std::span<const SoftSymbol>> blocks, std::span<float> figures,
                           AcsKernel kernel = best_kernel());

// Maps each pair (a, b) of soft values through correction `code` (0..7); an odd last value is
// ignored. 0: (a, b), 1: (−b, a), 2: (−a, −b), 3: (b, −a), 4..7: 0..3 after swapping a and b.
// Negation saturates (−(−128) = 127).
std::vector<SoftSymbol> apply_ambiguity(std::span<const std::int8_t> values, std::uint8_t code);

// The same into `out` (resized to the pair count), for callers that reuse a buffer.
void apply_ambiguity_into(std::span<const std::int8_t> values, std::uint8_t code, std::vector<SoftSymbol>& out);

}  // namespace meteor_fec
