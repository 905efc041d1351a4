#include "core/text.hpp"

#include <gtest/gtest.h>

TEST(Text, Utf8DecodeRejectsMalformedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"Réception", true},
      {"\xE2\x80\xA2", true},               // •
      {"\xF0\x9F\x93\xA1", true},           // 📡
      {"\xC3", false},                      // truncated
      {"\xC0\xAF", false},                  // overlong
      {"\xED\xA0\x80", false},              // surrogate
      {"\xF4\x90\x80\x80", false},          // above U+10FFFF
      {"\x80", false},                      // lone continuation
  };
  for (const auto& c : cases) EXPECT_EQ(core::is_valid_utf8(c.bytes), c.valid) << c.bytes;
  EXPECT_EQ(core::decode_utf8("a\xC3z"), U"a\uFFFDz");
  EXPECT_EQ(core::encode_utf8(U"é•📡"), "é•📡");
  EXPECT_EQ(core::sanitize_utf8("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(Text, CountsTakesAndTrimsByCodePoint) {
  EXPECT_EQ(core::char_count("Été 📡"), 5u);
  EXPECT_EQ(core::take_chars("Été 📡", 2), "Ét");
  EXPECT_EQ(core::take_chars("ab", 10), "ab");
  EXPECT_EQ(core::trim_ascii(" \t F4ABC \r\n"), "F4ABC");
  EXPECT_EQ(core::trim("\u00A0 F4ABC\u3000"), "F4ABC");
  EXPECT_EQ(core::trim(" \u2003 "), "");
  EXPECT_EQ(core::to_upper_ascii("f4abc/p é"), "F4ABC/P é");
  EXPECT_TRUE(core::iequals_ascii("Quelmar.ADI", "quelmar.adi"));
  EXPECT_EQ(core::split("a,,b", ',').size(), 3u);
  EXPECT_EQ(core::join({"a", "b", "c"}, " • "), "a • b • c");
}
