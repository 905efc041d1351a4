/*
 * Holds the mode table to a second table written out here, then tests the timing functions and the
 * VIS lookup that rest on it. Rows are compared by index, so the order of MODES is checked along
 * with its values. The later tests reach modes through mode_by_vis, which ties the lookup and the
 * timings together.
 */
#include <gtest/gtest.h>

#include <set>

#include "sstv/sstv_modes.hpp"

using sstv_modes::ModeFamily;
using sstv_modes::MODES;

namespace {

// Scan is in seconds but line_ms in milliseconds; periods is half the height for Pd modes and the
// full height for the others.
struct Row {
  const char* name;
  std::size_t width, height;
  double scan;
  int vis;
  ModeFamily family;
  double line_ms;
  std::size_t periods;
};

// Expected table, with the line periods worked out by hand from the layouts.
const Row kRows[] = {
    {"Scottie 1", 320, 256, 0.13824, 60, ModeFamily::Scottie, 428.22, 256},
    {"Scottie 2", 320, 256, 0.088064, 56, ModeFamily::Scottie, 277.692, 256},
    {"Scottie DX", 320, 256, 0.3456, 76, ModeFamily::Scottie, 1050.3, 256},
    {"Martin 1", 320, 256, 0.146432, 44, ModeFamily::Martin, 446.446, 256},
    {"Martin 2", 320, 256, 0.073216, 40, ModeFamily::Martin, 226.798, 256},
    {"Robot 36", 320, 240, 0.088, 8, ModeFamily::Robot36, 150.0, 240},
    {"Robot 72", 320, 240, 0.138, 12, ModeFamily::Robot72, 300.0, 240},
    {"PD50", 320, 256, 0.09152, 93, ModeFamily::Pd, 388.16, 128},
    {"PD90", 320, 256, 0.17024, 99, ModeFamily::Pd, 703.04, 128},
    {"PD120", 640, 496, 0.1216, 95, ModeFamily::Pd, 508.48, 248},
    {"PD160", 512, 400, 0.195584, 98, ModeFamily::Pd, 804.416, 200},
    {"PD180", 640, 496, 0.18304, 96, ModeFamily::Pd, 754.24, 248},
    {"PD240", 640, 496, 0.24448, 97, ModeFamily::Pd, 1000.0, 248},
    {"PD290", 800, 616, 0.2288, 94, ModeFamily::Pd, 937.28, 308},
    {"Wraase SC2-180", 320, 256, 0.235, 55, ModeFamily::Wraase, 711.0225, 256},
};

TEST(SstvModes, TableRowsLinePeriodsAndCounts) {
  // Stops the test on a size mismatch, because the loop indexes kRows with the positions of MODES.
  ASSERT_EQ(MODES.size(), std::size(kRows));
  std::set<int> codes;
  for (std::size_t i = 0; i < MODES.size(); ++i) {
    const auto& m = MODES[i];
    const auto& r = kRows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(m.name, r.name);
    EXPECT_EQ(m.width, r.width);
    EXPECT_EQ(m.height, r.height);
    EXPECT_EQ(m.scan_seconds, r.scan);
    EXPECT_EQ(m.vis, r.vis);
    // A VIS code has seven data bits, so 127 is the largest possible value.
    EXPECT_LT(m.vis, 128);
    EXPECT_EQ(m.family, r.family);
    EXPECT_NEAR(sstv_modes::line_period_seconds(m) * 1000.0, r.line_ms, 1e-9);
    EXPECT_EQ(sstv_modes::line_period_count(m), r.periods);
    if (m.family == ModeFamily::Pd) {
      // A Pd line period carries two rows: PD120 sends its 496 rows in 248 periods, and an odd
      // height would leave one row over.
      EXPECT_EQ(m.height % 2, 0u);
    }
    codes.insert(m.vis);
    // The layout after the sync plus the sync itself fills the line period (Scottie: sync mid-line).
    if (m.family != ModeFamily::Scottie) {
      // Sync lengths in seconds. For Martin 1, 0.441584 after the sync plus 0.004862 gives the
      // 446.446 ms period.
      const double sync = m.family == ModeFamily::Pd       ? 0.02
                          : m.family == ModeFamily::Martin ? 0.004862
                          : m.family == ModeFamily::Wraase ? 0.0055225
                                                           : 0.009;
      EXPECT_NEAR(sstv_modes::time_after_sync(m) + sync, sstv_modes::line_period_seconds(m), 1e-12);
    }
  }
  // The set drops duplicates, so equal sizes mean that no two modes share a code.
  EXPECT_EQ(codes.size(), MODES.size());
  EXPECT_EQ(MODES[0].name, "Scottie 1");
}

TEST(SstvModes, TimeAfterSync) {
  // Scottie 1 (60) has its sync mid-line, so only 0.0015 s and one scan of 0.13824 s follow it:
  // 0.13974 s.
  const struct {
    int vis;
    double seconds;
  } cases[] = {{44, 0.441584}, {60, 0.13974}, {95, 0.48848}, {8, 0.141}, {12, 0.291}, {55, 0.7055}};
  for (const auto& c : cases) {
    const auto m = sstv_modes::mode_by_vis(static_cast<std::uint8_t>(c.vis));
    ASSERT_TRUE(m) << c.vis;
    EXPECT_NEAR(sstv_modes::time_after_sync(*m), c.seconds, 1e-12) << m->name;
  }
}

TEST(SstvModes, LookupByCode) {
  const auto s1 = sstv_modes::mode_by_vis(60);
  ASSERT_TRUE(s1);
  EXPECT_EQ(s1->name, "Scottie 1");
  EXPECT_EQ(s1->width, 320u);
  EXPECT_EQ(s1->height, 256u);
  const auto r36 = sstv_modes::mode_by_vis(8);
  ASSERT_TRUE(r36);
  EXPECT_EQ(r36->name, "Robot 36");
  EXPECT_EQ(r36->height, 240u);
  // The high bit is not masked off: 60 | 0x80 is 188 and must find nothing, although 60 is Scottie
  // 1.
  for (const int code : {0, 127, 188, 255, 60 | 0x80, 8 | 0x80}) EXPECT_FALSE(sstv_modes::mode_by_vis(code)) << code;
  for (const auto& m : MODES) EXPECT_EQ(sstv_modes::mode_by_vis(m.vis), m);
}

}  // namespace
