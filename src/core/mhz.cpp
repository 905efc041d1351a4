#include "core/mhz.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace core {

std::string mhz_text(double hz, int decimals) {
  std::string text = fmt::format("{:.{}f}", hz / 1'000'000.0, decimals);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

}  // namespace core
