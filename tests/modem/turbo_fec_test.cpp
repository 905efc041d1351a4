// The fast-mode LDPC code: rates, the deterministic construction and its cache, the structure of
// the checks, the constellation, encoding against the parity equations, and decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "modem/turbo_fec.hpp"
#include "support/channel.hpp"

namespace {

using Bits = std::vector<std::uint8_t>;
using Cells = std::vector<std::complex<float>>;

// A fixed seed gives the same bits on every platform, since the standard fixes the output of
// mt19937_64, so a failing case can be repeated from the seed in its message.
Bits random_bits(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  Bits b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen() & 1u);
  return b;
}

// Cells back to the codeword, by nearest amplitude on each axis.
Bits hard_codeword(const turbo_fec::LdpcCode& code, const Cells& cells) {
  // Each cell carries 2·b bits of the codeword, b on the real axis and then b on the imaginary
  // one, and p runs on across all of them. The real axis must therefore be read first in each
  // cell.
  const std::size_t b = code.bits_per_axis;
  Bits word(code.n());
  std::size_t p = 0;
  auto axis = [&](float z) {
    // The comparison is strict, so a value exactly halfway between two amplitudes keeps the lower
    // label.
    std::size_t best = 0;
    for (std::size_t l = 1; l < code.amplitudes.size(); ++l)
      if (std::fabs(z - code.amplitudes[l]) < std::fabs(z - code.amplitudes[best])) best = l;
    // The label goes out with its most significant bit first, and the bit at place p of the stream
    // belongs at codeword index permutation[p]. With b = 2 and best = 2 (binary 10), a 1 is
    // written at permutation[p] and a 0 at permutation[p + 1].
    for (std::size_t t = 0; t < b; ++t) word[code.permutation[p++]] = (best >> (b - 1 - t)) & 1u;
  };
  for (const auto& c : cells) {
    axis(c.real());
    axis(c.imag());
  }
  return word;
}

// The construction read step by step, with a comparison sort and a set of pairs.
std::vector<std::vector<std::uint32_t>> reference_checks(std::uint64_t n, std::uint64_t a, std::uint64_t d) {
  // The product comes before the division. For n = 270 at rate 3/4, k = 810 / 4 = 202 and m = 68,
  // where 3 × (270 / 4) would give 201.
  const std::uint64_t k = a * n / d, m = n - k;
  std::vector<std::vector<std::uint32_t>> checks(m);
  std::vector<std::uint32_t> order(m);
  std::iota(order.begin(), order.end(), 0u);
  std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
  // The seed mixes k and n, so codes of another length or rate draw another sequence. The state
  // then runs on through all information bits and is not seeded again, so one draw more or less
  // changes everything after it.
  std::uint64_t x = k ^ (n << 20) ^ turbo_fec::K0;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (std::uint64_t e = 0; e < k; ++e) {
    if (m >= 2) {
      // A Fisher-Yates shuffle from the top down, taking m − 1 draws for each information bit. It
      // starts from the order left by the previous bit's sort, not from 0, 1, 2, so order must
      // stay outside the loop.
      for (std::uint64_t i = m; i >= 2; --i) std::swap(order[i - 1], order[next() % i]);
      // The lightest checks come first, and the stable sort keeps the shuffled order among checks
      // of equal weight. An unstable sort could order those ties differently and give another
      // code.
      std::stable_sort(order.begin(), order.end(),
                       [&](std::uint32_t p, std::uint32_t q) { return checks[p].size() < checks[q].size(); });
    }
    std::vector<std::uint32_t> chosen;
    for (const auto c : order) {
      if (chosen.size() == 3) break;
      // A candidate is refused if it is already chosen, if its number is next to a chosen one, or
      // if an earlier information bit already joins the two. Neighbouring checks share a parity
      // bit, so a common information bit would close a cycle of length four. The larger number is
      // the one subtracted from, because the values are unsigned.
      const bool clash = std::any_of(chosen.begin(), chosen.end(), [&](std::uint32_t r) {
        return c == r || (c > r ? c - r : r - c) == 1 || pairs.count({std::min(c, r), std::max(c, r)}) > 0;
      });
      if (!clash) chosen.push_back(c);
    }
    // If the first pass finds fewer than three, the same order is walked again with only
    // duplicates refused. With m = 1 or 2 this still ends below three, and the bit goes into each
    // check there is.
    for (const auto c : order) {
      if (chosen.size() == 3) break;
      if (std::find(chosen.begin(), chosen.end(), c) == chosen.end()) chosen.push_back(c);
    }
    // Pairs are stored smaller number first, as the clash test looks them up. Since e only grows,
    // each check list comes out in increasing order without a sort.
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      checks[chosen[i]].push_back(static_cast<std::uint32_t>(e));
      for (std::size_t j = i + 1; j < chosen.size(); ++j)
        pairs.insert({std::min(chosen[i], chosen[j]), std::max(chosen[i], chosen[j])});
    }
  }
  return checks;
}

// The value is taken as eight bytes, lowest first, by shifts, so the digest does not depend on the
// byte order of the machine. Calls are chained by passing the last result back as h.
std::uint64_t fnv1a(std::uint64_t h, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    h ^= (value >> (8 * i)) & 0xFF;
    h *= 0x100000001B3ull;
  }
  return h;
}

TEST(TurboFec, RateIndexes) {
  // Indexes 4 to 7 repeat the rate of index 3.
  const std::pair<std::uint64_t, std::uint64_t> expected[] = {{1, 2}, {2, 3}, {3, 4}, {5, 6},
                                                              {5, 6}, {5, 6}, {5, 6}, {5, 6}};
  for (std::uint64_t r = 0; r < std::size(expected); ++r) {
    const auto rate = turbo_fec::code_rate(r);
    EXPECT_EQ(rate.numerator, expected[r].first) << r;
    EXPECT_EQ(rate.denominator, expected[r].second) << r;
  }
  const auto three = turbo_fec::LdpcCode::create(120, 2, 3);
  const auto seven = turbo_fec::LdpcCode::create(120, 2, 7);
  // Here n = 2·2·120 = 480, so k = 400. Indexes 7 and 3 must agree in lists and permutation, not
  // just in rate.
  EXPECT_EQ(seven.k(), 5 * 480 / 6);
  EXPECT_EQ(seven.parity->checks, three.parity->checks);
  EXPECT_EQ(seven.permutation, three.permutation);
  // k multiplies first: 5 × 2·1·7 div 6 = 11, not 5 × (14 div 6) = 10.
  EXPECT_EQ(turbo_fec::LdpcCode::create(7, 1, 3).k(), 11u);
}

TEST(TurboFec, SecondConstructionComesFromTheCache) {
  const turbo_fec::Rate rate{2, 3};
  // This length and rate must not have been built earlier in the process, or the cache would
  // already hold them. Another test that needs 333 cells with b = 3 and rate index 1 should pick
  // another size.
  ASSERT_EQ(turbo_fec::cached_parity_checks(2 * 3 * 333, rate), nullptr);
  const auto a = turbo_fec::LdpcCode::create(333, 3, 1);
  ASSERT_NE(turbo_fec::cached_parity_checks(2 * 3 * 333, rate), nullptr);
  const auto b = turbo_fec::LdpcCode::create(333, 3, 1);
  // The pointers are compared because equal lists alone would not show that the second call reused
  // the first result.
  EXPECT_EQ(a.parity.get(), b.parity.get());
  EXPECT_EQ(a.permutation, b.permutation);
  EXPECT_EQ(a.amplitudes, b.amplitudes);
  // A construction without the cache gives the same lists.
  EXPECT_EQ(turbo_fec::build_parity_checks(2 * 3 * 333, rate).checks, a.parity->checks);
}

TEST(TurboFec, ConcurrentConstructionsAgree) {
  constexpr std::size_t threads = 8;
  // The vector has its full size before the threads start, so each one writes its own element and
  // nothing is reallocated under them.
  std::vector<turbo_fec::LdpcCode> codes(threads);
  std::vector<std::thread> pool;
  for (std::size_t i = 0; i < threads; ++i)
    pool.emplace_back([&codes, i] { codes[i] = turbo_fec::LdpcCode::create(517, 2, 2); });
  // All threads are joined before codes is read, which orders their writes before the comparisons
  // below.
  for (auto& t : pool) t.join();
  const auto cached = turbo_fec::cached_parity_checks(2 * 2 * 517, {3, 4});
  ASSERT_NE(cached, nullptr);
  for (const auto& c : codes) {
    // Contents are compared here, so it does not matter whether the racing threads ended up
    // sharing one object. Only the later create has to return the cached object itself.
    EXPECT_EQ(c.parity->checks, cached->checks);
    EXPECT_EQ(c.parity->variables, cached->variables);
    EXPECT_EQ(c.permutation, codes[0].permutation);
  }
  EXPECT_EQ(turbo_fec::LdpcCode::create(517, 2, 2).parity.get(), cached.get());
}

// The construction constants and every step fix the code on the air: this digest of one code's
// check lists and permutation must never change.
TEST(TurboFec, CodeIsFrozen) {
  EXPECT_EQ(turbo_fec::K0, 0x9E3779B97F4A7C15ull);
  EXPECT_EQ(turbo_fec::K1, 0xD1B54A32D192ull);
  const auto code = turbo_fec::LdpcCode::create(704, 2, 1);
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const auto& list : code.parity->checks) {
    // The length is hashed ahead of the entries. Without it the lists {1, 2}, {3} and {1}, {2, 3}
    // would feed the same values and give the same digest.
    h = fnv1a(h, list.size());
    for (const auto e : list) h = fnv1a(h, e);
  }
  for (const auto p : code.permutation) h = fnv1a(h, p);
  EXPECT_EQ(h, 0xE4475243615A332Dull);
}

TEST(TurboFec, ConstructionFollowsEveryStep) {
  // The short lengths reach the edges of the construction: 6 at rate 5/6 has k = 5 and one check,
  // 4 at 1/2 has two checks, and 0 has none.
  const std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> cases[] = {
      {1408, 1, 2}, {4224, 5, 6}, {270, 3, 4}, {90, 2, 3}, {6, 5, 6}, {4, 1, 2}, {2, 1, 2}, {0, 1, 2}};
  for (const auto& [n, a, d] : cases)
    EXPECT_EQ(turbo_fec::build_parity_checks(n, {a, d}).checks, reference_checks(n, a, d)) << n << " " << a << "/" << d;
}

TEST(TurboFec, CheckStructure) {
  struct Case {
    std::uint64_t cells, b, rate;
  };
  // The last ones have fewer than three checks (n = 2, 4, 6 at rates 1/2 and 5/6).
  const Case cases[] = {{704, 3, 0}, {704, 3, 3}, {100, 1, 1}, {45, 2, 2}, {3, 1, 0}, {1, 1, 0}, {2, 1, 3}, {3, 1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cells << " cells, b " << c.b << ", rate " << c.rate);
    const auto code = turbo_fec::LdpcCode::create(c.cells, c.b, c.rate);
    const auto& pc = *code.parity;
    ASSERT_EQ(pc.n, 2 * c.b * c.cells);
    const std::size_t m = pc.n - pc.k;
    ASSERT_EQ(pc.checks.size(), m);
    std::vector<std::size_t> uses(pc.k, 0);
    for (std::size_t j = 0; j < m; ++j) {
      const auto& list = pc.checks[j];
      // With greater_equal, adjacent_find stops at a neighbour that is equal or smaller, so a
      // repeated entry fails as well as a misplaced one.
      EXPECT_TRUE(std::adjacent_find(list.begin(), list.end(), std::greater_equal<>()) == list.end())
          << "check " << j << " not strictly increasing";
      for (const auto e : list) {
        // This has to be an ASSERT, since e indexes uses on the next line.
        ASSERT_LT(e, pc.k);
        ++uses[e];
      }
      // The flat edges: the same information bits, then parity j, then parity j − 1.
      std::vector<std::uint32_t> vars(list.begin(), list.end());
      vars.push_back(static_cast<std::uint32_t>(pc.k + j));
      // Check 0 has no parity before it. From check 1 on, parity j − 1 links each check to the one
      // before, which lets the encoder accumulate the parity bits one after another.
      if (j >= 1) vars.push_back(static_cast<std::uint32_t>(pc.k + j - 1));
      EXPECT_EQ(
          std::vector<std::uint32_t>(pc.variables.begin() + pc.offsets[j], pc.variables.begin() + pc.offsets[j + 1]),
          vars);
    }
    // An information bit sits in three different checks, or in all of them when there are fewer.
    // One cell with b = 1 at rate 1/2 gives n = 2, k = 1, m = 1 and so degree 1.
    const std::size_t degree = std::min<std::size_t>(3, m);
    EXPECT_TRUE(std::all_of(uses.begin(), uses.end(), [&](std::size_t u) { return u == degree; }));
    // Sorting a copy and comparing it with 0 .. n − 1 shows that each codeword position is sent
    // exactly once.
    auto sorted = code.permutation;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint32_t> identity(pc.n);
    std::iota(identity.begin(), identity.end(), 0u);
    EXPECT_EQ(sorted, identity);
  }
}

TEST(TurboFec, Amplitudes) {
  const double s2 = std::sqrt(2.0), s10 = std::sqrt(10.0), s42 = std::sqrt(42.0);
  // The index is the label. Read by rising amplitude, the labels for b = 2 are 00, 01, 11, 10, so
  // neighbouring amplitudes differ in one bit, and the same holds for b = 3.
  const std::vector<std::vector<double>> expected = {
      {-1 / s2, 1 / s2},
      {-3 / s10, -1 / s10, 3 / s10, 1 / s10},
      {-7 / s42, -5 / s42, -1 / s42, -3 / s42, 7 / s42, 5 / s42, 1 / s42, 3 / s42}};
  for (std::uint64_t b = 1; b <= 3; ++b) {
    const auto amps = turbo_fec::axis_amplitudes(b);
    ASSERT_EQ(amps.size(), expected[b - 1].size());
    double energy = 0;
    for (std::size_t l = 0; l < amps.size(); ++l) {
      EXPECT_FLOAT_EQ(amps[l], static_cast<float>(expected[b - 1][l])) << "b " << b << " label " << l;
      // The factor 2 counts both axes of a cell. For b = 2 the mean square on one axis is (9 + 1)
      // / 2 / 10 = 0.5, which makes 1 for the cell.
      energy += 2.0 * amps[l] * amps[l] / static_cast<double>(amps.size());
    }
    EXPECT_NEAR(energy, 1.0, 1e-6);  // unit mean cell energy
  }
}

// The sent cells carry the information bits followed by the accumulated parity.
TEST(TurboFec, EncodingSatisfiesEveryCheck) {
  for (std::uint64_t b = 1; b <= 3; ++b)
    for (std::uint64_t rate = 0; rate < 4; ++rate) {
      const auto code = turbo_fec::LdpcCode::create(211, b, rate);
      const auto bits = random_bits(code.k() + 5, b * 10 + rate);  // extra bits are ignored
      const auto cells = turbo_fec::encode(code, bits);
      ASSERT_EQ(cells.size(), 211u);
      const auto word = hard_codeword(code, cells);
      // The code is systematic: the first k codeword positions hold the information bits unchanged
      // and in order.
      ASSERT_TRUE(std::equal(bits.begin(), bits.begin() + static_cast<long>(code.k()), word.begin()));
      const auto& pc = *code.parity;
      for (std::size_t j = 0; j < pc.checks.size(); ++j) {
        unsigned x = 0;
        for (auto e = pc.offsets[j]; e < pc.offsets[j + 1]; ++e) x ^= word[pc.variables[e]];
        ASSERT_EQ(x, 0u) << "b " << b << " rate " << rate << " check " << j;
      }
    }
  // Missing input bits count as 0: no bits give the all-zero codeword, every axis at label 0.
  const auto code = turbo_fec::LdpcCode::create(10, 2, 0);
  for (const auto& c : turbo_fec::encode(code, {}))
    EXPECT_EQ(c, std::complex<float>(code.amplitudes[0], code.amplitudes[0]));
}

TEST(TurboFec, NoiselessBlockDecodesInOneIteration) {
  for (std::uint64_t cells : {704u, 45u})
    for (std::uint64_t b = 1; b <= 3; ++b)
      for (std::uint64_t rate = 0; rate < 4; ++rate) {
        const auto code = turbo_fec::LdpcCode::create(cells, b, rate);
        const auto bits = random_bits(code.k(), cells + b * 10 + rate);
        const std::vector<float> weights(cells, 1.0f);
        turbo_fec::DecodeWork work;
        const auto out = turbo_fec::decode(code, turbo_fec::encode(code, bits), weights, work);
        ASSERT_TRUE(out) << cells << " cells, b " << b << " rate " << rate;
        // The form of equal with four iterators also compares the lengths, so a block that is too
        // short or too long fails.
        EXPECT_TRUE(std::equal(out->begin(), out->end(), bits.begin(), bits.end()));
        EXPECT_EQ(work.iterations, 1u);
      }
}

TEST(TurboFec, CorrectsNoisyCells) {
  struct Case {
    std::uint64_t b, rate;
    double es_n0;
  };
  const Case cases[] = {{1, 0, 3.0}, {2, 1, 11.0}, {3, 3, 20.0}};
  for (const auto& c : cases) {
    const auto code = turbo_fec::LdpcCode::create(704, c.b, c.rate);
    const std::vector<float> weights(704, 1.0f);
    std::size_t channel_errors = 0;
    for (std::uint64_t seed = 0; seed < 5; ++seed) {
      const auto bits = random_bits(code.k(), seed);
      // The noise seeds start at 100, apart from the seeds of the payload bits.
      const auto noisy = test_support::add_cell_noise(turbo_fec::encode(code, bits), c.es_n0, 100 + seed);
      const auto word = hard_codeword(code, noisy);
      // Errors are counted on hard decisions before decoding. Without this count the test would
      // also pass over a channel that changed nothing.
      for (std::size_t i = 0; i < code.k(); ++i) channel_errors += word[i] != bits[i];
      const auto out = turbo_fec::decode(code, noisy, weights);
      ASSERT_TRUE(out) << "b " << c.b << " rate " << c.rate << " seed " << seed;
      EXPECT_EQ(*out, bits);
    }
    EXPECT_GT(channel_errors, 10u) << "the channel should have flipped bits";
  }
}

TEST(TurboFec, ErasedCellsAreFilledIn) {
  const auto code = turbo_fec::LdpcCode::create(300, 2, 0);
  const auto bits = random_bits(code.k(), 3);
  auto cells = turbo_fec::encode(code, bits);
  std::vector<float> weights(300, 1.0f);
  // Cells 0, 7, .. 294 are erased here and the resize drops the last ten weights. Cell 294 is in
  // both sets, so 52 of the 300 cells tell the decoder nothing.
  for (std::size_t i = 0; i < 300; i += 7) {
    weights[i] = 0.0f;
    cells[i] = {5.0f, -5.0f};  // garbage under a zero weight
  }
  weights.resize(290);  // missing weights count as 0 too
  const auto out = turbo_fec::decode(code, cells, weights);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, bits);
}

TEST(TurboFec, BlockThatNeverConvergesGivesNothing) {
  const auto code = turbo_fec::LdpcCode::create(704, 2, 3);
  std::mt19937_64 gen(9);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  Cells cells(704);
  for (auto& c : cells) c = {noise(gen), noise(gen)};
  const std::vector<float> weights(704, 1.0f);
  turbo_fec::DecodeWork work;
  // Pure noise is no codeword, so the decoder has to report failure instead of returning its last
  // guess, and only after using up its iterations.
  EXPECT_FALSE(turbo_fec::decode(code, cells, weights, work));
  EXPECT_EQ(work.iterations, turbo_fec::MAX_ITERATIONS);
  EXPECT_FALSE(turbo_fec::decode(code, cells, weights));
}

}  // namespace
