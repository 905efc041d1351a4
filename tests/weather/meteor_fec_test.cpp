// The Viterbi decoder: exact decoding of clean streams, the fast kernel against a plain decoder
// written here from the algorithm, streaming against one decode, the quality figure and the
// ambiguity corrections.
#include "weather/meteor_fec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "support/lrpt_code.hpp"
#include "support/lrpt_signal.hpp"

namespace {

namespace lrpt = test_support::lrpt;
using meteor_dsp::SoftSymbol;

// Joins a flat run of soft values two by two into the symbols the decoder takes. The integer
// division drops an unpaired last value, so 5 values give 2 symbols.
std::vector<SoftSymbol> pairs(std::span<const std::int8_t> v) {
  std::vector<SoftSymbol> out(v.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {v[2 * i], v[2 * i + 1]};
  return out;
}

// Information bits through the encoder (second output as the decoder expects it) and the channel.
std::vector<SoftSymbol> coded(std::span<const std::uint8_t> info, lrpt::SoftChannel channel = {},
                              bool inverted = false) {
  // The encoder is local, so each call starts a new code word and nothing carries over from an
  // earlier one. Each information bit becomes two soft values and so one symbol, which is why the
  // tests can compare symbol and bit counts directly.
  lrpt::ConvEncoder enc{.invert_second = inverted};
  return pairs(lrpt::soft_values(lrpt::encode(enc, info), channel));
}

// Everything the decoder yields: the released bits, then the traceback of what it still holds.
std::vector<std::uint8_t> decode_all(std::span<const SoftSymbol> symbols, meteor_fec::AcsKernel kernel,
                                     std::size_t chunk) {
  auto v = meteor_fec::new_viterbi();
  v.kernel = kernel;
  std::vector<std::uint8_t> out;
  // `chunk` must be above 0, or the loop would not advance.
  for (std::size_t i = 0; i < symbols.size(); i += chunk) {
    const auto bits = meteor_fec::viterbi_step(v, symbols.subspan(i, std::min(chunk, symbols.size() - i)));
    out.insert(out.end(), bits.begin(), bits.end());
  }
  // The largest size asks for everything still stored. These bits are newer than all the released
  // ones, so they have to be appended last.
  const auto rest = meteor_fec::viterbi_traceback(v, std::numeric_limits<std::size_t>::max());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// A plain decoder following the algorithm step by step, with nothing shared with the one tested.
struct Reference {
  // One metric per state, a state being the last six bits with the newest in bit 5. All start
  // equal, so no starting state is preferred; after each step the best is 0 and the others are at
  // or below it.
  std::array<std::int32_t, 64> metrics{};
  // One word per step, oldest first. Bit s is set when state s was reached from the odd one of its
  // two predecessors.
  std::vector<std::uint64_t> words;
  std::vector<std::uint8_t> released;

  // `reg` holds the newest bit in bit 6 and the six before it below. The two parities are the
  // coded outputs, packed as an index from 0 to 3 into the branch metrics of `step`.
  static int expected(unsigned reg) {
    const int a = std::popcount(reg & 0x79u) & 1, b = std::popcount(reg & 0x5Bu) & 1;
    return 2 * a + b;
  }
  void step(SoftSymbol sym, bool release = true) {
    const int x = sym.first, y = sym.second;
    // A positive soft value speaks for a coded 0, a negative one for a 1, so entry 2a + b measures
    // how well the symbol fits outputs a and b. For x = 90, y = -90 the entries are 0, 180, -180
    // and 0: outputs 0 and 1 fit best.
    const int bm[4] = {x + y, x - y, y - x, -x - y};
    std::array<std::int32_t, 64> next{};
    std::uint64_t word = 0;
    for (unsigned s = 0; s < 64; ++s) {
      // The two predecessors of s are p and p + 1, which differ only in the oldest bit, the one
      // shifted out. For s = 33, p is 2 and the newest bit is 1, so the registers are 66 and 67,
      // and both shifted right by one give 33 again.
      const unsigned p = 2 * (s & 31);
      const int even = metrics[p] + bm[expected(p + 64 * (s >> 5))];
      const int odd = metrics[p + 1] + bm[expected(p + 1 + 64 * (s >> 5))];
      // A tie goes to the even predecessor and leaves the bit at 0. The kernels must break ties
      // the same way, or their decision words would differ from these.
      next[s] = odd > even ? odd : even;
      if (odd > even) word |= std::uint64_t{1} << s;
    }
    const int top = *std::max_element(next.begin(), next.end());
    // Only differences between metrics decide later steps, so taking the best off every state
    // changes no choice and keeps the numbers small on long streams.
    for (unsigned s = 0; s < 64; ++s) metrics[s] = next[s] - top;
    words.push_back(word);
    // Of 192 stored steps the oldest 64 are released, each decided with at least 128 later steps
    // behind it. The 128 newest words stay, so the next release comes 64 steps later.
    if (release && words.size() == 192) {
      const auto bits = traceback(64);
      released.insert(released.end(), bits.begin(), bits.end());
      words.erase(words.begin(), words.begin() + 64);
    }
  }
  std::vector<std::uint8_t> traceback(std::size_t n) const {
    unsigned state = 0;
    // Among equal metrics the highest state number wins; with all metrics 0 the walk starts from
    // state 63.
    for (unsigned s = 0; s < 64; ++s)
      if (metrics[s] >= metrics[state]) state = s;
    std::vector<std::uint8_t> bits;
    for (std::size_t t = words.size(); t-- > 0;) {
      // Bit 5 of the state after step t is the bit that step took in. The stored decision then
      // supplies the oldest bit of the state before it, undoing the shift. The walk runs from
      // newest to oldest, hence the reversal below.
      bits.push_back(static_cast<std::uint8_t>((state >> 5) & 1));
      state = ((state * 2) & 63) | static_cast<unsigned>((words[t] >> state) & 1);
    }
    std::reverse(bits.begin(), bits.end());
    bits.resize(std::min(n, bits.size()));
    return bits;
  }
  // Decodes the block, encodes the result again and returns the share of received signs that
  // disagree with it. No bits are released on the way, so the traceback covers the whole block.
  static float figure(std::span<const SoftSymbol> symbols) {
    Reference r;
    for (const auto s : symbols) r.step(s, false);
    const auto bits = r.traceback(symbols.size());
    const std::size_t n = symbols.size();
    unsigned reg = 0;
    std::size_t errors = 0, compared = 0;
    for (std::size_t j = 0; j < n; ++j) {
      reg = (bits[j] * 64u) | (reg >> 1);
      // The first and last 40 symbols are left out, since the path is least certain near the
      // unknown start and end. With n = 81 only j = 40 counts, giving two comparisons; with n = 80
      // none do, and the result is 0.5.
      if (j > 39 && j + 40 < n) {
        errors += ((symbols[j].first < 0) != (std::popcount(reg & 0x79u) & 1)) +
                  ((symbols[j].second < 0) != (std::popcount(reg & 0x5Bu) & 1));
        compared += 2;
      }
    }
    return compared ? static_cast<float>(static_cast<double>(errors) / static_cast<double>(compared)) : 0.5f;
  }
};

// The scalar kernel is tested on every machine, the AVX2 one only where the decoder itself would
// choose it.
std::vector<meteor_fec::AcsKernel> kernels() {
  std::vector<meteor_fec::AcsKernel> k{meteor_fec::AcsKernel::Scalar};
  if (meteor_fec::best_kernel() == meteor_fec::AcsKernel::Avx2) k.push_back(meteor_fec::AcsKernel::Avx2);
  return k;
}

TEST(MeteorFec, CleanStreamDecodesToItsExactBits) {
  const auto info = lrpt::random_bits(5000, 3);
  const auto symbols = coded(info, {.amplitude = 90});
  for (const auto k : kernels()) {
    SCOPED_TRACE(static_cast<int>(k));
    EXPECT_EQ(decode_all(symbols, k, symbols.size()), info);
    EXPECT_EQ(meteor_fec::viterbi_decode(symbols, k), 0.0f);
  }
}

TEST(MeteorFec, ReleasesSixtyFourBitsEachTimeTheRingHoldsOneHundredNinetyTwoWords) {
  const auto info = lrpt::random_bits(400, 4);
  const auto symbols = coded(info);
  auto v = meteor_fec::new_viterbi();
  EXPECT_TRUE(meteor_fec::viterbi_step(v, std::span(symbols).first(191)).empty());
  EXPECT_EQ(v.decisions.size(), 191u);
  // The 192nd symbol fills the ring and triggers the release, leaving 192 - 64 = 128 decisions.
  const auto first = meteor_fec::viterbi_step(v, std::span(symbols).subspan(191, 1));
  EXPECT_EQ(first, std::vector<std::uint8_t>(info.begin(), info.begin() + 64));
  EXPECT_EQ(v.decisions.size(), 128u);
  EXPECT_EQ(*std::max_element(v.metrics.begin(), v.metrics.end()), 0);
  // The traceback leaves the decisions alone and gives at most what is stored.
  EXPECT_EQ(meteor_fec::viterbi_traceback(v, 10), std::vector<std::uint8_t>(info.begin() + 64, info.begin() + 74));
  EXPECT_EQ(meteor_fec::viterbi_traceback(v, 1000).size(), 128u);
  EXPECT_EQ(v.decisions.size(), 128u);
  meteor_fec::reset_viterbi(v);
  EXPECT_TRUE(v.decisions.empty());
  EXPECT_EQ(v.metrics, (std::array<std::int32_t, 64>{}));
  EXPECT_TRUE(meteor_fec::viterbi_traceback(v, 5).empty());
}

// Soft inputs that stress the tie rules as well as ordinary noise.
std::vector<std::pair<const char*, std::vector<SoftSymbol>>> stress_inputs() {
  std::vector<std::pair<const char*, std::vector<SoftSymbol>>> cases;
  const auto info = lrpt::random_bits(6000, 5);
  cases.emplace_back("noisy code, 2 dB", coded(info, {.es_n0_db = 2.0, .seed = 6}));
  cases.emplace_back("saturating noise", coded(info, {.amplitude = 120, .es_n0_db = -3.0, .seed = 7}));
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> coarse(-1, 1), full(-128, 127);
  std::vector<SoftSymbol> ties(6000), extremes(6000);
  // Values of -1, 0 and 1 often make both paths into a state equal, so a kernel with another tie
  // rule shows up here.
  for (auto& s : ties) s = {static_cast<std::int8_t>(coarse(rng)), static_cast<std::int8_t>(coarse(rng))};
  for (auto& s : extremes)
    s = {static_cast<std::int8_t>(full(rng) < 0 ? -128 : 127), static_cast<std::int8_t>(full(rng))};
  cases.emplace_back("coarse values with many ties", ties);
  cases.emplace_back("extreme values", extremes);
  cases.emplace_back("all zero", std::vector<SoftSymbol>(6000));
  // Full-scale inputs: the best path gains up to 256 a step, the most the 16-bit lanes must hold
  // between normalisations.
  cases.emplace_back("full scale, both values -128", std::vector<SoftSymbol>(6000, SoftSymbol{-128, -128}));
  auto full_scale = coded(info);
  for (auto& s : full_scale)
    s = {static_cast<std::int8_t>(s.first < 0 ? -128 : 127), static_cast<std::int8_t>(s.second < 0 ? -128 : 127)};
  cases.emplace_back("full-scale code word", full_scale);
  return cases;
}

TEST(MeteorFec, EveryKernelMatchesThePlainDecoderBitForBit) {
  for (const auto& [name, symbols] : stress_inputs()) {
    SCOPED_TRACE(name);
    Reference ref;
    for (const auto s : symbols) ref.step(s);
    for (const auto k : kernels()) {
      SCOPED_TRACE(static_cast<int>(k));
      auto v = meteor_fec::new_viterbi();
      v.kernel = k;
      std::vector<std::uint8_t> released;
      // 777 is no multiple of 64, so releases fall inside a call and the ring is carried over
      // between calls. After 6000 symbols 91 releases have been made and 176 decisions remain.
      for (std::size_t i = 0; i < symbols.size(); i += 777) {
        const auto bits =
            meteor_fec::viterbi_step(v, std::span(symbols).subspan(i, std::min<std::size_t>(777, symbols.size() - i)));
        released.insert(released.end(), bits.begin(), bits.end());
      }
      EXPECT_EQ(released, ref.released);
      EXPECT_EQ(v.metrics, ref.metrics);
      EXPECT_EQ(v.decisions, ref.words);
      EXPECT_EQ(meteor_fec::viterbi_traceback(v, 1000), ref.traceback(1000));
      for (const std::size_t n : {81, 1024, 4096})
        EXPECT_EQ(meteor_fec::viterbi_decode(std::span(symbols).first(n), k),
                  Reference::figure(std::span(symbols).first(n)))
            << n;
      // Blocks decoded side by side: five of one length, then a shorter one.
      std::vector<std::span<const SoftSymbol>> blocks;
      for (std::size_t b = 0; b < 5; ++b) blocks.push_back(std::span(symbols).subspan(1000 * b, 1000));
      blocks.push_back(std::span(symbols).subspan(5000, 500));
      std::vector<float> figures(blocks.size());
      meteor_fec::viterbi_decode_blocks(blocks, figures, k);
      // Each figure must equal that of its block decoded alone, so no block may influence its
      // neighbours.
      for (std::size_t b = 0; b < blocks.size(); ++b) EXPECT_EQ(figures[b], Reference::figure(blocks[b])) << b;
    }
  }
}

// Metrics that no run of this code produces (far apart, or above 0) take the 32-bit path; those
// at the edge of what it produces, the 16-bit one.
TEST(MeteorFec, UnusualStartingMetricsGiveThePlainDecodersResult) {
  const auto symbols = coded(lrpt::random_bits(1000, 17), {.es_n0_db = 3.0, .seed = 18});
  for (const std::int32_t odd : {-100000, 5000, -3072}) {
    SCOPED_TRACE(odd);
    Reference ref;
    // Every state chooses between an even and an odd predecessor, so offsetting the odd ones
    // touches all 64 choices. Branch metrics lie within ±256, so each of these offsets outweighs
    // them and settles the whole first step.
    for (std::size_t s = 1; s < 64; s += 2) ref.metrics[s] = odd;
    const auto start = ref.metrics;
    for (const auto s : symbols) ref.step(s);
    for (const auto k : kernels()) {
      auto v = meteor_fec::new_viterbi();
      v.kernel = k;
      v.metrics = start;
      EXPECT_EQ(meteor_fec::viterbi_step(v, symbols), ref.released);
      EXPECT_EQ(v.metrics, ref.metrics);
    }
  }
}

TEST(MeteorFec, StreamingDoesNotDependOnHowTheSymbolsAreSplit) {
  const auto info = lrpt::random_bits(20000, 9);
  const auto noisy = coded(info, {.es_n0_db = 1.0, .seed = 10});
  const auto whole = decode_all(noisy, meteor_fec::best_kernel(), noisy.size());
  ASSERT_EQ(whole.size(), info.size());
  // The sizes lie at and just below the 64-bit release and the 192-word ring, with single symbols
  // and a large block besides.
  for (const std::size_t chunk : {1, 63, 64, 191, 192, 4096})
    EXPECT_EQ(decode_all(noisy, meteor_fec::best_kernel(), chunk), whole) << chunk;
  // Released with a traceback depth of 128, the bits are those of one traceback over everything.
  const auto clean = coded(info);
  Reference one;
  for (const auto s : clean) one.step(s, false);
  EXPECT_EQ(decode_all(clean, meteor_fec::best_kernel(), 1000), one.traceback(clean.size()));
  const auto moderate = coded(info, {.es_n0_db = 6.0, .seed = 11});
  Reference two;
  for (const auto s : moderate) two.step(s, false);
  EXPECT_EQ(decode_all(moderate, meteor_fec::best_kernel(), 1000), two.traceback(moderate.size()));
}

TEST(MeteorFec, QualityFigureNeedsMoreThanEightySymbols) {
  const auto symbols = coded(lrpt::random_bits(200, 12));
  for (const std::size_t n : {0, 1, 40, 80})
    EXPECT_EQ(meteor_fec::viterbi_decode(std::span(symbols).first(n)), 0.5f) << n;
  EXPECT_EQ(meteor_fec::viterbi_decode(std::span(symbols).first(81)), 0.0f);
}

TEST(MeteorFec, QualityFigureTracksTheChannelErrorRate) {
  const auto info = lrpt::random_bits(4096 * 40, 13);
  for (const double db : {2.0, 3.0, 4.0, 6.0}) {
    SCOPED_TRACE(db);
    const auto symbols = coded(info, {.es_n0_db = db, .seed = 14});
    double sum = 0.0;
    const std::size_t blocks = symbols.size() / 4096;
    for (std::size_t b = 0; b < blocks; ++b)
      sum += meteor_fec::viterbi_decode(std::span(symbols).subspan(4096 * b, 4096));
    const double theory = lrpt::qpsk_bit_error_rate(db);
    // The tolerance is a tenth of the expected rate plus a fixed 0.002, which matters most where
    // errors are rare: a rate of 0.1 allows 0.012.
    EXPECT_NEAR(sum / static_cast<double>(blocks), theory, 0.1 * theory + 0.002);
  }
  // Noise fits some path of a rate-1/2 code far better than chance, but not below 0.13.
  std::mt19937 rng(15);
  std::uniform_int_distribution<int> v(-128, 127);
  std::vector<SoftSymbol> noise(4096);
  for (auto& s : noise) s = {static_cast<std::int8_t>(v(rng)), static_cast<std::int8_t>(v(rng))};
  const float f = meteor_fec::viterbi_decode(noise);
  EXPECT_GT(f, 0.14f);
  EXPECT_LT(f, 0.25f);
}

TEST(MeteorFec, AmbiguityCorrectionsFollowTheTable) {
  const std::vector<std::int8_t> values{3, -5, -128, 127, 9};  // the odd last value is ignored
  // The low two bits of the code count quarter turns, (a, b) to (-b, a), and codes from 4 up swap
  // the pair first. For code 5, (3, -5) becomes (-5, 3) and then (-3, -5). Negating -128 gives
  // 127, as 128 does not fit eight bits.
  const std::array<std::array<SoftSymbol, 2>, 8> expected{{
      {{{3, -5}, {-128, 127}}},
      {{{5, 3}, {-127, -128}}},
      {{{-3, 5}, {127, -127}}},
      {{{-5, -3}, {127, 127}}},
      {{{-5, 3}, {127, -128}}},
      {{{-3, -5}, {127, 127}}},
      {{{5, -3}, {-127, 127}}},
      {{{3, 5}, {-128, -127}}},
  }};
  for (std::uint8_t code = 0; code < 8; ++code) {
    SCOPED_TRACE(static_cast<int>(code));
    const auto out = meteor_fec::apply_ambiguity(values, code);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], expected[code][0]);
    EXPECT_EQ(out[1], expected[code][1]);
  }
  EXPECT_TRUE(meteor_fec::apply_ambiguity(std::vector<std::int8_t>{1}, 0).empty());

  // Long runs (the vector path) give the table's pairs too, −128 included.
  std::mt19937 rng(16);
  std::uniform_int_distribution<int> v(-128, 127);
  // 101 pairs and one unpaired value: the odd count leaves a remainder after any even-sized vector
  // step, so the tail is checked as well.
  std::vector<std::int8_t> many(2 * 101 + 1);
  for (auto& x : many) x = static_cast<std::int8_t>(v(rng));
  // The two places put -128 once first in a pair (pair 3) and once second (pair 20), so both
  // positions meet the clamped negation whatever the generator draws.
  many[6] = -128;
  many[41] = -128;
  const auto neg = [](std::int8_t x) { return static_cast<std::int8_t>(x == -128 ? 127 : -x); };
  for (std::uint8_t code = 0; code < 8; ++code) {
    SCOPED_TRACE(static_cast<int>(code));
    const auto out = meteor_fec::apply_ambiguity(many, code);
    ASSERT_EQ(out.size(), 101u);
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::int8_t a = many[2 * i], b = many[2 * i + 1];
      if (code >= 4) std::swap(a, b);
      const std::array<SoftSymbol, 4> row{{{a, b}, {neg(b), a}, {neg(a), neg(b)}, {b, neg(a)}}};
      ASSERT_EQ(out[i], row[code & 3]) << i;
    }
  }
}

}  // namespace
