/*
 * Pins the one-line text that records::choice_debug makes of a station::Choice: the order of the
 * fields, the escapes inside quoted texts, and that different choices give different texts. The
 * default texts are compared whole, so a field added to that output, moved or renamed means
 * editing them too.
 */
#include "profile/choice_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ChoiceText, DefaultsOfBothWorkshops) {
  const std::string drm =
      "Choice { mode: 1, qam: 16, wide: true, protection: 1, long_interleave: false, rs: 2, quality: 60, "
      "repeat: false, rs_v2: true, wf_start: false, wf_start_text: \"\", wf_end: false, wf_end_text: \"\", "
      "clip: 0, turbo: false, rate: 2 }";
  EXPECT_EQ(records::choice_debug(station::Choice{}), drm);
  const std::string turbo =
      "Choice { mode: 0, qam: 16, wide: true, protection: 1, long_interleave: false, rs: 2, quality: 60, "
      "repeat: false, rs_v2: true, wf_start: false, wf_start_text: \"\", wf_end: false, wf_end_text: \"\", "
      "clip: 0, turbo: true, rate: 2 }";
  // Only mode (1 becomes 0) and turbo (false becomes true) set this apart from the DRM text above.
  EXPECT_EQ(records::choice_debug(station::default_turbo_choice()), turbo);
}

TEST(ChoiceText, TextEscapes) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"F4ABC \"73\"", "\"F4ABC \\\"73\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"l1\nl2\tx\r", "\"l1\\nl2\\tx\\r\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\x1b[0m", "\"\\u{1b}[0m\""},
      {"\x7f", "\"\\u{7f}\""},
      {"é • ° ’ 'x'", "\"é • ° ’ 'x'\""},
      {"a\u00a0b\u200bc\u2028", "\"a\\u{a0}b\\u{200b}c\\u{2028}\""},
  };
  for (const auto& c : cases) {
    station::Choice choice;
    choice.wf_end_text = c.text;
    const std::string text = records::choice_debug(choice);
    // Ending on ", clip" pins the closing quote, so a value with extra characters after the
    // expected ones does not match.
    const std::string needle = "wf_end_text: " + c.shown + ", clip";
    EXPECT_NE(text.find(needle), std::string::npos) << text << "\nwanted " << needle;
  }
}

TEST(ChoiceText, EqualExactlyWhenChoicesAreEqual) {
  station::Choice a;
  station::Choice b;
  a.wf_start_text = "CQ \"SSTV\"";
  // The same characters as in a, with one quote moved.
  b.wf_start_text = "CQ SSTV\"\"";
  EXPECT_NE(records::choice_debug(a), records::choice_debug(b));
  b = a;
  EXPECT_EQ(records::choice_debug(a), records::choice_debug(b));
  b.rate = 3;
  EXPECT_NE(records::choice_debug(a), records::choice_debug(b));
  // Texts whose boundaries move must not collide.
  a = {};
  b = {};
  a.wf_start_text = "x\", wf_end: false, wf_end_text: \"";
  b.wf_end_text = "\", wf_end: false, wf_end_text: \"x";
  EXPECT_NE(records::choice_debug(a), records::choice_debug(b));
}

}  // namespace
