/*
 * Checks the propagator's own rules without an outside reference. Element sets are read by
 * tle::read, turned into a state by sgp4::prepare, and that state is passed to minutes_since_epoch
 * or propagate. Because the state is a plain argument, a test can alter its copy to reach a
 * special path: one empties the stored resonance steps, another makes the mean motion negative.
 * Failures come back inside the result, and the tests compare their texts.
 */
#include "tracking/sgp4.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tracking/tle.hpp"

namespace {

// The result is dereferenced unchecked, so these lines must stay valid, checksums included. Each
// call returns a fresh copy that a test may change.
elements::OrbitalElements iss() {
  return *tle::read(std::nullopt, "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927",
                    "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537");
}

// Each case replaces three values in an otherwise good set, so the refusal can only come from
// them. The range is closed at 0 and open at 1: a circular orbit must still be accepted, as the
// last lines check.
TEST(Sgp4Prepare, RefusesElementsItCannotPropagate) {
  struct Case {
    const char* name;
    double eccentricity, mean_motion, inclination;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"eccentricity 1", 1.0, 15.7, 51.6, "The epoch eccentricity (1) is outside the range [0, 1["},
      {"negative eccentricity", -0.25, 15.7, 51.6, "The epoch eccentricity (-0.25) is outside the range [0, 1["},
      {"negative mean motion", 0.001, -15.7, 51.6, "The Kozai mean motion calculated from epoch elements is negative"},
      {"zero mean motion", 0.001, 0.0, 51.6, "The Kozai mean motion calculated from epoch elements is negative"},
      // So fast that the semi-major axis squared underflows: the Brouwer correction is no number.
      {"absurd mean motion", 0.001, 1e300, 90.0, "The Brouwer mean motion calculated from epoch elements is negative"},
  };
  for (const auto& c : cases) {
    auto e = iss();
    e.eccentricity = c.eccentricity;
    e.mean_motion = c.mean_motion;
    e.inclination = c.inclination;
    const auto p = sgp4::prepare(e);
    ASSERT_FALSE(p) << c.name;
    EXPECT_EQ(p.error(), c.error) << c.name;
  }
  auto e = iss();
  e.eccentricity = 0.0;
  EXPECT_TRUE(sgp4::prepare(e));
}

TEST(Sgp4Propagate, MinutesSinceEpochKeepNanoseconds) {
  const auto p = *sgp4::prepare(iss());
  using std::chrono::nanoseconds;
  EXPECT_EQ(*sgp4::minutes_since_epoch(p, p.epoch), 0.0);
  // 90,000,000,001 ns is 1.5 minutes and one nanosecond, and a nanosecond is 1/6e10 of a minute.
  EXPECT_DOUBLE_EQ(*sgp4::minutes_since_epoch(p, p.epoch + nanoseconds(90'000'000'001)), 1.5 + 1.0 / 6e10);
  EXPECT_DOUBLE_EQ(*sgp4::minutes_since_epoch(p, p.epoch - std::chrono::hours(72)), -4320.0);
  // Thirty years on, a microsecond still counts.
  const auto later = p.epoch + std::chrono::hours(24 * 365 * 30);
  // The offset is 15,768,000 minutes, where neighbouring doubles are about 1.9e-9 apart. A
  // microsecond is 1.7e-8 minutes, some nine of those steps, so the two results must differ.
  EXPECT_GT(*sgp4::minutes_since_epoch(p, later + nanoseconds(1000)), *sgp4::minutes_since_epoch(p, later));
  // The smallest 64-bit count lies before 1970 and the epoch after it, so their difference in
  // nanoseconds does not fit in 64 bits.
  const auto far = sgp4::minutes_since_epoch(p, core::TimePoint(nanoseconds(INT64_MIN)));
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error(), "The instant is too far from the epoch to be expressed in minutes since epoch");
}

TEST(Sgp4Propagate, TimesOutsideTheRangeAreRefused) {
  const auto p = *sgp4::prepare(iss());
  for (double t : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e12}) {
    const auto s = sgp4::propagate(p, t);
    ASSERT_FALSE(s) << t;
    EXPECT_TRUE(s.error().starts_with("The time since epoch (")) << s.error();
  }
  const auto s = sgp4::propagate(p, -1.5e8);  // in range; the orbit itself has long failed
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("The propagated eccentricity")) << s.error();
}

TEST(Sgp4Propagate, GravityModelsDifferSlightly) {
  const auto p72 = *sgp4::prepare(iss(), sgp4::Gravity::Wgs72);
  const auto p84 = *sgp4::prepare(iss(), sgp4::Gravity::Wgs84);
  EXPECT_EQ(p72.radius, 6378.135);
  EXPECT_EQ(p84.radius, 6378.137);
  const auto a = *sgp4::propagate(p72, 60.0);
  const auto b = *sgp4::propagate(p84, 60.0);
  const double d =
      std::hypot(a.position[0] - b.position[0], a.position[1] - b.position[1], a.position[2] - b.position[2]);
  // The lower bound of one metre shows that the chosen model reaches the propagation; if it were
  // ignored, the distance would be 0.
  EXPECT_GT(d, 1e-3);
  EXPECT_LT(d, 5.0);
}

}  // namespace

namespace {

TEST(Sgp4Propagate, StoredResonanceStepsGiveTheResultOfSteppingFromEpoch) {
  // Molniya 1-36 (half a day) and a geostationary satellite (one day).
  const std::vector<std::pair<std::string, std::string>> sets = {
      {"1 09880U 77021A   06176.56157475  .00000421  00000-0  10000-3 0  9814",
       "2 09880  64.5968 349.3786 7069051 270.0229  16.3320  2.00813614112380"},
      {"1 28626U 05008A   06176.46683397 -.00000205  00000-0  10000-3 0  2190",
       "2 28626   0.0019 286.9433 0000335  13.7918  55.6504  1.00270176  4891"},
  };
  for (const auto& [l1, l2] : sets) {
    const auto stored = *sgp4::prepare(*tle::read(std::nullopt, l1, l2));
    ASSERT_NE(stored.resonance, 0);
    ASSERT_FALSE(stored.ahead.empty());
    // With both tables empty, propagate has to step from the epoch itself. The results are
    // compared for exact equality, so the tables may only save work and must not change a single
    // bit.
    auto from_epoch = stored;
    from_epoch.ahead.clear();
    from_epoch.behind.clear();
    // The resonance integration steps by 720 minutes, so the times lie on and beside step
    // boundaries in both directions. 46080 and 46800 are exactly 64 and 65 steps.
    for (double t : {0.0, 1.0, -1.0, 719.9, 720.0, -720.0, 1440.0, 20000.5, -20000.5, 46080.0, 46800.0, 60000.0,
                     -60000.0, 500000.0}) {
      const auto a = sgp4::propagate(stored, t);
      const auto b = sgp4::propagate(from_epoch, t);
      ASSERT_EQ(a.has_value(), b.has_value()) << t;
      if (!a) continue;
      EXPECT_EQ(a->position, b->position) << l1 << " at " << t;
      EXPECT_EQ(a->velocity, b->velocity) << l1 << " at " << t;
    }
  }
}

}  // namespace

namespace {

TEST(Sgp4Propagate, NegativeMeanMotionIsReported) {
  // No element set reaches it within the time range; a state whose mean motion has gone below
  // zero stands in for a deep-space orbit whose resonance drove it there.
  auto p =
      *sgp4::prepare(*tle::read(std::nullopt, "1 23333U 94071A   94305.49999999 -.00172956  26967-3  10000-3 0    15",
                                "2 23333  28.7490   2.3720 9728298  30.4360   1.3500  0.07309491    70"));
  ASSERT_TRUE(p.deep_space);
  ASSERT_EQ(p.resonance, 0);
  // prepare refuses a negative mean motion, so the sign is flipped afterwards. The two assertions
  // above make sure that the state is deep-space and that no resonance integration replaces the
  // value.
  p.no_unkozai = -p.no_unkozai;
  const auto s = sgp4::propagate(p, 90.0);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "The propagated mean motion is negative 90 minutes after epoch");
}

}  // namespace
