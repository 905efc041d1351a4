// The published verification sets (SGP4-VER.TLE) against the reference output (tcppver.out), both
// read from the python3-sgp4 package folder.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tracking/oracle.hpp"
#include "tracking/sgp4.hpp"
#include "tracking/tle.hpp"

namespace {

using tracking_test::oracle_folder;
using tracking_test::read_file;
using tracking_test::with_checksum;

struct VerificationSet {
  std::string line1, line2;  // 69 characters each
  double start = 0, stop = 0, step = 0;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// Pairs each line starting with 1 with the line after it and skips both; other lines are passed
// over. The order of the sets matters, because the reference blocks are matched to them by
// position.
std::vector<VerificationSet> verification_sets() {
  std::vector<VerificationSet> sets;
  const auto lines = lines_of(read_file(oracle_folder() + "/SGP4-VER.TLE"));
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].empty() || lines[i][0] != '1') continue;
    VerificationSet s;
    s.line1 = lines[i].substr(0, 69);
    s.line2 = lines[i + 1].substr(0, 69);
    std::istringstream times(lines[i + 1].substr(69));
    times >> s.start >> s.stop >> s.step;
    sets.push_back(s);
    ++i;
  }
  return sets;
}

// tcppver.out: a "NNNNN xx" line per set, then one line per time step.
std::vector<std::vector<std::vector<double>>> reference_output() {
  std::vector<std::vector<std::vector<double>>> blocks;
  for (const auto& line : lines_of(read_file(oracle_folder() + "/tcppver.out"))) {
    if (line.find("xx") != std::string::npos) {
      blocks.emplace_back();
      continue;
    }
    if (line.empty() || blocks.empty()) continue;
    std::istringstream in(line);
    // The row holds minutes, then position, then velocity; further columns are not read. Numbers
    // missing from a line stay 0.
    std::vector<double> fields(7);
    for (double& f : fields) in >> f;
    blocks.back().push_back(fields);
  }
  return blocks;
}

// The time steps the reference prints for a set: 0, then start to stop by step, and stop.
std::vector<double> time_steps(const VerificationSet& s) {
  std::vector<double> t{0.0};
  double tsince = s.start;
  while (tsince <= s.stop) {
    // Minute 0 is already in the list, so a range that starts at 0 must not add it again. A range
    // from -1440 to 1440 does get a second 0 in its middle.
    if (!(tsince == 0.0 && s.start == 0.0)) t.push_back(tsince);
    tsince += s.step;
  }
  // Adds the stop time when the steps do not land on it. For 0 to 100 by 30 the loop ends with
  // tsince at 120, and 20 is less than 30, so 100 is added. For 0 to 90 the difference is the full
  // step and nothing is added; the 1e-6 absorbs rounding in the summed times.
  if (tsince - s.stop < s.step - 1e-6) t.push_back(s.stop);
  return t;
}

double norm(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Where the reference stops, and why. A decay is no error here: its position is returned.
struct Stop {
  std::uint64_t norad;
  double minutes;
  std::string text;  // expected start of the error text; empty for a decay
};

// The minutes are compared for equality with the computed time steps, so they must be written
// exactly as the steps come out, such as 494.2028672. The texts stop within the number, leaving
// its last digits free.
const std::vector<Stop> kStops = {
    {22312, 494.2028672, "The propagated eccentricity (-0.0013"},
    {28350, 1560.0, "The propagated eccentricity (-0.0012"},
    {28872, 55.0, ""},
    {29141, 440.0, ""},
    {33333, 25.0, "The propagated semi-latus rectum is negative 25 minutes after epoch"},
    {33334, 0.0, "The propagated eccentricity (-122.2"},
    {20413, 1844345.0, ""},
};

TEST(Sgp4Vectors, EveryStepOfTheVerificationSetsMatchesTheReference) {
  ASSERT_FALSE(oracle_folder().empty()) << "python3-sgp4 not found (scripts/install-deps.sh installs it)";
  const auto sets = verification_sets();
  const auto blocks = reference_output();
  ASSERT_EQ(sets.size(), 33u);
  ASSERT_EQ(blocks.size(), sets.size());

  double largest = 0.0;
  std::size_t steps = 0, stops = 0;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const auto& set = sets[i];
    auto elements = tle::read(std::nullopt, set.line1, set.line2);
    if (!elements) {
      // Three sets carry wrong checksums on purpose; their orbits are still checked.
      ASSERT_NE(elements.error().find("Bad line checksum"), std::string::npos) << elements.error();
      elements = tle::read(std::nullopt, with_checksum(set.line1), with_checksum(set.line2));
      ASSERT_TRUE(elements) << elements.error();
      // Only the sets numbered from 33333 may take this path; a checksum fault in another set is a
      // failure.
      EXPECT_GE(elements->norad_id, 33333u);
    }
    SCOPED_TRACE(elements->norad_id);
    const auto prepared = sgp4::prepare(*elements);
    ASSERT_TRUE(prepared) << prepared.error();

    const auto times = time_steps(set);
    const auto& expected = blocks[i];
    // A set failing at its first step has a stale reference line (the previous set's).
    const Stop* stop = nullptr;
    // A listed stop counts only if the reference printed fewer rows than there are time steps, or
    // if it is at minute 0. In the second case no row is compared, since the one printed is stale.
    for (const auto& s : kStops)
      if (s.norad == elements->norad_id && (s.minutes == 0.0 || expected.size() < times.size())) stop = &s;
    const std::size_t compared = stop && stop->minutes == 0.0 ? 0 : expected.size();
    for (std::size_t k = 0; k < compared; ++k) {
      const auto& row = expected[k];
      // Guards the pairing by index: a row for another minute ends the test before its numbers are
      // compared.
      ASSERT_NEAR(row[0], times[k], 1e-8);
      const auto state = sgp4::propagate(*prepared, times[k]);
      ASSERT_TRUE(state) << state.error() << " at " << row[0];
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(state->position[c], row[1 + c], 2e-7) << "minute " << row[0];
        EXPECT_NEAR(state->velocity[c], row[4 + c], 2e-7) << "minute " << row[0];
        largest = std::max({largest, std::fabs(state->position[c] - row[1 + c])});
      }
      ++steps;
    }
    if (compared < times.size()) {
      ASSERT_NE(stop, nullptr) << "the reference stops at " << times[compared];
      // times[compared] is the first step without a usable reference row, and it must be the
      // listed stop. For 33334 that is times[0], minute 0.
      EXPECT_EQ(times[compared], stop->minutes);
      const auto state = sgp4::propagate(*prepared, stop->minutes);
      if (stop->text.empty()) {
        ASSERT_TRUE(state) << state.error();
        // After a decay a state is still returned, and its distance from the Earth's centre must
        // be below the equatorial radius of the gravity model.
        EXPECT_LT(norm(state->position), prepared->radius) << "decayed below the surface";
      } else {
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error().substr(0, stop->text.size()), stop->text);
      }
      ++stops;
    }
  }
  // Each entry of kStops has to be met, so an entry that no longer applies fails here. The next
  // check keeps the test from passing with few comparisons.
  EXPECT_EQ(stops, kStops.size());
  EXPECT_GT(steps, 600u);
  std::printf("largest position difference: %.3g km over %zu steps\n", largest, steps);
}

TEST(Sgp4Vectors, ErrorTextsNameTheTimeAndThePhase) {
  ASSERT_FALSE(oracle_folder().empty());
  const auto sets = verification_sets();
  std::map<std::uint64_t, sgp4::Propagator> by_norad;
  for (const auto& set : sets) {
    auto e = tle::read(std::nullopt, with_checksum(set.line1), with_checksum(set.line2));
    ASSERT_TRUE(e);
    by_norad.emplace(e->norad_id, *sgp4::prepare(*e));
  }
  // The two sets fail at different stages: 22312 before the third-body terms are added, 33334
  // after. The text must name the stage, and must give the time without trailing zeros.
  const auto before = sgp4::propagate(by_norad.at(22312), 494.2028672);
  ASSERT_FALSE(before);
  EXPECT_TRUE(before.error().ends_with(
      ") is outside the range [0, 1[ 494.2028672 minutes after epoch (before adding third-body perturbations)"))
      << before.error();
  const auto after = sgp4::propagate(by_norad.at(33334), 0.0);
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().ends_with(
      ") is outside the range [0, 1[ 0 minutes after epoch (after adding third-body perturbations)"))
      << after.error();
}

}  // namespace
