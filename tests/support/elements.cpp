/*
 * Builds a satellite catalogue with a chosen epoch by overwriting the epoch field of a fixed first
 * line, then repairing that line's checksum; the second line goes out unchanged.
 */
#include "support/elements.hpp"

#include <fmt/format.h>

namespace test_support {

std::string with_checksum(std::string line) {
  int sum = 0;
  for (std::size_t i = 0; i < 68 && i < line.size(); ++i) {
    if (line[i] >= '0' && line[i] <= '9') sum += line[i] - '0';
    if (line[i] == '-') sum += 1;
  }
  // A line shorter than 69 characters comes back unchanged.
  if (line.size() >= 69) line[68] = static_cast<char>('0' + sum % 10);
  return line;
}

std::string iss_catalogue(std::chrono::system_clock::time_point epoch) {
  using namespace std::chrono;
  const auto day = floor<days>(epoch);
  const year_month_day date{day};
  const auto new_year = sys_days{date.year() / January / 1};
  // Days count from 1, so noon on 1 January is 1.5, printed as 001.50000000 after the two-digit
  // year: 14 characters, exactly the field replaced.
  const double day_of_year =
      static_cast<double>((day - new_year).count() + 1) + duration<double, std::ratio<86400>>(epoch - day).count();
  std::string line1 = "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927";
  line1.replace(18, 14, fmt::format("{:02}{:012.8f}", static_cast<int>(date.year()) % 100, day_of_year));
  return fmt::format("ISS (ZARYA)\n{}\n{}\n", with_checksum(line1),
                     "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537");
}

}  // namespace test_support
