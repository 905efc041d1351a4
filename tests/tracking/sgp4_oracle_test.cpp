// Our propagator against python3-sgp4 (WGS-72, improved mode) over ±3 days: the verification sets,
// a few hundred synthetic element sets and the package's sample OMM records written as JSON.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json_text.hpp"
#include "tracking/omm.hpp"
#include "tracking/oracle.hpp"
#include "tracking/sgp4.hpp"
#include "tracking/tle.hpp"

namespace {

using tracking_test::oracle_folder;
using tracking_test::read_file;
using tracking_test::with_checksum;

// Input lines: "TLE <gravity>|line 1|line 2|minutes..." or "CSV|row|minutes...".
// Output per case: "epoch <jd> <fraction>", then per time "<error> x y z vx vy vz".
constexpr const char* kScript = R"PY(
import os, sys
from io import StringIO
import sgp4
from sgp4.api import Satrec, WGS72, WGS84
from sgp4 import omm

folder = os.path.dirname(os.path.abspath(sgp4.__file__))
with open(os.path.join(folder, 'sample_omm.csv')) as f:
    rows = list(omm.parse_csv(f))
out = []
for line in open(sys.argv[1]):
    kind, a, b, *rest = line.rstrip('\n').split('|')
    if kind.startswith('TLE'):
        sat = Satrec.twoline2rv(a, b, WGS84 if kind == 'TLE84' else WGS72)
        times = rest[0]
    else:
        sat = Satrec()
        omm.initialize(sat, rows[int(a)])
        times = b
    out.append('epoch %r %r' % (sat.jdsatepoch, sat.jdsatepochF))
    for t in times.split():
        e, r, v = sat.sgp4_tsince(float(t))
        out.append('%d %r %r %r %r %r %r' % ((e,) + tuple(r) + tuple(v)))
print('\n'.join(out))
)PY";

// TLE kinds use the two lines, CSV uses row, which counts from 0 without the header. The script
// compares kind with TLE84 by its whole text, so a new kind must be handled on both sides.
struct Case {
  std::string kind;  // "TLE72", "TLE84", "CSV"
  std::string line1, line2;
  std::size_t row = 0;
  std::vector<double> minutes;
};

// Whole-number steps add up without rounding, so both ends and minute 0 are met exactly: a step of
// 480 gives 19 times. The step must be above 0, or the loop does not end.
std::vector<double> three_days(double step) {
  std::vector<double> t;
  for (double m = -4320.0; m <= 4320.0; m += step) t.push_back(m);
  return t;
}

// Two element lines for the given elements (epoch 2024 day 123.45678901).
std::pair<std::string, std::string> make_tle(int norad, double inclination, double node, double ecc, double argp,
                                             double anomaly, double motion, int bstar_mantissa, int bstar_exp) {
  // Eight characters: sign, five digits after an implied point, signed exponent. Mantissa -12345
  // with exponent -4 becomes -12345-4, that is -0.12345e-4. An exponent of two digits would shift
  // the columns after it.
  const std::string bstar = bstar_mantissa == 0 ? " 00000-0"
                                                : fmt::format("{}{:05d}{:+d}", bstar_mantissa < 0 ? '-' : ' ',
                                                              std::abs(bstar_mantissa), bstar_exp);
  std::string l1 = fmt::format("1 {:05d}U 24001A   24123.45678901  .00000123  00000-0 {} 0  999 ", norad, bstar);
  // The eccentricity loses its point: 0.001 is written 0010000. Both propagators read this rounded
  // text, so the rounding cannot make them differ.
  std::string l2 = fmt::format("2 {:05d} {:8.4f} {:8.4f} {:07d} {:8.4f} {:8.4f} {:11.8f}{:5d} ", norad, inclination,
                               node, static_cast<int>(std::lround(ecc * 1e7)), argp, anomaly, motion, 12345);
  return {with_checksum(l1), with_checksum(l2)};
}

// A few hundred sets: every inclination, eccentricities up to 0.9 with the perigee kept above 150 km,
// 0.9 to 16.5 rev/day, and sets in the half-day and one-day resonances.
std::vector<Case> synthetic_cases() {
  // The fixed seed brings the same sets back on each run of one build, so a failing case can be
  // found again. Another standard library may draw other values from it.
  std::mt19937_64 rng(20261226);
  auto uniform = [&rng](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<Case> cases;
  auto add = [&](double incl, double ecc, double motion) {
    const int norad = 50000 + static_cast<int>(cases.size());
    const int mantissa = pick(0, 5) == 0 ? 0 : pick(10000, 99999) * (pick(0, 4) == 0 ? -1 : 1);
    auto [l1, l2] =
        make_tle(norad, incl, uniform(0, 360), ecc, uniform(0, 360), uniform(0, 360), motion, mantissa, pick(-5, -3));
    cases.push_back({"TLE72", l1, l2, 0, three_days(480.0)});
  };
  // Semi-major axis in km for a mean motion in rev/day.
  auto axis = [](double motion) { return std::cbrt(398600.8 / std::pow(motion * 2 * M_PI / 86400.0, 2)); };
  for (int i = 0; i < 220; ++i) {
    const double motion = uniform(0.9, 16.5);
    // The perigee radius is a(1 - e), so holding it at 6528.135 km or more gives e <= 1 - 6528.135
    // / a. At 0.9 rev/day the axis is about 45,300 km and the limit 0.856. At 16.5 rev/day the
    // axis is about 6,517 km and the limit falls below 0; the clamp raises it to 0, because the
    // distribution needs an upper bound no smaller than its lower one.
    const double max_ecc = std::clamp(1.0 - (6378.135 + 150.0) / axis(motion), 0.0, 0.9);
    add(uniform(0, 180), uniform(0, max_ecc), motion);
  }
  for (int i = 0; i < 50; ++i) add(uniform(50, 70), uniform(0.5, 0.75), uniform(1.9, 2.1));  // half a day
  for (int i = 0; i < 50; ++i) add(uniform(0, 20), uniform(0, 0.1), uniform(0.82, 1.18));    // one day
  // Both ends of the inclination range.
  add(0.0, 0.001, 1.0027);
  // At 180 degrees 1 + cos(i) vanishes, and SGP4 has a long-period term that divides by it.
  add(180.0, 0.001, 15.5);
  add(0.0, 0.0, 15.5);
  return cases;
}

// Blank lines are kept, but the newline that ends the text adds no empty entry. The final check
// that the output is used up relies on this.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// CSV row of the sample file as one OMM JSON record, numbers as JSON numbers or as strings.
std::string csv_row_as_json(const std::vector<std::string>& header, const std::vector<std::string>& values,
                            bool numbers_as_strings) {
  // Both vectors are read with the same index, so values must be at least as long as header.
  core::json::Writer w;
  w.begin_object();
  for (std::size_t i = 0; i < header.size(); ++i) {
    w.key(header[i]);
    const auto& name = header[i];
    const bool text = name == "OBJECT_NAME" || name == "OBJECT_ID" || name == "EPOCH" || name == "CLASSIFICATION_TYPE";
    if (text || numbers_as_strings) {
      w.string(values[i]);
    } else if (name == "NORAD_CAT_ID" || name == "ELEMENT_SET_NO" || name == "REV_AT_EPOCH" ||
               name == "EPHEMERIS_TYPE") {
      w.unsigned_int(std::stoull(values[i]));
    } else {
      w.f64(std::strtod(values[i].c_str(), nullptr));
    }
  }
  w.end_object();
  return w.take();
}

std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, ',');) out.push_back(f);
  return out;
}

struct Largest {
  double position = 0, velocity = 0, epoch_us = 0;
};

// All cases go into one input text, and the reply is read back in the same order through the
// single index at: an epoch line, then one line per minute. The ASSERT checks on that index and on
// the line format leave the test, because after a slip the later lines could not be matched to
// their cases.
TEST(Sgp4Oracle, AgreesWithTheReferenceLibraryOverSixDays) {
  ASSERT_FALSE(oracle_folder().empty()) << "python3-sgp4 not found (scripts/install-deps.sh installs it)";
  std::vector<Case> cases;
  // The verification sets.
  {
    const auto lines = split_lines(read_file(oracle_folder() + "/SGP4-VER.TLE"));
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
      if (!lines[i].empty() && lines[i][0] == '1') {
        cases.push_back({"TLE72", with_checksum(lines[i].substr(0, 69)), with_checksum(lines[i + 1].substr(0, 69)), 0,
                         three_days(360.0)});
        ++i;
      }
    ASSERT_EQ(cases.size(), 33u);
  }
  const std::size_t verification = cases.size();
  const auto synthetic = synthetic_cases();
  cases.insert(cases.end(), synthetic.begin(), synthetic.end());
  // A few sets with WGS-84 on both sides.
  for (std::size_t i = 0; i < 12; ++i) {
    // Offsets 0 to 200 fall in the general block of synthetic sets, 225 and 250 in the half-day
    // block and 275 in the one-day block. There are 323 sets, so 275 is within reach.
    Case c = cases[verification + i * 25];
    c.kind = "TLE84";
    cases.push_back(c);
  }
  // The sample OMM records, numbers written both ways.
  const auto csv = split_lines(read_file(oracle_folder() + "/sample_omm.csv"));
  ASSERT_GE(csv.size(), 2u);
  const auto header = csv_fields(csv[0]);
  std::vector<std::string> omm_texts;
  for (std::size_t row = 1; row < csv.size(); ++row) {
    if (csv[row].empty()) continue;
    for (bool as_strings : {false, true}) {
      omm_texts.push_back(csv_row_as_json(header, csv_fields(csv[row]), as_strings));
      // The script's rows leave out the header, hence row - 1. A JSON text and its case are added
      // together, two per row, so that omm_index can later walk the texts in step with the CSV
      // cases.
      cases.push_back({"CSV", "", "", row - 1, three_days(240.0)});
    }
  }

  std::string input;
  for (const auto& c : cases) {
    std::string times;
    // fmt writes the shortest text that reads back as the same double, so both sides propagate to
    // the same instant.
    for (double t : c.minutes) times += fmt::format("{} ", t);
    input += c.kind == "CSV" ? fmt::format("CSV|{}|{}\n", c.row, times)
                             : fmt::format("{}|{}|{}|{}\n", c.kind, c.line1, c.line2, times);
  }
  const auto output = split_lines(tracking_test::run_oracle(kScript, input));

  Largest largest;
  std::size_t at = 0, compared = 0, failures = 0, omm_index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.line1);
    elements::OrbitalElements e;
    if (c.kind == "CSV") {
      const auto read = omm::read(omm_texts[omm_index++]);
      ASSERT_TRUE(read) << read.error();
      ASSERT_EQ(read->size(), 1u);
      e = read->front();
    } else {
      const auto read = tle::read(std::nullopt, c.line1, c.line2);
      ASSERT_TRUE(read) << read.error();
      e = *read;
    }
    const auto p = sgp4::prepare(e, c.kind == "TLE84" ? sgp4::Gravity::Wgs84 : sgp4::Gravity::Wgs72);
    ASSERT_TRUE(p) << p.error();

    ASSERT_LT(at, output.size());
    double jd = 0, fraction = 0;
    ASSERT_EQ(std::sscanf(output[at++].c_str(), "epoch %lf %lf", &jd, &fraction), 2);
    const double ours_ns = static_cast<double>(e.epoch.time_since_epoch().count());
    // 2440587.5 is the Julian date of 1970-01-01 00:00. Days and fraction are scaled separately,
    // since their sum in days would lose digits of the fraction. Around 1.7e18 ns, an epoch in
    // 2024, neighbouring doubles are 256 ns apart, which is why the check below allows 1000 ns.
    const double theirs_ns = (jd - 2440587.5) * 86400e9 + fraction * 86400e9;
    largest.epoch_us = std::max(largest.epoch_us, std::fabs(ours_ns - theirs_ns) / 1e3);
    EXPECT_NEAR(ours_ns, theirs_ns, 1e3) << "epoch";

    for (double t : c.minutes) {
      ASSERT_LT(at, output.size());
      int error = 0;
      double r[3], v[3];
      ASSERT_EQ(std::sscanf(output[at++].c_str(), "%d %lf %lf %lf %lf %lf %lf", &error, &r[0], &r[1], &r[2], &v[0],
                            &v[1], &v[2]),
                7);
      const auto s = sgp4::propagate(*p, t);
      // Code 6 is a decayed orbit, for which both sides still give a state, so it is compared. For
      // other codes only the failure must agree, not its cause. The output line is already
      // consumed here, so skipping the comparison keeps at in step.
      if (error != 0 && error != 6) {
        EXPECT_FALSE(s) << "the reference fails (" << error << ") at " << t;
        ++failures;
        continue;
      }
      ASSERT_TRUE(s) << s.error() << " at " << t;
      for (int k = 0; k < 3; ++k) {
        const double dr = std::fabs(s->position[k] - r[k]);
        const double dv = std::fabs(s->velocity[k] - v[k]);
        largest.position = std::max(largest.position, dr);
        largest.velocity = std::max(largest.velocity, dv);
        // The limits are 5 mm and 1 micrometre per second on each axis. A NaN fails here too, as
        // it is not less than the limit, though std::max leaves it out of the summary.
        EXPECT_LT(dr, 5e-6) << "position at " << t;
        EXPECT_LT(dv, 1e-9) << "velocity at " << t;
      }
      ++compared;
    }
  }
  EXPECT_EQ(at, output.size());
  std::printf(
      "%zu cases, %zu states compared, %zu failing in both; largest differences: %.3g km, %.3g km/s, "
      "epoch %.3g us\n",
      cases.size(), compared, failures, largest.position, largest.velocity, largest.epoch_us);
}

}  // namespace
