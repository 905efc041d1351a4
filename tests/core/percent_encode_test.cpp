/*
 * Checks percent encoding byte by byte: é becomes two escapes, hex digits are capitals, and the
 * explicit length 2 keeps the leading NUL in the input.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"

TEST(PercentEncode, UnreservedStayEveryOtherByteIsEncoded) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Q1ABC/P", "Q1ABC%2FP"},
      {" ", "%20"},
      {"é", "%C3%A9"},
      {"a\r\nb", "a%0D%0Ab"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"&=?#%+", "%26%3D%3F%23%25%2B"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::percent_encode(c.in), c.out) << c.in;
}
