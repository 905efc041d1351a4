#include "core/mhz.hpp"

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

}  // namespace
