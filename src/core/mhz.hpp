// Frequencies as the French write and type them: MHz with a decimal comma.
//
//   core::mhz_text(145800000, 3)           → "145,800"
//   core::mhz_display(14230000)            → "14,230000" (the frequency field adds " MHz")
//   core::parse_frequency_text("437,550")  → 437550000 (a number below 10 000 is MHz)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// `hz` divided by 1 000 000, written with `decimals` decimals, every "." then replaced by ",":
// 145800000 gives "145,800000" (six decimals) or "145,800" (three).
std::string mhz_text(double hz, int decimals = 6);

// The frequency field's text: MHz with exactly six decimals and a decimal comma.
std::string mhz_display(std::uint64_t hz);

// Only the digits, "," and "." count (a comma reads as a point); a finite number above 0 results,
// below 10 000 taken as MHz, else as Hz, rounded half away from zero. Nothing for an empty text,
// several points or 0.
std::optional<double> parse_frequency_text(std::string_view text);

}  // namespace core
