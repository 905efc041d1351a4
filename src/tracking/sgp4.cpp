// Sections: constants and small trigonometry (top); epoch and sidereal time; deep-space
// initialisation (third bodies, resonance terms); deep-space secular and periodic terms; prepare;
// minutes since epoch; propagate.
#include "tracking/sgp4.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

#include <fmt/format.h>

namespace sgp4 {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kDeg = kPi / 180.0;
constexpr double kX2o3 = 2.0 / 3.0;
constexpr double kMinutesPerDay = 1440.0;
// One revolution per day is 2π/1440 ≈ 0.0043633 rad/min, so 15 revolutions per day become about
// 0.06545 rad/min.
constexpr double kRevPerDayToRadPerMin = kTwoPi / kMinutesPerDay;
// Earth rotation, radians per minute.
constexpr double kRptim = 4.37526908801129966e-3;
// Julian date of 1950 January 0.0 and of the Unix epoch.
constexpr double kJd1950 = 2433281.5;
constexpr double kJdUnix = 2440587.5;
constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;
// The largest time from epoch accepted: more than any instant can be from any epoch.
constexpr double kMaxMinutes = 1.6e8;

// Lunar-solar constants.
constexpr double kZns = 1.19459e-5;    // solar mean motion, rad/min
constexpr double kZes = 0.01675;       // solar eccentricity
constexpr double kZnl = 1.5835218e-4;  // lunar mean motion, rad/min
constexpr double kZel = 0.05490;       // lunar eccentricity

struct SinCos {
  double s, c;
};

[[gnu::always_inline]] inline SinCos sincos_of(double x) { return {std::sin(x), std::cos(x)}; }

// Sine and cosine of a small angle by their series: exact to rounding for |d| <= 0.125, with
// fewer terms below 2^-10.
constexpr double kSmallAngle = 0.125;
[[gnu::always_inline]] inline SinCos small_sincos(double d) {
  const double d2 = d * d;
  // Below 2^-10 the first sine term left out is relatively d^6/5040, under 2e-22, far beneath the
  // rounding of a double.
  if (std::fabs(d) < 0x1p-10)
    return {d * (1.0 + d2 * (-1.0 / 6.0 + d2 * (1.0 / 120.0))),
            1.0 + d2 * (-0.5 + d2 * (1.0 / 24.0 + d2 * (-1.0 / 720.0)))};
  // At the limit of 0.125 the first sine term left out is relatively d^12/13!, about 2e-21.
  // Raising kSmallAngle would need more terms here.
  const double s =
      d * (1.0 + d2 * (-1.0 / 6.0 +
                       d2 * (1.0 / 120.0 + d2 * (-1.0 / 5040.0 + d2 * (1.0 / 362880.0 + d2 * (-1.0 / 39916800.0))))));
  const double c =
      1.0 +
      d2 * (-0.5 + d2 * (1.0 / 24.0 + d2 * (-1.0 / 720.0 + d2 * (1.0 / 40320.0 +
                                                                 d2 * (-1.0 / 3628800.0 + d2 * (1.0 / 479001600.0))))));
  return {s, c};
}

// The angle sum formulas. Nothing is renormalised, so both inputs must already be of unit length
// and long chains gather rounding.
[[gnu::always_inline]] inline SinCos add_angles(SinCos a, SinCos b) {
  return {a.s * b.c + a.c * b.s, a.c * b.c - a.s * b.s};
}

// Sine and cosine of angle + d from those of angle, saving the library call when d is small.
[[gnu::always_inline]] inline SinCos sincos_after(SinCos at, double angle, double d) {
  // `at` must belong to `angle`: the first branch uses only the pair and the second only the
  // angle, so a mismatch would make the result jump at the limit.
  if (std::fabs(d) <= kSmallAngle) return add_angles(at, small_sincos(d));
  return sincos_of(angle + d);
}

using Complex = Propagator::Complex;
// Multiplying by cos x + i sin x adds x to a phase. The resonance series rely on this to build
// multiples of an angle without further sine calls.
Complex mul(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
Complex add(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
Complex conj(Complex a) { return {a.re, -a.im}; }
// d · e^(-i g).
Complex phased(double d, double g) { return {d * std::cos(g), -d * std::sin(g)}; }

// Phases of the resonance terms.
constexpr double kFasx2 = 0.13130908, kFasx4 = 2.8843198, kFasx6 = 0.37448087;
constexpr double kG22 = 5.7686396, kG32 = 0.95240898, kG44 = 1.8014998, kG52 = 1.0508330, kG54 = 4.4108898;

struct GravityModel {
  // mu is in km³/s² and radius in km; the zonal terms have no unit. They belong together as a set,
  // so values from two models must not be mixed.
  double mu, radius, j2, j3, j4;
};

constexpr GravityModel model(Gravity g) {
  return g == Gravity::Wgs84 ? GravityModel{398600.5, 6378.137, 0.00108262998905, -0.00000253215306, -0.00000161098761}
                             : GravityModel{398600.8, 6378.135, 0.001082616, -0.00000253881, -0.00000165597};
}

// Greenwich mean sidereal angle (radians) at a Julian date (UT1).
double gmst(double jd) {
  // t counts Julian centuries of 36525 days from 2451545.0. The polynomial gives seconds of time,
  // and 240 of them make one degree: at t = 0, 67310.54841 / 240 is 280.4606 degrees, or 4.89496
  // rad.
  const double t = (jd - 2451545.0) / 36525.0;
  double seconds = -6.2e-6 * t * t * t + 0.093104 * t * t + (876600.0 * 3600.0 + 8640184.812866) * t + 67310.54841;
  double angle = std::fmod(seconds * kDeg / 240.0, kTwoPi);
  // fmod keeps the sign of its dividend, so the result is brought into [0, 2π) by hand.
  if (angle < 0.0) angle += kTwoPi;
  return angle;
}

// Epoch in days since 1950 January 0.0 UTC. It goes through the Julian date rounded to a double,
// as the element sets were fitted and the reference output computed: very high orbits feel the
// difference through the lunar and solar terms.
double days_since_1950(core::TimePoint t) {
  const std::int64_t ns = t.time_since_epoch().count();
  std::int64_t days = ns / kNanosPerDay;
  std::int64_t rest = ns % kNanosPerDay;
  // Integer division truncates toward zero, so instants before 1970 need a floor: -1 ns first
  // gives day 0 with rest -1, and becomes day -1 with rest 86,399,999,999,999.
  if (rest < 0) {
    rest += kNanosPerDay;
    --days;
  }
  const double jd =
      (static_cast<double>(days) + kJdUnix) + static_cast<double>(rest) / static_cast<double>(kNanosPerDay);
  // The Unix epoch itself gives 2440587.5 - 2433281.5 = 7306 days.
  return jd - kJd1950;
}

// Third-body geometry at epoch, as the deep-space initialisation needs it.
struct ThirdBody {
  double s1, s2, s3, s4, s5;       // lunar
  double ss1, ss2, ss3, ss4, ss5;  // solar
  double z1, z3, z11, z13, z21, z23, z31, z33;
  double sz1, sz3, sz11, sz13, sz21, sz23, sz31, sz33;
};

// Lunar and solar periodic coefficients and the geometry of both bodies at epoch.
ThirdBody third_body_terms(Propagator& p, double epoch1950) {
  constexpr double c1ss = 2.9864797e-6;
  constexpr double c1l = 4.7968065e-7;
  constexpr double zsinis = 0.39785416;
  constexpr double zcosis = 0.91744867;
  constexpr double zcosgs = 0.1945905;
  constexpr double zsings = -0.98088458;

  const double em = p.ecco;
  const double snodm = std::sin(p.nodeo), cnodm = std::cos(p.nodeo);
  const double sinomm = std::sin(p.argpo), cosomm = std::cos(p.argpo);
  const double sinim = std::sin(p.inclo), cosim = std::cos(p.inclo);
  const double emsq = em * em;
  const double betasq = 1.0 - emsq;
  const double rtemsq = std::sqrt(betasq);

  // The Moon's orbit at epoch.
  const double day = epoch1950 + 18261.5;
  // `day` counts from Julian date 2433281.5 - 18261.5 = 2415020.0, the origin of the lunar and
  // solar angles in this function. The Moon's node moves backwards, one turn in about 6798 days.
  const double xnodce = std::fmod(4.5236020 - 9.2422029e-4 * day, kTwoPi);
  const double stem = std::sin(xnodce), ctem = std::cos(xnodce);
  const double zcosil = 0.91375164 - 0.03568096 * ctem;
  // The cosine stays between about 0.878 and 0.949 as the node turns, so this sine does not get
  // below about 0.31 and the divisions by it hold.
  const double zsinil = std::sqrt(1.0 - zcosil * zcosil);
  const double zsinhl = 0.089683511 * stem / zsinil;
  const double zcoshl = std::sqrt(1.0 - zsinhl * zsinhl);
  const double gam = 5.8351514 + 0.0019443680 * day;
  double zx = 0.39785416 * stem / zsinil;
  const double zy = zcoshl * ctem + 0.91744867 * zsinhl * stem;
  zx = std::atan2(zx, zy);
  zx = gam + zx - xnodce;
  const double zcosgl = std::cos(zx), zsingl = std::sin(zx);

  ThirdBody tb{};
  // Pass 0: the Sun; pass 1: the Moon.
  double zcosg = zcosgs, zsing = zsings, zcosi = zcosis, zsini = zsinis;
  // The Sun's orbit has its node at zero, so the node difference is the satellite's node itself.
  // The Moon gets a true difference at the end of this pass.
  double zcosh = cnodm, zsinh = snodm;
  double cc = c1ss;
  const double xnoi = 1.0 / p.no_unkozai;
  for (int body = 0; body < 2; ++body) {
    // These products turn the body's orbit into the satellite's frame in three steps: the node
    // difference here, the satellite's inclination in a2, a4, a5 and a6, then its argument of
    // perigee in x1 to x8.
    const double a1 = zcosg * zcosh + zsing * zcosi * zsinh;
    const double a3 = -zsing * zcosh + zcosg * zcosi * zsinh;
    const double a7 = -zcosg * zsinh + zsing * zcosi * zcosh;
    const double a8 = zsing * zsini;
    const double a9 = zsing * zsinh + zcosg * zcosi * zcosh;
    const double a10 = zcosg * zsini;
    const double a2 = cosim * a7 + sinim * a8;
    const double a4 = cosim * a9 + sinim * a10;
    const double a5 = -sinim * a7 + cosim * a8;
    const double a6 = -sinim * a9 + cosim * a10;

    const double x1 = a1 * cosomm + a2 * sinomm;
    const double x2 = a3 * cosomm + a4 * sinomm;
    const double x3 = -a1 * sinomm + a2 * cosomm;
    const double x4 = -a3 * sinomm + a4 * cosomm;
    const double x5 = a5 * sinomm;
    const double x6 = a6 * sinomm;
    const double x7 = a5 * cosomm;
    const double x8 = a6 * cosomm;

    const double z31 = 12.0 * x1 * x1 - 3.0 * x3 * x3;
    const double z32 = 24.0 * x1 * x2 - 6.0 * x3 * x4;
    const double z33 = 12.0 * x2 * x2 - 3.0 * x4 * x4;
    double z1 = 3.0 * (a1 * a1 + a2 * a2) + z31 * emsq;
    double z2 = 6.0 * (a1 * a3 + a2 * a4) + z32 * emsq;
    double z3 = 3.0 * (a3 * a3 + a4 * a4) + z33 * emsq;
    const double z11 = -6.0 * a1 * a5 + emsq * (-24.0 * x1 * x7 - 6.0 * x3 * x5);
    const double z12 = -6.0 * (a1 * a6 + a3 * a5) + emsq * (-24.0 * (x2 * x7 + x1 * x8) - 6.0 * (x3 * x6 + x4 * x5));
    const double z13 = -6.0 * a3 * a6 + emsq * (-24.0 * x2 * x8 - 6.0 * x4 * x6);
    const double z21 = 6.0 * a2 * a5 + emsq * (24.0 * x1 * x5 - 6.0 * x3 * x7);
    const double z22 = 6.0 * (a4 * a5 + a2 * a6) + emsq * (24.0 * (x2 * x5 + x1 * x6) - 6.0 * (x4 * x7 + x3 * x8));
    const double z23 = 6.0 * a4 * a6 + emsq * (24.0 * x2 * x6 - 6.0 * x4 * x8);
    // z1, z2 and z3 are complete only from here on. The coefficients l2 and l3 and the values
    // stored for the secular rates need these final forms, so the updates must stay ahead of them.
    z1 = z1 + z1 + betasq * z31;
    z2 = z2 + z2 + betasq * z32;
    z3 = z3 + z3 + betasq * z33;
    // Dividing by the mean motion, and below by sqrt(1 - e²), relies on prepare having refused a
    // motion that is not positive and an eccentricity of 1 or more.
    const double s3 = cc * xnoi;
    const double s2 = -0.5 * s3 / rtemsq;
    const double s4 = s3 * rtemsq;
    const double s1 = -15.0 * em * s4;
    const double s5 = x1 * x3 + x2 * x4;
    const double s6 = x2 * x3 + x1 * x4;
    const double s7 = x2 * x4 - x1 * x3;

    const double ze = body == 0 ? kZes : kZel;
    // Index 0 is the Sun and 1 the Moon. deep_space_periodics pairs the same indices with its own
    // motion and eccentricity tables.
    Propagator::Body& b = p.bodies[body];
    b.e2 = 2.0 * s1 * s6;
    b.e3 = 2.0 * s1 * s7;
    b.i2 = 2.0 * s2 * z12;
    b.i3 = 2.0 * s2 * (z13 - z11);
    b.l2 = -2.0 * s3 * z2;
    b.l3 = -2.0 * s3 * (z3 - z1);
    b.l4 = -2.0 * s3 * (-21.0 - 9.0 * emsq) * ze;
    b.gh2 = 2.0 * s4 * z32;
    b.gh3 = 2.0 * s4 * (z33 - z31);
    b.gh4 = -18.0 * s4 * ze;
    b.h2 = -2.0 * s2 * z22;
    b.h3 = -2.0 * s2 * (z23 - z21);

    if (body == 0) {
      tb.ss1 = s1, tb.ss2 = s2, tb.ss3 = s3, tb.ss4 = s4, tb.ss5 = s5;
      tb.sz1 = z1, tb.sz3 = z3, tb.sz11 = z11, tb.sz13 = z13, tb.sz21 = z21, tb.sz23 = z23, tb.sz31 = z31,
      tb.sz33 = z33;
      // The solar values are stored, so the working set now switches to the Moon for the second
      // pass.
      zcosg = zcosgl, zsing = zsingl, zcosi = zcosil, zsini = zsinil;
      // Cosine of the satellite's node less the Moon's node; the next statement gives its sine.
      zcosh = zcoshl * cnodm + zsinhl * snodm;
      zsinh = snodm * zcoshl - cnodm * zsinhl;
      cc = c1l;
    } else {
      tb.s1 = s1, tb.s2 = s2, tb.s3 = s3, tb.s4 = s4, tb.s5 = s5;
      tb.z1 = z1, tb.z3 = z3, tb.z11 = z11, tb.z13 = z13, tb.z21 = z21, tb.z23 = z23, tb.z31 = z31, tb.z33 = z33;
    }
  }
  // The phase of each body at epoch, which deep_space_periodics advances by the body's mean motion
  // times t. For the Moon, gam is taken off its mean longitude to leave a mean anomaly.
  p.bodies[1].zmo = std::fmod(4.7199672 + 0.22997150 * day - gam, kTwoPi);
  p.bodies[0].zmo = std::fmod(6.2565837 + 0.017201977 * day, kTwoPi);
  return tb;
}

// Lunar-solar secular rates and the resonance terms.
void deep_space_init(Propagator& p, const ThirdBody& tb) {
  constexpr double q22 = 1.7891679e-6, q31 = 2.1460748e-6, q33 = 2.2123015e-7;
  constexpr double root22 = 1.7891679e-6, root44 = 7.3636953e-9, root54 = 2.1765803e-9;
  constexpr double root32 = 3.7393792e-7, root52 = 1.1428639e-7;
  constexpr double near_pole = 5.2359877e-2;  // 3 degrees

  const double nm = p.no_unkozai;
  const double em = p.ecco;
  const double emsq = em * em;
  const double sinim = std::sin(p.inclo), cosim = std::cos(p.inclo);

  // The limits are periods of 1200 and 1800 minutes: one revolution per sidereal day, about
  // 0.004375 rad/min, falls inside and gives 1.
  if (nm < 0.0052359877 && nm > 0.0034906585) p.resonance = 1;
  // Periods of about 680 to 761 minutes, and only with an eccentricity of at least 0.5: a nearly
  // circular 718-minute orbit is not treated as resonant. The two ranges do not overlap, so this
  // cannot replace a 1.
  if (nm >= 8.26e-3 && nm <= 9.24e-3 && em >= 0.5) p.resonance = 2;

  // Within 3 degrees of an equatorial orbit, prograde or retrograde, the node terms are set to
  // zero because dividing them by a tiny sin i would blow them up.
  const bool polar_node = p.inclo < near_pole || p.inclo > kPi - near_pole;
  // Solar terms.
  const double ses = tb.ss1 * kZns * tb.ss5;
  const double sis = tb.ss2 * kZns * (tb.sz11 + tb.sz13);
  const double sls = -kZns * tb.ss3 * (tb.sz1 + tb.sz3 - 14.0 - 6.0 * emsq);
  const double sghs = tb.ss4 * kZns * (tb.sz31 + tb.sz33 - 6.0);
  double shs = -kZns * tb.ss2 * (tb.sz21 + tb.sz23);
  if (polar_node) shs = 0.0;
  if (sinim != 0.0) shs = shs / sinim;
  const double sgs = sghs - cosim * shs;
  // Lunar terms.
  p.dedt = ses + tb.s1 * kZnl * tb.s5;
  p.didt = sis + tb.s2 * kZnl * (tb.z11 + tb.z13);
  p.dmdt = sls - kZnl * tb.s3 * (tb.z1 + tb.z3 - 14.0 - 6.0 * emsq);
  const double sghl = tb.s4 * kZnl * (tb.z31 + tb.z33 - 6.0);
  // Unlike the solar shs, this is kept undivided; the division by sin i happens where it joins the
  // perigee and node rates.
  double shll = -kZnl * tb.s2 * (tb.z21 + tb.z23);
  if (polar_node) shll = 0.0;
  p.domdt = sgs + sghl;
  p.dnodt = shs;
  if (sinim != 0.0) {
    p.domdt = p.domdt - cosim / sinim * shll;
    p.dnodt = p.dnodt + shll / sinim;
  }

  if (p.resonance == 0) return;
  const double theta = std::fmod(p.gsto, kTwoPi);
  // This is the inverse of the semi-major axis in Earth radii, by Kepler's third law.
  const double aonv = std::pow(nm / p.xke, kX2o3);

  if (p.resonance == 2) {
    // Geopotential resonance of half-day orbits.
    const double cosisq = cosim * cosim;
    const double e = p.ecco;
    const double esq = e * e;
    const double eoc = e * esq;
    const double g201 = -0.306 - (e - 0.64) * 0.440;
    double g211, g310, g322, g410, g422, g520, g521, g532, g533;
    // The eccentricity functions are fitted by pieces with different limits. For e = 0.68, g211 to
    // g422 use the upper fit, g520 the quadratic one and g521 to g533 the lower one; for e = 0.72,
    // g520 takes its cubic and g521 to g533 the upper fit.
    if (e <= 0.65) {
      g211 = 3.616 - 13.2470 * e + 16.2900 * esq;
      g310 = -19.302 + 117.3900 * e - 228.4190 * esq + 156.5910 * eoc;
      g322 = -18.9068 + 109.7927 * e - 214.6334 * esq + 146.5816 * eoc;
      g410 = -41.122 + 242.6940 * e - 471.0940 * esq + 313.9530 * eoc;
      g422 = -146.407 + 841.8800 * e - 1629.014 * esq + 1083.4350 * eoc;
      g520 = -532.114 + 3017.977 * e - 5740.032 * esq + 3708.2760 * eoc;
    } else {
      g211 = -72.099 + 331.819 * e - 508.738 * esq + 266.724 * eoc;
      g310 = -346.844 + 1582.851 * e - 2415.925 * esq + 1246.113 * eoc;
      g322 = -342.585 + 1554.908 * e - 2366.899 * esq + 1215.972 * eoc;
      g410 = -1052.797 + 4758.686 * e - 7193.992 * esq + 3651.957 * eoc;
      g422 = -3581.690 + 16178.110 * e - 24462.770 * esq + 12422.520 * eoc;
      if (e > 0.715)
        g520 = -5149.66 + 29936.92 * e - 54087.36 * esq + 31324.56 * eoc;
      else
        g520 = 1464.74 - 4664.75 * e + 3763.64 * esq;
    }
    if (e < 0.7) {
      g533 = -919.22770 + 4988.6100 * e - 9064.7700 * esq + 5542.21 * eoc;
      g521 = -822.71072 + 4568.6173 * e - 8491.4146 * esq + 5337.524 * eoc;
      g532 = -853.66600 + 4690.2500 * e - 8624.7700 * esq + 5341.4 * eoc;
    } else {
      g533 = -37995.780 + 161616.52 * e - 229838.20 * esq + 109377.94 * eoc;
      g521 = -51752.104 + 218913.95 * e - 309468.16 * esq + 146349.42 * eoc;
      g532 = -40023.880 + 170470.89 * e - 242699.48 * esq + 115605.82 * eoc;
    }
    const double sini2 = sinim * sinim;
    const double f220 = 0.75 * (1.0 + 2.0 * cosim + cosisq);
    const double f221 = 1.5 * sini2;
    const double f321 = 1.875 * sinim * (1.0 - 2.0 * cosim - 3.0 * cosisq);
    const double f322 = -1.875 * sinim * (1.0 + 2.0 * cosim - 3.0 * cosisq);
    const double f441 = 35.0 * sini2 * f220;
    const double f442 = 39.3750 * sini2 * sini2;
    const double f522 = 9.84375 * sinim *
                        (sini2 * (1.0 - 2.0 * cosim - 5.0 * cosisq) + 0.33333333 * (-2.0 + 4.0 * cosim + 6.0 * cosisq));
    const double f523 = sinim * (4.92187512 * sini2 * (-2.0 - 4.0 * cosim + 10.0 * cosisq) +
                                 6.56250012 * (1.0 + 2.0 * cosim - 3.0 * cosisq));
    const double f542 = 29.53125 * sinim * (2.0 - 8.0 * cosim + cosisq * (-12.0 + 8.0 * cosim + 10.0 * cosisq));
    const double f543 = 29.53125 * sinim * (-2.0 - 8.0 * cosim + cosisq * (12.0 + 8.0 * cosim - 10.0 * cosisq));
    const double xno2 = nm * nm;
    const double ainv2 = aonv * aonv;
    double temp1 = 3.0 * xno2 * ainv2;
    double temp = temp1 * root22;
    const double d2201 = temp * f220 * g201;
    const double d2211 = temp * f221 * g211;
    // Each further factor of aonv raises the degree of the term by one: power 2 for the d22 pair,
    // 3 for d32, 4 for d44, 5 for d52 and d54.
    temp1 = temp1 * aonv;
    temp = temp1 * root32;
    const double d3210 = temp * f321 * g310;
    const double d3222 = temp * f322 * g322;
    temp1 = temp1 * aonv;
    temp = 2.0 * temp1 * root44;
    const double d4410 = temp * f441 * g410;
    const double d4422 = temp * f442 * g422;
    temp1 = temp1 * aonv;
    temp = temp1 * root52;
    const double d5220 = temp * f522 * g520;
    const double d5232 = temp * f523 * g532;
    temp = 2.0 * temp1 * root54;
    const double d5421 = temp * f542 * g521;
    const double d5433 = temp * f543 * g533;
    // Terms in λ: d2201 (2ω + λ − g22), d2211 (λ − g22), d3210 (ω + λ − g32), d3222 (−ω + λ − g32),
    // d5220 (ω + λ − g52), d5232 (−ω + λ − g52); in 2λ: d4410 (2ω + 2λ − g44), d4422 (2λ − g44),
    // d5421 (ω + 2λ − g54), d5433 (−ω + 2λ − g54).
    p.w2 = phased(d2201, kG22);
    p.w0 = phased(d2211, kG22);
    p.w1 = add(phased(d3210, kG32), phased(d5220, kG52));
    p.wm = add(phased(d3222, kG32), phased(d5232, kG52));
    p.v2 = phased(d4410, kG44);
    p.v0 = phased(d4422, kG44);
    p.v1 = phased(d5421, kG54);
    p.vm = phased(d5433, kG54);
    // The argument of perigee is carried as a unit complex number. Multiplying by argp_step moves
    // it on by 720 minutes, at argpdot alone: the lunar-solar domdt is not part of it.
    p.argp_epoch = {std::cos(p.argpo), std::sin(p.argpo)};
    p.argp_step = {std::cos(p.argpdot * 720.0), std::sin(p.argpdot * 720.0)};
    // The resonant longitude of half-day orbits is M + 2Ω - 2θ. deep_space_secular undoes exactly
    // this sum to recover the mean anomaly, so both must change together.
    p.xlamo = std::fmod(p.mo + p.nodeo + p.nodeo - theta - theta, kTwoPi);
    // The rate of that longitude without the mean motion, which the integration adds back from its
    // current state; no_unkozai is taken off because mdot already contains it.
    p.xfact = p.mdot + p.dmdt + 2.0 * (p.nodedot + p.dnodt - kRptim) - p.no_unkozai;
  } else {
    // Synchronous resonance.
    const double g200 = 1.0 + emsq * (-2.5 + 0.8125 * emsq);
    const double g310 = 1.0 + 2.0 * emsq;
    const double g300 = 1.0 + emsq * (-6.0 + 6.60937 * emsq);
    const double f220 = 0.75 * (1.0 + cosim) * (1.0 + cosim);
    const double f311 = 0.9375 * sinim * sinim * (1.0 + 3.0 * cosim) - 0.75 * (1.0 + cosim);
    double f330 = 1.0 + cosim;
    f330 = 1.875 * f330 * f330 * f330;
    const double del0 = 3.0 * nm * nm * aonv * aonv;
    const double del2 = 2.0 * del0 * f220 * g200 * q22;
    const double del3 = 3.0 * del0 * f330 * g300 * q33 * aonv;
    const double del1 = del0 * f311 * g310 * q31 * aonv;
    // del1 sin(λ − fasx2) + del2 sin(2λ − 2 fasx4) + del3 sin(3λ − 3 fasx6).
    p.l1 = phased(del1, kFasx2);
    p.l2 = phased(del2, 2.0 * kFasx4);
    p.l3 = phased(del3, 3.0 * kFasx6);
    // For synchronous orbits the longitude is M + Ω + ω - θ, nearly constant in time because the
    // orbit keeps pace with the Earth's rotation.
    p.xlamo = std::fmod(p.mo + p.nodeo + p.argpo - theta, kTwoPi);
    p.xfact = p.mdot + (p.argpdot + p.nodedot) - kRptim + p.dmdt + p.domdt + p.dnodt - p.no_unkozai;
  }
}

// Mean elements that the deep-space terms change with time.
struct MeanElements {
  // propagate fills these by position, so reordering the fields would silently swap elements. The
  // angles are in radians and nm in radians per minute.
  double em, argpm, inclm, mm, nodem, nm;
};

// Secular lunar-solar rates and the resonance integration from epoch to t.
constexpr double kStep = 720.0;
// This is 720² / 2, so it must change whenever kStep does.
constexpr double kHalfStepSquared = 259200.0;
constexpr int kStoredSteps = 64;  // 32 days each way

struct ResonanceRates {
  // xndt is the rate of the mean motion, xldot that of the longitude and xnddt that of xndt, all
  // per minutes.
  double xndt, xldot, xnddt;
};

// Rates of the resonant mean motion at a state of the integration. The series' imaginary part is
// the rate of the mean motion, its real part (each term weighted by its multiple of λ) that of
// the rate.
ResonanceRates resonance_rates(const Propagator& p, const Propagator::Step& s) {
  const SinCos sl = sincos_of(s.xli);
  const Complex l{sl.c, sl.s};
  ResonanceRates r;
  if (p.resonance == 1) {
    const Complex l2 = mul(l, l);
    const Complex z1 = mul(p.l1, l), z2 = mul(p.l2, l2), z3 = mul(p.l3, mul(l2, l));
    r.xndt = z1.im + z2.im + z3.im;
    r.xnddt = z1.re + 2.0 * z2.re + 3.0 * z3.re;
  } else {
    // s.w is the perigee phase, so its square, itself and its conjugate stand for 2ω, ω and -ω.
    // Terms sharing λ or 2λ are summed first, leaving only two products with the longitude.
    const Complex w2 = mul(s.w, s.w);
    const Complex a = add(add(mul(p.w2, w2), p.w0), add(mul(p.w1, s.w), mul(p.wm, conj(s.w))));
    const Complex b = add(add(mul(p.v2, w2), p.v0), add(mul(p.v1, s.w), mul(p.vm, conj(s.w))));
    const Complex z1 = mul(a, l), z2 = mul(b, mul(l, l));
    r.xndt = z1.im + z2.im;
    r.xnddt = z1.re + 2.0 * z2.re;
  }
  // Must precede the line below: the weighted sum is a derivative with respect to λ, and
  // multiplying by λ's own rate turns it into one with respect to time.
  r.xldot = s.xni + p.xfact;
  r.xnddt = r.xnddt * r.xldot;
  return r;
}

// One Euler-Maclaurin step of the resonant longitude and mean motion.
Propagator::Step resonance_step(const Propagator& p, const Propagator::Step& s, const ResonanceRates& r, bool forward) {
  const double delt = forward ? kStep : -kStep;
  Propagator::Step next;
  // The conjugate turns the perigee phase the other way for steps into the past. The synchronous
  // series does not read w, so there it is passed on unchanged.
  next.w = p.resonance == 2 ? mul(s.w, forward ? p.argp_step : conj(p.argp_step)) : s.w;
  // The squared term has the same sign in both directions, since (-720)² / 2 is also 259200.
  next.xli = s.xli + r.xldot * delt + r.xndt * kHalfStepSquared;
  next.xni = s.xni + r.xndt * delt + r.xnddt * kHalfStepSquared;
  return next;
}

// The integration's stored states, from epoch on.
void store_resonance_steps(Propagator& p) {
  // Entry k of each list is the state k steps of 720 minutes after or before epoch, with epoch
  // itself at 0. deep_space_secular derives the time of a stored state from its index alone.
  for (bool forward : {true, false}) {
    auto& steps = forward ? p.ahead : p.behind;
    steps.reserve(kStoredSteps + 1);
    steps.push_back({p.xlamo, p.no_unkozai, p.argp_epoch});
    for (int k = 0; k < kStoredSteps; ++k)
      steps.push_back(resonance_step(p, steps.back(), resonance_rates(p, steps.back()), forward));
  }
}

// Secular lunar-solar rates and the resonance integration from epoch to t.
void deep_space_secular(const Propagator& p, double t, MeanElements& m) {
  m.em += p.dedt * t;
  m.inclm += p.didt * t;
  m.argpm += p.domdt * t;
  m.nodem += p.dnodt * t;
  m.mm += p.dmdt * t;
  if (p.resonance == 0) return;

  const double theta = std::fmod(p.gsto + t * kRptim, kTwoPi);
  // Steps of 720 minutes toward t while at least a step away, then a Taylor step to t; started
  // from a stored state at least one step short of the last.
  const bool forward = t > 0.0;
  const auto& stored = forward ? p.ahead : p.behind;
  // For t = 2000 min there are 2 whole steps, so k = 1 and the start is at 720; one step reaches
  // 1440 and 560 minutes remain. For t = 50000 the list ends at 46080, so five more steps lead to
  // 49680, leaving 320.
  const double whole_steps = std::floor(std::fabs(t) / kStep);
  const std::size_t k =
      stored.empty() ? 0 : std::min(stored.size() - 1, static_cast<std::size_t>(std::max(whole_steps - 1.0, 0.0)));
  // Without stored states the integration starts at epoch, with k = 0 to match.
  Propagator::Step s = stored.empty() ? Propagator::Step{p.xlamo, p.no_unkozai, p.argp_epoch} : stored[k];
  double atime = static_cast<double>(k) * (forward ? kStep : -kStep);
  ResonanceRates r = resonance_rates(p, s);
  while (std::fabs(t - atime) >= kStep) {
    s = resonance_step(p, s, r, forward);
    atime = atime + (forward ? kStep : -kStep);
    // The rates must follow each step, because both the next step and the final Taylor step read r
    // together with s.
    r = resonance_rates(p, s);
  }
  const double ft = t - atime;
  m.nm = s.xni + r.xndt * ft + r.xnddt * ft * ft * 0.5;
  const double xl = s.xli + r.xldot * ft + r.xndt * ft * ft * 0.5;
  // Recovers the mean anomaly by undoing the definition of xlamo, with the node and perigee
  // already moved to t. It replaces the sum made above with dmdt, which xfact already contains.
  if (p.resonance == 1)
    m.mm = xl - m.nodem - m.argpm + theta;
  else
    m.mm = xl - 2.0 * m.nodem + 2.0 * theta;
}

// Lunar-solar periodics added to the elements at t (with Lyddane's form near zero inclination);
// gives the sine and cosine of the new inclination.
SinCos deep_space_periodics(const Propagator& p, double t, double& ep, double& inclp, double& nodep, double& argpp,
                            double& mp) {
  // These gather the changes of eccentricity, inclination, mean anomaly, perigee and node over
  // both bodies; the perigee and node ones still need the inclination before they can be applied.
  double pe = 0.0, pinc = 0.0, pl = 0.0, pgh = 0.0, ph = 0.0;
  constexpr double zn[2] = {kZns, kZnl};
  constexpr double ze[2] = {kZes, kZel};
  for (int body = 0; body < 2; ++body) {
    const Propagator::Body& b = p.bodies[body];
    const double zm = b.zmo + zn[body] * t;
    const SinCos m = sincos_of(zm);
    // First-order step from the body's mean to its true anomaly. The largest value is the Moon's,
    // 2 × 0.0549 = 0.1098, which stays within kSmallAngle as small_sincos requires.
    const double d = 2.0 * ze[body] * m.s;            // |d| < 0.11
    const SinCos f = add_angles(m, small_sincos(d));  // zf = zm + d
    const double sinzf = f.s;
    // f2 equals -cos(2·zf)/4 and f3 equals -sin(2·zf)/4, the twice-per-revolution parts of the
    // body's pull.
    const double f2 = 0.5 * sinzf * sinzf - 0.25;
    const double f3 = -0.5 * sinzf * f.c;
    pe += b.e2 * f2 + b.e3 * f3;
    pinc += b.i2 * f2 + b.i3 * f3;
    pl += b.l2 * f2 + b.l3 * f3 + b.l4 * sinzf;
    pgh += b.gh2 * f2 + b.gh3 * f3 + b.gh4 * sinzf;
    ph += b.h2 * f2 + b.h3 * f3;
  }
  inclp = inclp + pinc;
  ep = ep + pe;
  // Taken after the inclination has changed, because the formulas below and the caller need the
  // new value. It may be negative here; the caller folds it back.
  const SinCos i = sincos_of(inclp);
  const double sinip = i.s, cosip = i.c;
  // 0.2 rad is about 11.5 degrees. Above it the node change can be divided by sin i directly, and
  // that division must come first because the perigee correction uses its result.
  if (inclp >= 0.2) {
    ph = ph / sinip;
    pgh = pgh - cosip * ph;
    argpp = argpp + pgh;
    nodep = nodep + ph;
    mp = mp + pl;
  } else {
    // Near zero inclination the node is poorly defined, so the change is made to sin i · sin Ω and
    // sin i · cos Ω instead, and atan2 then gives the node without a division by sin i.
    const SinCos o = sincos_of(nodep);
    const double sinop = o.s, cosop = o.c;
    double alfdp = sinip * sinop;
    double betdp = sinip * cosop;
    const double dalf = ph * cosop + pinc * cosip * sinop;
    const double dbet = -ph * sinop + pinc * cosip * cosop;
    alfdp = alfdp + dalf;
    betdp = betdp + dbet;
    nodep = std::fmod(nodep, kTwoPi);
    double xls = mp + argpp + cosip * nodep;
    const double dls = pl + pgh - pinc * nodep * sinip;
    xls = xls + dls;
    const double xnoh = nodep;
    nodep = std::atan2(alfdp, betdp);
    // atan2 answers within ±π, so the node is moved by a full turn to stay near its old value:
    // from 6.2 an answer of -0.05 becomes 6.233. Otherwise argpp below would take up a false jump.
    if (std::fabs(xnoh - nodep) > kPi) nodep = nodep < xnoh ? nodep + kTwoPi : nodep - kTwoPi;
    mp = mp + pl;
    // The perigee is what remains of the combined longitude xls once the new mean anomaly and node
    // are taken out, so errors in the ill-defined node are balanced there.
    argpp = xls - mp - cosip * nodep;
  }
  return i;
}

std::string minutes_text(double t) { return fmt::format("{}", t); }

}  // namespace

// Turns the elements into constants that propagate only reads: units first, then the un-Kozai'd
// motion, drag and secular rates, and last the deep-space part, which needs those rates.
core::Result<Propagator> prepare(const elements::OrbitalElements& el, Gravity gravity) {
  const GravityModel gm = model(gravity);
  Propagator p;
  p.radius = gm.radius;
  // The square root of mu in Earth radii and minutes, about 0.0743669. It ties axis and motion
  // together as n = xke / a^1.5 throughout.
  p.xke = 60.0 / std::sqrt(gm.radius * gm.radius * gm.radius / gm.mu);
  p.j2 = gm.j2;
  p.j3oj2 = gm.j3 / gm.j2;
  // Turns Earth radii per time unit of 1/xke minutes into km/s: 6378.135 × 0.0743669 / 60 is about
  // 7.905.
  p.vkmpersec = gm.radius * p.xke / 60.0;
  p.epoch = el.epoch;

  // Written as a negated range so that NaN, which fails every comparison, is refused too. The
  // motion tests below work the same way.
  if (!(el.eccentricity >= 0.0 && el.eccentricity < 1.0))
    return core::fail(fmt::format("The epoch eccentricity ({}) is outside the range [0, 1[", el.eccentricity));
  const double no_kozai = el.mean_motion * kRevPerDayToRadPerMin;
  if (!(no_kozai > 0.0)) return core::fail("The Kozai mean motion calculated from epoch elements is negative");

  p.ecco = el.eccentricity;
  p.inclo = el.inclination * kDeg;
  p.nodeo = el.ra_of_asc_node * kDeg;
  p.argpo = el.arg_of_pericenter * kDeg;
  p.mo = el.mean_anomaly * kDeg;
  p.bstar = el.bstar;

  const double j2 = gm.j2, j4 = gm.j4;
  // Brouwer mean motion and semi-major axis from the Kozai mean motion.
  const double eccsq = p.ecco * p.ecco;
  const double omeosq = 1.0 - eccsq;
  const double rteosq = std::sqrt(omeosq);
  const double cosio = std::cos(p.inclo);
  const double cosio2 = cosio * cosio;
  // First axis from the Kozai motion: 15.5 revolutions per day is 0.06763 rad/min and gives about
  // 1.0653 Earth radii. The J2 correction is then evaluated twice, the second time with the
  // improved axis adel.
  const double ak = std::pow(p.xke / no_kozai, kX2o3);
  const double d1 = 0.75 * j2 * (3.0 * cosio2 - 1.0) / (rteosq * omeosq);
  double del = d1 / (ak * ak);
  const double adel = ak * (1.0 - del * del - del * (1.0 / 3.0 + 134.0 * del * del / 81.0));
  del = d1 / (adel * adel);
  p.no_unkozai = no_kozai / (1.0 + del);
  if (!(p.no_unkozai > 0.0)) return core::fail("The Brouwer mean motion calculated from epoch elements is negative");

  const double ao = std::pow(p.xke / p.no_unkozai, kX2o3);
  p.a_no = ao;
  const double sinio = std::sin(p.inclo);
  p.sinio = sinio;
  p.cosio = cosio;
  const double po = ao * omeosq;
  const double con42 = 1.0 - 5.0 * cosio2;
  // This comes to 3cos²i - 1, the form propagate uses when it rebuilds the value for a changed
  // inclination.
  p.con41 = -con42 - cosio2 - cosio2;
  const double posq = po * po;
  const double rp = ao * (1.0 - p.ecco);
  const double epoch1950 = days_since_1950(el.epoch);
  p.gsto = gmst(epoch1950 + kJd1950);

  // With a perigee below 220 km the higher-order drag terms are left out. rp is a distance from
  // the Earth's centre in Earth radii, hence the added 1.
  p.simple = rp < 220.0 / gm.radius + 1.0;
  // Atmosphere: the density function's s and (q0 - s)^4, lowered for perigees below 156 km.
  double sfour = 78.0 / gm.radius + 1.0;
  double qzms24 = std::pow((120.0 - 78.0) / gm.radius, 4.0);
  const double perige = (rp - 1.0) * gm.radius;
  if (perige < 156.0) {
    // sfour is a height in km until it is converted at the end of this block. A perigee at 120 km
    // gives s = 42 and a density base of 120 - 42 = 78 km; below 98 km, s is held at 20.
    sfour = perige - 78.0;
    if (perige < 98.0) sfour = 20.0;
    qzms24 = std::pow((120.0 - sfour) / gm.radius, 4.0);
    sfour = sfour / gm.radius + 1.0;
  }
  const double pinvsq = 1.0 / posq;
  const double tsi = 1.0 / (ao - sfour);
  p.eta = ao * p.ecco * tsi;
  const double etasq = p.eta * p.eta;
  const double eeta = p.ecco * p.eta;
  // The absolute value keeps the power of 3.5 below defined when eta exceeds 1.
  const double psisq = std::fabs(1.0 - etasq);
  const double coef = qzms24 * std::pow(tsi, 4.0);
  const double coef1 = coef / std::pow(psisq, 3.5);
  const double cc2 = coef1 * p.no_unkozai *
                     (ao * (1.0 + 1.5 * etasq + eeta * (4.0 + etasq)) +
                      0.375 * j2 * tsi / psisq * p.con41 * (8.0 + 3.0 * etasq * (8.0 + etasq)));
  // With bstar at 0 this is 0, and so are nodecf, t2cof and the higher drag coefficients built
  // from it.
  p.cc1 = p.bstar * cc2;
  double cc3 = 0.0;
  // The formula divides by the eccentricity, so nearly circular orbits keep 0. The same limit
  // guards xmcof, which divides by eeta.
  if (p.ecco > 1.0e-4) cc3 = -2.0 * coef * tsi * p.j3oj2 * p.no_unkozai * sinio / p.ecco;
  p.x1mth2 = 1.0 - cosio2;
  p.cc4 = 2.0 * p.no_unkozai * coef1 * ao * omeosq *
          (p.eta * (2.0 + 0.5 * etasq) + p.ecco * (0.5 + 2.0 * etasq) -
           j2 * tsi / (ao * psisq) *
               (-3.0 * p.con41 * (1.0 - 2.0 * eeta + etasq * (1.5 - 0.5 * eeta)) +
                0.75 * p.x1mth2 * (2.0 * etasq - eeta * (1.0 + etasq)) * std::cos(2.0 * p.argpo)));
  p.cc5 = 2.0 * coef1 * ao * omeosq * (1.0 + 2.75 * (etasq + eeta) + eeta * etasq);
  const double cosio4 = cosio2 * cosio2;
  // temp1 carries J2 to first order, temp2 its square and temp3 J4; the three secular rates below
  // are sums of these with functions of the inclination.
  const double temp1 = 1.5 * j2 * pinvsq * p.no_unkozai;
  const double temp2 = 0.5 * temp1 * j2 * pinvsq;
  const double temp3 = -0.46875 * j4 * pinvsq * pinvsq * p.no_unkozai;
  p.mdot =
      p.no_unkozai + 0.5 * temp1 * rteosq * p.con41 + 0.0625 * temp2 * rteosq * (13.0 - 78.0 * cosio2 + 137.0 * cosio4);
  p.argpdot = -0.5 * temp1 * con42 + 0.0625 * temp2 * (7.0 - 114.0 * cosio2 + 395.0 * cosio4) +
              temp3 * (3.0 - 36.0 * cosio2 + 49.0 * cosio4);
  const double xhdot1 = -temp1 * cosio;
  p.nodedot = xhdot1 + (0.5 * temp2 * (4.0 - 19.0 * cosio2) + 2.0 * temp3 * (3.0 - 7.0 * cosio2)) * cosio;
  p.omgcof = p.bstar * cc3 * std::cos(p.argpo);
  if (p.ecco > 1.0e-4) p.xmcof = -kX2o3 * coef * p.bstar / eeta;
  p.nodecf = 3.5 * omeosq * xhdot1 * p.cc1;
  p.t2cof = 1.5 * p.cc1;
  // Near an inclination of 180 degrees the divisor 1 + cos i is held off zero.
  const double one_plus_cos = std::fabs(cosio + 1.0) > 1.5e-12 ? 1.0 + cosio : 1.5e-12;
  p.xlcof = -0.25 * p.j3oj2 * sinio * (3.0 + 5.0 * cosio) / one_plus_cos;
  p.aycof = -0.5 * p.j3oj2 * sinio;
  // delmo and sinmao hold the values at epoch. propagate subtracts them so that the corrections
  // built on them are zero at t = 0.
  p.delmo = std::pow(1.0 + p.eta * std::cos(p.mo), 3.0);
  p.sinmao = std::sin(p.mo);
  p.x7thm1 = 7.0 * cosio2 - 1.0;

  // A period of 225 minutes is 6.4 revolutions per day. This step comes after the secular rates
  // and gsto because the resonance set-up reads them; it also forces the simple drag model.
  if (kTwoPi / p.no_unkozai >= 225.0) {
    p.deep_space = true;
    p.simple = true;
    const ThirdBody tb = third_body_terms(p, epoch1950);
    deep_space_init(p, tb);
    // Comes last, since each stored step reads the finished series and rates.
    if (p.resonance != 0) store_resonance_steps(p);
  }

  // Uses the sfour already converted to Earth radii. propagate reads these coefficients only when
  // `simple` is false, so the condition must stay the same in both places.
  if (!p.simple) {
    const double cc1sq = p.cc1 * p.cc1;
    p.d2 = 4.0 * ao * tsi * cc1sq;
    const double temp = p.d2 * tsi * p.cc1 / 3.0;
    p.d3 = (17.0 * ao + sfour) * temp;
    p.d4 = 0.5 * temp * ao * tsi * (221.0 * ao + 31.0 * sfour) * p.cc1;
    p.t3cof = p.d2 + 2.0 * cc1sq;
    p.t4cof = 0.25 * (3.0 * p.d3 + p.cc1 * (12.0 * p.d2 + 10.0 * cc1sq));
    p.t5cof = 0.2 * (3.0 * p.d4 + 12.0 * p.cc1 * p.d3 + 6.0 * p.d2 * p.d2 + 15.0 * cc1sq * (2.0 * p.d2 + cc1sq));
  }
  return p;
}

core::Result<double> minutes_since_epoch(const Propagator& p, core::TimePoint instant) {
  std::int64_t ns = 0;
  // Two instants at opposite ends of the 64-bit range differ by more than it can hold, so the
  // subtraction is checked instead of wrapping.
  if (__builtin_sub_overflow(instant.time_since_epoch().count(), p.epoch.time_since_epoch().count(), &ns))
    return core::fail("The instant is too far from the epoch to be expressed in minutes since epoch");
  // Whole minutes and the rest apart, so that the rest keeps its nanoseconds.
  const std::int64_t whole = ns / 60'000'000'000;
  // Both parts have the same sign because division truncates: 90 s before epoch is -1 whole minute
  // and -30 s, together -1.5.
  const std::int64_t rest = ns % 60'000'000'000;
  return static_cast<double>(whole) + static_cast<double>(rest) / 6e10;
}

// Gives the position in km and the velocity in km/s at t minutes from epoch, negative for the
// past. Each call starts from the constants in p and changes none of them, so instants can be
// asked for in any order.
core::Result<State> propagate(const Propagator& p, double t) {
  // A 64-bit count of nanoseconds is at most about 1.54e8 minutes, so results of
  // minutes_since_epoch fall within the limit. The negated form also refuses NaN.
  if (!(std::fabs(t) <= kMaxMinutes))
    return core::fail(fmt::format("The time since epoch ({} minutes) is outside the range of the propagator", t));

  // Secular gravity and drag.
  const double xmdf = p.mo + p.mdot * t;
  const double argpdf = p.argpo + p.argpdot * t;
  const double nodedf = p.nodeo + p.nodedot * t;
  const double t2 = t * t;
  MeanElements m{p.ecco, argpdf, p.inclo, xmdf, nodedf + p.nodecf * t2, p.no_unkozai};
  // Sine and cosine of the mean anomaly when the drag terms gave them for free.
  std::optional<SinCos> mean_anomaly;
  // Drag acts through three factors: tempa scales the axis by its square, tempe is taken off the
  // eccentricity, and templ times the mean motion is added to the mean anomaly.
  double tempa = 1.0 - p.cc1 * t;
  double tempe = p.bstar * p.cc4 * t;
  double templ = p.t2cof * t2;
  if (!p.simple) {
    const double delomg = p.omgcof * t;
    const SinCos xm = sincos_of(xmdf);
    const double delmtemp = 1.0 + p.eta * xm.c;
    const double delm = p.xmcof * (delmtemp * delmtemp * delmtemp - p.delmo);
    const double temp = delomg + delm;
    // The same amount is added to the mean anomaly and taken from the perigee, so the sum of the
    // two is unchanged.
    m.mm = xmdf + temp;
    m.argpm = argpdf - temp;
    const double t3 = t2 * t;
    const double t4 = t3 * t;
    tempa = tempa - p.d2 * t2 - p.d3 * t3 - p.d4 * t4;
    mean_anomaly = sincos_after(xm, xmdf, temp);
    tempe = tempe + p.bstar * p.cc5 * (mean_anomaly->s - p.sinmao);
    templ = templ + p.t3cof * t3 + t4 * (p.t4cof + t * p.t5cof);
  }

  double am;
  double nm;
  if (p.deep_space) {
    // Runs before the axis is computed because resonance replaces m.nm. Near-Earth orbits keep the
    // epoch motion and can use the stored a_no.
    deep_space_secular(p, t, m);
    if (m.nm <= 0.0)
      return core::fail(fmt::format("The propagated mean motion is negative {} minutes after epoch", minutes_text(t)));
    const double x = p.xke / m.nm;
    am = std::cbrt(x * x) * tempa * tempa;
  } else {
    am = p.a_no * tempa * tempa;
  }
  // Recomputed from the axis after drag, so that motion and axis agree in the velocity terms
  // below.
  nm = p.xke / (am * std::sqrt(am));
  double em = m.em - tempe;
  if (em >= 1.0 || em < -0.001 || std::isnan(em))
    return core::fail(fmt::format(
        "The propagated eccentricity ({}) is outside the range [0, 1[ {} minutes after epoch (before adding "
        "third-body perturbations)",
        em, minutes_text(t)));
  // Values slightly below zero pass the test above and are raised here: -0.0005 becomes 0.000001.
  if (em < 1.0e-6) em = 1.0e-6;
  double mm = m.mm + p.no_unkozai * templ;
  double xlm = mm + m.argpm + m.nodem;
  // The reduction below rounds the mean anomaly to the size of the mean longitude: the shortcut
  // for its sine and cosine holds while that rounding is far below a nanoradian and the drag
  // term is a small step.
  const double dmm = p.no_unkozai * templ;
  if (mean_anomaly && std::fabs(xlm) < 4096.0 && std::fabs(dmm) <= kSmallAngle)
    mean_anomaly = add_angles(*mean_anomaly, small_sincos(dmm));
  else
    mean_anomaly.reset();
  double nodem = std::fmod(m.nodem, kTwoPi);
  double argpm = std::fmod(m.argpm, kTwoPi);
  xlm = std::fmod(xlm, kTwoPi);
  mm = std::fmod(xlm - argpm - nodem, kTwoPi);

  // Working copies. Near-Earth orbits use the inclination terms from prepare as they are;
  // deep-space orbits replace them below.
  double ep = em, xincp = m.inclm, argpp = argpm, nodep = nodem, mp = mm;
  double aycof = p.aycof, xlcof = p.xlcof;
  double con41 = p.con41, x1mth2 = p.x1mth2, x7thm1 = p.x7thm1;
  SinCos incl{p.sinio, p.cosio};
  if (p.deep_space) {
    incl = deep_space_periodics(p, t, ep, xincp, nodep, argpp, mp);
    // A negative inclination describes the same plane as its positive value with the node half a
    // turn on and the perigee half a turn back. Only the sine changes sign; the cosine is even.
    if (xincp < 0.0) {
      xincp = -xincp;
      incl.s = -incl.s;
      nodep = nodep + kPi;
      argpp = argpp - kPi;
    }
    if (ep < 0.0 || ep > 1.0 || std::isnan(ep))
      return core::fail(fmt::format(
          "The propagated eccentricity ({}) is outside the range [0, 1[ {} minutes after epoch (after adding "
          "third-body perturbations)",
          ep, minutes_text(t)));
    // The periodics have changed the inclination, so each factor prepare derived from it is worked
    // out again with the same formulas.
    aycof = -0.5 * p.j3oj2 * incl.s;
    const double one_plus_cos = std::fabs(incl.c + 1.0) > 1.5e-12 ? 1.0 + incl.c : 1.5e-12;
    xlcof = -0.25 * p.j3oj2 * incl.s * (3.0 + 5.0 * incl.c) / one_plus_cos;
    const double cosisq = incl.c * incl.c;
    con41 = 3.0 * cosisq - 1.0;
    x1mth2 = 1.0 - cosisq;
    x7thm1 = 7.0 * cosisq - 1.0;
  }
  const double sinip = incl.s, cosip = incl.c;

  // Long-period periodics.
  const SinCos argp = sincos_of(argpp);
  // axnl and aynl are e·cos ω and e·sin ω, the latter with its long-period term. Working with
  // these components keeps the equation regular for nearly circular orbits, where ω itself is
  // poorly defined.
  const double axnl = ep * argp.c;
  double temp = 1.0 / (am * (1.0 - ep * ep));
  const double aynl = ep * argp.s + temp * aycof;
  const double dxl = temp * xlcof * axnl;
  const double xl = mp + argpp + nodep + dxl;

  // Kepler's equation in the equinoctial form, by Newton steps of at most 0.95; after the first
  // the sine and cosine follow each step by rotation.
  const double u = std::fmod(xl - nodep, kTwoPi);
  double eo1 = u;
  SinCos e1{0.0, 1.0};
  // Any value above the tolerance would do: it only makes the loop run at least once, and that
  // first pass also replaces the starting value of e1.
  double tem5 = 9999.9;
  for (int k = 0; k < 10 && std::fabs(tem5) >= 1.0e-12; ++k) {
    if (k == 0)  // u = mean anomaly + argument of perigee + dxl
      e1 = mean_anomaly && std::fabs(dxl) <= kSmallAngle
               ? add_angles(add_angles(*mean_anomaly, argp), small_sincos(dxl))
               : sincos_of(eo1);
    else
      e1 = std::fabs(tem5) > kSmallAngle ? sincos_of(eo1) : add_angles(e1, small_sincos(tem5));
    // First the derivative, 1 - e·cos E in these components, then the Newton step as the residual
    // divided by it. tem5 is reused for both, so the order matters.
    tem5 = 1.0 - e1.c * axnl - e1.s * aynl;
    tem5 = (u - aynl * e1.c + axnl * e1.s - eo1) / tem5;
    if (std::fabs(tem5) >= 0.95) tem5 = tem5 > 0.0 ? 0.95 : -0.95;
    eo1 = eo1 + tem5;
  }
  // These belong to eo1 before its last correction, which is below 1e-12 rad once the loop has
  // converged.
  const double sineo1 = e1.s, coseo1 = e1.c;

  // Short-period periodics.
  const double ecose = axnl * coseo1 + aynl * sineo1;
  const double esine = axnl * sineo1 - aynl * coseo1;
  // The squared eccentricity with the long-period term included. It can exceed 1 although ep did
  // not, which makes pl negative and is refused below, as is NaN.
  const double el2 = axnl * axnl + aynl * aynl;
  const double pl = am * (1.0 - el2);
  if (!(pl >= 0.0))
    return core::fail(
        fmt::format("The propagated semi-latus rectum is negative {} minutes after epoch", minutes_text(t)));
  const double rl = am * (1.0 - ecose);
  const double inv_rl = 1.0 / rl;
  const double rdotl = std::sqrt(am) * esine * inv_rl;
  const double rvdotl = std::sqrt(pl) * inv_rl;
  const double betal = std::sqrt(1.0 - el2);
  temp = esine / (1.0 + betal);
  const double am_rl = am * inv_rl;
  const double sinu = am_rl * (sineo1 - aynl - axnl * temp);
  const double cosu = am_rl * (coseo1 - axnl + aynl * temp);
  const double sin2u = (cosu + cosu) * sinu;
  const double cos2u = 1.0 - 2.0 * sinu * sinu;
  temp = 1.0 / pl;
  const double temp1 = 0.5 * p.j2 * temp;
  const double temp2 = temp1 * temp;

  // Distance in Earth radii with the J2 short-period terms; mvt and rvdot below are the matching
  // radial and transverse speeds in units of vkmpersec.
  const double mrt = rl * (1.0 - 1.5 * temp2 * betal * con41) + 0.5 * temp1 * x1mth2 * cos2u;
  // The argument of latitude, its node and inclination with their short-period terms.
  const double dsu = -0.25 * temp2 * x7thm1 * sin2u;
  const double xnode = nodep + 1.5 * temp2 * cosip * sin2u;
  const double dinc = 1.5 * temp2 * cosip * sinip * cos2u;
  const double nm_xke = nm / p.xke;
  const double mvt = rdotl - nm_xke * temp1 * x1mth2 * sin2u;
  const double rvdot = rvdotl + nm_xke * temp1 * (x1mth2 * cos2u + 1.5 * con41);

  // Orientation vectors.
  const double inv_norm_u = 1.0 / std::sqrt(sinu * sinu + cosu * cosu);
  // Brought to unit length because the rotation by dsu keeps whatever length it is given, and an
  // error there would scale the orientation vectors.
  const SinCos su0{sinu * inv_norm_u, cosu * inv_norm_u};
  const SinCos su =
      std::fabs(dsu) <= kSmallAngle ? add_angles(su0, small_sincos(dsu)) : sincos_of(std::atan2(sinu, cosu) + dsu);
  const double sinsu = su.s, cossu = su.c;
  const SinCos node = sincos_of(xnode);
  const double snod = node.s, cnod = node.c;
  // incl changed sign together with xincp where the inclination was folded, so the pair still
  // belongs to the angle, as sincos_after requires.
  const SinCos inc = sincos_after(incl, xincp, dinc);
  const double sini = inc.s, cosi = inc.c;
  // u points from the Earth's centre to the satellite and v lies at right angles to it in the
  // orbital plane, along the motion. Both have unit length, so distance and speeds can simply be
  // multiplied in.
  const double xmx = -snod * cosi;
  const double xmy = cnod * cosi;
  const double ux = xmx * sinsu + cnod * cossu;
  const double uy = xmy * sinsu + snod * cossu;
  const double uz = sini * sinsu;
  const double vx = xmx * cossu - cnod * sinsu;
  const double vy = xmy * cossu - snod * sinsu;
  const double vz = sini * cossu;

  State s;
  const double mr = mrt * p.radius;
  s.position = {mr * ux, mr * uy, mr * uz};
  s.velocity = {(mvt * ux + rvdot * vx) * p.vkmpersec, (mvt * uy + rvdot * vy) * p.vkmpersec,
                (mvt * uz + rvdot * vz) * p.vkmpersec};
  return s;
}

}  // namespace sgp4
