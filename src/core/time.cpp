/*
 * Converts between instants, held as nanoseconds since 1970, and calendar fields at a given UTC
 * offset, and writes or reads those fields as text. Both directions rest on two integer day-count
 * formulas that undo each other; the C library is asked only for the local offset. Formatting goes
 * from instant to fields to text, while parsing goes the other way and leaves the range checks to
 * from_date_time.
 */
#include "core/time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace core {

TimePoint now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(Clock::now()); }

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Civil-calendar algorithms after H. Hinnant's public-domain derivation.
std::int64_t days_from_civil(int year, int month, int day) {
  // Years are counted from March, so a leap day comes last and January and February belong to the
  // year before.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  // Integer division truncates toward zero; taking off 399 first makes it a floor, which keeps yoe
  // in 0..399. For y = -1, era is -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  // The fraction gives the days before month mp, with March as 0: 0, 31, 61, 92 for March to June.
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. For
  // 1970-01-01, era is 4, yoe 369, doy 306 and doe 135080, so the result is 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing by 365. Day 1460 of an era is a 29
  // February: 1459 / 365 gives year 3, where 1460 / 365 would already give 4.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula above: doy 31 gives mp 1, which is April, and then day 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

namespace {
DateTime fields_at(std::int64_t ns_since_epoch, int offset_seconds) {
  const std::int64_t shifted = ns_since_epoch + static_cast<std::int64_t>(offset_seconds) * 1'000'000'000;
  std::int64_t secs = shifted / 1'000'000'000;
  std::int64_t nanos = shifted % 1'000'000'000;
  // Before 1970 the remainders can be negative, so a second is borrowed here and a day below. At
  // offset 0, -1 ns becomes second -1 with 999999999 ns, then day -1 with 86399 s: 1969-12-31
  // 23:59:59.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  DateTime dt;
  civil_from_days(days, dt.year, dt.month, dt.day);
  dt.hour = static_cast<int>(rem / 3600);
  dt.minute = static_cast<int>(rem % 3600 / 60);
  dt.second = static_cast<int>(rem % 60);
  dt.nanosecond = static_cast<int>(nanos);
  dt.utc_offset_seconds = offset_seconds;
  return dt;
}
}  // namespace

DateTime to_utc(TimePoint t) { return fields_at(t.time_since_epoch().count(), 0); }

DateTime to_local(TimePoint t) {
  const std::time_t secs = static_cast<std::time_t>(unix_seconds(t));
  std::tm local{};
  localtime_r(&secs, &local);
  // tm_gmtoff is the offset in force at this very instant, daylight saving included.
  return fields_at(t.time_since_epoch().count(), static_cast<int>(local.tm_gmtoff));
}

std::optional<TimePoint> from_date_time(const DateTime& dt) {
  // Second 60, as a leap second is written, is accepted and names the same instant as second 0 of
  // the next minute.
  if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > days_in_month(dt.year, dt.month) || dt.hour < 0 ||
      dt.hour > 23 || dt.minute < 0 || dt.minute > 59 || dt.second < 0 || dt.second > 60 || dt.nanosecond < 0 ||
      dt.nanosecond > 999'999'999)
    return std::nullopt;
  // The offset is subtracted because local time is UTC plus offset: 12:00 at +02:00 is 10:00 UTC.
  const std::int64_t secs = days_from_civil(dt.year, dt.month, dt.day) * 86400 + dt.hour * 3600 + dt.minute * 60 +
                            dt.second - dt.utc_offset_seconds;
  return TimePoint(std::chrono::nanoseconds(secs * 1'000'000'000 + dt.nanosecond));
}

std::int64_t unix_seconds(TimePoint t) {
  // Rounds down rather than toward zero, so half a second before 1970 gives -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::int64_t unix_millis(TimePoint t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

TimePoint from_unix_seconds(double seconds) {
  return TimePoint(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
}

std::string format_time(const DateTime& dt, std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A single % that ends the pattern is copied as it is, which also keeps the ++i below within
    // range.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    switch (pattern[++i]) {
      case 'Y': out += fmt::format("{:04}", dt.year); break;
      // The remainder takes the sign of the year; adding 100 brings it into 0..99, so year -1
      // gives 99.
      case 'y': out += fmt::format("{:02}", ((dt.year % 100) + 100) % 100); break;
      case 'm': out += fmt::format("{:02}", dt.month); break;
      case 'd': out += fmt::format("{:02}", dt.day); break;
      case 'H': out += fmt::format("{:02}", dt.hour); break;
      case 'M': out += fmt::format("{:02}", dt.minute); break;
      case 'S': out += fmt::format("{:02}", dt.second); break;
      case 'f': out += fmt::format("{:03}", dt.nanosecond / 1'000'000); break;
      case 'j': {
        const auto doy = days_from_civil(dt.year, dt.month, dt.day) - days_from_civil(dt.year, 1, 1) + 1;
        out += fmt::format("{:03}", doy);
        break;
      }
      case '%': out += '%'; break;
      default:
        out += '%';
        out += pattern[i];
        break;
    }
  }
  return out;
}

std::string format_iso_utc(TimePoint t) { return format_time(to_utc(t), "%Y-%m-%dT%H:%M:%SZ"); }

std::optional<TimePoint> parse_iso(std::string_view s) {
  auto digits = [&](std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
  };
  DateTime dt;
  // The length test must come before the separators are indexed; only the first digits call may
  // precede it, since it checks its own range.
  if (!digits(0, 4, dt.year) || s.size() < 19 || s[4] != '-' || !digits(5, 2, dt.month) || s[7] != '-' ||
      !digits(8, 2, dt.day) || (s[10] != 'T' && s[10] != ' ') || !digits(11, 2, dt.hour) || s[13] != ':' ||
      !digits(14, 2, dt.minute) || s[16] != ':' || !digits(17, 2, dt.second))
    return std::nullopt;
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    // The first digit is worth 100,000,000 ns, so ".25" gives 250,000,000. After nine digits scale
    // reaches 0 and further digits are accepted without effect.
    int scale = 100'000'000;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      dt.nanosecond += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  // A text that ends here names no zone and is read as UTC, the default offset of 0.
  if (pos < s.size()) {
    if (s[pos] == 'Z' && pos + 1 == s.size()) {
    } else if ((s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() && s[pos + 3] == ':') {
      int hh = 0, mm = 0;
      if (!digits(pos + 1, 2, hh) || !digits(pos + 4, 2, mm)) return std::nullopt;
      // The sign covers hours and minutes together: -03:30 gives -12600.
      dt.utc_offset_seconds = (hh * 3600 + mm * 60) * (s[pos] == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
  }
  return from_date_time(dt);
}

}  // namespace core
