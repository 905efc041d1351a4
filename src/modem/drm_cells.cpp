/*
 * Builds the grid of one robustness mode and bandwidth: which cells carry data, FAC or a known
 * reference, and the complex value of each reference. Three constexpr builders fill MODE_SPECS,
 * and mode_spec picks a row. CellPlan::create copies the sizes from that row, then scans symbols
 * and carriers once, marking FAC cells first and laying gain, time and frequency references over
 * them in that order, so a later rule replaces an earlier one where they meet.
 */
#include "modem/drm_cells.hpp"

#include <cmath>
#include <numbers>

namespace drm_cells {

namespace {

// ModeSpec keeps only a span of these arrays, so they need static storage; a list local to a
// builder would leave the span dangling.
constexpr CarrierPhase TIME_REFS_A[] = {{6, 973},  {7, 205},  {11, 717}, {12, 264}, {15, 357}, {16, 357},
                                        {23, 952}, {29, 440}, {30, 856}, {33, 88},  {34, 88},  {38, 68},
                                        {39, 836}, {41, 836}, {45, 836}, {46, 1008}};
constexpr CarrierPhase TIME_REFS_B[] = {{6, 304},  {10, 331}, {11, 108}, {14, 620}, {17, 192},
                                        {18, 704}, {27, 44},  {28, 432}, {30, 588}, {33, 844},
                                        {34, 651}, {38, 651}, {40, 651}, {41, 460}, {44, 944}};
constexpr CarrierPhase TIME_REFS_E[] = {{7, 432},  {8, 331},  {13, 108}, {14, 620},
                                        {21, 192}, {22, 704}, {26, 44},  {27, 304}};

// In each spec, symbols × (fft_len + guard_len) equals FRAME_SAMPLES: 15 × (1152 + 128) here, 15 ×
// (1024 + 256) in spec_b and 20 × (640 + 320) in spec_e.
constexpr ModeSpec spec_a() {
  ModeSpec m;
  m.fac_cells = {{{1, 10},  {1, 22},  {1, 30},  {1, 50},  {2, 14},  {2, 26},  {2, 34},  {3, 18},  {3, 30},
                  {3, 38},  {4, 22},  {4, 34},  {4, 42},  {5, 18},  {5, 26},  {5, 38},  {5, 46},  {6, 22},
                  {6, 30},  {6, 42},  {6, 50},  {7, 26},  {7, 34},  {7, 46},  {8, 10},  {8, 30},  {8, 38},
                  {8, 50},  {9, 14},  {9, 34},  {9, 42},  {10, 18}, {10, 38}, {10, 46}, {11, 10}, {11, 22},
                  {11, 42}, {11, 50}, {12, 14}, {12, 26}, {12, 46}, {13, 18}, {13, 30}, {14, 22}, {14, 34}}};
  m.time_refs = TIME_REFS_A;
  m.gain_w = {{{228, 341, 455}, {455, 569, 683}, {683, 796, 910}, {910, 0, 114}, {114, 228, 341}}};
  m.gain_z = {{{0, 81, 248}, {18, 106, 106}, {122, 116, 31}, {129, 129, 39}, {33, 32, 111}}};
  m.gain_cols = 3;
  m.fft_len = 1152;
  m.guard_len = 128;
  m.symbols = 15;
  m.kmin = {2, 2};
  m.kmax = {54, 58};
  // With a carrier spacing of 48000 / fft_len, carriers 9, 27 and 36 lie 375, 1125 and 1500 Hz
  // above carrier 0. The other modes' pilots have the same offsets, such as 8 × 46.875 = 375 in
  // spec_b.
  m.freq_pilots = {{{9, 205}, {27, 836}, {36, 215}}};
  m.boosted = {{{2, 4, 50, 54}, {2, 6, 54, 58}}};
  m.x = 4, m.y = 5, m.k0 = 2, m.q1024 = 36;
  return m;
}

constexpr ModeSpec spec_b() {
  ModeSpec m;
  m.fac_cells = {{{0, 21}, {1, 11},  {1, 23},  {1, 35},  {2, 13},  {2, 25},  {2, 37},  {3, 15},  {3, 27},
                  {3, 39}, {4, 5},   {4, 17},  {4, 29},  {4, 41},  {5, 7},   {5, 19},  {5, 31},  {6, 9},
                  {6, 21}, {6, 33},  {7, 11},  {7, 23},  {7, 35},  {8, 13},  {8, 25},  {8, 37},  {9, 15},
                  {9, 27}, {9, 39},  {10, 5},  {10, 17}, {10, 29}, {10, 41}, {11, 7},  {11, 19}, {11, 31},
                  {12, 9}, {12, 21}, {12, 33}, {13, 11}, {13, 23}, {13, 35}, {14, 13}, {14, 25}, {14, 37}}};
  m.time_refs = TIME_REFS_B;
  m.gain_w = {{{512, 0, 512, 0, 512}, {0, 512, 0, 512, 0}, {512, 0, 512, 0, 512}}};
  m.gain_z = {{{0, 57, 164, 64, 12}, {168, 255, 161, 106, 118}, {25, 232, 132, 233, 38}}};
  m.gain_cols = 5;
  m.fft_len = 1024;
  m.guard_len = 256;
  m.symbols = 15;
  m.kmin = {1, 1};
  m.kmax = {45, 51};
  m.freq_pilots = {{{8, 331}, {24, 651}, {32, 555}}};
  m.boosted = {{{1, 3, 43, 45}, {1, 3, 49, 51}}};
  m.x = 2, m.y = 3, m.k0 = 1, m.q1024 = 12;
  return m;
}

constexpr ModeSpec spec_e() {
  ModeSpec m;
  m.fac_cells = {{{1, 7},   {1, 23},  {2, 8},   {2, 16},  {2, 24},  {3, 9},   {3, 17},  {4, 10},  {4, 18},
                  {5, 11},  {5, 19},  {6, 4},   {6, 12},  {7, 13},  {7, 21},  {8, 6},   {8, 14},  {8, 22},
                  {9, 7},   {9, 23},  {10, 8},  {10, 16}, {10, 24}, {11, 9},  {11, 13}, {11, 17}, {12, 10},
                  {12, 18}, {13, 11}, {13, 19}, {14, 4},  {14, 12}, {14, 16}, {15, 13}, {15, 21}, {16, 6},
                  {16, 14}, {16, 22}, {17, 7},  {17, 23}, {18, 8},  {18, 16}, {18, 24}, {19, 9},  {19, 17}}};
  m.time_refs = TIME_REFS_E;
  m.gain_w = {{{512, 0, 512, 0, 512}, {0, 512, 0, 512, 0}, {512, 0, 512, 0, 512}, {0, 512, 0, 512, 0}}};
  m.gain_z = {{{0, 57, 164, 64, 12}, {168, 255, 161, 106, 118}, {25, 232, 132, 233, 38}, {168, 255, 161, 106, 118}}};
  m.gain_cols = 5;
  m.fft_len = 640;
  m.guard_len = 320;
  m.symbols = 20;
  m.kmin = {1, 1};
  m.kmax = {29, 31};
  m.freq_pilots = {{{5, 788}, {15, 1014}, {20, 332}}};
  m.boosted = {{{1, 29, 0, 0}, {1, 31, 0, 0}}};
  m.x = 1, m.y = 4, m.k0 = 1, m.q1024 = 10;
  return m;
}

// The mask folds a phase into one turn, so callers may pass sums: 788 + 512 = 1300 becomes 276.
std::complex<double> phasor(double amplitude, std::uint32_t phase) {
  const double a = 2.0 * std::numbers::pi * static_cast<double>(phase & 1023u) / 1024.0;
  return {amplitude * std::cos(a), amplitude * std::sin(a)};
}

}  // namespace

// Constant-initialised, so plans built during other files' static initialisation see the table.
constinit const std::array<ModeSpec, 3> MODE_SPECS{spec_a(), spec_b(), spec_e()};

std::string_view bandwidth_label(Bandwidth b) { return b == Bandwidth::Wide ? "2,5 kHz" : "2,2 kHz"; }

// A value beyond E is clamped to the last row. The result refers into MODE_SPECS itself, so create
// can recognise mode E by address, clamped values included.
const ModeSpec& mode_spec(RobustnessMode mode) {
  const auto index = static_cast<std::size_t>(mode);
  return MODE_SPECS[index > 2 ? 2 : index];
}

CellPlan CellPlan::create(RobustnessMode mode, bool wide) {
  const ModeSpec& r = mode_spec(mode);
  const bool mode_e = &r == &MODE_SPECS[2];
  const std::size_t bw = wide ? 1 : 0;
  CellPlan plan;
  plan.kmin = r.kmin[bw];
  plan.kmax = r.kmax[bw];
  plan.wide = wide;
  plan.fft_len = r.fft_len;
  plan.guard_len = r.guard_len;
  plan.symbols = r.symbols;
  const std::size_t width = plan.carriers();
  plan.kinds.assign(r.symbols, std::vector<std::uint8_t>(width, CELL_DATA));
  plan.pilots.assign(r.symbols, std::vector<std::complex<double>>(width));

  const double root2 = std::numbers::sqrt2;
  const auto& boosted = r.boosted[bw];
  std::size_t j = 0;  // cursor into the FAC list
  for (std::size_t s = 0; s < r.symbols; ++s) {
    const auto si = static_cast<std::int32_t>(s);
    const std::int32_t n = si % r.y;
    const std::int32_t m = si / r.y;
    for (std::int32_t k = plan.kmin; k <= plan.kmax; ++k) {
      auto& kind = plan.kinds[s][static_cast<std::size_t>(k - plan.kmin)];
      auto& value = plan.pilots[s][static_cast<std::size_t>(k - plan.kmin)];
      // The cursor moves only on a match, so the list must follow the scan order and stay within
      // kmin..kmax. One entry that never matches would leave all later FAC cells marked as data.
      if (j < FAC_CELLS && r.fac_cells[j].symbol == s && r.fac_cells[j].carrier == k) {
        kind = CELL_FAC;
        ++j;
      }
      // Gain references repeat every x·y carriers and shift by x per symbol: mode A has them at 2,
      // 22, 42 in symbol 0 and at 6, 26, 46 in symbol 1.
      const std::int32_t offset = k - r.k0 - r.x * n;
      if (offset >= 0 && offset % (r.x * r.y) == 0) {
        const std::int64_t p = offset / (r.x * r.y);
        const std::int64_t w = r.gain_w[static_cast<std::size_t>(n)][static_cast<std::size_t>(m)];
        const std::int64_t z = r.gain_z[static_cast<std::size_t>(n)][static_cast<std::size_t>(m)];
        // z counts 256ths of a turn, hence the factor 4. Mode A, symbol 6, carrier 26: n = m = p =
        // 1, so 4·106 + 569 + 7·36 = 1245, masked to 221.
        const std::int64_t theta = 4 * z + p * w + p * p * (si + 1) * r.q1024;
        const bool boost = k == boosted[0] || k == boosted[1] || k == boosted[2] || k == boosted[3];
        kind = CELL_REFERENCE;
        value = phasor(boost ? 2.0 : root2, static_cast<std::uint32_t>(theta & 1023));
      }
      if (s == 0) {
        for (const auto& t : r.time_refs)
          if (t.carrier == k) {
            // This can replace a gain reference: in mode E, carrier 13 of symbol 0 gets phase 108
            // instead of the computed 602.
            kind = CELL_REFERENCE;
            value = phasor(root2, t.phase);
            break;
          }
      }
      for (std::size_t f = 0; f < r.freq_pilots.size(); ++f)
        if (r.freq_pilots[f].carrier == k) {
          std::uint32_t phase = r.freq_pilots[f].phase;
          // Keeps the tone continuous from symbol to symbol. A mode E symbol lasts 960 samples,
          // 1.5 times fft_len, so carriers 5 and 15 turn 7.5 and 22.5 times and need an extra half
          // turn on odd symbols, while carrier 20 turns 30 times and needs none.
          if (mode_e && s % 2 == 1 && f < 2) phase += 512;
          kind = CELL_REFERENCE;
          value = phasor(root2, phase);
        }
    }
  }
  // The indexes are unsigned, so a listed carrier below kmin would wrap to a huge number.
  for (const auto& t : r.time_refs) plan.time_ref_index.push_back(static_cast<std::uint64_t>(t.carrier - plan.kmin));
  for (const auto& f : r.freq_pilots)
    plan.freq_pilot_index.push_back(static_cast<std::uint64_t>(f.carrier - plan.kmin));
  return plan;
}

std::size_t CellPlan::count(std::uint8_t kind) const {
  std::size_t n = 0;
  for (const auto& row : kinds)
    for (const auto k : row) n += k == kind;
  return n;
}

}  // namespace drm_cells
