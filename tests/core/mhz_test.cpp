/*
 * Pins the text form of frequencies in both directions: hertz to MHz text with a decimal comma,
 * and typed text back to hertz. The tables tie each input to one exact result, so a change in
 * rounding, in the separator or in the unit taken for a bare number shows up here.
 */
#include "core/mhz.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(MhzText, DecimalCommaAtTheAskedPrecision) {
  struct Case {
    double hz;
    int decimals;
    const char* text;
  };
  for (const auto& c :
       {Case{0, 6, "0,000000"}, Case{145'800'000, 6, "145,800000"}, Case{10'000'000'000.0, 6, "10000,000000"},
        Case{437'550'123, 6, "437,550123"}, Case{14'230'000.5, 6, "14,230000"}, Case{1, 6, "0,000001"},
        Case{30'000, 3, "0,030"}, Case{74'800'000, 3, "74,800"}, Case{145'800'400, 3, "145,800"}})
    EXPECT_EQ(core::mhz_text(c.hz, c.decimals), c.text) << c.hz << " " << c.decimals;
}

TEST(FrequencyText, TypedTexts) {
  struct Case {
    const char* text;
    std::optional<double> hz;
  };
  // Without a unit the size decides: 9999 is taken as MHz, 10000 as hertz. Results are whole
  // hertz, so 0,0000005 MHz (0.5 Hz) gives 1. A typed zero gives no value, yet a tiny non-zero
  // number still gives 0.
  for (const auto& c :
       {Case{"437,550", 437'550'000}, Case{"437.55 MHz", 437'550'000}, Case{"145 800 000", 145'800'000},
        Case{"9999", 9'999'000'000}, Case{"10000", 10'000}, Case{".5", 500'000}, Case{"14,230", 14'230'000},
        Case{"5.", 5'000'000}, Case{"0,0000005", 1}, Case{"10000.5", 10'001}, Case{"0", std::nullopt},
        Case{"abc", std::nullopt}, Case{"1.2.3", std::nullopt}, Case{"", std::nullopt}, Case{".", std::nullopt},
        Case{"-5", 5'000'000}, Case{"0,0000000001", 0}})
    EXPECT_EQ(core::parse_frequency_text(c.text), c.hz) << '"' << c.text << '"';
  // Too large to be a finite number.
  EXPECT_FALSE(core::parse_frequency_text(std::string(400, '9')));
}

TEST(FrequencyText, ShownInMhzWithSixDecimals) {
  EXPECT_EQ(core::mhz_display(14'230'000), "14,230000");
  EXPECT_EQ(core::mhz_display(437'550'000), "437,550000");
  EXPECT_EQ(core::mhz_display(10'000), "0,010000");
  EXPECT_EQ(core::mhz_display(9'999'999'999), "9999,999999");
}

}  // namespace
