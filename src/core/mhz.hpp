// Frequencies as the French write them: MHz with a decimal comma.
#pragma once

#include <string>

namespace core {

// `hz` divided by 1 000 000, written with `decimals` decimals, every "." then replaced by ",":
// 145800000 gives "145,800000" (six decimals) or "145,800" (three).
std::string mhz_text(double hz, int decimals = 6);

}  // namespace core
