// Decoded bit error rates against libfec's Viterbi decoder of the same code, on the same noisy
// streams. Its block interface and tie rules differ, so only the error counts are compared.
extern "C" {
#include <fec.h>
}
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/lrpt_code.hpp"
#include "support/lrpt_signal.hpp"
#include "weather/meteor_fec.hpp"

namespace {

namespace lrpt = test_support::lrpt;

struct Errors {
  std::size_t ours = 0, theirs = 0, bits = 0;
};

Errors compare(double es_n0_db, std::size_t n, std::uint64_t seed) {
  // libfec counts register bits the other way round: the polynomials reversed, first then second.
  int polys[2] = {0x4f, 0x6d};
  set_viterbi27_polynomial(polys);

  auto info = lrpt::random_bits(n, seed);
  info.resize(n + 6, 0);  // a zero tail ends libfec's block in state 0
  lrpt::ConvEncoder enc{.invert_second = false};
  const auto values = lrpt::soft_values(lrpt::encode(enc, info), {.es_n0_db = es_n0_db, .seed = seed + 1});

  std::vector<meteor_dsp::SoftSymbol> symbols(values.size() / 2);
  for (std::size_t i = 0; i < symbols.size(); ++i) symbols[i] = {values[2 * i], values[2 * i + 1]};
  auto v = meteor_fec::new_viterbi();
  auto ours = meteor_fec::viterbi_step(v, symbols);
  const auto rest = meteor_fec::viterbi_traceback(v, std::numeric_limits<std::size_t>::max());
  ours.insert(ours.end(), rest.begin(), rest.end());

  std::vector<unsigned char> soft(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    soft[i] = static_cast<unsigned char>(std::clamp(128 - values[i], 0, 255));
  void* fec = create_viterbi27(static_cast<int>(n));
  init_viterbi27(fec, 0);
  update_viterbi27_blk(fec, soft.data(), static_cast<int>(n + 6));
  std::vector<unsigned char> packed(n / 8 + 1);
  chainback_viterbi27(fec, packed.data(), static_cast<unsigned>(n), 0);
  delete_viterbi27(fec);

  Errors e;
  e.bits = n;
  for (std::size_t i = 0; i < n; ++i) {
    e.ours += ours[i] != info[i];
    e.theirs += ((packed[i / 8] >> (7 - i % 8)) & 1) != info[i];
  }
  return e;
}

TEST(LibfecOracle, DecodedErrorRatesAgree) {
  struct Point {
    double db;
    std::size_t bits;
  };
  for (const Point p : {Point{2.0, 400000}, Point{3.0, 1000000}, Point{4.0, 2000000}, Point{6.0, 2000000}}) {
    SCOPED_TRACE(p.db);
    const Errors e = compare(p.db, p.bits, 40 + static_cast<std::uint64_t>(p.db));
    const double ours = static_cast<double>(e.ours), theirs = static_cast<double>(e.theirs);
    RecordProperty(("errors_" + std::to_string(static_cast<int>(p.db)) + "dB").c_str(),
                   std::to_string(e.ours) + " / " + std::to_string(e.theirs) + " of " + std::to_string(e.bits));
    // Same noise, same code: the counts differ only where the tie rules and the traceback depth
    // lead the two decoders apart, far less than the spread of independent measurements.
    EXPECT_LE(std::abs(ours - theirs), 3.0 * std::sqrt(std::max(ours, theirs)) + 3.0) << e.ours << " vs " << e.theirs;
    if (p.db <= 3.0) {
      EXPECT_GT(e.theirs, 100u);  // enough errors to compare
    }
  }
}

TEST(LibfecOracle, CleanStreamsDecodeTheSame) {
  const Errors e = compare(20.0, 100000, 50);
  EXPECT_EQ(e.ours, 0u);
  EXPECT_EQ(e.theirs, 0u);
}

}  // namespace
