/*
 * Checks that locator_to_lat_lon gives the centre of the named square or subsquare, and no value
 * for malformed texts.
 */
#include "tracking/locator_frequency.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Locator, CentreOfSquareOrSubsquare) {
  struct Case {
    const char* text;
    float lat, lon;
  };
  // JN18 starts at 48° north and 2° east and spans 1° by 2°, so its centre is 48.5, 3.0; outer
  // whitespace and letter case do not matter.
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
  for (const char* text :
       {"JN1", "JN18D", "JN18DUAA", "SN18", "JS18", "JN18DY", "JNA8", "JN1A", "", "   ", "JN 18", "JÑ18"})
    EXPECT_FALSE(tracking::locator_to_lat_lon(text)) << '"' << text << '"';
}

}  // namespace
