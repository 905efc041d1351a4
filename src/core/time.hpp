// UTC and local time: calendar fields, formatting and parsing without locale surprises.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

// Broken-down calendar time.
struct DateTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int utc_offset_seconds = 0;  // 0 for UTC; the local offset for local times
  bool operator==(const DateTime&) const = default;
};

TimePoint now();

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(int year, int month, int day);
void civil_from_days(std::int64_t days, int& year, int& month, int& day);

DateTime to_utc(TimePoint t);
DateTime to_local(TimePoint t);
// The instant a broken-down time names (its utc_offset_seconds is honoured); nothing when a field is out of range.
std::optional<TimePoint> from_date_time(const DateTime& dt);

std::int64_t unix_seconds(TimePoint t);
std::int64_t unix_millis(TimePoint t);
TimePoint from_unix_seconds(double seconds);

// strftime-style formatting of the fields; supports %Y %m %d %H %M %S %y %j %f (milliseconds, 3 digits) and %%.
std::string format_time(const DateTime& dt, std::string_view pattern);
// "2026-12-21T16:42:38Z"
std::string format_iso_utc(TimePoint t);
// Parses "YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)" or with a space instead of T.
std::optional<TimePoint> parse_iso(std::string_view text);

bool is_leap_year(int year);
int days_in_month(int year, int month);

}  // namespace core
