// SGP4/SDP4 orbit propagation (the 2006 revision, "improved" mode): an immutable state prepared
// once from an element set, then position and velocity in the TEME frame at any time since epoch.
//
//   auto prepared = sgp4::prepare(elements);            // error text for unusable elements
//   auto minutes = sgp4::minutes_since_epoch(*prepared, instant);
//   auto state = sgp4::propagate(*prepared, *minutes);  // km and km/s, TEME
//
// Everything here is pure and may run on any thread. A satellite below the Earth's surface is no
// error: its position is returned.
#pragma once

#include <array>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "tracking/elements.hpp"

namespace sgp4 {

// WGS-72 is what element sets are fitted with; WGS-84 is there for cross-checks.
enum class Gravity { Wgs72, Wgs84 };

struct State {
  std::array<double, 3> position{};  // km
  std::array<double, 3> velocity{};  // km/s
};

// The prepared constants. Built by prepare(); the fields are the propagator's own.
struct Propagator {
  // Gravity model.
  double radius = 0.0;  // earth radius, km
  double xke = 0.0;     // sqrt(mu) in earth radii^1.5 per minute
  double j2 = 0.0;
  double j3oj2 = 0.0;
  double vkmpersec = 0.0;  // earth radii per minute in km/s

  core::TimePoint epoch{};
  bool deep_space = false;  // period of 225 minutes or more
  bool simple = false;      // perigee below 220 km or deep space: drag terms of low order only

  // Mean elements at epoch (radians, radians per minute).
  double ecco = 0.0, inclo = 0.0, nodeo = 0.0, argpo = 0.0, mo = 0.0;
  double no_unkozai = 0.0;  // Brouwer mean motion
  double bstar = 0.0;
  double a_no = 0.0;  // (xke / no_unkozai)^(2/3): semi-major axis before drag

  // Secular rates and drag.
  double mdot = 0.0, argpdot = 0.0, nodedot = 0.0, nodecf = 0.0;
  double cc1 = 0.0, cc4 = 0.0, cc5 = 0.0, t2cof = 0.0;
  double d2 = 0.0, d3 = 0.0, d4 = 0.0, t3cof = 0.0, t4cof = 0.0, t5cof = 0.0;
  double omgcof = 0.0, xmcof = 0.0, eta = 0.0, delmo = 0.0, sinmao = 0.0;

  // Long-period and short-period terms at the epoch inclination (near-Earth orbits).
  double sinio = 0.0, cosio = 1.0;
  double aycof = 0.0, xlcof = 0.0, con41 = 0.0, x1mth2 = 0.0, x7thm1 = 0.0;

  // Deep space: lunar and solar periodics of one body (index 0 the Sun, 1 the Moon).
  struct Body {
    double zmo = 0.0;                        // mean anomaly at epoch
    double e2 = 0.0, e3 = 0.0;               // eccentricity
    double i2 = 0.0, i3 = 0.0;               // inclination
    double l2 = 0.0, l3 = 0.0, l4 = 0.0;     // mean longitude
    double gh2 = 0.0, gh3 = 0.0, gh4 = 0.0;  // argument of perigee + node
    double h2 = 0.0, h3 = 0.0;               // node
  };
  std::array<Body, 2> bodies{};
  // Lunar-solar secular rates.
  double dedt = 0.0, didt = 0.0, dmdt = 0.0, dnodt = 0.0, domdt = 0.0;
  // Resonance: 0 none, 1 one day (synchronous), 2 half a day.
  int resonance = 0;
  double gsto = 0.0;  // sidereal angle at epoch
  double xfact = 0.0, xlamo = 0.0;
  // The resonance series as complex sums of c · e^(i(a ω + b λ)), ω the argument of perigee and
  // λ the resonant longitude; their imaginary part is the rate of the mean motion. Each
  // coefficient c = d · e^(-i g) folds in its term's phase g. One day: l1, l2, l3 go with λ, 2λ,
  // 3λ. Half a day: w2, w0, w1, wm go with 2ω, 0, ω, −ω in the terms of λ, and v2, v0, v1, vm
  // the same in the terms of 2λ.
  struct Complex {
    double re = 0.0, im = 0.0;
  };
  Complex l1, l2, l3;
  Complex w2, w0, w1, wm, v2, v0, v1, vm;
  Complex argp_epoch, argp_step;  // e^(iω) at epoch and its turn in one 720-minute step
  // The resonance integration (720-minute steps from epoch) after k steps, k = 0 to 64, forward
  // and backward: a propagation starts from the last one before its time, with the very result
  // of stepping from epoch.
  struct Step {
    double xli = 0.0, xni = 0.0;
    Complex w;
  };
  std::vector<Step> ahead, behind;
};

// Preparation faults: "The epoch eccentricity ({}) is outside the range [0, 1[",
// "The Kozai mean motion calculated from epoch elements is negative",
// "The Brouwer mean motion calculated from epoch elements is negative".
core::Result<Propagator> prepare(const elements::OrbitalElements& elements, Gravity gravity = Gravity::Wgs72);

// Minutes from the epoch to `instant` (negative before it).
core::Result<double> minutes_since_epoch(const Propagator& propagator, core::TimePoint instant);

// Position and velocity `minutes` after epoch. Faults name the eccentricity (before or after the
// third-body terms), the semi-latus rectum or the mean motion, with the time.
core::Result<State> propagate(const Propagator& propagator, double minutes);

}  // namespace sgp4
