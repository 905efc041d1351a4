#include "weather/meteor_fec.hpp"

extern "C" {
#include <fec.h>
}

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>

namespace meteor_fec {

namespace {

// Steps per kernel call in a one-shot decode; every call ends normalised.
constexpr std::size_t kNormaliseEvery = 1 << 16;

// Branch metrics indexed by 2·first + second of the expected channel bits.
struct BranchMetrics {
  std::int32_t m[4];
};
inline BranchMetrics branch_metrics(SoftSymbol s) {
  const std::int32_t x = s.first, y = s.second;
  return {{x + y, x - y, y - x, -x - y}};
}

// Butterflies in plain code. The code's taps include bits 0 and 6, so the branch from the odd
// predecessor, and the branch into the upper half of the states, carry the negated metric of the
// branch from the even predecessor into the lower half: new state s comes from max(E + B, O − B)
// and s + 32 from max(E − B, O + B), with E and O the metrics of states 2s and 2s + 1 (ties to the
// even one). Normalising at the end of the run instead of after every step changes no decision
// and leaves the same metrics.
void acs_scalar(const std::array<std::uint8_t, 128>& branch, std::array<std::int32_t, STATES>& metrics,
                std::span<const SoftSymbol> symbols, std::uint64_t* out) {
  std::array<std::uint8_t, 32> index{};
  for (std::size_t s = 0; s < 32; ++s) index[s] = branch[2 * s];
  std::array<std::int32_t, STATES> m = metrics, next{};
  for (const SoftSymbol sym : symbols) {
    const BranchMetrics bm = branch_metrics(sym);
    std::uint64_t word = 0;
    for (std::size_t s = 0; s < 32; ++s) {
      const std::int32_t b = bm.m[index[s]], e = m[2 * s], o = m[2 * s + 1];
      next[s] = std::max(e + b, o - b);
      next[s + 32] = std::max(e - b, o + b);
      word |= static_cast<std::uint64_t>(o - b > e + b) << s | static_cast<std::uint64_t>(o + b > e - b) << (s + 32);
    }
    m = next;
    *out++ = word;
  }
  const std::int32_t top = *std::max_element(m.begin(), m.end());
  for (std::size_t s = 0; s < STATES; ++s) metrics[s] = m[s] - top;
}

// The same butterflies, sixteen states per register with metrics in 16 bits. Any state reaches
// any other in six steps and a branch metric is at most 256 in size, so normalised metrics lie
// within 6 · 512 = 3072 of each other; normalising every 64 steps keeps every sum inside 16 bits,
// and the decisions and final metrics are those of 32-bit arithmetic.
constexpr std::size_t kNormalise16 = 64;
constexpr std::int32_t kSpread16 = 6 * 512;

struct Avx2Constants {
  __m256i pick[2];  // per state s of a register: the branch metric of register 2s out of the four
                    // [x+y, x−y, y−x, −x−y] held in each 128-bit lane
  __m256i split;    // within each lane: even-numbered 16-bit elements to the low half, odd to the high
};

__attribute__((target("avx2"))) Avx2Constants avx2_constants(const std::array<std::uint8_t, 128>& branch) {
  Avx2Constants c;
  for (int j = 0; j < 2; ++j) {
    alignas(32) std::uint8_t bytes[32];
    for (int k = 0; k < 16; ++k) {
      const std::uint8_t i = branch[2 * (16 * j + k)];
      bytes[2 * k] = static_cast<std::uint8_t>(2 * i);
      bytes[2 * k + 1] = static_cast<std::uint8_t>(2 * i + 1);
    }
    c.pick[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
  }
  c.split = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                             0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  return c;
}

// One step of the 64 states held in m (states 16k..16k+15 in m[k]); returns the decision word.
__attribute__((target("avx2"), always_inline)) inline std::uint64_t step16(__m256i (&m)[4], __m256i l,
                                                                           const Avx2Constants& c) {
  __m256i e[2], o[2];
#pragma GCC unroll 2
  for (int j = 0; j < 2; ++j) {
    const __m256i a = _mm256_shuffle_epi8(m[2 * j], c.split), b = _mm256_shuffle_epi8(m[2 * j + 1], c.split);
    e[j] = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8);
    o[j] = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8);
  }
  __m256i lo_decide[2], hi_decide[2];
#pragma GCC unroll 2
  for (int j = 0; j < 2; ++j) {
    const __m256i bj = _mm256_shuffle_epi8(l, c.pick[j]);
    const __m256i lo_even = _mm256_add_epi16(e[j], bj), lo_odd = _mm256_sub_epi16(o[j], bj);
    const __m256i hi_even = _mm256_sub_epi16(e[j], bj), hi_odd = _mm256_add_epi16(o[j], bj);
    m[j] = _mm256_max_epi16(lo_even, lo_odd);
    m[j + 2] = _mm256_max_epi16(hi_even, hi_odd);
    lo_decide[j] = _mm256_cmpgt_epi16(lo_odd, lo_even);
    hi_decide[j] = _mm256_cmpgt_epi16(hi_odd, hi_even);
  }
  const auto lo = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(lo_decide[0], lo_decide[1]), 0xD8)));
  const auto hi = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(hi_decide[0], hi_decide[1]), 0xD8)));
  return static_cast<std::uint64_t>(hi) << 32 | lo;
}

__attribute__((target("avx2"), always_inline)) inline void normalise16(__m256i (&m)[4]) {
  __m256i top = _mm256_max_epi16(_mm256_max_epi16(m[0], m[1]), _mm256_max_epi16(m[2], m[3]));
  top = _mm256_max_epi16(top, _mm256_permute2x128_si256(top, top, 0x01));
  top = _mm256_max_epi16(top, _mm256_shuffle_epi32(top, 0x4E));
  top = _mm256_max_epi16(top, _mm256_shuffle_epi32(top, 0xB1));
  top = _mm256_max_epi16(top, _mm256_shufflelo_epi16(_mm256_shufflehi_epi16(top, 0xB1), 0xB1));
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) m[k] = _mm256_sub_epi16(m[k], top);
}

// K independent decoders stepped together over symbol runs of one length, so that the
// out-of-order core overlaps their dependency chains.
template <std::size_t K>
__attribute__((target("avx2"))) void acs_avx2(const std::array<std::uint8_t, 128>& branch,
                                              std::array<std::array<std::int32_t, STATES>*, K> metrics,
                                              std::array<const SoftSymbol*, K> symbols, std::size_t n,
                                              std::array<std::uint64_t*, K> out) {
  const Avx2Constants c = avx2_constants(branch);
  __m256i m[K][4];
  for (std::size_t s = 0; s < K; ++s)
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(metrics[s]->data() + 16 * k));
      const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(metrics[s]->data() + 16 * k + 8));
      m[s][k] = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
    }

  constexpr std::size_t kBatch = 256;
  alignas(8) std::int16_t table[K][kBatch][4];
  std::size_t since = 0;
  for (std::size_t start = 0; start < n; start += kBatch) {
    const std::size_t count = std::min(kBatch, n - start);
    for (std::size_t s = 0; s < K; ++s)
      for (std::size_t i = 0; i < count; ++i) {
        const BranchMetrics bm = branch_metrics(symbols[s][start + i]);
        for (int k = 0; k < 4; ++k) table[s][i][k] = static_cast<std::int16_t>(bm.m[k]);
      }
    for (std::size_t i = 0; i < count; ++i) {
#pragma GCC unroll 2
      for (std::size_t s = 0; s < K; ++s) {
        std::int64_t packed;
        std::memcpy(&packed, table[s][i], sizeof packed);
        out[s][start + i] = step16(m[s], _mm256_set1_epi64x(packed), c);
      }
      if (++since == kNormalise16 || start + i + 1 == n) {
        since = 0;
        for (std::size_t s = 0; s < K; ++s) normalise16(m[s]);
      }
    }
  }
  for (std::size_t s = 0; s < K; ++s)
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(metrics[s]->data() + 16 * k),
                          _mm256_cvtepi16_epi32(_mm256_castsi256_si128(m[s][k])));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(metrics[s]->data() + 16 * k + 8),
                          _mm256_cvtepi16_epi32(_mm256_extracti128_si256(m[s][k], 1)));
    }
}

bool fits_16_bits(const std::array<std::int32_t, STATES>& metrics) {
  return std::all_of(metrics.begin(), metrics.end(), [](std::int32_t v) { return v <= 0 && v >= -kSpread16; });
}

// The vector paths only where the processor has them, whatever the caller asked for.
bool vector(AcsKernel kernel) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return kernel == AcsKernel::Avx2 && avx2;
}

void acs(AcsKernel kernel, const std::array<std::uint8_t, 128>& branch, std::array<std::int32_t, STATES>& metrics,
         std::span<const SoftSymbol> symbols, std::uint64_t* out) {
  // The 16-bit kernel needs metrics as this decoder leaves them: normalised, within the spread.
  if (vector(kernel) && fits_16_bits(metrics))
    acs_avx2<1>(branch, {&metrics}, {symbols.data()}, symbols.size(), {out});
  else
    acs_scalar(branch, metrics, symbols, out);
}

std::size_t best_state(const std::array<std::int32_t, STATES>& metrics) {
  const std::int32_t top = *std::max_element(metrics.begin(), metrics.end());
  std::size_t state = STATES - 1;
  while (metrics[state] != top) --state;
  return state;
}

// One traceback step: the previous state is the current one shifted up with its decision bit
// below. The state is kept unmasked: its low six bits are the state (a shift count uses only
// those), and bit 5 is the bit decided at the current word.
inline std::uint64_t back(std::uint64_t state, std::uint64_t word) {
#if defined(__x86_64__)
  // bt + adc: two cycles a step on the dependency chain instead of three.
  asm("bt %[s], %[w]\n\tadc %[s], %[s]" : [s] "+r"(state) : [w] "r"(word) : "cc");
  return state;
#else
  return (state << 1) | ((word >> (state & 63)) & 1);
#endif
}

// Walks `words` from newest to oldest starting at `state` and writes the bits of the `keep`
// oldest words to out[0..keep).
void walk(std::span<const std::uint64_t> words, std::uint64_t state, std::size_t keep, std::uint8_t* out) {
  std::size_t t = words.size();
  for (; t > keep; --t) state = back(state, words[t - 1]);
  for (; t > 0; --t) {
    out[t - 1] = static_cast<std::uint8_t>((state >> 5) & 1);
    state = back(state, words[t - 1]);
  }
}

inline std::int8_t negate(std::int8_t v) { return v == -128 ? std::int8_t{127} : static_cast<std::int8_t>(-v); }

// Re-encodes the decoded bits (b[j] at bits[j + 6], six zeros before) and counts the received
// hard decisions of steps j..end − 1 that disagree with the result. The register of step j
// holds b[j] at bit 6 down to b[j − 6] at bit 0, so G1 0x79 taps b[j], b[j−1], b[j−2], b[j−3],
// b[j−6] and G2 0x5B taps b[j], b[j−2], b[j−3], b[j−5], b[j−6].
std::uint32_t disagreements_scalar(const std::uint8_t* values, const std::uint8_t* bits, std::size_t j,
                                   std::size_t end) {
  std::uint32_t errors = 0;
  for (; j < end; ++j) {
    const std::uint8_t* b = bits + j;  // b[6] is bit j
    const std::uint8_t first = b[6] ^ b[5] ^ b[4] ^ b[3] ^ b[0];
    const std::uint8_t second = b[6] ^ b[4] ^ b[3] ^ b[1] ^ b[0];
    errors += static_cast<std::uint32_t>((values[2 * j] >> 7) ^ first) +
              static_cast<std::uint32_t>((values[2 * j + 1] >> 7) ^ second);
  }
  return errors;
}

__attribute__((target("avx2"))) inline __m256i load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The same 32 steps at a time: the expected channel bits interleaved as the symbols hold them,
// against the sign bits of the received values.
__attribute__((target("avx2,popcnt"))) std::uint32_t disagreements_avx2(const std::uint8_t* values,
                                                                        const std::uint8_t* bits, std::size_t j,
                                                                        std::size_t end) {
  std::uint32_t errors = 0;
  for (; j + 32 <= end; j += 32) {
    const std::uint8_t* b = bits + j;
    const __m256i b0 = load32(b), b1 = load32(b + 1), b3 = load32(b + 3), b4 = load32(b + 4), b5 = load32(b + 5),
                  b6 = load32(b + 6);
    const __m256i common = _mm256_xor_si256(_mm256_xor_si256(b6, b3), _mm256_xor_si256(b4, b0));
    const __m256i first = _mm256_permute4x64_epi64(_mm256_xor_si256(common, b5), 0xD8);
    const __m256i second = _mm256_permute4x64_epi64(_mm256_xor_si256(common, b1), 0xD8);
    const __m256i lo = _mm256_slli_epi16(_mm256_unpacklo_epi8(first, second), 7);
    const __m256i hi = _mm256_slli_epi16(_mm256_unpackhi_epi8(first, second), 7);
    const auto expected = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32 |
                          static_cast<std::uint32_t>(_mm256_movemask_epi8(lo));
    const auto received =
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(load32(values + 2 * j + 32))))
            << 32 |
        static_cast<std::uint32_t>(_mm256_movemask_epi8(load32(values + 2 * j)));
    errors += static_cast<std::uint32_t>(std::popcount(expected ^ received));
  }
  return errors + disagreements_scalar(values, bits, j, end);
}

float reencoded_disagreement(std::span<const SoftSymbol> symbols, const std::uint8_t* bits, AcsKernel kernel) {
  static_assert(sizeof(SoftSymbol) == 2);
  const std::size_t n = symbols.size();
  const auto* values = reinterpret_cast<const std::uint8_t*>(symbols.data());
  const std::uint32_t errors =
      vector(kernel) ? disagreements_avx2(values, bits, 40, n - 40) : disagreements_scalar(values, bits, 40, n - 40);
  return static_cast<float>(static_cast<double>(errors) / static_cast<double>(2 * (n - 80)));
}

// The ambiguity correction 16 pairs at a time; returns the pairs done.
__attribute__((target("avx2"))) std::size_t ambiguity_avx2(const std::int8_t* src, std::size_t pairs, bool swap,
                                                           bool neg_first, bool neg_second, std::int8_t* dst) {
  const __m256i swap_bytes = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,  //
                                              1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i negated =
      _mm256_set1_epi16(static_cast<std::int16_t>((neg_second ? 0xFF00 : 0) | (neg_first ? 0x00FF : 0)));
  std::size_t i = 0;
  for (; i + 16 <= pairs; i += 16) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i));
    if (swap) v = _mm256_shuffle_epi8(v, swap_bytes);
    v = _mm256_blendv_epi8(v, _mm256_subs_epi8(_mm256_setzero_si256(), v), negated);  // saturating: −(−128) = 127
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * i), v);
  }
  return i;
}

}  // namespace

AcsKernel best_kernel() {
  static const AcsKernel kernel = __builtin_cpu_supports("avx2") ? AcsKernel::Avx2 : AcsKernel::Scalar;
  return kernel;
}

ViterbiDecoder new_viterbi() {
  ViterbiDecoder d;
  for (unsigned reg = 0; reg < 128; ++reg)
    d.branch[reg] =
        static_cast<std::uint8_t>(2 * (std::popcount(reg & POLY_FIRST) & 1) + (std::popcount(reg & POLY_SECOND) & 1));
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

namespace {

// Per-thread work space of a one-shot decode.
struct DecodeWork {
  std::vector<std::uint64_t> words;
  std::vector<std::uint8_t> bits;
  std::array<std::int32_t, STATES> metrics{};
  void start(std::size_t n) {
    words.resize(n);
    bits.resize(n + 6);
    metrics.fill(0);
  }
  // Full traceback and the figure; six zero bits go in front, the encoder register starting at 0.
  float figure(std::span<const SoftSymbol> symbols, AcsKernel kernel) {
    std::fill_n(bits.begin(), 6, std::uint8_t{0});
    walk(words, best_state(metrics), symbols.size(), bits.data() + 6);
    return reencoded_disagreement(symbols, bits.data(), kernel);
  }
};

const std::array<std::uint8_t, 128>& code_branches() {
  static const ViterbiDecoder fresh = new_viterbi();
  return fresh.branch;
}

}  // namespace

float viterbi_decode(std::span<const SoftSymbol> symbols, AcsKernel kernel) {
  const std::size_t n = symbols.size();
  if (n <= 80) return 0.5f;
  thread_local DecodeWork work;
  work.start(n);
  for (std::size_t i = 0; i < n; i += kNormaliseEvery) {
    const std::size_t take = std::min(kNormaliseEvery, n - i);
    acs(kernel, code_branches(), work.metrics, symbols.subspan(i, take), work.words.data() + i);
  }
  return work.figure(symbols, kernel);
}

void viterbi_decode_blocks(std::span<const std::span<const SoftSymbol>> blocks, std::span<float> figures,
                           AcsKernel kernel) {
  std::size_t b = 0;
  if (vector(kernel)) {
    thread_local std::array<DecodeWork, 2> work;
    for (; b + 2 <= blocks.size(); b += 2) {
      const std::size_t n = blocks[b].size();
      if (n <= 80 || blocks[b + 1].size() != n) break;
      work[0].start(n);
      work[1].start(n);
      for (std::size_t i = 0; i < n; i += kNormaliseEvery) {
        const std::size_t take = std::min(kNormaliseEvery, n - i);
        acs_avx2<2>(code_branches(), {&work[0].metrics, &work[1].metrics},
                    {blocks[b].data() + i, blocks[b + 1].data() + i}, take,
                    {work[0].words.data() + i, work[1].words.data() + i});
      }
      figures[b] = work[0].figure(blocks[b], kernel);
      figures[b + 1] = work[1].figure(blocks[b + 1], kernel);
    }
  }
  for (; b < blocks.size(); ++b) figures[b] = viterbi_decode(blocks[b], kernel);
}

void apply_ambiguity_into(std::span<const std::int8_t> values, std::uint8_t code, std::vector<SoftSymbol>& out) {
  const std::size_t pairs = values.size() / 2;
  out.resize(pairs);
  // Code c: swap the pair when (c ≥ 4) XOR (c odd), then negate: 1 and 2 the first value, 2 and
  // 3 the second.
  const bool swap = (code >= 4) != ((code & 1) != 0);
  const bool neg_first = (code & 3) == 1 || (code & 3) == 2;
  const bool neg_second = (code & 3) == 2 || (code & 3) == 3;
  auto* dst = reinterpret_cast<std::int8_t*>(out.data());
  std::size_t i = vector(AcsKernel::Avx2) ? ambiguity_avx2(values.data(), pairs, swap, neg_first, neg_second, dst) : 0;
  for (; i < pairs; ++i) {
    std::int8_t a = values[2 * i], b = values[2 * i + 1];
    if (swap) std::swap(a, b);
    out[i] = {neg_first ? negate(a) : a, neg_second ? negate(b) : b};
  }
}

std::vector<SoftSymbol> apply_ambiguity(std::span<const std::int8_t> values, std::uint8_t code) {
  std::vector<SoftSymbol> out;
  apply_ambiguity_into(values, code, out);
  return out;
}

namespace {

Frame pack_frame(std::span<const std::uint8_t> bits, bool invert) {
  Frame f;
  const std::uint8_t flip = invert ? 0xFF : 0x00;
  for (std::size_t i = 0; i < FRAME_BYTES; ++i) {
    std::uint8_t b = 0;
    for (std::size_t k = 0; k < 8; ++k) b = static_cast<std::uint8_t>((b << 1) | (bits[8 * i + k] & 1u));
    f[i] = b ^ flip;
  }
  return f;
}

unsigned marker_errors(const Frame& f) {
  const std::uint32_t head =
      (std::uint32_t{f[0]} << 24) | (std::uint32_t{f[1]} << 16) | (std::uint32_t{f[2]} << 8) | f[3];
  return static_cast<unsigned>(std::popcount(head ^ SYNC_MARKER));
}

}  // namespace

std::vector<Frame> frame_sync(FrameSync& s, std::span<const std::uint8_t> bits) {
  std::vector<Frame> frames;
  // Bits put back after a lost sync are searched before the rest of the batch.
  std::vector<std::uint8_t> replay;
  std::size_t replay_at = 0, next = 0;
  while (true) {
    std::uint8_t bit;
    if (replay_at < replay.size()) {
      bit = replay[replay_at++];
    } else if (next < bits.size()) {
      bit = bits[next++] & 1u;
    } else {
      break;
    }
    if (s.state == SyncState::Searching) {
      s.reg = (s.reg << 1) | bit;
      if (s.count < 32) ++s.count;
      if (s.count < 32) continue;
      const unsigned normal = static_cast<unsigned>(std::popcount(s.reg ^ SYNC_MARKER));
      const unsigned inverted = static_cast<unsigned>(std::popcount(s.reg ^ ~SYNC_MARKER));
      if (normal > ACQUIRE_MAX_ERRORS && inverted > ACQUIRE_MAX_ERRORS) continue;
      s.state = inverted < normal ? SyncState::Inverted : SyncState::Normal;
      s.bits.clear();
      s.bits.reserve(FRAME_BITS);
      for (int k = 31; k >= 0; --k) s.bits.push_back(static_cast<std::uint8_t>((s.reg >> k) & 1u));
      continue;
    }
    s.bits.push_back(bit);
    if (s.bits.size() < FRAME_BITS) continue;
    const Frame f = pack_frame(s.bits, s.state == SyncState::Inverted);
    if (marker_errors(f) <= KEEP_MAX_ERRORS) {
      frames.push_back(f);
      s.bits.clear();
      continue;
    }
    s.state = SyncState::Searching;
    s.count = 0;
    s.reg = 0;
    std::vector<std::uint8_t> back(s.bits.begin() + 1, s.bits.end());
    back.insert(back.end(), replay.begin() + static_cast<std::ptrdiff_t>(replay_at), replay.end());
    replay = std::move(back);
    replay_at = 0;
    s.bits.clear();
  }
  return frames;
}

const std::array<std::uint8_t, 255>& pn_sequence() {
  static const std::array<std::uint8_t, 255> seq = [] {
    // a[n + 8] = a[n + 7] ^ a[n + 5] ^ a[n + 3] ^ a[n], the first eight bits ones.
    std::array<std::uint8_t, 255 * 8> a{};
    for (std::size_t n = 0; n < 8; ++n) a[n] = 1;
    for (std::size_t n = 0; n + 8 < a.size(); ++n) a[n + 8] = a[n + 7] ^ a[n + 5] ^ a[n + 3] ^ a[n];
    std::array<std::uint8_t, 255> out{};
    for (std::size_t i = 0; i < 255; ++i)
      for (std::size_t k = 0; k < 8; ++k) out[i] = static_cast<std::uint8_t>((out[i] << 1) | a[8 * i + k]);
    return out;
  }();
  return seq;
}

void derandomize(std::span<std::uint8_t> frame) {
  const auto& pn = pn_sequence();
  for (std::size_t i = 0; i + 4 < frame.size(); ++i) frame[4 + i] ^= pn[i % 255];
}

RsTables new_rs_tables() { return {}; }

std::optional<unsigned> rs_decode_interleaved(const RsTables&, std::span<std::uint8_t, FRAME_BYTES> frame) {
  unsigned corrected = 0;
  for (std::size_t c = 0; c < 4; ++c) {
    std::array<unsigned char, 255> word;
    for (std::size_t k = 0; k < 255; ++k) word[k] = frame[4 + c + 4 * k];
    const int n = decode_rs_8(word.data(), nullptr, 0, 0);
    if (n < 0) return std::nullopt;
    if (n > 0)
      for (std::size_t k = 0; k < 255; ++k) frame[4 + c + 4 * k] = word[k];
    corrected += static_cast<unsigned>(n);
  }
  return corrected;
}

}  // namespace meteor_fec
