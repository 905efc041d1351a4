// Channel code of the fast mode: a systematic LDPC code with an accumulator parity part, built
// deterministically from the block size and the rate, one bit permutation over the block, Gray
// PAM on each axis of the QAM cells, and a layered normalised min-sum decoder.
//
//   const auto code = turbo_fec::LdpcCode::create(cells, qam_index + 1, rate_index);
//   auto sent = turbo_fec::encode(code, bits);               // code.k() scrambled bits in, cells out
//   auto back = turbo_fec::decode(code, received, weights);  // the k bits, or nothing
//
// The parity structure of each (n, rate) is built once per process and shared read-only.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace turbo_fec {

// Construction constants. They fix the code itself: a transmitter and a receiver interoperate
// only when both use these exact values, so changing either breaks on-air compatibility of the
// fast mode with every earlier build. The permutation seed keeps 48 significant bits.
inline constexpr std::uint64_t K0 = 0x9E3779B97F4A7C15ull;
inline constexpr std::uint64_t K1 = 0xD1B54A32D192ull;

inline constexpr std::size_t MAX_ITERATIONS = 50;
inline constexpr float MIN_SUM_SCALE = 0.8f;

struct Rate {
  std::uint64_t numerator = 1;
  std::uint64_t denominator = 2;
};
// 0 → 1/2, 1 → 2/3, 2 → 3/4, 3 and above → 5/6.
Rate code_rate(std::uint64_t rate_index);

// Check j ties its information bits (`checks[j]`, increasing), parity bit j (position k + j) and,
// for j ≥ 1, parity bit j − 1. `offsets`/`variables` list the same edges flat for the decoder:
// check j's variables are variables[offsets[j] .. offsets[j + 1]), information bits first.
struct ParityChecks {
  std::uint64_t n = 0;
  std::uint64_t k = 0;
  std::vector<std::vector<std::uint32_t>> checks;
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> variables;
};

// The construction itself, without the cache.
ParityChecks build_parity_checks(std::uint64_t n, Rate rate);
// From the process-wide cache, or built (outside the lock) and inserted.
std::shared_ptr<const ParityChecks> parity_cache(std::uint64_t n, Rate rate);
// The cached entry, or null when none was built yet.
std::shared_ptr<const ParityChecks> cached_parity_checks(std::uint64_t n, Rate rate);

// The transmission order of the n coded bits: sent bit i is codeword bit permutation[i].
std::vector<std::uint32_t> bit_permutation(std::uint64_t n);
// The 2^b amplitudes of one axis by label (label 0 negative).
std::vector<float> axis_amplitudes(std::uint64_t bits_per_axis);

struct LdpcCode {
  std::vector<float> amplitudes;
  std::vector<std::uint32_t> permutation;
  std::shared_ptr<const ParityChecks> parity;
  std::uint64_t cells = 0;
  std::uint64_t bits_per_axis = 1;

  // C data cells, b = 1, 2 or 3 bits per axis (clamped to that range), the rate index.
  static LdpcCode create(std::uint64_t cells, std::uint64_t bits_per_axis, std::uint64_t rate_index);

  std::uint64_t n() const { return parity->n; }
  std::uint64_t k() const { return parity->k; }
};

// The first k bits (0/1 bytes; missing ones count as 0) coded into C cells.
std::vector<std::complex<float>> encode(const LdpcCode& code, std::span<const std::uint8_t> bits);

// Buffers of the decoder, sized on first use and reused after; `iterations` tells how many the
// last call ran.
struct DecodeWork {
  std::vector<float> posterior;
  std::vector<float> messages;
  std::vector<float> extrinsic;  // one check's inputs
  std::vector<std::uint8_t> bits;
  std::size_t iterations = 0;
};

// The k decided bits of equalised cells (weights ≥ 0, one per cell; missing cells or weights
// count as erased), or nothing when no iteration satisfies every check.
std::optional<std::vector<std::uint8_t>> decode(const LdpcCode& code, std::span<const std::complex<float>> cells,
                                                std::span<const float> weights);
// The same into `work.bits`, returned as a view of it.
std::optional<std::span<const std::uint8_t>> decode(const LdpcCode& code, std::span<const std::complex<float>> cells,
                                                    std::span<const float> weights, DecodeWork& work);

}  // namespace turbo_fec
