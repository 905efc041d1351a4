// Waterfall text: text sizing and placement in the 190-tone bitmap, slot and fade lengths, and
// the tones themselves measured at their frequencies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "modem/drm_wftext.hpp"
#include "support/signal.hpp"

namespace {

using drm_wftext::Bitmap;
using drm_wftext::kRows;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kSlot = 4320, kFade = 192;

struct Extent {
  std::size_t first = kRows, last = 0;
};
Extent lit_columns(const Bitmap& b) {
  Extent e;
  for (std::size_t l = 0; l < b.lines; ++l)
    for (std::size_t r = 0; r < kRows; ++r)
      if (b.at(l, r)) e.first = std::min(e.first, r), e.last = std::max(e.last, r);
  return e;
}

bool line_dark(const Bitmap& b, std::size_t line) {
  for (std::size_t r = 0; r < kRows; ++r)
    if (b.at(line, r)) return false;
  return true;
}

// The line sent as the second half of slot j (line lines − 1 − j; past the top: dark).
bool lit_in_sent(const Bitmap& b, std::size_t sent, std::size_t row) {
  if (sent == 0 || sent > b.lines) return false;
  return b.at(b.lines - sent, row);
}

double rms(std::span<const float> s) { return std::sqrt(test_support::mean_power(s)); }

TEST(WaterfallText, BlankTextGivesNothing) {
  for (const char* text : {"", " ", " \t\r\n", "\u00a0\u3000"}) {
    EXPECT_TRUE(drm_wftext::render(text, kRate).empty()) << text;
    EXPECT_EQ(drm_wftext::draw(text).lines, 0u) << text;
  }
}

TEST(WaterfallText, ToneGrid) {
  EXPECT_DOUBLE_EQ(drm_wftext::row_frequency(0), 300.0);
  EXPECT_DOUBLE_EQ(drm_wftext::row_frequency(189), 2600.0);
  EXPECT_NEAR(drm_wftext::row_frequency(1) - drm_wftext::row_frequency(0), 12.17, 0.01);
}

TEST(WaterfallText, SizeAndPlacement) {
  // One letter: the largest size, centred.
  const Bitmap w = drm_wftext::draw("  W ");
  EXPECT_DOUBLE_EQ(w.pixel_size, 30.0);
  EXPECT_EQ(w.lines, 32u);
  const Extent ew = lit_columns(w);
  ASSERT_LT(ew.first, ew.last);
  EXPECT_LE(std::abs(static_cast<int>(ew.first) - static_cast<int>(kRows - 1 - ew.last)), 2);
  EXPECT_GT(w.x0, 60.0);

  // A middle-sized text is made about 186 pixels wide.
  const Bitmap mid = drm_wftext::draw("Q1AAA/P de QA8BBB");
  EXPECT_GT(mid.pixel_size, 8.0);
  EXPECT_LT(mid.pixel_size, 30.0);
  EXPECT_EQ(mid.lines, static_cast<std::size_t>(std::ceil(mid.pixel_size)) + 2);
  EXPECT_NEAR(mid.x0, 2.0, 1e-6);
  const Extent em = lit_columns(mid);
  EXPECT_LE(em.first, 5u);
  EXPECT_GE(em.last, 182u);
  EXPECT_LE(em.last, 189u);

  // A long text stays at 8 pixels, starts at x0 = 1 and is cut at the right edge.
  const Bitmap lng = drm_wftext::draw(std::string(60, 'M'));
  EXPECT_DOUBLE_EQ(lng.pixel_size, 8.0);
  EXPECT_EQ(lng.lines, 10u);
  EXPECT_DOUBLE_EQ(lng.x0, 1.0);
  const Extent el = lit_columns(lng);
  EXPECT_LE(el.first, 2u);
  EXPECT_EQ(el.last, 189u);
}

TEST(WaterfallText, SlotsFadesAndLevel) {
  struct Case {
    const char* text;
    std::uint32_t rate;
    std::size_t slot, fade;
  };
  const std::string long_text(60, 'M');
  for (const Case& c :
       {Case{"W", 48000, kSlot, kFade}, Case{long_text.c_str(), 48000, kSlot, kFade}, Case{"Q1AAA", 24000, 2160, 96}}) {
    const Bitmap b = drm_wftext::draw(c.text);
    const auto audio = drm_wftext::render(c.text, c.rate);
    // (H + 3) slots: H + 2 lines and the dark line after them.
    ASSERT_EQ(audio.size(), (b.lines + 1) * c.slot) << c.text;
    EXPECT_NEAR(rms(audio), 0.2, 0.01) << c.text;
    for (float s : audio) ASSERT_LE(std::abs(s), 0.95f);

    bool seen_in = false, seen_out = false;
    for (std::size_t j = 0; j <= b.lines; ++j) {
      const std::span<const float> slot(audio.data() + j * c.slot, c.slot);
      const bool dark_a = j == 0 || line_dark(b, b.lines - j);
      const bool dark_b = j == b.lines || line_dark(b, b.lines - 1 - j);
      if (dark_a && !dark_b) {
        // Fading in from silence: starts at exactly 0 and is weak over the first half of the fade.
        seen_in = true;
        EXPECT_EQ(slot[0], 0.0f);
        EXPECT_LT(rms(slot.subspan(0, c.fade / 2)), 0.5 * rms(slot.subspan(c.fade)));
      }
      if (!dark_a && dark_b) {
        // Fading out: sound within the fade, silence after it.
        seen_out = true;
        EXPECT_GT(rms(slot.subspan(0, c.fade)), 0.0);
        for (std::size_t u = c.fade; u < c.slot; ++u) ASSERT_EQ(slot[u], 0.0f) << c.text << " slot " << j;
      }
      if (dark_a && dark_b) {
        for (float s : slot) ASSERT_EQ(s, 0.0f);
      }
    }
    EXPECT_TRUE(seen_in && seen_out) << c.text;
  }
}

// Over the lines where the stem of an "I" stays the same, the lit tones sound steadily across the
// slot boundaries (full amplitude, continuous phase) and nothing else sounds.
TEST(WaterfallText, TonesAtTheirFrequencies) {
  const Bitmap b = drm_wftext::draw("I");
  const auto audio = drm_wftext::render("I", kRate);
  // Sent lines 1..lines; find the longest run of identical non-dark sent lines.
  auto same = [&](std::size_t s1, std::size_t s2) {
    for (std::size_t r = 0; r < kRows; ++r)
      if (lit_in_sent(b, s1, r) != lit_in_sent(b, s2, r)) return false;
    return true;
  };
  std::size_t best_first = 0, best_len = 0;
  for (std::size_t s = 1; s <= b.lines; ++s) {
    if (line_dark(b, b.lines - s)) continue;
    std::size_t e = s;
    while (e + 1 <= b.lines && same(s, e + 1)) ++e;
    if (e - s + 1 > best_len) best_first = s, best_len = e - s + 1;
  }
  ASSERT_GE(best_len, 15u);
  // Slot j plays sent lines j and j + 1: the slots from best_first to the run's last line but one
  // hold the stem alone, with no fade.
  const std::span<const float> steady(audio.data() + best_first * kSlot, (best_len - 1) * kSlot);
  std::vector<std::size_t> lit;
  for (std::size_t r = 0; r < kRows; ++r)
    if (lit_in_sent(b, best_first, r)) lit.push_back(r);
  ASSERT_GE(lit.size(), 2u);
  double lo = 1e9, hi = 0, sum = 0;
  for (std::size_t r : lit) {
    const double p = test_support::goertzel_power(steady, drm_wftext::row_frequency(r), kRate);
    lo = std::min(lo, p), hi = std::max(hi, p), sum += p;
  }
  // Equal amplitudes, and all the power on the exact tones (a sine of amplitude A has power A²/2
  // and reads A²): the slot boundaries neither dip nor jump in phase.
  EXPECT_LT(hi / lo, 1.2);
  EXPECT_NEAR(sum / (2.0 * test_support::mean_power(steady)), 1.0, 0.05);
  for (std::size_t r = 0; r < kRows; ++r) {
    if (r + 3 > lit.front() && r < lit.back() + 3) continue;
    EXPECT_LT(test_support::goertzel_power(steady, drm_wftext::row_frequency(r), kRate), 0.01 * lo) << "row " << r;
  }
}

}  // namespace
