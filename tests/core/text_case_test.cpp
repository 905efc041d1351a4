// Full case mapping: simple mappings, the one-to-many special cases, malformed bytes kept.
#include "core/text_case.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TextCase, FullUpperCasing) {
  const std::pair<const char*, const char*> cases[] = {
      {"q1abc/p", "Q1ABC/P"},
      {"zo\u00E9", "ZO\u00C9"},
      {"stra\u00DFe", "STRASSE"},
      {"\uFB01n", "FIN"},
      {"\u01C6", "\u01C4"},        // dž → DŽ
      {"\u1FB3", "\u0391\u0399"},  // alpha with ypogegrammeni → two capitals
      {"\u1F80", "\u1F08\u0399"},
      {"\uFB13", "\u0544\u0546"},        // Armenian ligature
      {"\u00B5", "\u039C"},              // micro sign → capital mu
      {"\u0131\u017F", "IS"},            // dotless i and long s: the callsign and Morse rules see them
      {"\U00010428", "\U00010400"},      // outside the first plane
      {"\u65E5\u672C", "\u65E5\u672C"},  // no case: unchanged
      {"a\xFF"
       "b",
       "A\xFF"
       "B"},  // malformed byte kept
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text_case::to_upper(in), out) << in;
}

TEST(LowerCase, FullMappingsAndMalformedBytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Réponse QSO", "réponse qso"},
      {"ÉTÉ À PARIS", "été à paris"},
      {"İSTANBUL", "i\xCC\x87stanbul"},  // one-to-many: I with dot above gives i and a combining dot
      {"ΟΔΟΣ", "οδος"},                  // final sigma
      {"ǅ", "ǆ"},                        // title case
      {"Ａ", "ａ"},                      // full width
      {"𐐀", "𐐨"},                        // beyond the BMP
      {"CQ 73", "cq 73"},
      {"", ""},
      {"A\xFFZ", "a\xFFz"},  // malformed byte kept
      {"\xC3", "\xC3"},      // truncated sequence kept
  };
  for (const auto& c : cases) EXPECT_EQ(text_case::to_lower(c.in), c.out) << c.in;
}

TEST(LowerCase, GrowingTexts) {
  // "Ⱥ" (2 bytes) lower-cases to "ⱥ" (3 bytes): the result is longer than the input.
  std::string in, out;
  for (int i = 0; i < 1000; ++i) in += "Ⱥ", out += "ⱥ";
  EXPECT_EQ(text_case::to_lower(in), out);
}

}  // namespace
