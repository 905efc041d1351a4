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
//
// Then the frame layer: cutting 1024-byte frames at the marker 1ACFFC1D (either polarity), the
// CCSDS pseudo-random sequence, and the four interleaved Reed-Solomon (255,223) codewords.
//
//   auto frames = meteor_fec::frame_sync(sync, bits);    // polarity corrected, marker included
//   meteor_fec::derandomize(frame);                       // bytes 4.. XOR the sequence
//   auto fixed = meteor_fec::rs_decode_interleaved(tables, frame);  // corrections, or nullopt
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "weather/meteor_dsp.hpp"

namespace meteor_fec {

using meteor_dsp::SoftSymbol;

inline constexpr unsigned POLY_FIRST = 0x79;  // register: newest bit at bit 6
inline constexpr unsigned POLY_SECOND = 0x5B;
inline constexpr std::size_t STATES = 64;
inline constexpr std::size_t TRACEBACK_DEPTH = 128;  // steps kept behind the released bits
inline constexpr std::size_t RELEASE_BITS = 64;      // released per traceback

// The add-compare-select implementation; both give identical decisions and metrics.
enum class AcsKernel : std::uint8_t { Scalar, Avx2 };

// Avx2 when the processor has it, otherwise Scalar.
AcsKernel best_kernel();

struct ViterbiDecoder {
  std::vector<std::uint64_t>
      decisions{};  // one word per step, oldest first; bit s: state s came from its odd predecessor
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

inline constexpr std::uint32_t SYNC_MARKER = 0x1ACFFC1D;
inline constexpr std::size_t FRAME_BYTES = 1024;
inline constexpr std::size_t FRAME_BITS = 8 * FRAME_BYTES;
inline constexpr unsigned ACQUIRE_MAX_ERRORS = 3;  // marker bits that may differ when searching
inline constexpr unsigned KEEP_MAX_ERRORS = 6;     // and in the marker of a following frame

using Frame = std::array<std::uint8_t, FRAME_BYTES>;

enum class SyncState : std::uint8_t { Searching, Normal, Inverted };

struct FrameSync {
  std::vector<std::uint8_t> bits{};  // the frame being collected, as received (one bit per byte)
  std::uint32_t reg = 0;             // newest bit at bit 0
  std::uint32_t count = 0;           // bits shifted in since the last reset, saturating at 32
  SyncState state = SyncState::Searching;
};

// Feeds the bits (0 or 1 per byte, oldest first) through the synchroniser and returns the frames
// completed, in order: bytes packed most significant bit first, polarity corrected. A frame whose
// marker has too many errors loses sync; its bits after the first are searched again.
std::vector<Frame> frame_sync(FrameSync& sync, std::span<const std::uint8_t> bits);

// The 255-byte period of the CCSDS pseudo-random sequence (x^8+x^7+x^5+x^3+1, all ones first).
const std::array<std::uint8_t, 255>& pn_sequence();

// XORs byte 4 + i of the frame with sequence byte i mod 255, up to the end; bytes 0..3 stay.
void derandomize(std::span<std::uint8_t> frame);

// The field tables of the (255,223) code are libfec's own (static, read-only), so the record holds
// nothing; it keeps the decoder's layout and the call's shape.
struct RsTables {};

RsTables new_rs_tables();

// Corrects bytes 4..1023 in place as four interleaved codewords (codeword c: bytes 4 + c + 4k) and
// returns the corrected symbol count, or nullopt when any codeword is uncorrectable (the frame may
// then hold the corrections of the codewords before it).
std::optional<unsigned> rs_decode_interleaved(const RsTables& tables, std::span<std::uint8_t, FRAME_BYTES> frame);

}  // namespace meteor_fec
