/*
 * Exercises the UTF-8 and ASCII text helpers: decoding and its treatment of malformed bytes,
 * counting and cutting by code point, and trimming. The trim is also compared with a plain forward
 * reading over pseudo-random strings that mix white space with broken sequences.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

TEST(Text, Utf8DecodeRejectsMalformedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"Réception", true},
      {"\xE2\x80\xA2", true},       // •
      {"\xF0\x9F\x93\xA1", true},   // 📡
      {"\xC3", false},              // truncated
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // lone continuation
  };
  for (const auto& c : cases) EXPECT_EQ(core::is_valid_utf8(c.bytes), c.valid) << c.bytes;
  // Only the broken lead byte becomes U+FFFD; the z after it survives as a character of its own.
  EXPECT_EQ(core::decode_utf8("a\xC3z"), U"a\uFFFDz");
  EXPECT_EQ(core::encode_utf8(U"é•📡"), "é•📡");
  EXPECT_EQ(core::sanitize_utf8("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(Text, CountsTakesAndTrimsByCodePoint) {
  EXPECT_EQ(core::char_count("Été 📡"), 5u);
  // The two characters taken fill three bytes, so a cut by bytes would split é or stop early.
  EXPECT_EQ(core::take_chars("Été 📡", 2), "Ét");
  EXPECT_EQ(core::take_chars("ab", 10), "ab");
  EXPECT_EQ(core::trim_ascii(" \t F4ABC \r\n"), "F4ABC");
  EXPECT_EQ(core::trim("\u00A0 F4ABC\u3000"), "F4ABC");
  EXPECT_EQ(core::trim(" \u2003 "), "");
}

// The end is trimmed from the back; it must stop where a reading from the front would, whatever
// malformed bytes come before the trailing white space.
TEST(Text, TrimFromTheEndAgreesWithAForwardReading) {
  const auto forward = [](std::string_view s) {
    const std::string with_end = std::string(s) + "x";  // trims the start only
    const std::string_view start = core::trim(with_end);
    std::size_t end = 0, pos = 0;
    const std::string_view t = start.substr(0, start.size() - 1);
    while (pos < t.size()) {
      auto cp = core::next_code_point(t, pos);
      // A malformed sequence is kept like any non-space character, so end lies just past the last
      // of either.
      if (!cp || !core::is_unicode_space(*cp)) end = pos;
    }
    return std::string(t.substr(0, end));
  };
  const std::string alphabet[] = {" ",    "\t",   "a",    "\xC2", "\xA0", "\x85", "\xE3",   "\x80",   "\xE2",
                                  "\x81", "\x9F", "\xE1", "\x9A", "\xFF", "\xF0", "\u3000", "\u00A0", "\u2028"};
  // The fixed seed gives the same strings on each run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    // Zero to eight pieces, the empty string included; the first length is 12345 % 9 = 6.
    const int length = static_cast<int>(seed % 9);
    for (int j = 0; j < length; ++j) {
      seed = seed * 1664525u + 1013904223u;
      // The high bits pick the piece, because the low bits of such a generator repeat after short
      // periods.
      s += alphabet[(seed >> 16) % std::size(alphabet)];
    }
    seed = seed * 1664525u + 1013904223u;
    ASSERT_EQ(std::string(core::trim(s)), forward(s)) << testing::PrintToString(s);
  }
  EXPECT_EQ(core::to_upper_ascii("f4abc/p é"), "F4ABC/P é");
  EXPECT_TRUE(core::iequals_ascii("Quelmar.ADI", "quelmar.adi"));
  EXPECT_EQ(core::split("a,,b", ',').size(), 3u);
  EXPECT_EQ(core::join({"a", "b", "c"}, " • "), "a • b • c");
}
