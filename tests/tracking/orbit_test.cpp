#include "tracking/orbit.hpp"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tracking/tle.hpp"

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// An observer in Paris.
constexpr double kLat = 48.85, kLon = 2.35;

elements::OrbitalElements iss_elements() {
  return *tle::read("ISS (ZARYA)", "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927",
                    "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537");
}

orbit::CatalogueSatellite satellite(const elements::OrbitalElements& e) {
  auto s = orbit::satellite_from_elements(e);
  EXPECT_TRUE(s) << s.error();
  return *s;
}

const orbit::CatalogueSatellite& iss() {
  static const auto s = satellite(iss_elements());
  return s;
}

// A geostationary satellite (one-day resonance) over about 62.6° west.
const orbit::CatalogueSatellite& geostationary() {
  static const auto s =
      satellite(*tle::read(std::nullopt, "1 28626U 05008A   06176.46683397 -.00000205  00000-0  10000-3 0  2190",
                           "2 28626   0.0019 286.9433 0000335  13.7918  55.6504  1.00270176  4891"));
  return s;
}

orbit::LookAngles look(const orbit::CatalogueSatellite& s, core::TimePoint t, double lat, double lon) {
  const auto a = orbit::look_angles(s, t, lat, lon);
  EXPECT_TRUE(a) << a.error();
  return a ? *a : orbit::LookAngles{};
}

// The instant, to the nanosecond, where `side` changes between `lo` (where it is `side(lo)`) and `hi`.
core::TimePoint fine_crossing(const std::function<bool(core::TimePoint)>& side, core::TimePoint lo,
                              core::TimePoint hi) {
  const bool first = side(lo);
  EXPECT_NE(first, side(hi));
  while (hi - lo > nanoseconds(1)) {
    const auto mid = lo + (hi - lo) / 2;
    (side(mid) == first ? lo : hi) = mid;
  }
  return hi;
}

core::TimePoint ms_aligned(core::TimePoint t) { return std::chrono::floor<milliseconds>(t); }

// An equatorial satellite over latitude 0, longitude 0: the observer right below sees it at the
// zenith, at a range equal to its altitude; from 5° away on each side it lies due north, east,
// south or west.
TEST(LookAngles, ZenithAndCompassPoints) {
  auto e = iss_elements();
  e.inclination = 0.0;
  e.eccentricity = 0.0001;
  const auto equatorial = satellite(e);
  // Find when the sub-satellite point crosses the prime meridian going east.
  core::TimePoint lo = e.epoch;
  while (look(equatorial, lo, 0, 0).longitude > -1.0 || look(equatorial, lo, 0, 0).longitude < -2.0) lo += seconds(10);
  const auto over =
      fine_crossing([&](core::TimePoint t) { return look(equatorial, t, 0, 0).longitude >= 0.0; }, lo, lo + minutes(1));
  const auto zenith = look(equatorial, over, 0.0, 0.0);
  EXPECT_NEAR(zenith.longitude, 0.0, 1e-5);
  EXPECT_NEAR(zenith.latitude, 0.0, 1e-6);
  EXPECT_GT(zenith.elevation, 89.999);
  EXPECT_NEAR(zenith.range, zenith.altitude, 1e-6);
  EXPECT_GT(zenith.altitude, 300.0);

  struct Case {
    double lat, lon, azimuth;
  };
  for (const Case c : {Case{-5, 0, 0}, Case{0, -5, 90}, Case{5, 0, 180}, Case{0, 5, 270}}) {
    const auto a = look(equatorial, over, c.lat, c.lon);
    const double off = std::remainder(a.azimuth - c.azimuth, 360.0);
    EXPECT_NEAR(off, 0.0, 1e-3) << c.lat << " " << c.lon << ": " << a.azimuth;
    EXPECT_GE(a.azimuth, 0.0);
    EXPECT_LT(a.azimuth, 360.0);
    EXPECT_GT(a.elevation, 20.0);
    EXPECT_LT(a.elevation, 89.0);
  }
}

// Under the ISS at any latitude it reaches, the satellite is at the zenith at a range equal to
// its altitude: the sub-satellite point and the ellipsoid height agree with the observer model.
TEST(LookAngles, SubSatellitePointIsBelowTheSatellite) {
  double highest = 0.0;
  for (int k = 0; k < 100; ++k) {
    const auto t = iss().elements.epoch + k * seconds(67);
    const auto sub = look(iss(), t, 0, 0);
    highest = std::max(highest, std::fabs(sub.latitude));
    EXPECT_GE(sub.longitude, -180.0);
    EXPECT_LE(sub.longitude, 180.0);
    const auto below = look(iss(), t, sub.latitude, sub.longitude);
    EXPECT_GT(below.elevation, 89.999) << k;
    EXPECT_NEAR(below.range, below.altitude, 1e-6) << k;
    EXPECT_GT(below.altitude, 330.0);
    EXPECT_LT(below.altitude, 380.0);
  }
  EXPECT_GT(highest, 51.0);
}

// Along a whole pass the range rate is the time derivative of the range (central difference over
// ±5 ms): negative while the ISS comes closer, positive once it moves away.
TEST(LookAngles, RangeRateIsTheDerivativeOfRange) {
  const auto passes = orbit::predict_passes(iss(), iss().elements.epoch, kLat, kLon, 0.0);
  ASSERT_TRUE(passes) << passes.error();
  ASSERT_GE(passes->size(), 2u);
  const auto& pass = (*passes)[1];  // 53° high
  ASSERT_TRUE(pass.los);
  const auto h = milliseconds(5);
  double worst = 0.0;
  bool approached = false, receded = false;
  for (auto t = ms_aligned(pass.aos); t <= *pass.los; t += seconds(2)) {
    const auto a = look(iss(), t, kLat, kLon);
    const double derivative =
        (look(iss(), t + h, kLat, kLon).range - look(iss(), t - h, kLat, kLon).range) * 1000.0 / 0.01;
    worst = std::max(worst, std::fabs(a.range_rate - derivative));
    approached = approached || a.range_rate < -1000.0;
    receded = receded || a.range_rate > 1000.0;
  }
  EXPECT_LT(worst, 0.05);
  EXPECT_TRUE(approached);
  EXPECT_TRUE(receded);
}

TEST(LookAngles, Faults) {
  auto e = iss_elements();
  e.ra_of_asc_node = kNaN;
  const auto nan_node = orbit::look_angles(satellite(e), e.epoch, kLat, kLon);
  ASSERT_FALSE(nan_node);
  EXPECT_EQ(nan_node.error(), "Propagation non finie : vérifier les éléments orbitaux");

  e = iss_elements();
  e.bstar = 0.2;  // decays within two days
  const auto decayed = orbit::look_angles(satellite(e), e.epoch + hours(36), kLat, kLon);
  ASSERT_FALSE(decayed);
  EXPECT_TRUE(decayed.error().starts_with("The propagated eccentricity (")) << decayed.error();

  const auto far = orbit::look_angles(iss(), core::TimePoint(nanoseconds(INT64_MIN)), kLat, kLon);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error(), "The instant is too far from the epoch to be expressed in minutes since epoch");
}

// The elevation at each 10-second sample of the search, as look_angles gives it.
double sample_elevation(const orbit::CatalogueSatellite& s, core::TimePoint start, int k, double lat, double lon) {
  return look(s, start + k * seconds(10), lat, lon).elevation;
}

// Each AOS and LOS lies on the new side of the threshold, at most 0.3125 s after the crossing
// found to the nanosecond; the highest elevation is the highest 10-second sample of the pass.
void check_passes(const orbit::CatalogueSatellite& s, core::TimePoint start, double lat, double lon, double threshold,
                  const std::vector<orbit::PredictedPass>& passes) {
  const auto above = [&](core::TimePoint t) { return look(s, t, lat, lon).elevation >= threshold; };
  const auto end = start + hours(48);
  for (const auto& p : passes) {
    if (p.started_above) {
      EXPECT_EQ(p.aos, start);
    } else {
      const auto truth = fine_crossing(above, p.aos - seconds(10), p.aos);
      EXPECT_LE(truth, p.aos);
      EXPECT_LE(p.aos - truth, milliseconds(312) + std::chrono::microseconds(500));
    }
    if (p.los) {
      const auto truth = fine_crossing(above, *p.los - seconds(10), *p.los);
      EXPECT_LE(truth, *p.los);
      EXPECT_LE(*p.los - truth, milliseconds(312) + std::chrono::microseconds(500));
    }
    // The samples from the first one at or after AOS to the last before LOS.
    const auto first = (p.aos - start + seconds(10) - nanoseconds(1)) / seconds(10);
    const auto last = ((p.los ? *p.los : end + nanoseconds(1)) - start - nanoseconds(1)) / seconds(10);
    double highest = -90.0;
    for (auto k = first; k <= last; ++k)
      highest = std::max(highest, sample_elevation(s, start, static_cast<int>(k), lat, lon));
    EXPECT_EQ(p.max_elevation, highest);
  }
}

TEST(PassSearch, CrossingsAndHighestSamples) {
  const auto start = iss().elements.epoch;
  const auto passes = orbit::predict_passes(iss(), start, kLat, kLon, 10.0);
  ASSERT_TRUE(passes) << passes.error();
  // Two nights of four or five passes above 10°.
  ASSERT_GE(passes->size(), 8u);
  for (std::size_t i = 0; i < passes->size(); ++i) {
    const auto& p = (*passes)[i];
    EXPECT_FALSE(p.started_above);
    ASSERT_TRUE(p.los);
    EXPECT_LT(p.aos, *p.los);
    EXPECT_LT(*p.los - p.aos, minutes(12));
    EXPECT_GE(p.max_elevation, 10.0);
    if (i > 0) {
      EXPECT_GT(p.aos, *(*passes)[i - 1].los);
    }
  }
  check_passes(iss(), start, kLat, kLon, 10.0, *passes);
}

TEST(PassSearch, WindowEdges) {
  const auto start = iss().elements.epoch;
  const auto all = *orbit::predict_passes(iss(), start, kLat, kLon, 0.0);
  const auto& pass = all[1];

  // Started above: the first row opens at the start.
  const auto inside = pass.aos + minutes(2) + milliseconds(137);
  const auto from_inside = orbit::predict_passes(iss(), inside, kLat, kLon, 0.0);
  ASSERT_TRUE(from_inside) << from_inside.error();
  ASSERT_FALSE(from_inside->empty());
  EXPECT_TRUE(from_inside->front().started_above);
  EXPECT_EQ(from_inside->front().aos, inside);
  ASSERT_TRUE(from_inside->front().los);
  EXPECT_LE(std::chrono::abs(*from_inside->front().los - *pass.los), milliseconds(313));
  EXPECT_FALSE((*from_inside)[1].started_above);
  check_passes(iss(), inside, kLat, kLon, 0.0, *from_inside);

  // A pass rising 47 h 59 min after the start is still open at the end of the window.
  const auto late = pass.aos - (hours(47) + minutes(59));
  const auto to_late = orbit::predict_passes(iss(), late, kLat, kLon, 0.0);
  ASSERT_TRUE(to_late) << to_late.error();
  ASSERT_FALSE(to_late->empty());
  const auto& last = to_late->back();
  EXPECT_FALSE(last.started_above);
  EXPECT_FALSE(last.los);
  EXPECT_LE(std::chrono::abs(last.aos - pass.aos), milliseconds(313));
  check_passes(iss(), late, kLat, kLon, 0.0, *to_late);

  // A threshold above every sample.
  double highest = 0.0;
  for (const auto& p : all) highest = std::max(highest, p.max_elevation);
  const auto none = orbit::predict_passes(iss(), start, kLat, kLon, highest + 2.0);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

// A threshold reached only between two samples is not seen; a little lower it is.
TEST(PassSearch, CrossingBetweenTwoSamplesIsNotSeen) {
  const auto& pass = (*orbit::predict_passes(iss(), iss().elements.epoch, kLat, kLon, 0.0))[1];
  const auto rising = [&](core::TimePoint t) {
    return look(iss(), t + milliseconds(1), kLat, kLon).elevation > look(iss(), t, kLat, kLon).elevation;
  };
  const auto peak = fine_crossing([&](core::TimePoint t) { return !rising(t); }, pass.aos, *pass.los);
  const auto start = peak + seconds(5) - hours(3);  // samples 5 s either side of the peak
  const double tip = std::max(look(iss(), peak - seconds(1), kLat, kLon).elevation,
                              look(iss(), peak + seconds(1), kLat, kLon).elevation);
  const auto missed = orbit::predict_passes(iss(), start, kLat, kLon, tip);
  ASSERT_TRUE(missed) << missed.error();
  for (const auto& p : *missed) EXPECT_GT(std::chrono::abs(p.aos - peak), minutes(30));

  const double lower = look(iss(), peak + seconds(6), kLat, kLon).elevation;
  const auto seen = orbit::predict_passes(iss(), start, kLat, kLon, lower);
  ASSERT_TRUE(seen) << seen.error();
  ASSERT_FALSE(seen->empty());
  EXPECT_LT(std::chrono::abs(seen->front().aos - peak), seconds(6));
  check_passes(iss(), start, kLat, kLon, lower, *seen);
}

TEST(PassSearch, GeostationarySatelliteNeverSets) {
  const auto start = geostationary().elements.epoch + hours(5);
  const auto sub = look(geostationary(), start, 0, 0);
  EXPECT_NEAR(sub.latitude, 0.0, 0.1);
  const double lon = sub.longitude + 10.0;
  const double elevation = look(geostationary(), start, 30.0, lon).elevation;
  ASSERT_GT(elevation, 20.0);

  const auto passes = orbit::predict_passes(geostationary(), start, 30.0, lon, 10.0);
  ASSERT_TRUE(passes) << passes.error();
  ASSERT_EQ(passes->size(), 1u);
  EXPECT_TRUE(passes->front().started_above);
  EXPECT_EQ(passes->front().aos, start);
  EXPECT_FALSE(passes->front().los);
  check_passes(geostationary(), start, 30.0, lon, 10.0, *passes);

  const auto above_it = orbit::predict_passes(geostationary(), start, 30.0, lon, elevation + 1.0);
  ASSERT_TRUE(above_it) << above_it.error();
  EXPECT_TRUE(above_it->empty());
}

TEST(PassSearch, NaNElevationCountsAsBelow) {
  // A latitude that is no number gives no number for every elevation: even a threshold of -90°
  // is never reached.
  const auto passes = orbit::predict_passes(geostationary(), geostationary().elements.epoch, kNaN, 0.0, -90.0);
  ASSERT_TRUE(passes) << passes.error();
  EXPECT_TRUE(passes->empty());
  EXPECT_TRUE(std::isnan(look(geostationary(), geostationary().elements.epoch, kNaN, 0.0).elevation));
  // And the same with a threshold that is no number.
  const auto no_threshold = orbit::predict_passes(iss(), iss().elements.epoch, kLat, kLon, kNaN);
  ASSERT_TRUE(no_threshold) << no_threshold.error();
  EXPECT_TRUE(no_threshold->empty());
}

// The search as written with look_angles alone: every sample, halving and highest elevation.
std::vector<orbit::PredictedPass> plain_search(const orbit::CatalogueSatellite& s, core::TimePoint start, double lat,
                                               double lon, double threshold) {
  const auto elevation = [&](core::TimePoint t) { return look(s, t, lat, lon).elevation; };
  std::vector<orbit::PredictedPass> passes;
  std::optional<orbit::PredictedPass> open;
  const double first = elevation(start);
  bool above = first >= threshold;
  if (above) open = orbit::PredictedPass{first, start, std::nullopt, true};
  for (int k = 1; k <= 17'280; ++k) {
    const auto t = start + k * seconds(10);
    const double e = elevation(t);
    const bool now_above = e >= threshold;
    if (now_above == above) {
      if (open && e > open->max_elevation) open->max_elevation = e;
      continue;
    }
    auto lo = t - seconds(10), hi = t;
    for (int i = 0; i < 5; ++i) {
      const auto mid = lo + (hi - lo) / 2;
      ((elevation(mid) >= threshold) == above ? lo : hi) = mid;
    }
    if (now_above) {
      open = orbit::PredictedPass{e, hi, std::nullopt, false};
    } else {
      open->los = hi;
      passes.push_back(*open);
      open.reset();
    }
    above = now_above;
  }
  if (open) passes.push_back(*open);
  return passes;
}

void expect_same_passes(const std::vector<orbit::PredictedPass>& got, const std::vector<orbit::PredictedPass>& want,
                        const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].aos, want[i].aos) << what << " " << i;
    EXPECT_EQ(got[i].los, want[i].los) << what << " " << i;
    EXPECT_EQ(got[i].max_elevation, want[i].max_elevation) << what << " " << i;
    EXPECT_EQ(got[i].started_above, want[i].started_above) << what << " " << i;
  }
}

// However the search saves work on samples far under the horizon, it finds what look_angles sees:
// near orbits, a Molniya orbit, and an object so far away that a late sample just above the
// horizon plane is a tiny turn of the Earth away from lying kilometres under it.
TEST(PassSearch, SameAsLookAnglesAtEverySample) {
  const auto molniya =
      satellite(*tle::read("MOLNIYA 1-36", "1 09880U 77021A   06176.56157475  .00000421  00000-0  10000-3 0  9814",
                           "2 09880  64.5968 349.3786 7069051 270.0229  16.3320  2.00813614112380"));
  for (const double threshold : {0.0, 10.0}) {
    for (const auto* s : {&iss(), &molniya, &geostationary()}) {
      const auto start = s->elements.epoch + hours(3);
      const auto got = orbit::predict_passes(*s, start, kLat, kLon, threshold);
      ASSERT_TRUE(got) << got.error();
      expect_same_passes(*got, plain_search(*s, start, kLat, kLon, threshold),
                         orbit::satellite_label(*s) + " " + std::to_string(threshold));
    }
  }

  auto e = iss_elements();
  e.mean_motion = 1e-9;  // about 4e10 km away
  e.eccentricity = 0.0;
  e.bstar = 0.0;
  e.mean_motion_dot = 0.0;
  const auto far = satellite(e);
  const auto start = e.epoch + milliseconds(123);
  ASSERT_GT(look(far, start, 0, 0).range, 1e10);
  // Observer longitudes where the object sits just above the horizon plane at a late sample,
  // rising or setting.
  int compared = 0;
  for (const int k : {17'280, 17'000, 15'000, 12'000}) {
    const auto t = start + k * seconds(10);
    const auto up = [&](double lon) { return look(far, t, 20.0, lon).elevation >= 0.0; };
    for (double lon = -180.0; lon < 180.0; lon += 1.0) {
      double lo = lon, hi = lon + 1.0;
      if (up(lo) == up(hi)) continue;
      for (int i = 0; i < 200; ++i) {
        const double mid = lo + (hi - lo) / 2;
        (up(mid) == up(lo) ? lo : hi) = mid;
      }
      const double at = up(lo) ? lo : hi;
      ASSERT_GE(look(far, t, 20.0, at).elevation, 0.0);
      const auto got = orbit::predict_passes(far, start, 20.0, at, 0.0);
      ASSERT_TRUE(got) << got.error();
      expect_same_passes(*got, plain_search(far, start, 20.0, at, 0.0), "far object, sample " + std::to_string(k));
      ++compared;
    }
  }
  EXPECT_GE(compared, 8);
}

// A satellite that decays a day and a half into the window: the passes found before are dropped.
TEST(PassSearch, FailureDiscardsThePasses) {
  auto e = iss_elements();
  e.bstar = 0.2;
  const auto decaying = satellite(e);
  const auto early = orbit::predict_passes(decaying, e.epoch - hours(47), kLat, kLon, 0.0);
  ASSERT_TRUE(early) << early.error();
  EXPECT_FALSE(early->empty());

  const auto passes = orbit::predict_passes(decaying, e.epoch, kLat, kLon, 0.0);
  ASSERT_FALSE(passes);
  std::string first_fault;
  for (int k = 1; k <= 17'280 && first_fault.empty(); ++k)
    if (auto a = orbit::look_angles(decaying, e.epoch + k * seconds(10), kLat, kLon); !a) first_fault = a.error();
  EXPECT_EQ(passes.error(), first_fault);
  EXPECT_TRUE(passes.error().starts_with("The propagated eccentricity (")) << passes.error();
  EXPECT_TRUE(passes.error().ends_with("minutes after epoch (before adding third-body perturbations)"))
      << passes.error();

  e = iss_elements();
  e.ra_of_asc_node = kNaN;
  const auto at_start = orbit::predict_passes(satellite(e), e.epoch, kLat, kLon, 0.0);
  ASSERT_FALSE(at_start);
  EXPECT_EQ(at_start.error(), "Propagation non finie : vérifier les éléments orbitaux");
}

}  // namespace
