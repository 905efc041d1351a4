// The on-air grid of the digital picture mode: robustness modes, bandwidths, constellations, the
// mode table and the cell plan of one (mode, bandwidth), shared by the transmitter and the receiver.
//
//   const auto plan = drm_cells::CellPlan::create(drm_cells::RobustnessMode::A, true);
//   plan.kinds[s][k - plan.kmin]    // CELL_DATA, CELL_FAC or CELL_REFERENCE
//   plan.pilots[s][k - plan.kmin]   // the reference value, 0 at data and FAC cells
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace drm_cells {

enum class RobustnessMode : std::uint8_t { A = 0, B = 1, E = 2 };
enum class Bandwidth : std::uint8_t { Narrow = 0, Wide = 1 };
enum class Qam : std::uint8_t { Q4 = 0, Q16 = 1, Q64 = 2 };

// A stored mode number above 2 reads as E.
constexpr RobustnessMode robustness_mode(std::uint64_t stored) {
  return static_cast<RobustnessMode>(stored > 2 ? 2 : stored);
}
// The stored constellation setting is its number of points: 4 and 64 name theirs, anything else 16.
constexpr Qam qam_from_points(std::uint64_t points) {
  return points == 4 ? Qam::Q4 : points == 64 ? Qam::Q64 : Qam::Q16;
}
constexpr Bandwidth bandwidth(bool wide) { return wide ? Bandwidth::Wide : Bandwidth::Narrow; }
std::string_view bandwidth_label(Bandwidth b);  // "2,2 kHz" or "2,5 kHz"

// Cell kinds, one byte per cell.
inline constexpr std::uint8_t CELL_DATA = 0;
inline constexpr std::uint8_t CELL_FAC = 1;
inline constexpr std::uint8_t CELL_REFERENCE = 2;

inline constexpr std::size_t FAC_CELLS = 45;
inline constexpr std::size_t FRAME_SAMPLES = 19200;  // 400 ms at 48 kHz
inline constexpr double SAMPLE_RATE = 48000.0;

struct CellPos {
  std::uint16_t symbol = 0;
  std::uint16_t carrier = 0;
};
struct CarrierPhase {
  std::int32_t carrier = 0;
  std::uint16_t phase = 0;  // 1024ths of a turn
};

// One row of the mode table. The gain-reference phase matrices have `y` rows of `gain_cols` used
// columns (symbols / y).
struct ModeSpec {
  std::array<CellPos, FAC_CELLS> fac_cells{};  // in scanning order: symbol, then carrier
  std::span<const CarrierPhase> time_refs;     // all in symbol 0
  std::array<std::array<std::uint16_t, 5>, 5> gain_w{};
  std::array<std::array<std::uint16_t, 5>, 5> gain_z{};
  std::size_t gain_cols = 0;
  std::size_t fft_len = 0;
  std::size_t guard_len = 0;
  std::size_t symbols = 0;
  std::array<std::int32_t, 2> kmin{};  // narrow, wide
  std::array<std::int32_t, 2> kmax{};
  std::array<CarrierPhase, 3> freq_pilots{};
  std::array<std::array<std::int32_t, 4>, 2> boosted{};  // narrow, wide; carrier 0 never matches
  std::int32_t x = 0, y = 0, k0 = 0, q1024 = 0;
};

extern const std::array<ModeSpec, 3> MODE_SPECS;

const ModeSpec& mode_spec(RobustnessMode mode);

struct CellPlan {
  std::vector<std::vector<std::uint8_t>> kinds;           // [symbol][carrier − kmin]
  std::vector<std::vector<std::complex<double>>> pilots;  // [symbol][carrier − kmin]
  std::vector<std::uint64_t> time_ref_index;              // time-reference carriers − kmin
  std::uint64_t fft_len = 0;
  std::uint64_t guard_len = 0;
  std::uint64_t symbols = 0;
  std::vector<std::uint64_t> freq_pilot_index;  // the three frequency references − kmin
  std::int32_t kmin = 0;
  std::int32_t kmax = 0;
  bool wide = false;

  static CellPlan create(RobustnessMode mode, bool wide);

  std::size_t carriers() const { return static_cast<std::size_t>(kmax - kmin + 1); }
  // Cells of one kind in the whole frame.
  std::size_t count(std::uint8_t kind) const;
};

}  // namespace drm_cells
