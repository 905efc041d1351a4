// The frequency shown as current: pass context, then the transceiver's reading, then the profile.
#include "shell/working_frequency.hpp"

#include <gtest/gtest.h>

namespace {

using quelmar::main::working_frequency;

TEST(WorkingFrequency, PassThenRigThenProfile) {
  station::Station station;
  station.frequency = 14230000;
  station.doppler_nominal = 437550000;
  rig_state::RigPoll poll;

  EXPECT_EQ(working_frequency(station, poll, false), 14230000u);
  EXPECT_EQ(working_frequency(station, poll, true), 437550000u);
  poll.last_frequency = 145800000;
  EXPECT_EQ(working_frequency(station, poll, false), 145800000u);
  EXPECT_EQ(working_frequency(station, poll, true), 437550000u);
}

}  // namespace
