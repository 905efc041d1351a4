// Mode table, stored settings and the cell plans of the three modes in both bandwidths.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <numbers>

#include "modem/drm_cells.hpp"

namespace {

using drm_cells::CellPlan;
using drm_cells::RobustnessMode;

// Pins the table of the three modes and the cell plans built from it. Each plan is a grid indexed
// by symbol, then by carrier minus the lowest carrier kmin, with one kind and one pilot value per
// cell. The tests go from the table itself to cell counts, then to single reference values, and
// end with rules that hold over whole grids. Literal figures are used where the plan is derived,
// so a change in the table or in the placement shows up as a wrong number.
constexpr RobustnessMode MODES[] = {RobustnessMode::A, RobustnessMode::B, RobustnessMode::E};

// Phase in 1/1024 of a turn, the unit of the expected values. std::arg gives −π to π, so negative
// results move up by one turn: −π/2 gives −256 and then 768. The small tolerance keeps a phase of
// 0 with rounding noise just below it from becoming almost 1024.
double phase_of(std::complex<double> v) {
  double p = std::arg(v) / (2.0 * std::numbers::pi) * 1024.0;
  return p < -1e-9 ? p + 1024.0 : p;
}

TEST(ModeTable, EveryModeFillsA400msFrameAndPlacesItsFrequencyReferences) {
  for (const auto mode : MODES) {
    const auto& r = drm_cells::mode_spec(mode);
    SCOPED_TRACE(static_cast<int>(mode));
    // A frame has the same number of samples in each mode: fewer symbols must be made up for by
    // longer ones, guard interval included.
    EXPECT_EQ(r.symbols * (r.fft_len + r.guard_len), drm_cells::FRAME_SAMPLES);
    const double spacing = drm_cells::SAMPLE_RATE / static_cast<double>(r.fft_len);
    const double hz[] = {375.0, 1125.0, 1500.0};
    // The three references sit at the same frequencies in each mode, so their carrier numbers
    // change with the spacing. In mode E the spacing is 75 Hz, which puts them on carriers 5, 15
    // and 20.
    for (std::size_t f = 0; f < 3; ++f) EXPECT_DOUBLE_EQ(r.freq_pilots[f].carrier * spacing, hz[f]);
    // Strictly rising by symbol, then by carrier. This also rules out a cell listed twice.
    for (std::size_t i = 1; i < r.fac_cells.size(); ++i) {
      const auto& a = r.fac_cells[i - 1];
      const auto& b = r.fac_cells[i];
      EXPECT_TRUE(a.symbol < b.symbol || (a.symbol == b.symbol && a.carrier < b.carrier)) << i;
    }
    // Index 0 is the narrow band. A FAC cell inside its limits exists in both bandwidths, which
    // lets one list serve both plans.
    for (const auto& c : r.fac_cells) {
      EXPECT_GE(c.carrier, r.kmin[0]);
      EXPECT_LE(c.carrier, r.kmax[0]);
      EXPECT_LT(c.symbol, r.symbols);
    }
  }
}

TEST(ModeTable, StoredSettings) {
  // Stored values past the known ones fall back to mode E, so any number read from the settings
  // yields a usable mode.
  const std::pair<std::uint64_t, RobustnessMode> modes[] = {{0, RobustnessMode::A},
                                                            {1, RobustnessMode::B},
                                                            {2, RobustnessMode::E},
                                                            {3, RobustnessMode::E},
                                                            {255, RobustnessMode::E}};
  for (const auto& [stored, mode] : modes) EXPECT_EQ(drm_cells::robustness_mode(stored), mode) << stored;
  // Only 4, 16 and 64 are point counts with a mapping of their own; the other values tried all
  // give 16.
  const std::pair<std::uint64_t, drm_cells::Qam> qams[] = {{4, drm_cells::Qam::Q4},   {16, drm_cells::Qam::Q16},
                                                           {64, drm_cells::Qam::Q64}, {0, drm_cells::Qam::Q16},
                                                           {8, drm_cells::Qam::Q16},  {2, drm_cells::Qam::Q16}};
  for (const auto& [points, qam] : qams) EXPECT_EQ(drm_cells::qam_from_points(points), qam) << points;
  // The labels are shown to the user and use the French decimal comma.
  EXPECT_EQ(drm_cells::bandwidth_label(drm_cells::bandwidth(false)), "2,2 kHz");
  EXPECT_EQ(drm_cells::bandwidth_label(drm_cells::bandwidth(true)), "2,5 kHz");
}

// Expected shape of one plan. The three counts add up to the whole grid: mode A narrow has 53
// carriers and 15 symbols, and 647 + 45 + 103 = 795 = 53 · 15.
struct Counts {
  RobustnessMode mode;
  bool wide;
  std::int32_t kmin, kmax;
  std::size_t data, fac, reference;
};

TEST(CellPlan, CellCountsOfTheSixPlans) {
  // FAC takes 45 cells in each plan, and kmin does not depend on the bandwidth. The wider band
  // only adds carriers at the top, and with them data and reference cells.
  const Counts table[] = {
      {RobustnessMode::A, false, 2, 54, 647, 45, 103}, {RobustnessMode::A, true, 2, 58, 704, 45, 106},
      {RobustnessMode::B, false, 1, 45, 455, 45, 175}, {RobustnessMode::B, true, 1, 51, 530, 45, 190},
      {RobustnessMode::E, false, 1, 29, 339, 45, 196}, {RobustnessMode::E, true, 1, 31, 369, 45, 206},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(fmt::format("mode {} wide {}", static_cast<int>(c.mode), c.wide));
    const auto plan = CellPlan::create(c.mode, c.wide);
    const auto& r = drm_cells::mode_spec(c.mode);
    EXPECT_EQ(plan.kmin, c.kmin);
    EXPECT_EQ(plan.kmax, c.kmax);
    EXPECT_EQ(plan.wide, c.wide);
    EXPECT_EQ(plan.fft_len, r.fft_len);
    EXPECT_EQ(plan.guard_len, r.guard_len);
    // Fatal size checks, since the code below indexes the grid by symbol and carrier.
    ASSERT_EQ(plan.kinds.size(), r.symbols);
    ASSERT_EQ(plan.pilots.size(), r.symbols);
    for (std::size_t s = 0; s < r.symbols; ++s) {
      ASSERT_EQ(plan.kinds[s].size(), plan.carriers());
      ASSERT_EQ(plan.pilots[s].size(), plan.carriers());
    }
    EXPECT_EQ(plan.count(drm_cells::CELL_DATA), c.data);
    EXPECT_EQ(plan.count(drm_cells::CELL_FAC), c.fac);
    EXPECT_EQ(plan.count(drm_cells::CELL_REFERENCE), c.reference);
    // Every FAC cell of the table, and nothing else, is kind 1.
    for (const auto& f : r.fac_cells)
      EXPECT_EQ(plan.kinds[f.symbol][static_cast<std::size_t>(f.carrier - plan.kmin)], drm_cells::CELL_FAC)
          << f.symbol << "/" << f.carrier;
    // Stored positions count from kmin, not from carrier 0, so that they can index a row directly.
    ASSERT_EQ(plan.time_ref_index.size(), r.time_refs.size());
    for (std::size_t i = 0; i < r.time_refs.size(); ++i)
      EXPECT_EQ(plan.time_ref_index[i], static_cast<std::uint64_t>(r.time_refs[i].carrier - c.kmin));
    // In mode E with kmin 1, carriers 5, 15 and 20 become 4, 14 and 19.
    ASSERT_EQ(plan.freq_pilot_index.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(plan.freq_pilot_index[i], static_cast<std::uint64_t>(r.freq_pilots[i].carrier - c.kmin));
  }
}

// One expected pilot: its phase in 1/1024 of a turn, and a magnitude of √2 or, for a boosted cell,
// 2.
struct Reference {
  RobustnessMode mode;
  bool wide;
  std::size_t symbol;
  std::int32_t carrier;
  double phase;
  double magnitude;
};

TEST(CellPlan, ReferenceValues) {
  const double r2 = std::numbers::sqrt2;
  // The sums in the remarks are reduced modulo 1024: 4·33 + 2·114 + 4·5·36 = 1080 gives 56, and
  // 7·512 + 49·10 = 4074 gives 1002. The rows also cover cells claimed by two kinds of reference,
  // where the one written later decides.
  const Reference table[] = {
      {RobustnessMode::E, false, 0, 5, 788, r2},   // gain position overwritten by the frequency reference
      {RobustnessMode::E, false, 1, 5, 276, r2},   // odd symbol: 788 + 512 − 1024
      {RobustnessMode::E, true, 1, 15, 502, r2},   // 1014 + 512 − 1024
      {RobustnessMode::E, false, 1, 20, 332, r2},  // the third one never turns
      {RobustnessMode::E, false, 0, 13, 108, r2},  // gain position holding a time reference
      {RobustnessMode::E, false, 0, 21, 192, r2},
      {RobustnessMode::A, false, 0, 22, 264, r2},   // gain reference p = 1: 228 + 36
      {RobustnessMode::A, false, 0, 2, 0, 2.0},     // boosted, p = 0: 4·0
      {RobustnessMode::A, true, 4, 58, 56, 2.0},    // boosted, n = 4, p = 2: 4·33 + 2·114 + 4·5·36
      {RobustnessMode::A, false, 3, 54, 864, 2.0},  // boosted, n = 3, p = 2: 4·129 + 2·910 + 4·4·36
      {RobustnessMode::B, true, 0, 1, 0, 2.0},
      {RobustnessMode::B, false, 0, 13, 48, r2},     // p = 2: 2·512 + 4·12
      {RobustnessMode::E, false, 0, 29, 1002, 2.0},  // p = 7: 7·512 + 49·10, boosted in the narrow band
      {RobustnessMode::E, true, 0, 29, 1002, r2},    // not boosted in the wide band
      {RobustnessMode::A, false, 0, 6, 973, r2},     // time references of mode A and B
      {RobustnessMode::B, false, 0, 44, 944, r2},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(
        fmt::format("mode {} wide {} symbol {} carrier {}", static_cast<int>(c.mode), c.wide, c.symbol, c.carrier));
    const auto plan = CellPlan::create(c.mode, c.wide);
    // Carrier number to row index: carrier 58 of mode A with kmin 2 is entry 56.
    const auto i = static_cast<std::size_t>(c.carrier - plan.kmin);
    // Checked first and fatally, because a cell of another kind holds a zero pilot whose phase
    // says nothing.
    ASSERT_EQ(plan.kinds[c.symbol][i], drm_cells::CELL_REFERENCE);
    const auto v = plan.pilots[c.symbol][i];
    EXPECT_NEAR(std::abs(v), c.magnitude, 1e-12);
    EXPECT_NEAR(phase_of(v), c.phase, 1e-9);
  }
}

// Carrier 4 must not be taken by a reference in any symbol of this plan. The index is written 4 −
// 2 because kmin is 2 in mode A.
TEST(CellPlan, NarrowModeACarrier4IsAlwaysData) {
  const auto plan = CellPlan::create(RobustnessMode::A, false);
  for (std::size_t s = 0; s < plan.symbols; ++s) {
    EXPECT_EQ(plan.kinds[s][4 - 2], drm_cells::CELL_DATA) << s;
    EXPECT_EQ(plan.pilots[s][4 - 2], std::complex<double>{}) << s;
  }
}

// Goes through each cell of the six plans. Cells that are not references must have a pilot of
// exactly 0, and references have one of just two magnitudes.
TEST(CellPlan, PilotMagnitudesByKind) {
  for (const auto mode : MODES)
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(fmt::format("mode {} wide {}", static_cast<int>(mode), wide));
      const auto plan = CellPlan::create(mode, wide);
      // The boosted carriers depend on the bandwidth: in mode E, carrier 29 is boosted in the
      // narrow band but not in the wide one.
      const auto& boosted = drm_cells::mode_spec(mode).boosted[wide ? 1 : 0];
      std::size_t strong = 0;
      for (std::size_t s = 0; s < plan.symbols; ++s)
        for (std::size_t i = 0; i < plan.carriers(); ++i) {
          const double a = std::abs(plan.pilots[s][i]);
          if (plan.kinds[s][i] != drm_cells::CELL_REFERENCE) {
            EXPECT_EQ(a, 0.0);
            continue;
          }
          const auto k = static_cast<std::int32_t>(i) + plan.kmin;
          // The two magnitudes are far apart, so the tolerance only absorbs rounding. A cell at 2
          // must lie on one of the four boosted carriers; the reverse is not required, since such
          // a carrier also has other cells.
          if (std::abs(a - 2.0) < 1e-12) {
            ++strong;
            EXPECT_TRUE(k == boosted[0] || k == boosted[1] || k == boosted[2] || k == boosted[3]) << k;
          } else {
            EXPECT_NEAR(a, std::numbers::sqrt2, 1e-12) << s << "/" << k;
          }
        }
      // Without this, a plan that boosted nothing would pass, as all its references would meet the
      // √2 branch.
      EXPECT_GT(strong, 0u);
    }
}

}  // namespace
