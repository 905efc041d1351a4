#include "core/lower_case.hpp"

#include <gtest/gtest.h>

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
      {"A\xFFZ", "a\xFFz"},              // malformed byte kept
      {"\xC3", "\xC3"},                  // truncated sequence kept
  };
  for (const auto& c : cases) EXPECT_EQ(core::to_lower_unicode(c.in), c.out) << c.in;
}

TEST(LowerCase, GrowingTexts) {
  // "Ⱥ" (2 bytes) lower-cases to "ⱥ" (3 bytes): the result is longer than the input.
  std::string in, out;
  for (int i = 0; i < 1000; ++i) in += "Ⱥ", out += "ⱥ";
  EXPECT_EQ(core::to_lower_unicode(in), out);
}
