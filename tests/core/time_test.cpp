/*
 * Checks calendar arithmetic, ISO parsing, formatting and local time against fixed instants. Day
 * numbers count from 1970-01-01 and are negative before it. The last test changes the time zone of
 * the whole process, so it unsets TZ again before it ends.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Time, CivilDaysRoundTripAcrossLeapRules) {
  struct Case {
    int y, m, d;
    std::int64_t days;
  } cases[] = {{1970, 1, 1, 0},       {2000, 2, 29, 11016}, {1900, 3, 1, -25508},
               {2026, 12, 21, 20808}, {1969, 12, 31, -1},   {2400, 2, 29, 157113}};
  for (const auto& c : cases) {
    EXPECT_EQ(core::days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    core::civil_from_days(c.days, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
  // 1900 is divisible by 100 but not by 400, so it is no leap year, while 2000 is. Month 13 gives
  // 0 days.
  EXPECT_EQ(core::days_in_month(1900, 2), 28);
  EXPECT_EQ(core::days_in_month(2000, 2), 29);
  EXPECT_EQ(core::days_in_month(2024, 13), 0);
}

TEST(Time, FormatAndParseIso) {
  auto t = core::parse_iso("2026-12-21T16:42:38.250Z");
  ASSERT_TRUE(t);
  const auto dt = core::to_utc(*t);
  EXPECT_EQ(core::format_time(dt, "%Y%m%d-%H%M%S.%f %j %%"), "20261221-164238.250 355 %");
  EXPECT_EQ(core::format_iso_utc(*t), "2026-12-21T16:42:38Z");
  auto shifted = core::parse_iso("2026-12-21 18:42:38.25+02:00");
  ASSERT_TRUE(shifted);
  // The digits after the point are a fraction, so .25 equals .250, and 18:42 at +02:00 is 16:42
  // UTC.
  EXPECT_EQ(*shifted, *t);
  for (const char* bad : {"2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "2026-12-21", "2026-12-21T16:42:38X",
                          "2026-12-21T16:42:38.", "2026-12-21T24:00:00Z"})
    EXPECT_FALSE(core::parse_iso(bad)) << bad;
}

TEST(Time, NegativeInstantsAndLocalOffset) {
  const auto before_epoch = core::from_unix_seconds(-1.5);
  const auto dt = core::to_utc(before_epoch);
  EXPECT_EQ(core::format_time(dt, "%Y-%m-%d %H:%M:%S.%f"), "1969-12-31 23:59:58.500");
  // Whole seconds round down, not toward zero: -1.5 gives -2, which matches 23:59:58 plus .500
  // above.
  EXPECT_EQ(core::unix_seconds(before_epoch), -2);

  ::setenv("TZ", "Europe/Paris", 1);
  ::tzset();
  const auto winter = *core::parse_iso("2026-01-15T12:00:00Z");
  const auto summer = *core::parse_iso("2026-07-15T12:00:00Z");
  EXPECT_EQ(core::to_local(winter).utc_offset_seconds, 3600);
  EXPECT_EQ(core::to_local(summer).hour, 14);
  EXPECT_EQ(core::from_date_time(core::to_local(summer)), summer);
  ::unsetenv("TZ");
  ::tzset();
}
