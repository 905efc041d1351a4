// From IQ samples to decoded bits: the test encoder and modulator, then the demodulator and the
// code-lock stage as the decode job runs them, block by block.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/lrpt_code.hpp"
#include "support/lrpt_signal.hpp"
#include "weather/meteor_dsp.hpp"
#include "weather/meteor_lrpt.hpp"

namespace {

namespace lrpt = test_support::lrpt;

// Where the 64 bits at `at` of `decoded` sit in `sent` (or in its complement), if anywhere.
std::optional<std::pair<std::size_t, bool>> locate(const std::vector<std::uint8_t>& decoded, std::size_t at,
                                                   const std::vector<std::uint8_t>& sent) {
  for (const std::uint8_t flip : {0, 1})
    for (std::size_t i = 0; i + 64 <= sent.size(); ++i)
      if (std::equal(decoded.begin() + static_cast<long>(at), decoded.begin() + static_cast<long>(at) + 64,
                     sent.begin() + static_cast<long>(i),
                     [flip](std::uint8_t d, std::uint8_t s) { return d == (s ^ flip); }))
        return std::pair{i, flip != 0};
  return std::nullopt;
}

TEST(LrptChain, RecordingDecodesToTheSentBits) {
  struct Case {
    bool oqpsk;
    double es_n0_db;
    double phase;
    bool swap_iq;
  };
  for (const Case c : {Case{false, 6.0, 1.0, false}, Case{false, 8.0, -2.5, true}, Case{true, 12.0, 0.3, false}}) {
    SCOPED_TRACE(testing::Message() << (c.oqpsk ? "OQPSK" : "QPSK") << " " << c.es_n0_db << " dB swap " << c.swap_iq);
    const auto info = lrpt::random_bits(72000 * 4, 71);
    lrpt::ConvEncoder enc;  // second output inverted, as sent
    const auto channel_bits = lrpt::encode(enc, info);
    const auto sig = lrpt::modulate(
        channel_bits, {.sample_rate = 250000, .oqpsk = c.oqpsk},
        {.phase_rad = c.phase, .offset_hz = 5000, .swap_iq = c.swap_iq, .es_n0_db = c.es_n0_db, .seed = 72});
    auto demod = meteor_dsp::design_demodulator(250000, c.oqpsk, 72000.0f);
    std::vector<std::uint8_t> decoded;
    auto d = meteor_lrpt::new_decoder({.bits_tap = [&decoded](std::span<const std::uint8_t> b) {
      decoded.insert(decoded.end(), b.begin(), b.end());
    }});
    std::vector<meteor_dsp::SoftSymbol> soft;
    for (std::size_t i = 0; i < sig.samples.size(); i += 65536) {
      soft.clear();
      meteor_dsp::demodulate(
          demod, std::span(sig.samples).subspan(i, std::min<std::size_t>(65536, sig.samples.size() - i)), soft);
      meteor_lrpt::feed_soft_symbols(d, soft);
    }
    meteor_lrpt::finish(d);
    ASSERT_TRUE(d.inspect().code_locked);
    EXPECT_LT(d.inspect().code_error_rate, 0.13f);
    // The carrier loop settles after the first code lock and may turn the phase once more, which
    // the periodic check answers with a new search; the last second of bits is all right.
    ASSERT_GT(decoded.size(), 72000u + 30000u);
    const std::size_t at = decoded.size() - 72000;
    const auto where = locate(decoded, at, info);
    ASSERT_TRUE(where.has_value());
    const auto [start, flipped] = *where;
    std::size_t errors = 0, compared = 0;
    for (std::size_t k = at; k < decoded.size() && start + (k - at) < info.size(); ++k, ++compared)
      errors += decoded[k] != (info[start + (k - at)] ^ (flipped ? 1 : 0));
    EXPECT_GE(compared, 72000u - 200u);
    EXPECT_EQ(errors, 0u);
  }
}

}  // namespace
