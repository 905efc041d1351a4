#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "sstv/fsk_id.hpp"
#include "sstv/sstv_tx.hpp"
#include "support/signal.hpp"

using fsk_id::FskIdDecoder;
using Calls = std::vector<std::string>;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// `lead` s of silence, the FSK ID of `call` from the transmit chain, `trail` s of silence.
std::vector<float> transmitted(const std::string& call, std::uint32_t rate, double lead = 0.5, double trail = 0.5,
                               float level = 1.0f) {
  sstv_tx::TxSignal sig;
  sig.rate = rate;
  sig.samples = std::make_shared<std::vector<float>>(static_cast<std::size_t>(lead * rate), 0.0f);
  sstv_tx::append_identification(sig, {.fsk_callsign = call, .cw_text = std::nullopt});
  auto x = *sig.samples;
  x.resize(x.size() + static_cast<std::size_t>(trail * rate), 0.0f);
  for (auto& v : x) v *= level;
  return x;
}

// Any byte sequence on air as FSK (6 bits per byte, least significant first), phase continuous,
// followed by the 50 ms mark tail; surrounded by silence.
std::vector<float> fsk_bytes(const std::vector<std::uint8_t>& bytes, double rate = 48000) {
  std::vector<float> x(static_cast<std::size_t>(0.3 * rate), 0.0f);
  double pos = static_cast<double>(x.size()), phase = 0.0;
  auto tone = [&](double seconds, double hz) {
    pos += seconds * rate;
    while (x.size() < static_cast<std::size_t>(std::llround(pos))) {
      x.push_back(static_cast<float>(0.8 * std::sin(phase)));
      phase = std::fmod(phase + kTwoPi * hz / rate, kTwoPi);
    }
  };
  for (const std::uint8_t b : bytes)
    for (int bit = 0; bit < 6; ++bit) tone(0.022002200220022, (b >> bit) & 1 ? 1900.0 : 2100.0);
  tone(0.05, 1900.0);
  x.resize(x.size() + static_cast<std::size_t>(0.3 * rate), 0.0f);
  return x;
}

std::vector<std::uint8_t> frame_of(std::string_view text, int checksum_delta = 0, bool end_mark = true) {
  std::vector<std::uint8_t> f{0x2A};
  std::uint8_t check = 0;
  for (const char c : text) {
    f.push_back(static_cast<std::uint8_t>((c - 0x20) & 0x3F));
    check ^= f.back();
  }
  if (end_mark) f.push_back(0x01);
  f.push_back(static_cast<std::uint8_t>((check + checksum_delta) & 0x3F));
  return f;
}

Calls decode_all(std::uint32_t rate, const std::vector<float>& x, std::size_t chunk = 4800) {
  FskIdDecoder d(rate);
  Calls out;
  for (std::size_t i = 0; i < x.size(); i += chunk) {
    const auto got = d.process(std::span<const float>(x).subspan(i, std::min(chunk, x.size() - i)));
    out.insert(out.end(), got.begin(), got.end());
  }
  return out;
}

TEST(FskIdDecoder, SizesAtRates) {
  const struct {
    std::uint32_t rate;
    std::size_t n, step;
    double bit;
  } cases[] = {{48000, 528, 48, 1056.1056}, {44100, 485, 44, 970.297}, {8000, 88, 8, 176.0176},
               {1500, 16, 1, 33.0033},      {1000, 16, 1, 22.0022},    {96000, 1056, 96, 2112.2112}};
  for (const auto& c : cases) {
    const FskIdDecoder d(c.rate);
    EXPECT_EQ(d.window_len(), c.n) << c.rate;
    EXPECT_EQ(d.step(), c.step) << c.rate;
    EXPECT_NEAR(d.bit_samples(), c.bit, 1e-3) << c.rate;
  }
}

TEST(FskIdDecoder, TransmittedCallsignFoundOnceAtAnyLevelAndRate) {
  const struct {
    std::uint32_t rate;
    float level;
    const char* call;
  } cases[] = {{48000, 1.0f, "Q1ABC"},   {48000, 0.0125f, "Q1ABC"}, {44100, 1.0f, "F4ABC/P"},
               {8000, 1.0f, "DL0XYZ12"}, {11025, 0.5f, "A1/"},      {48000, 1.0f, "ABCDEFGHIJ12"},
               {96000, 1.0f, "ON4KST"}};
  for (const auto& c : cases) {
    // Transmitted amplitude is 0.8, so level 1 gives 0.8 and 0.0125 gives 0.01.
    const auto x = transmitted(c.call, c.rate, 0.5, 0.5, c.level);
    EXPECT_EQ(decode_all(c.rate, x), Calls{c.call}) << c.rate << " " << c.level;
  }
}

TEST(FskIdDecoder, FoundInWhiteNoiseAt10dBSnr) {
  const auto clean = transmitted("Q1ABC", 48000, 1.0, 1.0);
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    // Tone power 0.32 (amplitude 0.8) over noise in 2.5 kHz, noise everywhere.
    const auto noisy = test_support::add_noise(clean, 10.0, 48000, seed, 0.32);
    EXPECT_EQ(decode_all(48000, noisy), Calls{"Q1ABC"}) << seed;
  }
}

TEST(FskIdDecoder, AfterAPictureAndBackToBack) {
  const std::atomic<bool> no{false};
  auto sig = *sstv_tx::generate(sstv::RgbPicture::filled(4, 4, 200, 30, 90), sstv_modes::MODES[5], 48000, no);
  sstv_tx::append_identification(sig, {.fsk_callsign = "Q1ABC", .cw_text = "DE Q1ABC"});
  sstv_tx::append_identification(sig, {.fsk_callsign = "K9XYZ", .cw_text = std::nullopt});
  sstv_tx::append_identification(sig, {.fsk_callsign = "W1AW", .cw_text = std::nullopt});
  EXPECT_EQ(decode_all(48000, *sig.samples, 1024), (Calls{"Q1ABC", "K9XYZ", "W1AW"}));
}

TEST(FskIdDecoder, SearchResumesOneFrameAfterItsStart) {
  // Frame starts at sample 48000 = metric step 1000; 8 bytes of 6 bits.
  auto x = transmitted("Q1ABC", 48000, 1.0, 0.0);
  x.resize(48000 + static_cast<std::size_t>(48 * 1056.1056) + 200);  // just past the checksum
  FskIdDecoder d(48000);
  EXPECT_EQ(d.process(x), Calls{"Q1ABC"});
  // The search takes the first alignment that passes, within half a bit (11 steps) of the start.
  const auto resumed = static_cast<std::int64_t>(d.search_from()) - 1056;
  EXPECT_NEAR(static_cast<double>(resumed), 1000.0, 11.0);
  // The 50 ms mark tail and the silence after it find nothing more.
  EXPECT_TRUE(d.process(std::vector<float>(48000, 0.0f)).empty());
}

TEST(FskIdDecoder, FrameSplitAcrossTwoCalls) {
  const auto x = transmitted("Q1ABC", 48000, 0.3, 0.3);
  const std::size_t start = 14400, frame_len = static_cast<std::size_t>(48 * 1056.1056);
  for (const std::size_t split :
       {start + 100, start + 3000, start + frame_len / 2, start + frame_len - 500, start + frame_len + 2000}) {
    FskIdDecoder d(48000);
    const auto first = d.process(std::span<const float>(x).first(split));
    const auto second = d.process(std::span<const float>(x).subspan(split));
    Calls all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(all, Calls{"Q1ABC"}) << split;
    // A first call that ends before the last bit cannot report it.
    if (split + 2000 < start + frame_len) {
      EXPECT_TRUE(first.empty()) << split;
    }
  }
  // One sample at a time.
  EXPECT_EQ(decode_all(48000, x, 1), Calls{"Q1ABC"});
}

TEST(FskIdDecoder, ResetInTheMiddleLosesTheFrame) {
  const auto x = transmitted("Q1ABC", 48000, 0.3, 0.3);
  const std::size_t mid = 14400 + 25000;
  FskIdDecoder d(48000);
  EXPECT_TRUE(d.process(std::span<const float>(x).first(mid)).empty());
  d.reset();
  EXPECT_EQ(d.search_from(), 0u);
  EXPECT_EQ(d.held_metrics(), 0u);
  EXPECT_TRUE(d.process(std::span<const float>(x).subspan(mid)).empty());
  // After a reset the receiver works like a new one.
  EXPECT_EQ(d.process(x), Calls{"Q1ABC"});
}

TEST(FskIdDecoder, RejectedFrames) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> frame;
    bool found;
  } cases[] = {
      {"valid reference", frame_of("Q1ABC"), true},
      {"slash allowed", frame_of("Q1ABC/P"), true},
      {"bad checksum", frame_of("Q1ABC", 1), false},
      {"checksum off by one bit", frame_of("Q1ABC", 32), false},
      {"two characters", frame_of("Q1"), false},
      {"thirteen characters", frame_of("ABCDEFGHIJ123"), false},
      {"letters only", frame_of("QABCD"), false},
      {"digits only", frame_of("12345"), false},
      {"minus sign", frame_of("Q1-AB"), false},
      {"lower-case range", frame_of("Q1AB_"), false},
      {"no end mark within 20 bytes", frame_of("Q1ABCDEFGHIJKLMNOPQRS", 0, false), false},
      {"empty text", frame_of(""), false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_all(48000, fsk_bytes(c.frame)).size(), c.found ? 1u : 0u) << c.what;
}

// Bits whose tone contrast is set: both tones at once, energy shares (1 + d) / 2 on the bit's own
// tone and (1 − d) / 2 on the other, so the receiver's metric reads about d toward the right value.
std::vector<float> fsk_with_contrast(const std::vector<std::uint8_t>& bytes, const std::vector<double>& d) {
  constexpr double rate = 48000;
  std::vector<float> x(static_cast<std::size_t>(0.3 * rate), 0.0f);
  double pos = static_cast<double>(x.size()), p1 = 0.0, p2 = 0.0;
  std::size_t k = 0;
  for (const std::uint8_t b : bytes)
    for (int bit = 0; bit < 6; ++bit, ++k) {
      const bool one = (b >> bit) & 1;
      const double own = std::sqrt((1 + d[k]) / 2), other = std::sqrt((1 - d[k]) / 2);
      const double a1900 = one ? own : other, a2100 = one ? other : own;
      pos += 0.022002200220022 * rate;
      while (x.size() < static_cast<std::size_t>(std::llround(pos))) {
        x.push_back(static_cast<float>(0.8 * (a1900 * std::sin(p1) + a2100 * std::sin(p2))));
        p1 = std::fmod(p1 + kTwoPi * 1900 / rate, kTwoPi);
        p2 = std::fmod(p2 + kTwoPi * 2100 / rate, kTwoPi);
      }
    }
  x.resize(x.size() + static_cast<std::size_t>(0.3 * rate), 0.0f);
  return x;
}

TEST(FskIdDecoder, QualityLimits) {
  const auto frame = frame_of("Q1ABC");  // 8 bytes: 6 preamble bits, 42 data bits
  auto contrasts = [](std::initializer_list<std::pair<std::size_t, double>> set, double rest = 1.0) {
    std::vector<double> d(48, 1.0);
    for (std::size_t k = 6; k < 48; ++k) d[k] = rest;
    for (const auto& [k, v] : set) d[k] = v;
    return d;
  };
  const struct {
    const char* what;
    std::vector<double> d;
    bool found;
  } cases[] = {
      {"clean", contrasts({}), true},
      {"one preamble bit in between", contrasts({{2, 0.0}}), true},
      {"two preamble bits in between", contrasts({{2, 0.0}, {5, 0.0}}), false},
      {"one preamble bit wrong", contrasts({{3, -0.4}}), false},
      {"two weak data bits", contrasts({{10, 0.03}, {30, 0.03}}), true},
      {"two weak data bits in a row", contrasts({{20, 0.03}, {21, 0.03}}), true},
      // The search tries every alignment, and one shifted by up to half a bit lends the outer bits
      // of a weak run some contrast from their neighbours; a run of five keeps three weak anywhere.
      {"a run of weak data bits", contrasts({{20, 0.03}, {21, 0.03}, {22, 0.03}, {23, 0.03}, {24, 0.03}}), false},
      {"data contrast 0.45", contrasts({}, 0.45), true},
      {"data contrast 0.2", contrasts({}, 0.2), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_all(48000, fsk_with_contrast(frame, c.d)).size(), c.found ? 1u : 0u) << c.what;
}

TEST(FskIdDecoder, SilenceAndBadSamplesGiveNothing) {
  FskIdDecoder d(48000);
  EXPECT_TRUE(d.process(std::vector<float>(480000, 0.0f)).empty());
  EXPECT_TRUE(d.process(std::vector<float>(48000, 1e-6f)).empty());  // energy per sample below 1e-9
  std::vector<float> bad(48000, std::numeric_limits<float>::quiet_NaN());
  for (std::size_t i = 0; i < bad.size(); i += 3) bad[i] = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(d.process(bad).empty());
  // Non-finite samples count as silence inside a frame's surroundings too.
  auto x = transmitted("Q1ABC", 48000, 0.3, 0.3);
  std::fill(x.begin(), x.begin() + 10000, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(d.process(x), Calls{"Q1ABC"});
}

TEST(FskIdDecoder, ThirtyMinutesOfNoiseGiveNoCallsign) {
  FskIdDecoder d(48000);
  std::size_t found = 0, most_held = 0;
  for (std::uint64_t second = 0; second < 1800; ++second) {
    const auto noise = test_support::white_noise(48000, 0.3, 1000 + second);
    found += d.process(noise).size();
    most_held = std::max(most_held, d.held_metrics());
  }
  EXPECT_EQ(found, 0u);
  // Only the metrics of about one frame length are kept between calls.
  EXPECT_LT(most_held, 4000u);
}

}  // namespace
