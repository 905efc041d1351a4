/*
 * Checks the decibel conversions and the float cell that must hand back exactly what was stored.
 */
#include "core/gain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "core/atomic_float.hpp"

namespace {

TEST(Gain, FromDecibels) {
  // The gain is 10^(dB/20), so 6 dB gives 10^0.3 = 1.9952623; NaN and infinity fall back to 1.
  const std::pair<double, float> cases[] = {{0.0, 1.0f},     {20.0, 10.0f}, {-20.0, 0.1f},   {6.0, 1.9952623f},
                                            {60.0, 1000.0f}, {NAN, 1.0f},   {INFINITY, 1.0f}};
  for (const auto& [db, gain] : cases) EXPECT_FLOAT_EQ(core::gain_from_db(db), gain) << db;
}

TEST(Gain, ReceiveGainStaysWithinTheSettingRange) {
  const std::pair<double, float> cases[] = {{0.0, 1.0f},    {20.0, 10.0f}, {40.0, 100.0f}, {6.0, 1.9952623f},
                                            {55.0, 100.0f}, {-3.0, 1.0f},  {NAN, 1.0f},    {-INFINITY, 1.0f}};
  for (const auto& [db, gain] : cases) EXPECT_FLOAT_EQ(core::receive_gain_from_db(db), gain) << db;
}

TEST(AtomicFloat, KeepsEveryBit) {
  core::AtomicFloat cell;
  EXPECT_EQ(cell.load(), 0.0f);
  // -0.0f equals 0.0f under ==, so the sign bit is compared separately; 1e-42f is subnormal and
  // would show a flush to zero.
  for (const float v : {1.0f, -0.0f, 1e-42f, 3.4e38f, INFINITY}) {
    cell.store(v);
    EXPECT_EQ(std::signbit(cell.load()), std::signbit(v));
    EXPECT_EQ(cell.load(), v);
  }
  cell.store(NAN);
  EXPECT_TRUE(std::isnan(cell.load()));
}

}  // namespace
