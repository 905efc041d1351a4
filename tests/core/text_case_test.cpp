// Full upper-casing: simple mappings, the one-to-many special cases, malformed bytes kept.
#include "core/text_case.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TextCase, FullUpperCasing) {
  const std::pair<const char*, const char*> cases[] = {
      {"q1abc/p", "Q1ABC/P"},
      {"zo\u00E9", "ZO\u00C9"},
      {"stra\u00DFe", "STRASSE"},
      {"\uFB01n", "FIN"},
      {"\u01C6", "\u01C4"},              // dž → DŽ
      {"\u1FB3", "\u0391\u0399"},        // alpha with ypogegrammeni → two capitals
      {"\u1F80", "\u1F08\u0399"},
      {"\uFB13", "\u0544\u0546"},        // Armenian ligature
      {"\u00B5", "\u039C"},              // micro sign → capital mu
      {"\U00010428", "\U00010400"},      // outside the first plane
      {"\u65E5\u672C", "\u65E5\u672C"},  // no case: unchanged
      {"a\xFF" "b", "A\xFF" "B"},        // malformed byte kept
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text_case::to_upper(in), out) << in;
}

}  // namespace
