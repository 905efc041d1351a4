// The digital workshops' waterfall: 320 columns of 10 Hz from the receiver's input spectrum, a
// colour scale smoothed from row to row, and the history of rows, newest first.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "sstv/spectrum.hpp"

namespace drm_workshop {

inline constexpr std::size_t kWaterfallColumns = 320;
inline constexpr std::size_t kWaterfallRows = 160;
inline constexpr float kColumnHz = 10.0f;
inline constexpr std::chrono::milliseconds kRowEvery{100};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

using Columns = std::array<float, kWaterfallColumns>;
using WaterfallRow = std::array<Rgba, kWaterfallColumns>;
// (floor, peak) in dB.
using WaterfallScale = std::pair<float, float>;

// The colour of a level from 0 (black) through blue, cyan and yellow to 1 (white).
Rgba waterfall_colour(float level);

// Column c is the magnitude of bin ⌊c·10 Hz / max(bin width, 0.01 Hz)⌋, −120 dB past the spectrum.
Columns waterfall_columns(const spectrum::SpectrumFrame& frame);

// The floor (value 64 of 320 in increasing order) and peak (value 310), moved a tenth of the way
// from the previous scale when there is one.
WaterfallScale next_scale(const Columns& columns, const std::optional<WaterfallScale>& previous);

// The colours of the columns on that scale: range peak − floor within 20 … 60 dB, level
// (value − floor) / range × 0.85 within 0 … 1.
WaterfallRow waterfall_row(const Columns& columns, const WaterfallScale& scale);

// The rows shown, newest first, at most 160, at most one every 100 ms.
struct Waterfall {
  std::deque<WaterfallRow> rows;
  std::optional<std::chrono::steady_clock::time_point> last;
  std::optional<WaterfallScale> scale;

  // Adds the row of `frame` at `now`; false (nothing changes) for an empty frame or within 100 ms
  // of the last row.
  bool add(const spectrum::SpectrumFrame& frame, std::chrono::steady_clock::time_point now);
  // The rows as RGBA bytes, newest row on top.
  std::vector<std::uint8_t> rgba() const;
};

}  // namespace drm_workshop
