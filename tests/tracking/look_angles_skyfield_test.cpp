// Look angles along a whole ISS pass against python3-skyfield's own chain (TEME to the
// celestial frame with precession and nutation, then to the Earth with its UT1 table).
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tracking/oracle.hpp"
#include "tracking/orbit.hpp"
#include "tracking/tle.hpp"

namespace {

constexpr const char* kLine1 = "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927";
constexpr const char* kLine2 = "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537";
constexpr double kLat = 48.85, kLon = 2.35;

// The pass is sampled every 5 seconds, and the script must answer with four numbers per instant,
// in the order the instants were written.
TEST(LookAnglesSkyfield, AgreesAlongAPass) {
  const std::string& python = tracking_test::skyfield_python();
  if (python.empty()) GTEST_SKIP() << "python3-skyfield is not installed (scripts/install-deps.sh installs it)";
  const auto satellite = *orbit::satellite_from_elements(*tle::read(std::nullopt, kLine1, kLine2));
  const auto passes = orbit::predict_passes(satellite, satellite.elements.epoch, kLat, kLon, 0.0);
  ASSERT_TRUE(passes) << passes.error();
  // The second pass is used below, so fewer than two must stop the test here.
  ASSERT_GE(passes->size(), 2u);
  const auto& pass = (*passes)[1];  // 53° high
  // A pass still open at the end of the search has no LOS, and the loop below dereferences it.
  ASSERT_TRUE(pass.los);

  std::string input = fmt::format("{}\n{}\n{} {}\n", kLine1, kLine2, kLat, kLon);
  std::vector<orbit::LookAngles> ours;
  for (auto t = pass.aos; t <= *pass.los; t += std::chrono::seconds(5)) {
    const auto a = orbit::look_angles(satellite, t, kLat, kLon);
    ASSERT_TRUE(a) << a.error();
    ours.push_back(*a);
    const auto d = core::to_utc(t);
    // Nanoseconds are padded to nine digits because they follow a decimal point: 5,000,000 ns must
    // read .005000000, not .5000000.
    input += fmt::format("{} {} {} {} {} {}.{:09}\n", d.year, d.month, d.day, d.hour, d.minute, d.second, d.nanosecond);
  }
  std::istringstream theirs(tracking_test::run_python(
      python, std::string(QUELMAR_SOURCE_DIR) + "/tests/tracking/look_angles_skyfield.py", input));
  double azimuth = 0, elevation = 0, range = 0, range_rate = 0;
  for (const auto& a : ours) {
    double az, el, r, rr;
    // Missing output, as after a failed script, stops the test here instead of comparing unset
    // numbers.
    ASSERT_TRUE(theirs >> az >> el >> r >> rr);
    // The remainder takes the short way round north: 359.95° against 0.02° differs by 0.07°, not
    // 359.93°.
    azimuth = std::max(azimuth, std::fabs(std::remainder(a.azimuth - az, 360.0)));
    elevation = std::max(elevation, std::fabs(a.elevation - el));
    range = std::max(range, std::fabs(a.range - r));
    range_rate = std::max(range_rate, std::fabs(a.range_rate - rr));
  }
  // Only the largest differences are judged, so one bad instant fails the test and the figures
  // printed below cover the whole pass.
  EXPECT_LT(azimuth, 0.1);
  EXPECT_LT(elevation, 0.1);
  EXPECT_LT(range, 1.0);
  EXPECT_LT(range_rate, 5.0);
  fmt::print(
      "{} instants; largest differences: azimuth {:.4f}°, elevation {:.4f}°, range {:.3f} km, range rate "
      "{:.3f} m/s\n",
      ours.size(), azimuth, elevation, range, range_rate);
}

}  // namespace
