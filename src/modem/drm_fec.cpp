/*
 * Turns information bits into QAM cells and received cells back into bits. scramble_and_encode
 * XORs the whole block with the dispersal sequence, then codes, punctures and interleaves each
 * level's share; one bit from each level together picks an amplitude. viterbi_decode works upwards
 * from level 0, because level_metrics needs the lower levels' decided bits, re-encoded, and it
 * removes the dispersal last. Both directions follow the same CodingPlan, which fac_plan or
 * msc_plan builds.
 */
#include "modem/drm_fec.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace drm_fec {

namespace {

// A pattern's rate is its length over its number of set bits: P3 sends 3 + 3 + 3 + 2 = 11 bits for
// 4 input bits, P12 sends 9 for 8.
constexpr std::uint8_t P0[] = {0xF};
constexpr std::uint8_t P1[] = {0xF, 0x7, 0x7};
constexpr std::uint8_t P2[] = {0x7};
constexpr std::uint8_t P3[] = {0x7, 0x7, 0x7, 0x3};
constexpr std::uint8_t P4[] = {0x3};
constexpr std::uint8_t P5[] = {0x3, 0x5, 0x3, 0x1};
constexpr std::uint8_t P6[] = {0x3, 0x1, 0x3};
constexpr std::uint8_t P7[] = {0x3, 0x1};
constexpr std::uint8_t P8[] = {0x3, 0x1, 0x1, 0x3, 0x1, 0x1, 0x3, 0x1};
constexpr std::uint8_t P9[] = {0x3, 0x1, 0x1};
constexpr std::uint8_t P10[] = {0x3, 0x1, 0x1, 0x1};
constexpr std::uint8_t P11[] = {0x3, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1};
constexpr std::uint8_t P12[] = {0x3, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1};
constexpr std::span<const std::uint8_t> PATTERNS[RATE_COUNT] = {P0, P1, P2, P3, P4, P5, P6, P7, P8, P9, P10, P11, P12};

// Row r sends 12 + r bits, which lets the tail absorb what whole puncturing periods leave over:
// row 3 has 3 + 3 + 2 + 3 + 2 + 2 = 15.
constexpr std::uint8_t TAILS[12][TAIL_STEPS] = {{3, 3, 3, 3, 3, 3},    {7, 3, 3, 3, 3, 3},     {7, 3, 3, 7, 3, 3},
                                                {7, 7, 3, 7, 3, 3},    {7, 7, 3, 7, 7, 3},     {7, 7, 7, 7, 7, 3},
                                                {7, 7, 7, 7, 7, 7},    {15, 7, 7, 7, 7, 7},    {15, 7, 7, 15, 7, 7},
                                                {15, 15, 7, 15, 7, 7}, {15, 15, 7, 15, 7, 15}, {15, 15, 15, 15, 7, 15}};

const float INV_SQRT2 = static_cast<float>(1.0 / std::sqrt(2.0));
const float INV_SQRT10 = static_cast<float>(1.0 / std::sqrt(10.0));
const float INV_SQRT42 = static_cast<float>(1.0 / std::sqrt(42.0));
// Each index bit, level 0 first, halves the set of amplitudes and doubles its spacing. In AMP16
// neighbours are 2 units apart, but once level 0 is known the choice is {3, −1} or {1, −3}, 4
// apart, so higher levels can do with weaker codes. The scaling gives a mean cell power of 1.
const float AMP4[] = {1.0f * INV_SQRT2, -1.0f * INV_SQRT2};
const float AMP16[] = {3.0f * INV_SQRT10, -1.0f * INV_SQRT10, 1.0f * INV_SQRT10, -3.0f * INV_SQRT10};
const float AMP64[] = {7.0f * INV_SQRT42, -1.0f * INV_SQRT42, 3.0f * INV_SQRT42, -5.0f * INV_SQRT42,
                       5.0f * INV_SQRT42, -3.0f * INV_SQRT42, 1.0f * INV_SQRT42, -7.0f * INV_SQRT42};

// MSC rate indexes per level: [constellation][protection 0 / other][level].
constexpr std::size_t MSC_RATES[3][2][3] = {{{6}, {6}}, {{2, 7}, {4, 9}}, {{0, 4, 9}, {2, 7, 10}}};
constexpr std::size_t MSC_T0[3][3] = {{21}, {13, 21}, {0, 13, 21}};  // 0: not interleaved

constexpr int parity(unsigned x) { return std::popcount(x) & 1; }

// Plain x86-64 has no population-count instruction: tables for the hot loops.
constexpr std::array<std::uint8_t, 16> NIBBLE_BITS = [] {
  std::array<std::uint8_t, 16> t{};
  for (unsigned i = 0; i < 16; ++i) t[i] = static_cast<std::uint8_t>(std::popcount(i));
  return t;
}();
// Output bits of every 7-bit register, bit k for generator k.
constexpr std::array<std::uint8_t, 128> OUTPUTS = [] {
  // Register 1 gives 15: all generators include bit 0, so a lone newest 1 sets all four outputs.
  std::array<std::uint8_t, 128> t{};
  for (unsigned r = 0; r < 128; ++r)
    for (unsigned k = 0; k < 4; ++k) t[r] = static_cast<std::uint8_t>(t[r] | parity(r & GENERATORS[k]) << k);
  return t;
}();

// ±1 by the parity of each output for the registers 2j (even next states) and 2j + 1 (odd ones)
// with the oldest bit clear; setting the oldest bit flips every output, since all generators use it.
struct Signs {
  alignas(64) float even[4][32];
  alignas(64) float odd[4][32];
};
constexpr Signs make_signs() {
  Signs s{};
  for (unsigned k = 0; k < 4; ++k)
    for (unsigned j = 0; j < 32; ++j) {
      s.even[k][j] = parity((2 * j) & GENERATORS[k]) ? 1.0f : -1.0f;
      s.odd[k][j] = parity((2 * j + 1) & GENERATORS[k]) ? 1.0f : -1.0f;
    }
  return s;
}
constexpr Signs SIGNS = make_signs();
// Bit 0x40 in every generator lets viterbi_level reuse the branch metric of predecessor j,
// negated, for predecessor j + 32. A generator without it would break that symmetry, so the build
// stops here.
static_assert((GENERATORS[0] & GENERATORS[1] & GENERATORS[2] & GENERATORS[3] & 0x41) == 0x41);

std::size_t sent_bits(const LevelCode& code) {
  std::size_t n = 0;
  for (const auto m : code.puncture) n += NIBBLE_BITS[m & 15];
  return n;
}

// Taking the least of the three sizes keeps a plan with unequal vectors from being indexed past an
// end. Encoder, decoder and info_bits share it, so their bit offsets agree.
std::size_t used_levels(const CodingPlan& plan) {
  return std::min({plan.levels.size(), plan.interleavers.size(), level_count(plan.qam)});
}

// Coded bits into the level's transmitted order: exactly 2N entries, missing ones 0.
void interleave_into(std::span<const std::uint8_t> coded, const std::optional<std::vector<std::size_t>>& perm,
                     std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  if (perm) {
    const std::size_t n = std::min(out.size(), perm->size());
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t p = (*perm)[i];
      // perm maps a transmitted position to its coded bit; viterbi_decode writes through the same
      // index to undo this.
      if (p < coded.size()) out[i] = coded[p];
    }
  } else {
    std::copy_n(coded.begin(), std::min(coded.size(), out.size()), out.begin());
  }
}

void encode_into(const LevelCode& code, std::span<const std::uint8_t> bits, std::vector<std::uint8_t>& out) {
  out.clear();
  unsigned reg = 0;
  for (std::size_t t = 0; t < code.puncture.size(); ++t) {
    // Six tail zeros push the last information bit out of the six-bit state, so the coder ends in
    // state 0, where the decoder begins its traceback.
    const unsigned in = t < code.info_bits && t < bits.size() ? (bits[t] & 1u) : 0u;
    reg = ((reg << 1) | in) & 0x7F;
    const unsigned mask = code.puncture[t];
    const unsigned bits_out = OUTPUTS[reg];
    for (unsigned k = 0; k < 4; ++k)
      if (mask >> k & 1u) out.push_back(static_cast<std::uint8_t>(bits_out >> k & 1u));
  }
}

// Soft metrics of level n for every component, conditioned on the decided levels 0..n−1.
void level_metrics(const CodingPlan& plan, std::size_t n, std::span<const std::complex<float>> cells,
                   std::span<const float> weights, std::span<const std::uint8_t> decided, std::span<float> out) {
  const auto table = amplitudes(plan.qam);
  const std::size_t levels = level_count(plan.qam);
  const std::size_t width = 2 * plan.cells;
  // Amplitudes that agree with the decided bits form one block of 2^shift table entries, the lower
  // half for a 0 at level n, the upper for a 1. For 64-QAM with n = 1 and decided bit 1, shift = 2
  // and half = 2, so {5, −3} is compared with {1, −7}, in units of 1/√42.
  const std::size_t shift = levels - n;
  const std::size_t half = std::size_t{1} << (shift - 1);
  constexpr float inf = std::numeric_limits<float>::infinity();
  for (std::size_t j = 0; j < width; ++j) {
    const std::size_t c = j / 2;
    if (c >= cells.size() || c >= weights.size()) {
      out[j] = 0.0f;
      continue;
    }
    const float z = j % 2 == 0 ? cells[c].real() : cells[c].imag();
    std::size_t prefix = 0;
    for (std::size_t l = 0; l < n; ++l) prefix = (prefix << 1) | decided[l * width + j];
    const float* t = table.data() + (prefix << shift);
    float d0 = inf, d1 = inf;
    for (std::size_t r = 0; r < half; ++r) {
      const float e0 = z - t[r];
      const float e1 = z - t[half + r];
      if (e0 * e0 < d0) d0 = e0 * e0;
      if (e1 * e1 < d1) d1 = e1 * e1;
    }
    // Positive when the nearest amplitude for a 1 is closer than the nearest for a 0. In 4-QAM, z
    // = −1/√2 gives d0 = 2 and d1 = 0, so about +2 times the weight.
    out[j] = weights[c] * (d0 - d1);
  }
}

}  // namespace

std::size_t CodingPlan::info_bits() const {
  std::size_t n = 0;
  for (std::size_t l = 0; l < used_levels(*this); ++l) n += levels[l].info_bits;
  return n;
}

std::span<const std::uint8_t> rate_pattern(std::size_t rate) { return PATTERNS[std::min(rate, RATE_COUNT - 1)]; }

std::span<const std::uint8_t, TAIL_STEPS> tail_masks(std::size_t r_p) {
  return std::span<const std::uint8_t, TAIL_STEPS>(TAILS[std::min<std::size_t>(r_p, 11)], TAIL_STEPS);
}

std::span<const float> amplitudes(Qam qam) {
  switch (qam) {
    case Qam::Q4: return AMP4;
    case Qam::Q64: return AMP64;
    default: return AMP16;
  }
}

std::size_t level_count(Qam qam) {
  switch (qam) {
    case Qam::Q4: return 1;
    case Qam::Q64: return 3;
    default: return 2;
  }
}

void disperse(std::span<std::uint8_t> bits) {
  unsigned reg = 0x1FF;  // bit i holds b(n − 1 − i)
  for (auto& b : bits) {
    // The sequence depends on position alone, not on the data, so a second pass cancels the first.
    // From all ones the first five outputs are 0; the sixth is 1, as a shifted-in 0 has reached
    // bit 4 but not bit 8.
    const unsigned out = ((reg >> 8) ^ (reg >> 4)) & 1u;
    reg = ((reg << 1) | out) & 0x1FF;
    b = static_cast<std::uint8_t>(b ^ out);
  }
}

// Sets aside 12 bits for the smallest tail, fills the rest with whole periods and leaves the
// remainder to the tail row. Rate 6 with 45 cells: room = 78, 15 periods of 5 bits and r_p = 3, so
// 45 information bits and 75 + 15 = 90 coded ones.
LevelCode level_code(std::size_t rate, std::size_t cells) {
  const auto pattern = rate_pattern(rate);
  std::size_t r_p_bits = 0;
  for (const auto m : pattern) r_p_bits += NIBBLE_BITS[m & 15];
  const std::size_t room = 2 * cells >= 12 ? 2 * cells - 12 : 0;
  const std::size_t periods = room / r_p_bits;
  // At most 10, as no pattern sends more than 11 bits per period. A longer period could exceed the
  // rows of TAILS, and the clamp in tail_masks would then break the 2·cells total.
  const std::size_t r_p = room % r_p_bits;
  LevelCode code;
  code.info_bits = pattern.size() * periods;
  code.puncture.reserve(code.info_bits + TAIL_STEPS);
  for (std::size_t t = 0; t < code.info_bits; ++t) code.puncture.push_back(pattern[t % pattern.size()]);
  for (const auto m : tail_masks(r_p)) code.puncture.push_back(m);
  return code;
}

std::vector<std::uint8_t> conv_encode(const LevelCode& code, std::span<const std::uint8_t> bits) {
  std::vector<std::uint8_t> out;
  out.reserve(sent_bits(code));
  encode_into(code, bits, out);
  return out;
}

std::vector<std::size_t> interleaver_permutation(std::size_t n, std::size_t t0) {
  std::vector<std::size_t> perm;
  if (n == 0) return perm;
  std::size_t s = 4;
  while (s <= n) s *= 2;
  // For n = 90 and t0 = 21, s = 128 and q = 31: the sequence runs 0, 31, 42, 17, 4, then 115,
  // skipped because it is not below 90, then 14.
  const std::size_t q = s / 4 - 1;
  perm.reserve(n);
  perm.push_back(0);
  for (std::size_t i = 1; i < n; ++i) {
    std::size_t v = perm.back();
    // With t0 ≡ 1 (mod 4) the sequence runs through all of 0..s−1, so s tries always find an
    // index below n; other factors may cycle above n, and are cut off rather than looping forever.
    std::size_t tries = 0;
    do {
      v = ((t0 % s) * v + q) % s;
    } while (v >= n && ++tries < s);
    perm.push_back(v < n ? v : v % n);
  }
  return perm;
}

CodingPlan fac_plan() {
  // Built by hand because the period runs on through the tail: 54 steps are 18 periods of 5 bits,
  // 90 in all. level_code(6, 45) would use a tail row and carry only 45 information bits.
  constexpr std::uint8_t period[] = {3, 1, 3};
  LevelCode code;
  code.info_bits = 48;
  for (std::size_t t = 0; t < 48 + TAIL_STEPS; ++t) code.puncture.push_back(period[t % 3]);
  CodingPlan plan;
  plan.levels.push_back(std::move(code));
  plan.interleavers.emplace_back(interleaver_permutation(90, 21));
  plan.cells = drm_cells::FAC_CELLS;
  plan.qam = Qam::Q4;
  return plan;
}

CodingPlan msc_plan(Qam qam, std::uint64_t protection, std::size_t cells) {
  // An out-of-range constellation becomes 16-QAM, matching the default cases of amplitudes and
  // level_count.
  const auto q = static_cast<std::size_t>(qam) > 2 ? std::size_t{1} : static_cast<std::size_t>(qam);
  CodingPlan plan;
  plan.cells = cells;
  plan.qam = static_cast<Qam>(q);
  for (std::size_t l = 0; l < level_count(plan.qam); ++l) {
    plan.levels.push_back(level_code(MSC_RATES[q][protection == 0 ? 0 : 1][l], cells));
    // The empty entry keeps interleavers as long as levels; without it used_levels would drop a
    // level.
    if (MSC_T0[q][l] == 0)
      plan.interleavers.emplace_back();
    else
      plan.interleavers.emplace_back(interleaver_permutation(2 * cells, MSC_T0[q][l]));
  }
  return plan;
}

std::vector<std::complex<float>> scramble_and_encode(const CodingPlan& plan, std::span<const std::uint8_t> bits) {
  const std::size_t levels = used_levels(plan);
  const std::size_t width = 2 * plan.cells;
  std::vector<std::uint8_t> info(plan.info_bits(), 0);
  std::copy_n(bits.begin(), std::min(bits.size(), info.size()), info.begin());
  // Dispersal runs across all levels without restarting, so the decoder can undo it only on the
  // joined bits.
  disperse(info);

  const std::size_t depth = level_count(plan.qam);
  std::vector<std::uint8_t> streams(depth * width, 0);
  std::vector<std::uint8_t> coded;
  std::size_t offset = 0;
  for (std::size_t l = 0; l < levels; ++l) {
    const auto& code = plan.levels[l];
    encode_into(code, std::span(info).subspan(offset, code.info_bits), coded);
    offset += code.info_bits;
    interleave_into(coded, plan.interleavers[l], std::span(streams).subspan(l * width, width));
  }

  const auto table = amplitudes(plan.qam);
  std::vector<std::complex<float>> cells(plan.cells);
  for (std::size_t k = 0; k < plan.cells; ++k) {
    std::size_t re = 0, im = 0;
    for (std::size_t l = 0; l < depth; ++l) {
      // Even stream bits select the real part, odd ones the imaginary part. In 16-QAM, a 1 at
      // level 0 and a 0 at level 1 give index 2, amplitude 1/√10.
      re = (re << 1) | streams[l * width + 2 * k];
      im = (im << 1) | streams[l * width + 2 * k + 1];
    }
    cells[k] = {table[re], table[im]};
  }
  return cells;
}

// A state is the last six input bits. The forward pass keeps the better of two predecessors for
// each step and state; the traceback then follows them from the end and reads the bits off.
void viterbi_level(const LevelCode& code, std::span<const float> metrics, std::span<std::uint8_t> survivors,
                   std::span<std::uint8_t> out) {
  constexpr float ninf = -std::numeric_limits<float>::infinity();
  constexpr float pinf = std::numeric_limits<float>::infinity();
  const std::size_t steps = std::min(code.puncture.size(), survivors.size() / 64);
  const std::size_t info = std::min(code.info_bits, steps);
  alignas(64) float pm[64];
  pm[0] = 0.0f;
  std::fill(pm + 1, pm + 64, ninf);

  // States whose metric is −∞ take part like the others: their candidates are −∞ or NaN and never
  // win a strict comparison, so the decisions are those of a decoder that skips them. A +∞ metric
  // (only from overflowing inputs) is stored as −∞, which is how a later step treats it. A state
  // that no candidate reaches records predecessor j, the first of its two.
  std::size_t pos = 0;
  for (std::size_t t = 0; t < steps; ++t) {
    const unsigned mask = code.puncture[t];
    float m[4];
    for (unsigned k = 0; k < 4; ++k) {
      m[k] = 0.0f;
      // A punctured output keeps metric 0 and favours neither bit. pos advances for sent outputs
      // only, in the order encode_into emits them.
      if (mask >> k & 1u) {
        if (pos < metrics.size()) m[k] = metrics[pos];
        ++pos;
      }
    }
    // Butterflies: next states 2j and 2j + 1 come from states j and j + 32. Branch-free loops
    // over contiguous arrays, so that the compiler vectorises them.
    alignas(64) float be[32], bo[32], ne[32], no[32];
    alignas(64) std::int32_t de[32], dq[32];
    for (std::size_t j = 0; j < 32; ++j) {
      be[j] = ((SIGNS.even[0][j] * m[0] + SIGNS.even[1][j] * m[1]) + SIGNS.even[2][j] * m[2]) + SIGNS.even[3][j] * m[3];
      bo[j] = ((SIGNS.odd[0][j] * m[0] + SIGNS.odd[1][j] * m[1]) + SIGNS.odd[2][j] * m[2]) + SIGNS.odd[3][j] * m[3];
    }
    for (std::size_t j = 0; j < 32; ++j) {
      float e0 = pm[j] + be[j];
      const float e1 = pm[j + 32] - be[j];
      // Turns a NaN into −∞, since `e1 > e0` would be false against a NaN and a valid e1 would
      // lose. On a tie predecessor j wins.
      e0 = e0 > ninf ? e0 : ninf;
      const bool d = e1 > e0;
      const float e = d ? e1 : e0;
      ne[j] = e == pinf ? ninf : e;
      de[j] = d ? 32 : 0;
    }
    if (t < info) {
      for (std::size_t j = 0; j < 32; ++j) {
        float o0 = pm[j] + bo[j];
        const float o1 = pm[j + 32] - bo[j];
        o0 = o0 > ninf ? o0 : ninf;
        const bool d = o1 > o0;
        const float o = d ? o1 : o0;
        no[j] = o == pinf ? ninf : o;
        dq[j] = d ? 32 : 0;
      }
    } else {
      // Tail: input 0 only, so no odd state is reached.
      for (std::size_t j = 0; j < 32; ++j) {
        no[j] = ninf;
        dq[j] = 0;
      }
    }
    std::uint8_t* surv = survivors.data() + 64 * t;
    for (std::size_t j = 0; j < 32; ++j) {
      pm[2 * j] = ne[j];
      pm[2 * j + 1] = no[j];
      surv[2 * j] = static_cast<std::uint8_t>(static_cast<std::int32_t>(j) | de[j]);
      surv[2 * j + 1] = static_cast<std::uint8_t>(static_cast<std::int32_t>(j) | dq[j]);
    }
  }

  // The newest input is bit 0 of the state a step reaches, so the bit is read before moving to the
  // predecessor.
  std::size_t state = 0;
  for (std::size_t t = steps; t-- > 0;) {
    if (t < info && t < out.size()) out[t] = static_cast<std::uint8_t>(state & 1u);
    state = survivors[64 * t + state];
  }
}

std::vector<std::uint8_t> viterbi_level(const LevelCode& code, std::span<const float> metrics) {
  std::vector<std::uint8_t> survivors(64 * code.puncture.size());
  std::vector<std::uint8_t> out(std::min(code.info_bits, code.puncture.size()));
  viterbi_level(code, metrics, survivors, out);
  return out;
}

std::span<const std::uint8_t> viterbi_decode(const CodingPlan& plan, std::span<const std::complex<float>> cells,
                                             std::span<const float> weights, DecodeWork& work) {
  const std::size_t levels = used_levels(plan);
  const std::size_t width = 2 * plan.cells;
  // longest covers both the 2·cells metrics and the sent bits of each level, so copying and
  // deinterleaving stay in bounds even when a plan has the two differ.
  std::size_t steps = 0, longest = width;
  for (std::size_t l = 0; l < levels; ++l) {
    steps = std::max(steps, plan.levels[l].puncture.size());
    longest = std::max(longest, sent_bits(plan.levels[l]));
  }
  work.metrics.resize(width);
  work.deinterleaved.resize(longest);
  work.survivors.resize(64 * steps);
  work.coded.reserve(longest);
  work.levels.resize(levels * width);
  work.bits.assign(plan.info_bits(), 0);

  std::size_t offset = 0;
  for (std::size_t l = 0; l < levels; ++l) {
    const auto& code = plan.levels[l];
    level_metrics(plan, l, cells, weights, work.levels, work.metrics);
    const auto& perm = plan.interleavers[l];
    // The buffer is shared by all levels, and positions the interleaver does not write must read
    // as erased, not as an earlier metric.
    std::fill(work.deinterleaved.begin(), work.deinterleaved.end(), 0.0f);
    if (perm) {
      const std::size_t n = std::min(width, perm->size());
      for (std::size_t i = 0; i < n; ++i)
        if ((*perm)[i] < longest) work.deinterleaved[(*perm)[i]] = work.metrics[i];
    } else {
      std::copy(work.metrics.begin(), work.metrics.end(), work.deinterleaved.begin());
    }
    const auto decided = std::span(work.bits).subspan(offset, code.info_bits);
    viterbi_level(code, work.deinterleaved, work.survivors, decided);
    offset += code.info_bits;
    // The last level has no successor to condition, so it is not re-encoded.
    if (l + 1 < levels) {
      encode_into(code, decided, work.coded);
      interleave_into(work.coded, perm, std::span(work.levels).subspan(l * width, width));
    }
  }
  disperse(work.bits);
  // The view stays valid only until work is next used or destroyed.
  return work.bits;
}

std::vector<std::uint8_t> viterbi_decode(const CodingPlan& plan, std::span<const std::complex<float>> cells,
                                         std::span<const float> weights) {
  DecodeWork work;
  const auto bits = viterbi_decode(plan, cells, weights, work);
  return {bits.begin(), bits.end()};
}

std::uint32_t crc(unsigned degree, std::span<const std::uint8_t> bytes) {
  if (degree != 8 && degree != 16) return 0;
  const std::uint32_t mask = (1u << degree) - 1;
  const std::uint32_t poly = degree == 8 ? 0x1Du : 0x1021u;
  const std::uint32_t top = 1u << (degree - 1);
  std::uint32_t reg = mask;
  for (const auto byte : bytes)
    for (int bit = 7; bit >= 0; --bit) {
      // Mixing the input in at the top bit spares appending zero bits to the message. For degree 8
      // and the single byte 0xFF the two bits cancel eight times, the register empties and the
      // result is 0xFF; an empty input gives 0.
      const std::uint32_t feedback = ((reg & top) ? 1u : 0u) ^ ((byte >> bit) & 1u);
      reg = (reg << 1) & mask;
      if (feedback) reg ^= poly;
    }
  return ~reg & mask;
}

}  // namespace drm_fec
