// Reads the cells back out of transmitted OFDM samples, independently of the transmitter's code:
// a DFT of each symbol's useful part against the carriers' 350 Hz-shifted tones. The real output
// also holds the mirrored (negative-frequency) tones, whose leakage into the DFT is known in closed
// form; a few rounds of subtracting it give the cells to float precision.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "modem/drm_cells.hpp"

namespace test_support {

// Cells of symbol `symbol` of frame `frame` (carrier kmin first), divided by `gain`; the frames
// start at sample `offset`.
std::vector<std::complex<double>> symbol_cells(std::span<const float> samples, const drm_cells::CellPlan& plan,
                                               std::size_t frame, std::size_t symbol, double gain,
                                               std::size_t offset = 0);

// All cells of a frame in scanning order (symbol by symbol).
std::vector<std::complex<double>> frame_cells(std::span<const float> samples, const drm_cells::CellPlan& plan,
                                              std::size_t frame, double gain, std::size_t offset = 0);

}  // namespace test_support
