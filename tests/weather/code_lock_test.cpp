// The code-lock stage: the search over the sixteen pairings and corrections, decoding once
// locked, the periodic check, and the flush.
#include "weather/meteor_lrpt.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/lrpt_code.hpp"
#include "support/lrpt_signal.hpp"

namespace {

namespace lrpt = test_support::lrpt;
using meteor_dsp::SoftSymbol;

std::vector<SoftSymbol> pairs(std::span<const std::int8_t> v) {
  std::vector<SoftSymbol> out(v.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {v[2 * i], v[2 * i + 1]};
  return out;
}

std::vector<std::int8_t> coded_values(std::span<const std::uint8_t> info, const lrpt::SoftChannel& channel,
                                      bool inverted) {
  lrpt::ConvEncoder enc{.invert_second = inverted};
  return lrpt::soft_values(lrpt::encode(enc, info), channel);
}

std::vector<std::int8_t> noise_values(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> n(0.0, 60.0);
  std::vector<std::int8_t> out(count);
  for (auto& v : out) v = static_cast<std::int8_t>(std::clamp(std::lround(n(rng)), -128L, 127L));
  return out;
}

// A decoder whose decoded bits are collected, with the number of batches handed on.
struct Collector {
  meteor_lrpt::LrptDecoder d{{.bits_tap = [this](std::span<const std::uint8_t> b) {
    bits.insert(bits.end(), b.begin(), b.end());
    ++batches;
  }}};
  std::vector<std::uint8_t> bits;
  std::size_t batches = 0;
  void feed(std::span<const SoftSymbol> symbols, std::size_t block) {
    for (std::size_t i = 0; i < symbols.size(); i += block)
      meteor_lrpt::feed_soft_symbols(d, symbols.subspan(i, std::min(block, symbols.size() - i)));
  }
};

std::vector<std::uint8_t> complement(std::vector<std::uint8_t> bits) {
  for (auto& b : bits) b ^= 1;
  return bits;
}

// A half turn of a code word is the code word of the complemented bits, so each correction c
// decodes about as well as c XOR 2 (on a clean stream exactly as well, and the first one wins);
// the complemented bits are the frame layer's to recognise.
TEST(CodeLock, EveryRotationSwapAndPairingLocksAndDecodesTheSameBits) {
  const auto info = lrpt::random_bits(30000, 21);
  struct Case {
    bool inverted;                     // second output inverted, as the satellites send it
    std::array<std::uint8_t, 8> code;  // correction of each channel ambiguity (rotation + 4·swap)
  };
  for (const Case c : {Case{false, {0, 3, 2, 1, 4, 5, 6, 7}}, Case{true, {7, 4, 5, 6, 3, 2, 1, 0}}}) {
    for (int ambiguity = 0; ambiguity < 8; ++ambiguity)
      for (const bool slip : {false, true}) {
        SCOPED_TRACE(testing::Message() << "inverted " << c.inverted << " ambiguity " << ambiguity << " slip " << slip);
        const auto values = coded_values(
            info, {.es_n0_db = 8.0, .rotation = ambiguity & 3, .swap = ambiguity >= 4, .slip = slip, .seed = 22},
            c.inverted);
        Collector col;
        col.feed(pairs(values), 5000);
        meteor_lrpt::finish(col.d);
        ASSERT_TRUE(col.d.inspect().code_locked);
        const std::uint8_t exact = c.code[ambiguity];
        const std::uint8_t chosen = col.d.inspect().code;
        EXPECT_TRUE(chosen == exact || chosen == (exact ^ 2)) << int{chosen};
        EXPECT_EQ(col.d.inspect().offset, slip ? 1u : 0u);
        // With a slip the first symbol is lost with its first value.
        std::vector<std::uint8_t> sent(info.begin() + (slip ? 1 : 0), info.end());
        if (slip) sent.pop_back();  // and the last pair is incomplete
        EXPECT_EQ(col.bits, chosen == exact ? sent : complement(sent));
        EXPECT_EQ(col.d.inspect().symbols_fed, values.size() / 2);
      }
  }
}

TEST(CodeLock, BlockSizeDoesNotMatterOnceLocked) {
  const auto info = lrpt::random_bits(100000, 23);
  const auto symbols = pairs(coded_values(info, {.es_n0_db = 2.5, .seed = 24}, true));
  Collector whole, small;
  whole.feed(symbols, symbols.size());
  small.feed(symbols, 997);
  meteor_lrpt::finish(whole.d);
  meteor_lrpt::finish(small.d);
  ASSERT_TRUE(whole.d.inspect().code_locked);
  EXPECT_EQ(small.bits, whole.bits);  // (the checks fall elsewhere, so their figures differ)
}

TEST(CodeLock, WaitsForMoreThanOneSearchOfValues) {
  const auto info = lrpt::random_bits(5000, 25);
  const auto symbols = pairs(coded_values(info, {}, true));
  Collector col;
  meteor_lrpt::feed_soft_symbols(col.d, std::span(symbols).first(4096));  // 8192 values: one short
  EXPECT_FALSE(col.d.inspect().code_locked);
  EXPECT_EQ(col.d.inspect().pending.size(), 8192u);
  EXPECT_EQ(col.d.inspect().code_error_rate, 0.0f);
  EXPECT_EQ(col.batches, 0u);
  meteor_lrpt::feed_soft_symbols(col.d, std::span(symbols).subspan(4096, 1));
  EXPECT_TRUE(col.d.inspect().code_locked);
  EXPECT_EQ(col.d.inspect().locked, 1u);
  EXPECT_EQ(col.d.inspect().code, 5);  // (−a, b): the complement of the sent bits, whose first pair comes earlier
  EXPECT_EQ(col.d.inspect().pending.size(), 0u);
  EXPECT_EQ(col.bits, complement(std::vector<std::uint8_t>(info.begin(), info.begin() + 64 * ((4097 - 128) / 64))));
}

TEST(CodeLock, EqualFiguresKeepOffsetThenCodeOrderAndDoNotLock) {
  const std::vector<std::int8_t> zeros(8194, 0);
  const auto ranked = meteor_lrpt::rank_candidates(zeros);
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(ranked[i].offset, i / 8);
    EXPECT_EQ(ranked[i].code, i % 8);
    EXPECT_EQ(ranked[i].figure, ranked[0].figure);
  }
  Collector col;
  col.feed(pairs(zeros), 4097);
  EXPECT_FALSE(col.d.inspect().code_locked);
  EXPECT_EQ(col.d.inspect().code, 0);
  EXPECT_EQ(col.d.inspect().offset, 0u);
  EXPECT_EQ(col.d.inspect().code_error_rate, ranked[0].figure);
  EXPECT_EQ(col.d.inspect().pending.size(), 8194u - 4096u);

  // A clean stream: its code and the half turn of it both decode perfectly, the first one wins.
  const auto info = lrpt::random_bits(5000, 26);
  const auto clean = meteor_lrpt::rank_candidates(coded_values(info, {}, false));
  EXPECT_EQ(clean[0].figure, 0.0f);
  EXPECT_EQ(clean[1].figure, 0.0f);
  EXPECT_EQ(clean[0].code, 0);
  EXPECT_EQ(clean[1].code, 2);
  EXPECT_GT(clean[2].figure, 0.05f);
}

TEST(CodeLock, NoiseNeverLocksAndKeepsTheLastSearchFigure) {
  const auto values = noise_values(2 * 30000, 27);
  Collector col;
  col.feed(pairs(values), 7000);
  meteor_lrpt::finish(col.d);
  EXPECT_FALSE(col.d.inspect().code_locked);
  EXPECT_EQ(col.batches, 0u);
  // Windows start every 4096 values while 8194 remain; the last one holds the figure.
  std::size_t last = 0;
  while (values.size() - (last + 4096) >= 8194) last += 4096;
  EXPECT_EQ(col.d.inspect().pending.size(), values.size() - last - 4096);
  EXPECT_EQ(col.d.inspect().code_error_rate,
            meteor_lrpt::rank_candidates(std::span(values).subspan(last)).front().figure);
  EXPECT_GT(col.d.inspect().code_error_rate, 0.13f);
}

TEST(CodeLock, StreamTurningToNoiseUnlocksAtTheNextCheckWithoutBits) {
  const auto info = lrpt::random_bits(3 * 16384, 28);
  const auto clean = pairs(coded_values(info, {.es_n0_db = 6.0, .seed = 29}, true));
  const auto noise = pairs(noise_values(2 * 2 * 16384, 30));
  Collector col;
  col.feed(clean, 16384);
  ASSERT_TRUE(col.d.inspect().code_locked);
  EXPECT_EQ(col.d.inspect().since_check, 3u * 16384u);
  const auto bits_before = col.bits.size();
  const auto batches_before = col.batches;
  meteor_lrpt::feed_soft_symbols(col.d, std::span(noise).first(16384));  // reaches 65 536: checked
  EXPECT_FALSE(col.d.inspect().code_locked);
  EXPECT_EQ(col.d.inspect().locked, 0u);
  EXPECT_GT(col.d.inspect().code_error_rate, 0.13f);
  EXPECT_EQ(col.bits.size(), bits_before);
  EXPECT_EQ(col.batches, batches_before);
  EXPECT_EQ(col.d.inspect().since_check, 0u);
  meteor_lrpt::feed_soft_symbols(col.d, std::span(noise).subspan(16384));
  EXPECT_FALSE(col.d.inspect().code_locked);
  // The decisions of the lost lock are still held and come out at the end.
  meteor_lrpt::finish(col.d);
  EXPECT_EQ(col.bits.size(), bits_before + 128);
  EXPECT_TRUE(col.d.inspect().viterbi.decisions.empty());
}

TEST(CodeLock, CleanStreamKeepsItsLockAcrossChecks) {
  const auto info = lrpt::random_bits(200000, 31);
  const auto symbols = pairs(coded_values(info, {.es_n0_db = 4.0, .seed = 32}, true));
  Collector col;
  col.feed(symbols, 20000);
  EXPECT_TRUE(col.d.inspect().code_locked);
  EXPECT_LT(col.d.inspect().code_error_rate, 0.13f);
  EXPECT_GT(col.d.inspect().code_error_rate, 0.0f);  // the check measured the channel
}

TEST(CodeLock, FinishWithoutLockHandsNothingOn) {
  Collector col;
  col.feed(pairs(noise_values(2 * 1000, 33)), 1000);
  meteor_lrpt::finish(col.d);
  EXPECT_EQ(col.batches, 0u);
  EXPECT_EQ(col.d.inspect().symbols_fed, 1000u);
  Collector empty;
  meteor_lrpt::finish(empty.d);
  EXPECT_EQ(empty.batches, 0u);
}

}  // namespace
