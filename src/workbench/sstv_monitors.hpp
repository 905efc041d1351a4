// The input spectrum panel of the SSTV workbench: what the decoder hears from 0 to 3500 Hz with the
// SSTV tone marks, the input level, and the saturation and silence warnings.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <imgui.h>

#include "sstv/spectrum.hpp"

namespace sstv_monitors {

struct PlotRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// The vertical place of a level: 0 dB and above on the top edge, −100 dB and below (and NaN) on the bottom.
float level_y(float level_db, const PlotRect& plot);
// The curve's vertices: level i at x = L + (R − L) × (first + i) × bin_hz / 3500 (not clamped).
std::vector<ImVec2> spectrum_points(std::span<const float> levels, std::size_t first, float bin_hz,
                                    const PlotRect& plot);
// The panel for one frame; without a running receiver `frame` is the last one measured.
void spectrum_panel(const spectrum::SpectrumFrame& frame, bool running);

}  // namespace sstv_monitors
