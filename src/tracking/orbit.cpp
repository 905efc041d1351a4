#include "tracking/orbit.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace orbit {

namespace {

constexpr double kEarthRadius = 6378.137;  // km, WGS-84 equatorial
constexpr double kE2 = 0.00669437999014;   // first eccentricity squared
constexpr double kOneMinusE2 = 0.99330562000986;
constexpr double kEarthRate = 7.29211514670698e-5;  // rad/s
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kMsPerDay = 86'400'000.0;
constexpr double kDaysPerCentury = 36'525.0;
// J2000 (Julian date 2451545.0) less the Unix epoch (2440587.5), in milliseconds.
constexpr std::int64_t kJ2000UnixMs = 946'728'000'000;

constexpr int kSamples = 17'280;  // 48 h of 10-second steps
constexpr int kHalvings = 5;
constexpr std::chrono::seconds kStep{10};

constexpr const char* kNotFinite = "Propagation non finie : vérifier les éléments orbitaux";

// Greenwich mean sidereal angle (IAU 1982) of the whole milliseconds of `instant`. The days since
// J2000 come from the milliseconds directly: through the Julian date they would be rounded to
// 40 µs, which shakes the range by centimetres from one millisecond to the next.
double sidereal_angle(core::TimePoint instant) {
  const std::int64_t ms = core::unix_millis(instant);
  const double t = static_cast<double>(ms - kJ2000UnixMs) / kMsPerDay / kDaysPerCentury;
  const double gmst = 67310.54841 + 3164400184.812866 * t + 0.093104 * t * t - 6.2e-6 * t * t * t;
  double theta = std::fmod(gmst * kPi / 43200.0, kTwoPi);
  if (theta < 0.0) theta += kTwoPi;
  return theta;
}

// Position (km) and velocity (km/s) in the Earth-fixed frame.
struct EarthFixed {
  std::array<double, 3> r{}, v{};
};

// Position and velocity in TEME, finite.
core::Result<sgp4::State> teme_state(const CatalogueSatellite& satellite, core::TimePoint instant) {
  const auto minutes = sgp4::minutes_since_epoch(satellite.propagator, instant);
  if (!minutes) return core::fail(minutes.error());
  auto state = sgp4::propagate(satellite.propagator, *minutes);
  if (!state) return core::fail(state.error());
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(state->position[i]) || !std::isfinite(state->velocity[i])) return core::fail(kNotFinite);
  return state;
}

EarthFixed rotated(const sgp4::State& state, core::TimePoint instant) {
  const auto& [x, y, z] = state.position;
  const auto& [vx, vy, vz] = state.velocity;
  const double theta = sidereal_angle(instant);
  const double c = std::cos(theta), s = std::sin(theta);
  EarthFixed e;
  e.r = {x * c + y * s, -x * s + y * c, z};
  e.v = {vx * c + vy * s + kEarthRate * e.r[1], -vx * s + vy * c - kEarthRate * e.r[0], vz};
  return e;
}

core::Result<EarthFixed> earth_fixed(const CatalogueSatellite& satellite, core::TimePoint instant) {
  const auto state = teme_state(satellite, instant);
  if (!state) return core::fail(state.error());
  return rotated(*state, instant);
}

// Prime vertical radius of curvature at geodetic latitude `phi` (radians).
double prime_vertical(double sin_phi) { return kEarthRadius / std::sqrt(1.0 - kE2 * sin_phi * sin_phi); }

struct Observer {
  double sin_lat = 0.0, cos_lat = 1.0, sin_lon = 0.0, cos_lon = 1.0;
  std::array<double, 3> position{};
};

Observer observer_at(double latitude, double longitude) {
  const double phi = latitude * kDegToRad, lambda = longitude * kDegToRad;
  Observer o{std::sin(phi), std::cos(phi), std::sin(lambda), std::cos(lambda), {}};
  const double n = prime_vertical(o.sin_lat);
  o.position = {n * o.cos_lat * o.cos_lon, n * o.cos_lat * o.sin_lon, kOneMinusE2 * n * o.sin_lat};
  return o;
}

struct Topocentric {
  std::array<double, 3> rho{};
  double east = 0.0, north = 0.0, up = 0.0;
};

Topocentric topocentric(const Observer& o, const EarthFixed& e) {
  Topocentric t;
  t.rho = {e.r[0] - o.position[0], e.r[1] - o.position[1], e.r[2] - o.position[2]};
  const auto& [rx, ry, rz] = t.rho;
  t.east = -o.sin_lon * rx + o.cos_lon * ry;
  t.north = -o.sin_lat * o.cos_lon * rx - o.sin_lat * o.sin_lon * ry + o.cos_lat * rz;
  t.up = o.cos_lat * o.cos_lon * rx + o.cos_lat * o.sin_lon * ry + o.sin_lat * rz;
  return t;
}

double elevation_of(const Topocentric& t) { return std::atan2(t.up, std::hypot(t.east, t.north)) * kRadToDeg; }

core::Result<double> elevation_at(const CatalogueSatellite& satellite, const Observer& o, core::TimePoint instant) {
  const auto e = earth_fixed(satellite, instant);
  if (!e) return core::fail(e.error());
  return elevation_of(topocentric(o, *e));
}

// The sidereal angle of the 10-second samples of a search, by turning the first one step by step
// (within 1e-9 rad of sidereal_angle over the 48 hours from a start in this century): good enough to tell that a
// satellite lies far under the horizon plane without the exact angle.
class SampleRotation {
  // The turn of the sidereal angle in 10 s at its linear rate (the quadratic term adds 2e-10 rad
  // over 48 hours).
  static constexpr double kSampleTurn = 10.0 * 3164400184.812866 / (kDaysPerCentury * 86400.0) * kPi / 43200.0;

 public:
  explicit SampleRotation(core::TimePoint start)
      : cos_(std::cos(sidereal_angle(start))),
        sin_(std::sin(sidereal_angle(start))),
        step_cos_(std::cos(kSampleTurn)),
        step_sin_(std::sin(kSampleTurn)) {}
  void next() {
    const double c = cos_ * step_cos_ - sin_ * step_sin_;
    sin_ = sin_ * step_cos_ + cos_ * step_sin_;
    cos_ = c;
  }
  // Height of the satellite above the observer's horizon plane, km, to within a few millimetres
  // near the Earth.
  double rough_up(const Observer& o, const sgp4::State& state) const {
    const auto& [x, y, z] = state.position;
    const double xe = x * cos_ + y * sin_, ye = -x * sin_ + y * cos_;
    return o.cos_lat * o.cos_lon * (xe - o.position[0]) + o.cos_lat * o.sin_lon * (ye - o.position[1]) +
           o.sin_lat * (z - o.position[2]);
  }

 private:
  double cos_, sin_, step_cos_, step_sin_;
};

// The elevation of sample k as look_angles gives it, or NaN (below) when the satellite is plainly
// under the horizon plane and the threshold is not negative: the search never uses the elevation
// of a sample below the threshold, and most samples are.
core::Result<double> sample_elevation(const CatalogueSatellite& satellite, const Observer& o, core::TimePoint instant,
                                      const SampleRotation& rotation, double threshold) {
  const auto state = teme_state(satellite, instant);
  if (!state) return core::fail(state.error());
  // The stepped angle is within 3e-9 rad of the exact one (dates 1677 to 2262), which moves a far
  // object by that much of its distance from the axis.
  const double margin = 1.0 + 1e-8 * (std::fabs(state->position[0]) + std::fabs(state->position[1]));
  if (threshold >= 0.0 && rotation.rough_up(o, *state) < -margin) return std::numeric_limits<double>::quiet_NaN();
  return elevation_of(topocentric(o, rotated(*state, instant)));
}

}  // namespace

core::Result<CatalogueSatellite> satellite_from_elements(elements::OrbitalElements elements) {
  auto propagator = sgp4::prepare(elements);
  if (!propagator) return core::fail(propagator.error());
  return CatalogueSatellite{std::move(*propagator), std::move(elements)};
}

std::string satellite_label(const CatalogueSatellite& satellite) {
  if (satellite.elements.object_name) return *satellite.elements.object_name;
  return fmt::format("NORAD {}", satellite.elements.norad_id);
}

core::Result<LookAngles> look_angles(const CatalogueSatellite& satellite, core::TimePoint instant, double latitude,
                                     double longitude) {
  const auto e = earth_fixed(satellite, instant);
  if (!e) return core::fail(e.error());
  const auto& [xe, ye, ze] = e->r;
  LookAngles out;

  const double p = std::hypot(xe, ye);
  out.longitude = std::atan2(ye, xe) * kRadToDeg;
  double phi = std::atan2(ze, p);
  double n = 0.0;
  for (int i = 0; i < 10; ++i) {
    const double s = std::sin(phi);
    n = prime_vertical(s);
    phi = std::atan2(ze + n * kE2 * s, p);
  }
  n = prime_vertical(std::sin(phi));
  out.latitude = phi * kRadToDeg;
  const double cos_phi = std::cos(phi);
  out.altitude = std::fabs(cos_phi) > 1e-8 ? p / cos_phi - n : std::fabs(ze) - kOneMinusE2 * n;

  const Observer o = observer_at(latitude, longitude);
  const Topocentric t = topocentric(o, *e);
  double azimuth = std::fmod(std::atan2(t.east, t.north) * kRadToDeg, 360.0);
  if (azimuth < 0.0) azimuth += 360.0;
  if (azimuth >= 360.0) azimuth = 0.0;  // a tiny negative angle plus 360 rounds to 360
  out.azimuth = azimuth;
  out.elevation = elevation_of(t);
  const auto& [rx, ry, rz] = t.rho;
  out.range = std::sqrt(rx * rx + ry * ry + rz * rz);
  out.range_rate = (e->v[0] * rx + e->v[1] * ry + e->v[2] * rz) / out.range * 1000.0;
  return out;
}

core::Result<std::vector<PredictedPass>> predict_passes(const CatalogueSatellite& satellite, core::TimePoint start,
                                                        double latitude, double longitude, double threshold) {
  const Observer o = observer_at(latitude, longitude);
  SampleRotation rotation(start);
  const auto first = sample_elevation(satellite, o, start, rotation, threshold);
  if (!first) return core::fail(first.error());

  std::vector<PredictedPass> passes;
  std::optional<PredictedPass> open;
  bool above = *first >= threshold;  // false for NaN
  if (above) open = PredictedPass{*first, start, std::nullopt, true};

  core::TimePoint previous = start;
  for (int k = 1; k <= kSamples; ++k) {
    const core::TimePoint t = start + k * kStep;
    rotation.next();
    const auto elevation = sample_elevation(satellite, o, t, rotation, threshold);
    if (!elevation) return core::fail(elevation.error());
    const bool now_above = *elevation >= threshold;
    if (now_above == above) {
      if (open && *elevation > open->max_elevation) open->max_elevation = *elevation;
      previous = t;
      continue;
    }
    core::TimePoint lo = previous, hi = t;
    for (int i = 0; i < kHalvings; ++i) {
      const core::TimePoint mid = lo + (hi - lo) / 2;
      const auto e = elevation_at(satellite, o, mid);
      if (!e) return core::fail(e.error());
      if ((*e >= threshold) == above)
        lo = mid;
      else
        hi = mid;
    }
    if (now_above) {
      open = PredictedPass{*elevation, hi, std::nullopt, false};
    } else {
      open->los = hi;
      passes.push_back(*open);
      open.reset();
    }
    above = now_above;
    previous = t;
  }
  if (open) passes.push_back(*open);
  return passes;
}

}  // namespace orbit
