// Energy dispersal, CRCs, interleavers, level codes, mapping and the multilevel Viterbi decoder,
// the fast trellis checked bit for bit against a plain scalar decoder.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string_view>

#include "modem/drm_fec.hpp"
#include "support/channel.hpp"

namespace {

using drm_cells::Qam;
using drm_cells::RobustnessMode;
using Bits = std::vector<std::uint8_t>;
using Cells = std::vector<std::complex<float>>;

// Follows the channel code in the order in which a block is sent: dispersal, checksums,
// interleaving, level codes, convolutional coding and mapping, then decoding back to bits. Two
// plain decoders written here give the expected result for the fast ones, also where noise makes
// the decision wrong, so both must then err alike. They borrow the generators, amplitudes, encoder
// and dispersal of the code under test, which have checks of their own further down. Bits are held
// one per byte, and fixed seeds make each run repeat the same data.
Bits random_bits(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  Bits b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen() & 1u);
  return b;
}

// Number of coded bits a level puts out: each puncture mask has one set bit per output that is
// sent. Masks 3, 1, 3 send 2 + 1 + 2 = 5 bits.
std::size_t sent(const drm_fec::LevelCode& c) {
  std::size_t n = 0;
  for (auto m : c.puncture) n += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(m)));
  return n;
}

// ---- plain scalar decoder, written from the description step by step ----

int parity(unsigned x) { return std::popcount(x) & 1; }

// Finds the path with the largest metric sum through 64 states, the state being the last six input
// bits. A positive metric speaks for a coded 1. The path starts in state 0 and, thanks to the six
// tail steps, also ends there.
Bits reference_trellis(const drm_fec::LevelCode& code, const std::vector<float>& metrics) {
  // Marks states that no path has reached yet.
  const float ninf = -std::numeric_limits<float>::infinity();
  std::vector<float> pm(64, ninf);
  pm[0] = 0.0f;
  std::vector<std::array<std::uint8_t, 64>> pred(code.puncture.size());
  std::size_t pos = 0;
  for (std::size_t t = 0; t < code.puncture.size(); ++t) {
    std::vector<float> m;
    std::vector<unsigned> ks;
    for (unsigned k = 0; k < 4; ++k)
      if (code.puncture[t] >> k & 1u) {
        // Metrics come only for outputs that were sent, in the order k = 0 to 3, so the position
        // moves on with each set mask bit. Past the end of the list 0 is used, which favours
        // neither value.
        m.push_back(pos < metrics.size() ? metrics[pos] : 0.0f);
        ks.push_back(k);
        ++pos;
      }
    std::vector<float> next(64, ninf);
    // Default predecessor for states that get no finite candidate in this step, so that tracing
    // back stays defined even with infinite or NaN metrics.
    for (unsigned s = 0; s < 64; ++s) pred[t][s] = static_cast<std::uint8_t>(s >> 1);
    for (unsigned i = 0; i < 64; ++i) {
      // Skips states not yet reached as well as sums that have become infinite or NaN.
      if (!std::isfinite(pm[i])) continue;
      // After the information bits only 0 can follow. Six such steps push the earlier bits out of
      // the register.
      for (unsigned b = 0; b < (t < code.info_bits ? 2u : 1u); ++b) {
        // The new bit enters at the bottom: state 40 with bit 1 gives register 81, and its low six
        // bits give state 17.
        const unsigned reg = 2 * i + b;
        const unsigned ns = reg & 63;
        float bm = 0.0f;
        for (std::size_t o = 0; o < ks.size(); ++o) bm += parity(reg & drm_fec::GENERATORS[ks[o]]) ? m[o] : -m[o];
        const float cand = pm[i] + bm;
        // States i and i + 32 lead to the same next state. The strict comparison keeps the lower
        // one on a tie, and a NaN never wins. The fast decoder must settle ties the same way to
        // match bit for bit.
        if (cand > next[ns]) {
          next[ns] = cand;
          pred[t][ns] = static_cast<std::uint8_t>(i);
        }
      }
    }
    pm = next;
  }
  Bits out(code.puncture.size());
  unsigned state = 0;
  // Walks back from state 0. The low bit of a state is the input bit that led into it.
  for (std::size_t t = code.puncture.size(); t-- > 0;) {
    out[t] = static_cast<std::uint8_t>(state & 1u);
    state = pred[t][state];
  }
  // Drops the six tail bits.
  out.resize(code.info_bits);
  return out;
}

// Decodes level by level. Each decided level is coded again, and its stream narrows down the
// amplitudes that the next level may choose from, so the order of the levels matters.
Bits reference_decode(const drm_fec::CodingPlan& plan, const Cells& cells, const std::vector<float>& weights) {
  const auto table = drm_fec::amplitudes(plan.qam);
  const std::size_t levels = drm_fec::level_count(plan.qam);
  // A cell carries two values per level: the even index is the real part, the odd one the
  // imaginary part.
  const std::size_t width = 2 * plan.cells;
  std::vector<Bits> decided_streams;
  Bits out;
  for (std::size_t n = 0; n < levels; ++n) {
    std::vector<float> m(width);
    for (std::size_t j = 0; j < width; ++j) {
      const float z = j % 2 ? cells[j / 2].imag() : cells[j / 2].real();
      float d0 = std::numeric_limits<float>::infinity(), d1 = d0;
      for (std::size_t r = 0; r < table.size(); ++r) {
        bool match = true;
        // The index of an amplitude has the first level as its top bit. Only amplitudes that agree
        // with the levels already decided stay in play.
        for (std::size_t l = 0; l < n; ++l)
          if (((r >> (levels - 1 - l)) & 1u) != decided_streams[l][j]) match = false;
        if (!match) continue;
        const float d = (z - table[r]) * (z - table[r]);
        // Keeps the smallest squared distance separately for bit 0 and bit 1 of this level. With
        // unscaled amplitudes 3, −1, 1, −3 and z = 2.5, the first level gets d0 = 0.25 from 3 and
        // d1 = 2.25 from 1.
        float& best = (r >> (levels - 1 - n)) & 1u ? d1 : d0;
        best = std::min(best, d);
      }
      // Positive when an amplitude with bit 1 is nearer; the example gives −2, a vote for 0. A
      // weight of 0 silences both values of a cell.
      m[j] = weights[j / 2] * (d0 - d1);
    }
    const auto& perm = plan.interleavers[n];
    // Undoes the interleaving: the sender puts coded bit perm[i] at place i, so the metric at i
    // goes back to perm[i].
    std::vector<float> metric(width, 0.0f);
    if (perm)
      for (std::size_t i = 0; i < width; ++i) metric[(*perm)[i]] = m[i];
    else
      metric = m;
    const Bits bits = reference_trellis(plan.levels[n], metric);
    out.insert(out.end(), bits.begin(), bits.end());
    // The next level needs the coded stream as sent, not the information bits, hence coding and
    // interleaving once more.
    const Bits coded = drm_fec::conv_encode(plan.levels[n], bits);
    Bits stream(width);
    for (std::size_t i = 0; i < width; ++i) stream[i] = perm ? coded[(*perm)[i]] : coded[i];
    decided_streams.push_back(stream);
  }
  // Dispersal runs over the joined levels as one block, so it can only be removed after the last
  // level. Applying it a second time cancels it.
  drm_fec::disperse(out);
  return out;
}

// ---- the plans ----

struct Msc {
  Qam qam;
  // Protection level, as handed to msc_plan to pick the rates.
  std::uint64_t protection;
};
constexpr Msc MSC_PLANS[] = {{Qam::Q4, 0}, {Qam::Q4, 1}, {Qam::Q16, 0}, {Qam::Q16, 1}, {Qam::Q64, 0}, {Qam::Q64, 1}};

// Cells that a frame offers for data, which sets the block length of the plans.
std::size_t data_cells(RobustnessMode mode, bool wide) {
  return drm_cells::CellPlan::create(mode, wide).count(drm_cells::CELL_DATA);
}

TEST(Dispersal, SequencePrefixAndSingleBit) {
  // Dispersal adds a fixed sequence modulo 2, so an all-zero block shows that sequence itself.
  Bits zeros(32, 0);
  drm_fec::disperse(zeros);
  const std::string_view expected = "00000111101111100010111001100100";
  std::string got;
  for (auto b : zeros) got += static_cast<char>('0' + b);
  EXPECT_EQ(got, expected);
  Bits one{1};
  drm_fec::disperse(one);
  // The sequence starts with 0, so a lone first bit is unchanged.
  EXPECT_EQ(one, Bits{1});
  auto bits = random_bits(1000, 3);
  auto twice = bits;
  drm_fec::disperse(twice);
  // Makes sure that the data did change; otherwise the second application would prove nothing.
  EXPECT_NE(twice, bits);
  drm_fec::disperse(twice);
  EXPECT_EQ(twice, bits);
}

TEST(Crc, CheckValues) {
  const std::string_view digits = "123456789";
  const Bits ascii(digits.begin(), digits.end());
  // An empty input gives 0, although a single zero byte does not. The row with degree 12 shows
  // that a degree without a polynomial also gives 0.
  const struct {
    unsigned degree;
    Bits bytes;
    std::uint32_t crc;
  } table[] = {
      {8, ascii, 0x4B}, {16, ascii, 0xD64E}, {8, {0x00}, 0x3B}, {16, {0x00}, 0x1E0F},
      {8, {}, 0},       {16, {}, 0},         {12, ascii, 0},
  };
  for (const auto& c : table) EXPECT_EQ(drm_fec::crc(c.degree, c.bytes), c.crc) << c.degree << " " << c.bytes.size();
}

TEST(Interleaver, Examples) {
  // The indexes follow p → (t0·p + q) mod s, dropping results of n or more. For n = 5 and t0 = 5,
  // with s = 8 and q = 1, this runs 0, 1, 6, 7, 4, 5, 2, 3, and without 5, 6 and 7 it leaves 0, 1,
  // 4, 2, 3.
  const struct {
    std::size_t n, t0;
    std::vector<std::size_t> perm;
  } table[] = {
      {8, 5, {0, 3, 2, 4, 7, 6, 1, 5}}, {5, 5, {0, 1, 4, 2, 3}}, {0, 5, {}}, {1, 5, {0}}, {1, 21, {0}},
  };
  for (const auto& c : table) EXPECT_EQ(drm_fec::interleaver_permutation(c.n, c.t0), c.perm) << c.n;
  const auto fac = drm_fec::fac_plan();
  ASSERT_TRUE(fac.interleavers.at(0));
  const auto& p = *fac.interleavers[0];
  // Two bits for each of the 45 cells. The same rule with t0 = 21, s = 128 and q = 31 starts 0,
  // 31, and then 21·31 + 31 = 682, which is 42 modulo 128.
  ASSERT_EQ(p.size(), 90u);
  EXPECT_EQ(std::vector<std::size_t>(p.begin(), p.begin() + 10),
            (std::vector<std::size_t>{0, 31, 42, 17, 4, 14, 69, 72, 7, 50}));
}

TEST(Interleaver, IsAPermutationForEveryLengthAndFactorInUse) {
  // These are the three factors the plans use. The lengths reach past 1408, twice the 704 data
  // cells of the largest cell plan.
  for (const std::size_t t0 : {5, 13, 21})
    for (std::size_t n = 4; n <= 2100; ++n) {
      auto p = drm_fec::interleaver_permutation(n, t0);
      ASSERT_EQ(p.size(), n);
      // Once sorted, a permutation is 0 to n − 1 in order; a repeated index would leave a gap and
      // lose a coded bit.
      std::sort(p.begin(), p.end());
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], i) << "n " << n << " t0 " << t0;
    }
}

TEST(Interleaver, FactorsThatCycleAboveTheLengthStillEnd) {
  // The literal rule never ends for some factors: t0 = 2, n = 5 (s = 8, q = 1) runs 0, 1, 3, then
  // 7 for ever. The function must return n indexes below n whatever the factor.
  for (const std::size_t t0 : {0, 2, 4, 8, 3})
    for (std::size_t n : {5, 9, 100}) {
      const auto p = drm_fec::interleaver_permutation(n, t0);
      ASSERT_EQ(p.size(), n);
      // For these factors only the length and the range are required, not that each index occurs
      // once.
      for (auto v : p) EXPECT_LT(v, n);
    }
}

TEST(LevelCode, GivesTwiceTheCellCountForEveryRate) {
  for (std::size_t rate = 0; rate < drm_fec::RATE_COUNT; ++rate) {
    const auto pattern = drm_fec::rate_pattern(rate);
    // Six cells are the smallest block: the 12 bits they carry are just filled by six tail steps
    // of two outputs.
    for (std::size_t n = 6; n <= 1500; ++n) {
      const auto code = drm_fec::level_code(rate, n);
      ASSERT_EQ(sent(code), 2 * n) << "rate " << rate << " N " << n;
      ASSERT_EQ(code.puncture.size(), code.info_bits + 6);
      // The information part is made of whole puncture periods; what is left over goes into the
      // tail.
      ASSERT_EQ(code.info_bits % pattern.size(), 0u);
      for (std::size_t t = 0; t < code.info_bits; ++t) ASSERT_EQ(code.puncture[t], pattern[t % pattern.size()]);
      // Any of the 12 tail rows will do here; the bit count above already ties the choice to the
      // number of bits left over.
      bool tail_row = false;
      for (std::size_t r = 0; r < 12; ++r)
        tail_row |= std::equal(code.puncture.end() - 6, code.puncture.end(), drm_fec::tail_masks(r).begin());
      ASSERT_TRUE(tail_row) << "rate " << rate << " N " << n;
    }
  }
}

TEST(LevelCode, Examples) {
  const struct {
    std::size_t rate, cells, info_bits;
    std::array<std::uint8_t, 6> tail;
  } table[] = {
      {4, 704, 698, {3, 3, 3, 3, 3, 3}},    // 1/2: (1408 − 12) / 2, r_p = 0
      {0, 704, 349, {3, 3, 3, 3, 3, 3}},    // 1/4: 1396 / 4
      {9, 704, 1047, {3, 3, 3, 3, 3, 3}},   // 3/4: 349 periods of 3
      {10, 647, 1024, {7, 3, 3, 7, 3, 3}},  // 4/5: 1282 = 256·5 + 2, r_p = 2
      {12, 6, 0, {3, 3, 3, 3, 3, 3}},       // nothing but the tail
      {3, 7, 0, {7, 3, 3, 7, 3, 3}},        // 4/11: 2 bits over, r_p = 2
  };
  // For rate 10 with 647 cells, 1294 − 12 = 1282 bits hold 256 periods of five, or 1024
  // information bits, with 2 over. The tail then sends 3 + 2 + 2 + 3 + 2 + 2 = 14 bits, its usual
  // 12 plus those 2.
  for (const auto& c : table) {
    const auto code = drm_fec::level_code(c.rate, c.cells);
    EXPECT_EQ(code.info_bits, c.info_bits) << c.rate << " " << c.cells;
    EXPECT_TRUE(std::equal(code.puncture.end() - 6, code.puncture.end(), c.tail.begin())) << c.rate << " " << c.cells;
  }
}

TEST(ConvEncode, ImpulseResponseFollowsTheOctalGenerators) {
  // 133, 171, 145, 133 octal, the delay-0 coefficient first.
  const char* taps[] = {"1011011", "1111001", "1100101", "1011011"};
  drm_fec::LevelCode code;
  code.info_bits = 1;
  // Seven steps, one for the 1 and six for the register to empty, with all four outputs sent.
  code.puncture.assign(7, 0xF);
  const auto out = drm_fec::conv_encode(code, Bits{1});
  ASSERT_EQ(out.size(), 28u);
  for (std::size_t t = 0; t < 7; ++t)
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(out[4 * t + k], taps[k][t] - '0') << "step " << t << " output " << k;
  // Punctured outputs are skipped, the others keep the order k = 0..3.
  code.puncture = {0x5, 0x2, 0x0, 0x8};
  // The first step sends outputs 0 and 2, the second output 1, the third nothing and the fourth
  // output 3. The response is 1 at each of these places.
  EXPECT_EQ(drm_fec::conv_encode(code, Bits{1}), (Bits{1, 1, 1, 1}));
  // Missing input bits count as 0.
  code.puncture.assign(7, 0xF);
  code.info_bits = 7;
  // Six of the seven information bits are missing. Taken as 0 they act like the tail, so the
  // output is the same as before.
  EXPECT_EQ(drm_fec::conv_encode(code, Bits{1}), out);
}

// The 48 bits and 6 tail steps make 18 periods of masks 3, 1, 3, so 18 · 5 = 90 coded bits fill 45
// cells. Unlike the other levels, the pattern simply runs on through the tail.
TEST(Plans, FacPlan) {
  const auto plan = drm_fec::fac_plan();
  ASSERT_EQ(plan.levels.size(), 1u);
  EXPECT_EQ(plan.levels[0].info_bits, 48u);
  EXPECT_EQ(plan.levels[0].puncture.size(), 54u);
  for (std::size_t t = 0; t < 54; ++t) EXPECT_EQ(plan.levels[0].puncture[t], (Bits{3, 1, 3})[t % 3]);
  EXPECT_EQ(sent(plan.levels[0]), 90u);
  EXPECT_EQ(plan.cells, 45u);
  EXPECT_EQ(plan.qam, Qam::Q4);
  EXPECT_EQ(plan.info_bits(), 48u);
}

TEST(Plans, MscRatesAndInterleavers) {
  // The rows with protection 3 and 7 go beyond the values 0 and 1 used elsewhere and must still
  // give a complete plan.
  const struct {
    Msc msc;
    std::vector<std::size_t> rates;
    std::vector<std::size_t> t0;  // 0: none
  } table[] = {
      {{Qam::Q4, 0}, {6}, {21}},
      {{Qam::Q4, 3}, {6}, {21}},
      {{Qam::Q16, 0}, {2, 7}, {13, 21}},
      {{Qam::Q16, 1}, {4, 9}, {13, 21}},
      {{Qam::Q64, 0}, {0, 4, 9}, {0, 13, 21}},
      {{Qam::Q64, 7}, {2, 7, 10}, {0, 13, 21}},
  };
  const std::size_t n = 455;
  for (const auto& c : table) {
    SCOPED_TRACE(fmt::format("qam {} protection {}", static_cast<int>(c.msc.qam), c.msc.protection));
    const auto plan = drm_fec::msc_plan(c.msc.qam, c.msc.protection, n);
    EXPECT_EQ(plan.cells, n);
    EXPECT_EQ(plan.qam, c.msc.qam);
    ASSERT_EQ(plan.levels.size(), c.rates.size());
    ASSERT_EQ(plan.interleavers.size(), c.rates.size());
    for (std::size_t l = 0; l < c.rates.size(); ++l) {
      const auto code = drm_fec::level_code(c.rates[l], n);
      EXPECT_EQ(plan.levels[l].puncture, code.puncture);
      EXPECT_EQ(plan.levels[l].info_bits, code.info_bits);
      // The first level of 64-QAM is sent without interleaving, so there must be no permutation at
      // all, not an identity one.
      ASSERT_EQ(plan.interleavers[l].has_value(), c.t0[l] != 0);
      if (c.t0[l]) {
        EXPECT_EQ(*plan.interleavers[l], drm_fec::interleaver_permutation(2 * n, c.t0[l]));
      }
    }
  }
}

TEST(Mapping, CellsTakeTwoBitsFromEveryLevelMostSignificantFirst) {
  // Unscaled amplitudes by index, the bit of the first level on top. For 16-QAM the bits 1, 0 make
  // index 2, which is amplitude 1.
  const float a16[] = {3, -1, 1, -3};
  const float a64[] = {7, -1, 3, -5, 5, -3, 1, -7};
  for (const auto qam : {Qam::Q4, Qam::Q16, Qam::Q64}) {
    SCOPED_TRACE(static_cast<int>(qam));
    const auto plan = drm_fec::msc_plan(qam, 0, 339);
    const auto bits = random_bits(plan.info_bits(), 11);
    const auto cells = drm_fec::scramble_and_encode(plan, bits);
    ASSERT_EQ(cells.size(), 339u);
    auto scrambled = bits;
    // Rebuilds the cells step by step: the whole block is dispersed first, and only then split
    // among the levels.
    drm_fec::disperse(scrambled);
    std::vector<Bits> streams;
    std::size_t offset = 0;
    for (std::size_t l = 0; l < plan.levels.size(); ++l) {
      // The rest of the block is passed on, but a level codes only its own information bits; the
      // offset then moves past them.
      const auto coded = drm_fec::conv_encode(plan.levels[l], std::span(scrambled).subspan(offset));
      offset += plan.levels[l].info_bits;
      Bits s(678);
      for (std::size_t i = 0; i < 678; ++i) s[i] = plan.interleavers[l] ? coded[(*plan.interleavers[l])[i]] : coded[i];
      streams.push_back(s);
    }
    double energy = 0;
    for (std::size_t k = 0; k < cells.size(); ++k) {
      unsigned re = 0, im = 0;
      for (const auto& s : streams) {
        // The first level is shifted in first and so ends up as the top bit.
        re = re << 1 | s[2 * k];
        im = im << 1 | s[2 * k + 1];
      }
      // Scales the mean energy of a cell to 1. For 16-QAM the mean square per axis is (9 + 1 + 1 +
      // 9) / 4 = 5, so 10 for both axes; for 64-QAM it is 21, so 42.
      const float scale = qam == Qam::Q4    ? 1.0f / std::sqrt(2.0f)
                          : qam == Qam::Q16 ? 1.0f / std::sqrt(10.0f)
                                            : 1.0f / std::sqrt(42.0f);
      const auto amp = [&](unsigned i) {
        return qam == Qam::Q4 ? (i ? -1.0f : 1.0f) : qam == Qam::Q16 ? a16[i] : a64[i];
      };
      EXPECT_NEAR(cells[k].real(), amp(re) * scale, 1e-6) << k;
      EXPECT_NEAR(cells[k].imag(), amp(im) * scale, 1e-6) << k;
      energy += std::norm(cells[k]);
    }
    // The bits are random, so the mean over 339 cells only comes close to 1, hence the wide
    // tolerance.
    EXPECT_NEAR(energy / 339.0, 1.0, 0.15);
  }
}

TEST(RoundTrip, FacBlocks) {
  const auto plan = drm_fec::fac_plan();
  const std::vector<float> ones(45, 1.0f);
  // Without noise and with equal weights, decoding must return each block exactly, dispersal
  // removed.
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    const auto bits = random_bits(48, seed);
    const auto cells = drm_fec::scramble_and_encode(plan, bits);
    ASSERT_EQ(cells.size(), 45u);
    EXPECT_EQ(drm_fec::viterbi_decode(plan, cells, ones), bits) << seed;
  }
}

TEST(RoundTrip, EveryMscPlanOnEveryCellPlan) {
  for (const auto mode : {RobustnessMode::A, RobustnessMode::B, RobustnessMode::E})
    for (const bool wide : {false, true})
      for (const auto& msc : MSC_PLANS) {
        // The block length comes from the real cell plan, so the 36 combinations use the lengths
        // that occur in a frame.
        const std::size_t n = data_cells(mode, wide);
        SCOPED_TRACE(fmt::format("mode {} wide {} qam {} protection {}", static_cast<int>(mode), wide,
                                 static_cast<int>(msc.qam), msc.protection));
        const auto plan = drm_fec::msc_plan(msc.qam, msc.protection, n);
        const auto bits = random_bits(plan.info_bits(), n);
        const auto cells = drm_fec::scramble_and_encode(plan, bits);
        ASSERT_EQ(cells.size(), n);
        EXPECT_EQ(drm_fec::viterbi_decode(plan, cells, std::vector<float>(n, 1.0f)), bits);
      }
}

TEST(Viterbi, FastTrellisMatchesTheScalarDecoder) {
  std::mt19937_64 gen(1234);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_int_distribution<int> small(-2, 2);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Soft values of several kinds: Gaussian, coarse integers (many ties), all zero, and a few
  // non-finite entries.
  const auto fill = [&](std::size_t n, int kind) {
    std::vector<float> m(n);
    for (std::size_t i = 0; i < n; ++i) {
      switch (kind) {
        // The shift gives the metrics a bias towards 1.
        case 0: m[i] = normal(gen) + 0.7f; break;
        // Small whole numbers often give equal path sums, so the two decoders must also agree on
        // which path wins a tie.
        case 1: m[i] = static_cast<float>(small(gen)); break;
        case 2: m[i] = 0.0f; break;
        default: {
          m[i] = normal(gen) * 3.0f;
          // About one value in 60 becomes each of the four special ones. 3e38 is finite, but two
          // of them add up past the float range to infinity.
          const auto r = gen() % 60;
          if (r == 0) m[i] = inf;
          if (r == 1) m[i] = -inf;
          if (r == 2) m[i] = nan;
          if (r == 3) m[i] = 3e38f;
        }
      }
    }
    return m;
  };
  for (std::size_t rate = 0; rate < drm_fec::RATE_COUNT; ++rate)
    for (const std::size_t n : {6, 7, 45, 339, 704})
      for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(fmt::format("rate {} N {} kind {}", rate, n, kind));
        const auto code = drm_fec::level_code(rate, n);
        // The metric list may also be short: the missing values count as 0.
        const auto metrics = fill(kind == 1 ? 2 * n - 5 : 2 * n, kind);
        // Wrong bits are expected here, since the metrics are not from a coded block; what counts
        // is that both decoders give the same ones.
        ASSERT_EQ(drm_fec::viterbi_level(code, metrics), reference_trellis(code, metrics));
      }
}

TEST(Viterbi, MultilevelDecodingMatchesTheScalarDecoder) {
  std::mt19937_64 gen(99);
  std::uniform_real_distribution<float> weight(0.0f, 2.0f);
  std::vector<drm_fec::CodingPlan> plans{drm_fec::fac_plan()};
  for (const auto& msc : MSC_PLANS) plans.push_back(drm_fec::msc_plan(msc.qam, msc.protection, 369));
  drm_fec::DecodeWork work;  // shared by every plan and noise level
  for (const auto& plan : plans)
    for (const double es_n0 : {0.0, 6.0, 12.0}) {
      SCOPED_TRACE(fmt::format("qam {} cells {} Es/N0 {}", static_cast<int>(plan.qam), plan.cells, es_n0));
      const auto bits = random_bits(plan.info_bits(), 5);
      const auto cells = test_support::add_cell_noise(drm_fec::scramble_and_encode(plan, bits), es_n0, 17);
      std::vector<float> w(plan.cells);
      // Random weights from 0 to 2 show that each cell's weight reaches both of its values and no
      // other cell's.
      for (auto& x : w) x = weight(gen);
      const auto fast = drm_fec::viterbi_decode(plan, cells, w, work);
      EXPECT_EQ(Bits(fast.begin(), fast.end()), reference_decode(plan, cells, w));
    }
}

TEST(Decode, CorrectsNoiseAndErasures) {
  // Each case has hard-decision errors in its cells, which the decoder removes.
  const struct {
    Msc msc;
    double es_n0;
  } table[] = {
      {{Qam::Q4, 0}, 5.0}, {{Qam::Q16, 0}, 11.0}, {{Qam::Q16, 1}, 14.0}, {{Qam::Q64, 0}, 17.0}, {{Qam::Q64, 1}, 20.0}};
  const std::size_t n = data_cells(RobustnessMode::A, true);
  for (const auto& c : table) {
    SCOPED_TRACE(fmt::format("qam {} protection {}", static_cast<int>(c.msc.qam), c.msc.protection));
    const auto plan = drm_fec::msc_plan(c.msc.qam, c.msc.protection, n);
    const auto bits = random_bits(plan.info_bits(), 8);
    const auto clean = drm_fec::scramble_and_encode(plan, bits);
    const auto noisy = test_support::add_cell_noise(clean, c.es_n0, 21);
    // Counts the cells that a plain nearest-amplitude decision would get wrong. It must not be 0,
    // or the test would show no correction.
    std::size_t wrong = 0;
    const auto table_ = drm_fec::amplitudes(plan.qam);
    const auto nearest = [&](float z) {
      return *std::min_element(table_.begin(), table_.end(),
                               [&](float a, float b) { return std::abs(z - a) < std::abs(z - b); });
    };
    for (std::size_t k = 0; k < n; ++k)
      wrong += nearest(noisy[k].real()) != clean[k].real() || nearest(noisy[k].imag()) != clean[k].imag();
    EXPECT_GT(wrong, 0u);
    std::vector<float> w(n, 1.0f);
    EXPECT_EQ(drm_fec::viterbi_decode(plan, noisy, w), bits);
    // A burst of lost cells, erased by weight 0 and filled with garbage, is bridged by the code
    // (and the interleaving of the levels that have one).
    auto burst = noisy;
    for (std::size_t k = 100; k < 110; ++k) {
      // Far outside the constellation: without the zero weight these ten cells would be strong
      // votes for wrong bits.
      burst[k] = {5.0f, -5.0f};
      w[k] = 0.0f;
    }
    EXPECT_EQ(drm_fec::viterbi_decode(plan, burst, w), bits);
  }
}

TEST(Decode, MissingCellsAndWeightsCountAsErased) {
  const auto plan = drm_fec::msc_plan(Qam::Q16, 0, 455);
  const auto bits = random_bits(plan.info_bits(), 2);
  auto cells = drm_fec::scramble_and_encode(plan, bits);
  std::vector<float> w(455, 1.0f);
  // The last few cells missing from either list: the code bridges them.
  EXPECT_EQ(drm_fec::viterbi_decode(plan, std::span(cells).first(450), w), bits);
  // Here the cells are there but five weights are not. Such a cell counts as erased, just as one
  // that is absent itself, and takes two coded bits of each level with it.
  EXPECT_EQ(drm_fec::viterbi_decode(plan, cells, std::span(w).first(450)), bits);
  // Nothing at all: a block of the right length, whatever its content.
  EXPECT_EQ(drm_fec::viterbi_decode(plan, {}, {}).size(), plan.info_bits());
  // Short input bits are padded with 0 before coding.
  Bits head(bits.begin(), bits.begin() + 100);
  Bits padded = head;
  padded.resize(plan.info_bits(), 0);
  // Equal cells show that the padding comes before dispersal. Zeros added afterwards would lack
  // the sequence and be coded differently.
  EXPECT_EQ(drm_fec::scramble_and_encode(plan, head), drm_fec::scramble_and_encode(plan, padded));
}

}  // namespace
