#include "tracking/locator_frequency.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Locator, CentreOfSquareOrSubsquare) {
  struct Case {
    const char* text;
    float lat, lon;
  };
  for (const auto& c : {Case{"jn18du", 48.854168f, 2.2916667f}, Case{"JN18DU", 48.854168f, 2.2916667f},
                        Case{"  JN18DU\t", 48.854168f, 2.2916667f}, Case{"JN18", 48.5f, 3.0f},
                        Case{"AA00aa", -89.979164f, -179.95833f}, Case{"RR99XX", 89.979164f, 179.95833f}}) {
    const auto p = tracking::locator_to_lat_lon(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_FLOAT_EQ(p->first, c.lat) << c.text;
    EXPECT_FLOAT_EQ(p->second, c.lon) << c.text;
  }
}

TEST(Locator, RefusedTexts) {
  for (const char* text : {"JN1", "JN18D", "JN18DUAA", "SN18", "JS18", "JN18DY", "JNA8", "JN1A", "", "   ", "JN 18",
                           "JÑ18"})
    EXPECT_FALSE(tracking::locator_to_lat_lon(text)) << '"' << text << '"';
}

TEST(FrequencyText, TypedTexts) {
  struct Case {
    const char* text;
    std::optional<double> hz;
  };
  for (const auto& c : {Case{"437,550", 437'550'000}, Case{"437.55 MHz", 437'550'000}, Case{"145 800 000", 145'800'000},
                        Case{"9999", 9'999'000'000}, Case{"10000", 10'000}, Case{".5", 500'000}, Case{"14,230", 14'230'000},
                        Case{"5.", 5'000'000}, Case{"0,0000005", 1}, Case{"10000.5", 10'001},
                        Case{"0", std::nullopt}, Case{"abc", std::nullopt}, Case{"1.2.3", std::nullopt},
                        Case{"", std::nullopt}, Case{".", std::nullopt}, Case{"-5", 5'000'000},
                        Case{"0,0000000001", 0}})
    EXPECT_EQ(tracking::parse_frequency_text(c.text), c.hz) << '"' << c.text << '"';
  // Too large to be a finite number.
  EXPECT_FALSE(tracking::parse_frequency_text(std::string(400, '9')));
}

TEST(FrequencyText, ShownInMhzWithSixDecimals) {
  EXPECT_EQ(tracking::mhz_display(14'230'000), "14,230000");
  EXPECT_EQ(tracking::mhz_display(437'550'000), "437,550000");
  EXPECT_EQ(tracking::mhz_display(10'000), "0,010000");
  EXPECT_EQ(tracking::mhz_display(9'999'999'999), "9999,999999");
}

}  // namespace
