#include "weather/meteor_fec.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <limits>

namespace meteor_fec {

namespace {

// Largest count of steps run between two normalisations of the fast kernel: branch metrics are at
// most 256 in size, so raw metrics stay far inside 32 bits.
constexpr std::size_t kNormaliseEvery = 1 << 16;

// Branch metrics indexed by 2·first + second of the expected channel bits.
struct BranchMetrics {
  std::int32_t m[4];
};
inline BranchMetrics branch_metrics(SoftSymbol s) {
  const std::int32_t x = s.first, y = s.second;
  return {{x + y, x - y, y - x, -x - y}};
}

// The Part's step, literally: all 64 candidates, ties to the even predecessor, best metric to 0.
void acs_scalar(const std::array<std::uint8_t, 128>& branch, std::array<std::int32_t, STATES>& metrics,
                std::span<const SoftSymbol> symbols, std::uint64_t* out) {
  std::array<std::int32_t, STATES> next{};
  for (const SoftSymbol sym : symbols) {
    const BranchMetrics bm = branch_metrics(sym);
    std::uint64_t word = 0;
    std::int32_t best = std::numeric_limits<std::int32_t>::min();
    for (std::size_t s = 0; s < STATES; ++s) {
      const std::size_t p0 = 2 * (s & 31), high = 64 * (s >> 5);
      const std::int32_t even = metrics[p0] + bm.m[branch[p0 + high]];
      const std::int32_t odd = metrics[p0 + 1] + bm.m[branch[p0 + 1 + high]];
      next[s] = std::max(even, odd);
      word |= static_cast<std::uint64_t>(odd > even) << s;
      best = std::max(best, next[s]);
    }
    for (std::size_t s = 0; s < STATES; ++s) metrics[s] = next[s] - best;
    *out++ = word;
  }
}

// Eight states per register. The code's taps include bits 0 and 6, so the branch from the odd
// predecessor, and the branch into the upper half of the states, carry the negated metric of the
// branch from the even predecessor into the lower half: one butterfly per pair of predecessors,
// new state s from max(E + B, O − B) and s + 32 from max(E − B, O + B). Normalising only every
// few thousand steps and at the end changes no decision and leaves the same final metrics.
__attribute__((target("avx2"))) void acs_avx2(const std::array<std::uint8_t, 128>& branch,
                                              std::array<std::int32_t, STATES>& metrics,
                                              std::span<const SoftSymbol> symbols, std::uint64_t* out) {
  __m256i idx[4];
  for (int j = 0; j < 4; ++j) {
    alignas(32) std::int32_t lanes[8];
    for (int k = 0; k < 8; ++k) lanes[k] = branch[2 * (8 * j + k)];
    idx[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
  }
  __m256i m[8];
  for (int k = 0; k < 8; ++k) m[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(metrics.data() + 8 * k));

  constexpr std::size_t kBatch = 256;
  alignas(16) std::int32_t table[kBatch][4];
  std::size_t since = 0;
  for (std::size_t start = 0; start < symbols.size(); start += kBatch) {
    const std::size_t count = std::min(kBatch, symbols.size() - start);
    for (std::size_t i = 0; i < count; ++i) {
      const BranchMetrics bm = branch_metrics(symbols[start + i]);
      for (int k = 0; k < 4; ++k) table[i][k] = bm.m[k];
    }
    for (std::size_t i = 0; i < count; ++i) {
      const __m256i l = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table[i])));
      __m256i e[4], o[4];
      for (int j = 0; j < 4; ++j) {
        const __m256 a = _mm256_castsi256_ps(m[2 * j]), b = _mm256_castsi256_ps(m[2 * j + 1]);
        e[j] = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88)), 0xD8);
        o[j] = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8);
      }
      std::uint64_t word = 0;
      for (int j = 0; j < 4; ++j) {
        const __m256i bj = _mm256_permutevar8x32_epi32(l, idx[j]);
        const __m256i lo_even = _mm256_add_epi32(e[j], bj), lo_odd = _mm256_sub_epi32(o[j], bj);
        const __m256i hi_even = _mm256_sub_epi32(e[j], bj), hi_odd = _mm256_add_epi32(o[j], bj);
        m[j] = _mm256_max_epi32(lo_even, lo_odd);
        m[j + 4] = _mm256_max_epi32(hi_even, hi_odd);
        const auto lo = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(lo_odd, lo_even))));
        const auto hi = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(hi_odd, hi_even))));
        word |= static_cast<std::uint64_t>(lo) << (8 * j) | static_cast<std::uint64_t>(hi) << (32 + 8 * j);
      }
      *out++ = word;
      if (++since == kNormaliseEvery || (start + i + 1 == symbols.size())) {
        since = 0;
        __m256i top = _mm256_max_epi32(_mm256_max_epi32(_mm256_max_epi32(m[0], m[1]), _mm256_max_epi32(m[2], m[3])),
                                       _mm256_max_epi32(_mm256_max_epi32(m[4], m[5]), _mm256_max_epi32(m[6], m[7])));
        top = _mm256_max_epi32(top, _mm256_permute2x128_si256(top, top, 0x01));
        top = _mm256_max_epi32(top, _mm256_shuffle_epi32(top, 0x4E));
        top = _mm256_max_epi32(top, _mm256_shuffle_epi32(top, 0xB1));
        for (int k = 0; k < 8; ++k) m[k] = _mm256_sub_epi32(m[k], top);
      }
    }
  }
  for (int k = 0; k < 8; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(metrics.data() + 8 * k), m[k]);
}

void acs(AcsKernel kernel, const std::array<std::uint8_t, 128>& branch, std::array<std::int32_t, STATES>& metrics,
         std::span<const SoftSymbol> symbols, std::uint64_t* out) {
  if (kernel == AcsKernel::Avx2)
    acs_avx2(branch, metrics, symbols, out);
  else
    acs_scalar(branch, metrics, symbols, out);
}

std::size_t best_state(const std::array<std::int32_t, STATES>& metrics) {
  std::size_t state = 0;
  for (std::size_t s = 1; s < STATES; ++s)
    if (metrics[s] >= metrics[state]) state = s;
  return state;
}

// Walks `words` from newest to oldest starting at `state` and writes the bits of the `keep`
// oldest words to out[0..keep). The state is kept unmasked: its low six bits are the state, and
// bit 5 is the bit decided at the current word.
void walk(std::span<const std::uint64_t> words, std::uint64_t state, std::size_t keep, std::uint8_t* out) {
  std::size_t t = words.size();
  for (; t > keep; --t) state = (state << 1) | ((words[t - 1] >> (state & 63)) & 1);
  for (; t > 0; --t) {
    out[t - 1] = static_cast<std::uint8_t>((state >> 5) & 1);
    state = (state << 1) | ((words[t - 1] >> (state & 63)) & 1);
  }
}

inline std::int8_t negate(std::int8_t v) { return v == -128 ? std::int8_t{127} : static_cast<std::int8_t>(-v); }

}  // namespace

AcsKernel best_kernel() {
  static const AcsKernel kernel = __builtin_cpu_supports("avx2") ? AcsKernel::Avx2 : AcsKernel::Scalar;
  return kernel;
}

ViterbiDecoder new_viterbi() {
  ViterbiDecoder d;
  for (unsigned reg = 0; reg < 128; ++reg)
    d.branch[reg] = static_cast<std::uint8_t>(2 * (std::popcount(reg & POLY_FIRST) & 1) + (std::popcount(reg & POLY_SECOND) & 1));
  for (unsigned p = 0; p < 64; p += 2) {  // the butterfly symmetry the fast kernel relies on
    assert(d.branch[p + 1] == (d.branch[p] ^ 3));
    assert(d.branch[p + 64] == (d.branch[p] ^ 3));
  }
  d.decisions.reserve(d.depth + RELEASE_BITS);
  d.kernel = best_kernel();
  return d;
}

void reset_viterbi(ViterbiDecoder& d) {
  d.decisions.clear();
  d.metrics.fill(0);
  d.depth = TRACEBACK_DEPTH;
}

std::vector<std::uint8_t> viterbi_step(ViterbiDecoder& d, std::span<const SoftSymbol> symbols) {
  std::vector<std::uint8_t> bits;
  const std::size_t full = d.depth + RELEASE_BITS;
  std::size_t i = 0;
  while (i < symbols.size()) {
    const std::size_t held = d.decisions.size();
    const std::size_t take = std::min(full > held ? full - held : 1, symbols.size() - i);
    d.decisions.resize(held + take);
    acs(d.kernel, d.branch, d.metrics, symbols.subspan(i, take), d.decisions.data() + held);
    i += take;
    if (d.decisions.size() >= full) {
      const std::size_t old = bits.size();
      bits.resize(old + RELEASE_BITS);
      walk(d.decisions, best_state(d.metrics), RELEASE_BITS, bits.data() + old);
      d.decisions.erase(d.decisions.begin(), d.decisions.begin() + RELEASE_BITS);
    }
  }
  return bits;
}

std::vector<std::uint8_t> viterbi_traceback(const ViterbiDecoder& d, std::size_t n) {
  const std::size_t count = std::min(n, d.decisions.size());
  std::vector<std::uint8_t> bits(count);
  walk(d.decisions, best_state(d.metrics), count, bits.data());
  return bits;
}

float viterbi_decode(std::span<const SoftSymbol> symbols, AcsKernel kernel) {
  const std::size_t n = symbols.size();
  if (n <= 80) return 0.5f;
  static const ViterbiDecoder fresh = new_viterbi();
  thread_local std::vector<std::uint64_t> words;
  thread_local std::vector<std::uint8_t> bits;
  words.resize(n);
  bits.resize(n);
  std::array<std::int32_t, STATES> metrics{};
  for (std::size_t i = 0; i < n; i += kNormaliseEvery) {
    const std::size_t take = std::min(kNormaliseEvery, n - i);
    acs(kernel, fresh.branch, metrics, symbols.subspan(i, take), words.data() + i);
  }
  walk(words, best_state(metrics), n, bits.data());

  unsigned reg = 0;
  std::size_t errors = 0, compared = 0;
  for (std::size_t j = 0; j < n; ++j) {
    reg = (static_cast<unsigned>(bits[j]) << 6) | (reg >> 1);
    if (j > 39 && j + 40 < n) {
      const unsigned first = symbols[j].first < 0, second = symbols[j].second < 0;
      errors += (first != (std::popcount(reg & POLY_FIRST) & 1u)) + (second != (std::popcount(reg & POLY_SECOND) & 1u));
      compared += 2;
    }
  }
  return static_cast<float>(static_cast<double>(errors) / static_cast<double>(compared));
}

void apply_ambiguity_into(std::span<const std::int8_t> values, std::uint8_t code, std::vector<SoftSymbol>& out) {
  const std::size_t pairs = values.size() / 2;
  out.resize(pairs);
  const bool swap = code >= 4;
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::int8_t a = swap ? values[2 * i + 1] : values[2 * i];
    const std::int8_t b = swap ? values[2 * i] : values[2 * i + 1];
    switch (code & 3) {
      case 0: out[i] = {a, b}; break;
      case 1: out[i] = {negate(b), a}; break;
      case 2: out[i] = {negate(a), negate(b)}; break;
      default: out[i] = {b, negate(a)}; break;
    }
  }
}

std::vector<SoftSymbol> apply_ambiguity(std::span<const std::int8_t> values, std::uint8_t code) {
  std::vector<SoftSymbol> out;
  apply_ambiguity_into(values, code, out);
  return out;
}

}  // namespace meteor_fec
