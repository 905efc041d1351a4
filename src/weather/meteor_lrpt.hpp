// The LRPT decoding chain after the demodulator. This part: the code-lock stage, which finds the
// rotation, rail swap and pairing of the soft symbols by trial decoding, then runs the Viterbi
// decoder and checks the lock every 65 536 symbols; the decoded bits go to `process_bits`.
//
//   auto d = meteor_lrpt::new_decoder();
//   meteor_lrpt::feed_soft_symbols(d, soft);   // block after block, in order
//   meteor_lrpt::finish(d);                    // once, after the last block
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "weather/meteor_dsp.hpp"
#include "weather/meteor_fec.hpp"

namespace meteor_lrpt {

inline constexpr std::size_t SEARCH_VALUES = 8192;      // soft values per candidate decode (4096 symbols)
inline constexpr std::size_t SEARCH_ADVANCE = 4096;     // values dropped after a failed search
inline constexpr std::size_t CHECK_INTERVAL = 65536;    // symbols between lock checks
inline constexpr std::size_t CHECK_SYMBOLS = 1024;      // symbols a lock check decodes
inline constexpr float LOCK_THRESHOLD = 0.13f;          // figure below which a candidate may lock
inline constexpr float LOCK_MARGIN = 0.65f;             // and below this share of the ninth figure

struct LrptDecoder {
  std::uint64_t locked = 0;   // 0 unlocked, 1 locked
  std::uint8_t code = 0;      // ambiguity code of the lock, 0..7
  std::uint64_t offset = 0;   // pairing offset of the lock, 0 or 1
  std::uint64_t symbols_fed = 0;
  float code_error_rate = 0.0f;
  bool code_locked = false;
  std::vector<std::int8_t> pending{};  // soft values not yet decoded, two per symbol, in arrival order
  meteor_fec::ViterbiDecoder viterbi{};
  std::uint64_t since_check = 0;       // symbols decoded since the last lock check
  // Observer of every batch of decoded bits handed to `process_bits` (tests, diagnostics).
  std::function<void(std::span<const std::uint8_t>)> bits_tap{};
};

LrptDecoder new_decoder();

// One candidate correction of the search: its quality figure, ambiguity code and pairing offset.
struct Candidate {
  float figure = 0.0f;
  std::uint8_t code = 0;
  std::uint8_t offset = 0;
};

// The sixteen candidates (offset 0 then 1, codes 0..7 each) decoded over the SEARCH_VALUES values
// from their offset, sorted by figure with equal figures kept in that order. Needs at least
// SEARCH_VALUES + 1 values.
std::array<Candidate, 16> rank_candidates(std::span<const std::int8_t> values);

// Appends the symbols to the pending values, searches for the code lock while unlocked and
// decodes while locked.
void feed_soft_symbols(LrptDecoder& decoder, std::span<const meteor_dsp::SoftSymbol> symbols);

// Traces back over every stored decision, empties them and hands the bits on.
void finish(LrptDecoder& decoder);

// Receives each batch of decoded bits (0 or 1 per byte, oldest first).
void process_bits(LrptDecoder& decoder, std::span<const std::uint8_t> bits);

}  // namespace meteor_lrpt
