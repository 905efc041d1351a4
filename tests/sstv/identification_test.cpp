#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sstv/fsk_id.hpp"
#include "sstv/sstv_tx.hpp"
#include "support/signal.hpp"

using sstv_tx::TxIdentification;
using sstv_tx::TxSignal;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kBit48k = 0.022002200220022 * 48000;  // 1056.1056 samples

TxSignal base_signal(std::size_t zeros, std::uint32_t rate = 48000) {
  TxSignal s;
  s.rate = rate;
  s.samples = std::make_shared<std::vector<float>>(zeros, 0.0f);
  return s;
}

// Lengths of the alternating runs of exact zeros and non-zero samples from `begin`, zeros first.
std::vector<std::size_t> zero_runs(const std::vector<float>& x, std::size_t begin) {
  std::vector<std::size_t> runs;
  bool zero = true;
  std::size_t len = 0;
  for (std::size_t i = begin; i < x.size(); ++i) {
    if ((x[i] == 0.0f) != zero) {
      runs.push_back(len);
      zero = !zero;
      len = 0;
    }
    ++len;
  }
  runs.push_back(len);
  return runs;
}

double measured_hz(const std::vector<float>& x, std::size_t begin, std::size_t end, double rate) {
  double num = 0.0, den = 0.0;
  for (std::size_t n = begin + 1; n + 1 < end; ++n) {
    num += static_cast<double>(x[n]) * (x[n - 1] + x[n + 1]);
    den += 2.0 * static_cast<double>(x[n]) * x[n];
  }
  return std::acos(std::clamp(num / den, -1.0, 1.0)) * rate / kTwoPi;
}

TEST(FskIdFrame, CallsignRule) {
  const struct {
    const char* text;
    const char* call;  // nullptr: refused
  } cases[] = {
      {" a1/ ", "A1/"},
      {"Q1ABC", "Q1ABC"},
      {"A1B", "A1B"},
      {"ABCDEFGHIJ12", "ABCDEFGHIJ12"},
      {"\u00A0f4abc\u3000", "F4ABC"},  // Unicode blanks trimmed
      {"\u00DF1", "SS1"},              // full upper-casing: ß becomes SS
      {"\uFB019", "FI9"},              // the ligature ﬁ becomes FI
      {"\u0131\u017F1", "IS1"},        // dotless i and long s become I and S
      {"AB", nullptr},
      {"A1", nullptr},
      {"ABCDEFGHIJ123", nullptr},
      {"ABCD", nullptr},
      {"1234", nullptr},
      {"AB-12", nullptr},
      {"F4 AB", nullptr},
      {"f4abé", nullptr},
      {"", nullptr},
      {"   ", nullptr},
  };
  for (const auto& c : cases) {
    const auto call = fsk_id::normalize_callsign(c.text);
    const auto tones = fsk_id::encode_callsign(c.text);
    if (!c.call) {
      EXPECT_FALSE(call) << c.text;
      EXPECT_FALSE(tones) << c.text;
      continue;
    }
    ASSERT_TRUE(call) << c.text;
    EXPECT_EQ(*call, c.call);
    ASSERT_TRUE(tones);
    EXPECT_EQ(tones->size(), (std::string_view(c.call).size() + 3) * 6);
  }
  const auto frame = fsk_id::callsign_frame(" a1/ ");
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, (std::vector<std::uint8_t>{0x2A, 0x21, 0x11, 0x0F, 0x01, 0x3F}));
  const auto tones = fsk_id::encode_callsign(" a1/ ");
  ASSERT_EQ(tones->size(), 36u);
  EXPECT_EQ(std::vector<double>(tones->begin(), tones->begin() + 6),
            (std::vector<double>{2100, 1900, 2100, 1900, 2100, 1900}));
}

// The FSK ID read back from the audio: each bit by tone power, every bit span on its rounded
// position with the phase running on, then the 50 ms tail.
TEST(Identification, FskIdFromAudio) {
  TxSignal sig = base_signal(1000);
  sstv_tx::append_identification(sig, {.fsk_callsign = " a1/ ", .cw_text = std::nullopt});
  const std::vector<float>& x = *sig.samples;
  const auto end_pos = static_cast<std::size_t>(std::llround(1000 + 36 * kBit48k + 2400));
  ASSERT_EQ(x.size(), end_pos);  // about 0.842 s added
  EXPECT_NEAR((x.size() - 1000) / 48000.0, 0.842, 0.001);
  EXPECT_EQ(x[1000], 0.0f);  // phase starts at 0

  std::vector<std::uint8_t> bytes(6, 0);
  double pos = 1000;
  std::size_t begin = 1000, bad = 0;
  for (int k = 0; k < 37; ++k) {
    pos += k < 36 ? kBit48k : 2400;
    const auto end = static_cast<std::size_t>(std::llround(pos));
    if (k < 36) {
      const std::size_t len = end - begin;
      EXPECT_TRUE(len == 1056 || len == 1057) << k << " " << len;
      const std::span<const float> mid(x.data() + begin + 40, len - 80);
      const double mark = test_support::goertzel_power(mid, 1900, 48000);
      const double space = test_support::goertzel_power(mid, 2100, 48000);
      EXPECT_GT(std::max(mark, space), 0.5);
      if (mark > space) bytes[k / 6] |= 1 << (k % 6);
    }
    const double hz = k < 36 ? (((bytes[k / 6] >> (k % 6)) & 1) ? 1900 : 2100) : 1900;
    const double c = 2.0 * std::cos(kTwoPi * hz / 48000);
    for (std::size_t n = begin + 1; n < end && n + 1 < x.size(); ++n)
      if (std::abs(x[n - 1] + x[n + 1] - c * x[n]) > 2e-5) ++bad;
    begin = end;
  }
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x2A, 0x21, 0x11, 0x0F, 0x01, 0x3F}));
  EXPECT_NEAR(measured_hz(x, x.size() - 2400, x.size(), 48000), 1900.0, 0.01);

  // An invalid callsign sends nothing, and without CW nothing at all is added.
  for (const char* bad_call : {"AB", "ABCDEFGHIJ123", "ABCD", "1234", "AB-12"}) {
    TxSignal s = base_signal(10);
    sstv_tx::append_identification(s, {.fsk_callsign = bad_call, .cw_text = std::nullopt});
    EXPECT_EQ(s.samples->size(), 10u) << bad_call;
  }
}

// CW timing read from the audio as runs of silence and tone. The first sample of every tone element
// has envelope 0, so a tone of D samples shows D − 1 non-zero samples and the gap before it one more.
TEST(Identification, CwTimingFromAudio) {
  const struct {
    const char* text;
    std::uint32_t wpm;
    std::vector<std::size_t> runs;
  } cases[] = {
      // DE at 20 wpm: dash, gap, dot, dot, gap 3, dot; 19200 + 31680 + 4800 = 55680 samples.
      {"DE", 20, {19201, 8639, 2881, 2879, 2881, 2879, 8641, 2879, 4800}},
      {"de", 20, {19201, 8639, 2881, 2879, 2881, 2879, 8641, 2879, 4800}},
      // A # B: the middle word sends nothing and leaves 7 + 7 units between A and B.
      {"A # B", 20, {19201, 2879, 2881, 8639, 14 * 2880 + 1, 8639, 2881, 2879, 2881, 2879, 2881, 2879, 4800}},
      // Speed 0 is taken as 1 wpm: one dot of 1.2 s.
      {"E", 0, {19201, 57599, 4800}},
      // Blank text: only the two silences.
      {"", 20, {24000}},
      {" \t\u3000 ", 20, {24000}},
      // Uncoded characters leave no gap.
      {"E#E", 20, {19201, 2879, 8641, 2879, 4800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TxSignal sig = base_signal(0);
    sstv_tx::append_identification(
        sig, {.fsk_callsign = std::nullopt, .cw_text = c.text, .cw_wpm = c.wpm, .cw_tone_hz = 800});
    EXPECT_EQ(zero_runs(*sig.samples, 0), c.runs);
  }
  // Tone, level and edges of one dash.
  TxSignal sig = base_signal(0);
  sstv_tx::append_identification(sig, {.fsk_callsign = std::nullopt, .cw_text = "T", .cw_wpm = 20, .cw_tone_hz = 1000});
  const std::vector<float>& x = *sig.samples;
  EXPECT_NEAR(measured_hz(x, 19200 + 300, 19200 + 8340, 48000), 1000.0, 0.01);
  float peak = 0, edge_peak = 0;
  for (std::size_t i = 19200 + 240; i < 19200 + 8400; ++i) peak = std::max(peak, std::abs(x[i]));
  for (std::size_t i = 19200; i < 19200 + 24; ++i) edge_peak = std::max(edge_peak, std::abs(x[i]));
  EXPECT_NEAR(peak, 0.7, 1e-3);
  EXPECT_LT(edge_peak, 0.7 * 0.03);  // raised cosine: 10 % into the edge the envelope is 2.4 %

  // At 240 wpm a dot lasts one edge (240 samples): the rising edge wins, so the dot ends at full
  // level and drops straight to the gap.
  TxSignal fast = base_signal(0);
  sstv_tx::append_identification(fast,
                                 {.fsk_callsign = std::nullopt, .cw_text = "EE", .cw_wpm = 240, .cw_tone_hz = 1000});
  const std::vector<float>& y = *fast.samples;
  ASSERT_EQ(y.size(), 19200u + 240u * 5u + 4800u);
  float tail = 0, head = 0;
  for (std::size_t i = 19200 + 220; i < 19200 + 240; ++i) tail = std::max(tail, std::abs(y[i]));
  for (std::size_t i = 19200; i < 19200 + 20; ++i) head = std::max(head, std::abs(y[i]));
  EXPECT_GT(tail, 0.6f);
  EXPECT_LT(head, 0.05f);
  EXPECT_EQ(y[19200 + 240], 0.0f);
}

TEST(Identification, OrderEndingsAndSharing) {
  // Both: FSK right after the picture, then the silences and the CW.
  TxSignal both = base_signal(500);
  sstv_tx::append_identification(both, {.fsk_callsign = "Q1ABC", .cw_text = "E", .cw_wpm = 20, .cw_tone_hz = 800});
  const auto fsk_end = static_cast<std::size_t>(std::llround(500 + 8 * 6 * kBit48k + 2400));
  ASSERT_EQ(both.samples->size(), fsk_end + 19200 + 2880 + 4800);
  EXPECT_NEAR(measured_hz(*both.samples, fsk_end - 2400, fsk_end, 48000), 1900.0, 0.01);
  EXPECT_EQ(zero_runs(*both.samples, fsk_end), (std::vector<std::size_t>{19201, 2879, 4800}));

  // Nothing chosen: untouched, same buffer.
  TxSignal none = base_signal(5);
  const auto* buffer = none.samples.get();
  sstv_tx::append_identification(none, {});
  EXPECT_EQ(none.samples.get(), buffer);
  EXPECT_EQ(none.samples->size(), 5u);

  // A shared buffer is copied first; the other holder keeps its samples.
  TxSignal shared = base_signal(5);
  const auto other = shared.samples;
  sstv_tx::append_identification(shared, {.fsk_callsign = std::nullopt, .cw_text = ""});
  EXPECT_EQ(other->size(), 5u);
  EXPECT_EQ(shared.samples->size(), 5u + 24000u);
  // A sole holder is extended in place.
  TxSignal sole = base_signal(5);
  const auto* sole_buffer = sole.samples.get();
  sstv_tx::append_identification(sole, {.fsk_callsign = std::nullopt, .cw_text = ""});
  EXPECT_EQ(sole.samples.get(), sole_buffer);

  // At 8000 Hz the FSK bits are 176.02 samples.
  TxSignal slow = base_signal(0, 8000);
  sstv_tx::append_identification(slow, {.fsk_callsign = "A1/", .cw_text = std::nullopt});
  EXPECT_EQ(slow.samples->size(), static_cast<std::size_t>(std::llround(36 * 0.022002200220022 * 8000 + 400)));
}

TEST(TuneSignal, OneSecondOf1750HzLooped) {
  const auto tune = sstv_tx::tune_signal();
  ASSERT_TRUE(tune);
  EXPECT_EQ(tune->label, "Tune 1750 Hz");
  EXPECT_TRUE(tune->looped);
  EXPECT_EQ(tune->rate, 48000u);
  EXPECT_EQ(tune->mode.name, "Scottie 1");
  EXPECT_EQ(tune->picture, sstv::RgbPicture::filled(1, 1, 0, 0, 0));
  EXPECT_FALSE(tune->timeline);
  const std::vector<float>& x = *tune->samples;
  ASSERT_EQ(x.size(), 48000u);
  EXPECT_EQ(x[0], 0.0f);
  EXPECT_EQ(x[47999], static_cast<float>(0.8 * std::sin(kTwoPi * 1750 * 47999 / 48000.0)));
  EXPECT_NEAR(measured_hz(x, 0, x.size(), 48000), 1750.0, 1e-4);
  // Repeated, the joint continues the sine: x[47999] + x[0 + 1] = 2 cos ω x[0] = 0.
  const double c = 2.0 * std::cos(kTwoPi * 1750 / 48000);
  EXPECT_NEAR(x[47999] + x[1] - c * x[0], 0.0, 1e-6);
  EXPECT_NEAR(x[47998] + x[0] - c * x[47999], 0.0, 1e-6);
  // Each call makes its own signal.
  EXPECT_NE(sstv_tx::tune_signal().get(), tune.get());
}

}  // namespace

// The signal core sends no CW text above MAX_CW_CHARS (counted in characters, not bytes); the FSK ID
// of the same transmission is still sent.
TEST(Identification, ACwTextAboveTheBoundIsNotSent) {
  const std::string at_bound = std::string(sstv_tx::MAX_CW_CHARS - 1, 'E') + "\u00c9";  // 101 bytes
  const struct {
    std::string text;
    bool sent;
  } cases[] = {
      {at_bound, true}, {std::string(sstv_tx::MAX_CW_CHARS + 1, 'E'), false}, {std::string(20'000, 'T'), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    TxSignal cw = base_signal(10);
    sstv_tx::append_identification(cw, {.fsk_callsign = std::nullopt, .cw_text = c.text, .cw_wpm = 40});
    EXPECT_EQ(cw.samples->size() > 10 + 24000, c.sent) << cw.samples->size();
    if (!c.sent) {
      EXPECT_EQ(cw.samples->size(), 10u) << "untouched";
    }

    TxSignal both = base_signal(0);
    sstv_tx::append_identification(both, {.fsk_callsign = "Q1ABC", .cw_text = c.text, .cw_wpm = 40});
    if (!c.sent) {
      EXPECT_EQ(both.samples->size(), static_cast<std::size_t>(std::llround(8 * 6 * kBit48k + 2400))) << "FSK ID alone";
    }
  }
}
