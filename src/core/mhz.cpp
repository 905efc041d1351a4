/*
 * Turns hertz into MHz text and typed text back into hertz; parsing first reduces the input to
 * digits and points, so spaces and units drop out before the strict number conversion.
 */
#include "core/mhz.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace core {

std::string mhz_text(double hz, int decimals) {
  std::string text = fmt::format("{:.{}f}", hz / 1'000'000.0, decimals);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

std::string mhz_display(std::uint64_t hz) { return mhz_text(static_cast<double>(hz), 6); }

std::optional<double> parse_frequency_text(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (c >= '0' && c <= '9')
      kept += c;
    else if (c == ',' || c == '.')
      kept += '.';
  }
  double value = 0;
  const char* end = kept.data() + kept.size();
  const auto [ptr, ec] = std::from_chars(kept.data(), end, value, std::chars_format::fixed);
  // A second point stops from_chars early, so "14.230.000" leaves ptr short of end and gives
  // nothing.
  if (kept.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  if (value < 10'000) value *= 1'000'000;
  return std::round(value);
}

}  // namespace core
