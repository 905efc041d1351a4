/*
 * Checks the reader of two-line element sets on good and faulty input. The tests start from one
 * valid pair of lines, overwrite some columns with put, and mostly pass the result through
 * with_checksum, so that the change itself is met and not a checksum fault. tle::read then returns
 * either the elements or an error text. Successful reads are compared by value, failed ones by the
 * complete message, including the line and the character range it names.
 */
#include "tracking/tle.hpp"

#include <string>

#include <gtest/gtest.h>

#include "oracle.hpp"

namespace {

using tracking_test::with_checksum;

// 69 characters, the last being the checksum. Columns count from 0 in these tests: the NORAD
// number is at 2 to 6, the epoch at 18 to 31, the packed drag term at 53 to 60. The edits below
// depend on this layout.
const std::string kLine1 = "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927";
const std::string kLine2 = "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537";

// `text` written over the line from `column` (counted from 0).
std::string put(std::string line, std::size_t column, std::string_view text) {
  // Replaces as many characters as text has, so the line keeps its length provided the text ends
  // within it. A column past the end of the line throws.
  line.replace(column, text.size(), text);
  return line;
}

core::TimePoint utc(int y, int mo, int d, int h, int mi, int s, int ns) {
  // The conversion is dereferenced unchecked, so the arguments must form a date that
  // from_date_time accepts.
  return *core::from_date_time({y, mo, d, h, mi, s, ns, 0});
}

TEST(TleReader, ReadsEveryField) {
  const auto e = tle::read("ISS (ZARYA)", kLine1, kLine2);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->object_name, "ISS (ZARYA)");
  EXPECT_EQ(e->object_id, "98067A");
  EXPECT_EQ(e->norad_id, 25544u);
  EXPECT_EQ(e->classification, elements::Classification::Unclassified);
  // Day 264.51782528 of 2008: 44740.104192 s after midnight on 20 September.
  EXPECT_EQ(e->epoch, utc(2008, 9, 20, 12, 25, 40, 104'192'000));
  EXPECT_DOUBLE_EQ(e->mean_motion_dot, -0.00002182);
  EXPECT_EQ(e->mean_motion_ddot, 0.0);
  // The packed field -11606-4 has its point before the first digit and its exponent at the end.
  EXPECT_DOUBLE_EQ(e->bstar, -0.11606e-4);
  EXPECT_EQ(e->ephemeris_type, 0u);
  // The line ends in 2927: the element set number is 292 and the 7 is the checksum.
  EXPECT_EQ(e->element_set_no, 292u);
  EXPECT_DOUBLE_EQ(e->inclination, 51.6416);
  EXPECT_DOUBLE_EQ(e->ra_of_asc_node, 247.4627);
  EXPECT_DOUBLE_EQ(e->eccentricity, 0.0006703);
  EXPECT_DOUBLE_EQ(e->arg_of_pericenter, 130.5360);
  EXPECT_DOUBLE_EQ(e->mean_anomaly, 325.0288);
  EXPECT_DOUBLE_EQ(e->mean_motion, 15.72125391);
  EXPECT_EQ(e->rev_at_epoch, 56353u);
  EXPECT_FALSE(tle::read(std::nullopt, kLine1, kLine2)->object_name);
}

// Apart from the checksum and length cases, each changed line gets a new checksum; without it the
// checksum message would hide the intended fault. Case names are printed on failure.
TEST(TleReader, EveryFaultHasItsMessageAndPlace) {
  struct Case {
    const char* name;
    std::string line1, line2;
    std::string message;
  };
  const std::string p = "TLE parse error: ";
  // The ranges count from 0 and exclude their end, so the checksum alone is 68 to 69. A mismatch
  // of numbers names no single line. Days count from 1, so day 000 fails, as does day 366 in 2007.
  // The fraction of a day must be at least 0 and below 1: 1.0000000 would already be the next day.
  const std::vector<Case> cases = {
      {"checksum", put(kLine1, 68, "8"), kLine2, p + "Bad line checksum on TLE line 1 between characters 68 and 69"},
      // "-" counts one: the same line with "+" in its place no longer adds up.
      {"minus counts one", put(kLine1, 33, "+"), kLine2,
       p + "Bad line checksum on TLE line 1 between characters 68 and 69"},
      {"checksum not a digit", kLine1, put(kLine2, 68, "x"),
       p + "Bad line checksum on TLE line 2 between characters 68 and 69"},
      {"length", kLine1.substr(0, 68), kLine2, p + "Bad line length on TLE line 1 between characters 0 and 68"},
      {"long line", kLine1, kLine2 + " ", p + "Bad line length on TLE line 2 between characters 0 and 70"},
      {"first character", kLine1, with_checksum(put(kLine2, 0, "3")),
       p + "Bad first character on TLE line 2 between characters 0 and 1"},
      {"float", kLine1, with_checksum(put(kLine2, 11, "x")),
       p + "Parsing a float field failed on TLE line 2 between characters 8 and 16"},
      {"float with two points", with_checksum(put(kLine1, 36, ".")), kLine2,
       p + "Parsing a float field failed on TLE line 1 between characters 33 and 43"},
      {"assumed decimal", with_checksum(put(kLine1, 59, "x")), kLine2,
       p + "Parsing a float field failed (special TLE float representation with assumed decimal point) on TLE line 1 "
           "between characters 53 and 61"},
      {"assumed decimal without exponent", with_checksum(put(kLine1, 44, "  000000")), kLine2,
       p + "Parsing a float field failed (special TLE float representation with assumed decimal point) on TLE line 1 "
           "between characters 44 and 52"},
      {"assumed decimal beyond a double", with_checksum(put(kLine1, 53, "1+999999")), kLine2,
       p + "Parsing a float field failed (special TLE float representation with assumed decimal point) on TLE line 1 "
           "between characters 53 and 61"},
      {"eccentricity", kLine1, with_checksum(put(kLine2, 26, "-006703")),
       p + "Parsing a float field failed (special TLE float representation with assumed decimal point) on TLE line 2 "
           "between characters 26 and 33"},
      {"integer", with_checksum(put(kLine1, 65, "2a")), kLine2,
       p + "Parsing an integer field failed on TLE line 1 between characters 64 and 68"},
      {"integer year", with_checksum(put(kLine1, 18, "0x")), kLine2,
       p + "Parsing an integer field failed on TLE line 1 between characters 18 and 20"},
      {"alpha-5 letter I", with_checksum(put(kLine1, 2, "I")), with_checksum(put(kLine2, 2, "I")),
       p + "Parsing an Alpha-5 field failed on TLE line 1 between characters 2 and 7"},
      {"alpha-5 lower case", with_checksum(put(kLine1, 2, "a")), kLine2,
       p + "Parsing an Alpha-5 field failed on TLE line 1 between characters 2 and 7"},
      {"alpha-5 digits", with_checksum(put(kLine1, 2, "A55x4")), kLine2,
       p + "Parsing an Alpha-5 field failed on TLE line 1 between characters 2 and 7"},
      {"stray character", with_checksum(put(kLine1, 8, "x")), kLine2,
       p + "Found a non-space character between fields on TLE line 1 between characters 8 and 9"},
      {"stray character line 2", kLine1, with_checksum(put(kLine2, 51, "0")),
       p + "Found a non-space character between fields on TLE line 2 between characters 51 and 52"},
      {"string", with_checksum(put(kLine1, 12, "\x01")), kLine2,
       p + "Parsing a string field failed on TLE line 1 between characters 9 and 17"},
      {"norad mismatch", kLine1, with_checksum(put(kLine2, 2, "25545")),
       p + "NORAD mismatch between TLE lines (TLE lines mismatch) between characters 2 and 7"},
      {"classification", with_checksum(put(kLine1, 7, "X")), kLine2,
       p + "Unknown classification code on TLE line 1 between characters 7 and 8"},
      {"day 0", with_checksum(put(kLine1, 18, "08000")), kLine2,
       p + "Date generation failed due to an error in the year on TLE line 1 between characters 18 and 23"},
      {"day 366 of a common year", with_checksum(put(kLine1, 18, "07366")), kLine2,
       p + "Date generation failed due to an error in the year on TLE line 1 between characters 18 and 23"},
      {"day fraction of a whole day", with_checksum(put(kLine1, 23, "1.0000000")), kLine2,
       p + "Date generation failed due to an error in the seconds from midnight on TLE line 1 between characters 23 "
           "and 32"},
      {"negative day fraction", with_checksum(put(kLine1, 23, "-.5000000")), kLine2,
       p + "Date generation failed due to an error in the seconds from midnight on TLE line 1 between characters 23 "
           "and 32"},
  };
  for (const auto& c : cases) {
    const auto e = tle::read(std::nullopt, c.line1, c.line2);
    ASSERT_FALSE(e) << c.name;
    // The whole text is compared, so changing a message or a field's range means changing this
    // table too.
    EXPECT_EQ(e.error(), c.message) << c.name;
  }
}

// The accepted variants of fields, each written into the same valid pair. Where the NORAD number
// changes, it changes in both lines, because the reader compares them.
TEST(TleReader, PackedNumbersAndYears) {
  // Alpha-5: A stands for 10, so A0001 is 100001; Z9999 is the largest.
  auto e = tle::read(std::nullopt, with_checksum(put(kLine1, 2, "A0001")), with_checksum(put(kLine2, 2, "A0001")));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->norad_id, 100001u);
  e = tle::read(std::nullopt, with_checksum(put(kLine1, 2, "J0000")), with_checksum(put(kLine2, 2, "J0000")));
  EXPECT_EQ(e->norad_id, 180000u);  // I is skipped
  e = tle::read(std::nullopt, with_checksum(put(kLine1, 2, "Z9999")), with_checksum(put(kLine2, 2, "Z9999")));
  // Z is 33 only if O is skipped as well as I; counting it would give 34.
  EXPECT_EQ(e->norad_id, 339999u);
  // A NORAD number with leading blanks.
  e = tle::read(std::nullopt, with_checksum(put(kLine1, 2, "  005")), with_checksum(put(kLine2, 2, "    5")));
  ASSERT_TRUE(e) << e.error();
  // The two lines pad the number differently, with zeros and with blanks. They still match, so the
  // comparison is between numbers and not between texts.
  EXPECT_EQ(e->norad_id, 5u);

  // Packed floats: " 12345-4" is 0.12345e-4, "00000+0" and " 00000-0" are zero, "+" signs are accepted.
  e = tle::read(std::nullopt, with_checksum(put(put(kLine1, 53, " 12345-4"), 44, " 00000+0")), kLine2);
  ASSERT_TRUE(e) << e.error();
  EXPECT_DOUBLE_EQ(e->bstar, 1.2345e-5);
  EXPECT_EQ(e->mean_motion_ddot, 0.0);
  e = tle::read(std::nullopt, with_checksum(put(kLine1, 44, "-30915-6")), kLine2);
  EXPECT_DOUBLE_EQ(e->mean_motion_ddot, -0.30915e-6);
  e = tle::read(std::nullopt, with_checksum(put(kLine1, 53, "+12345+1")), kLine2);
  // 0.12345 times 10 to the power 1; a plus sign is valid for both the mantissa and the exponent.
  EXPECT_DOUBLE_EQ(e->bstar, 1.2345);

  // The eccentricity's digits stand in fixed places after the implied point: blanks before them
  // are zeros.
  e = tle::read(std::nullopt, kLine1, with_checksum(put(kLine2, 26, "   6703")));
  ASSERT_TRUE(e) << e.error();
  // Dropping the blanks and reading 6703 straight after the point would give 0.6703, a quite
  // different orbit.
  EXPECT_DOUBLE_EQ(e->eccentricity, 0.0006703);

  // Two-digit years: 57 is 1957, 56 is 2056.
  e = tle::read(std::nullopt, with_checksum(put(kLine1, 18, "57001.00000000")), kLine2);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->epoch, utc(1957, 1, 1, 0, 0, 0, 0));
  e = tle::read(std::nullopt, with_checksum(put(kLine1, 18, "56366.50000000")), kLine2);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->epoch, utc(2056, 12, 31, 12, 0, 0, 0));  // 2056 is a leap year
  e = tle::read(std::nullopt, with_checksum(put(kLine1, 18, "00001.99999999")), kLine2);
  // 0.99999999 of a day is 86399.999136 s, so the time must keep its fraction of a second and must
  // not be rounded into 2 January.
  EXPECT_EQ(e->epoch, utc(2000, 1, 1, 23, 59, 59, 999'136'000));

  // Classified and secret sets, blank designator, ephemeris type and element number.
  e = tle::read(std::nullopt, with_checksum(put(kLine1, 7, "C")), kLine2);
  EXPECT_EQ(e->classification, elements::Classification::Classified);
  e = tle::read(std::nullopt, with_checksum(put(put(kLine1, 7, "S"), 9, "        ")), kLine2);
  EXPECT_EQ(e->classification, elements::Classification::Secret);
  // A blank designator is reported as absent, unlike the blank number fields below, which read as
  // 0.
  EXPECT_FALSE(e->object_id);
  e = tle::read(std::nullopt, with_checksum(put(kLine1, 62, "      ")), with_checksum(put(kLine2, 63, "     ")));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->ephemeris_type, 0u);
  EXPECT_EQ(e->element_set_no, 0u);
  EXPECT_EQ(e->rev_at_epoch, 0u);
}

}  // namespace
