/*
 * Turns spectrum frames into the coloured rows of a scrolling picture. Waterfall::add resamples a
 * frame to fixed columns, moves the smoothed scale, then colours the row on it; rows already
 * stored keep the colours of their own time.
 */
#include "workshop/waterfall.hpp"

#include <algorithm>
#include <cmath>

namespace drm_workshop {

namespace {

struct Stop {
  float level;
  float r, g, b;
};
// Levels must increase strictly from 0 to 1, as the interpolation divides by their differences.
constexpr std::array<Stop, 5> kStops{{
    {0.0f, 0, 0, 0},
    {0.3f, 10, 30, 140},
    {0.55f, 0, 170, 220},
    {0.8f, 250, 220, 40},
    {1.0f, 255, 255, 255},
}};

std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

}  // namespace

// Level 0.15 lies halfway between the first two stops and gives (5, 15, 70).
Rgba waterfall_colour(float level) {
  if (!(level > 0.0f)) return {0, 0, 0, 255};  // NaN too
  if (level >= 1.0f) return {255, 255, 255, 255};
  for (std::size_t i = 1; i < kStops.size(); ++i) {
    const Stop& lo = kStops[i - 1];
    const Stop& hi = kStops[i];
    if (level > hi.level) continue;
    const float t = (level - lo.level) / (hi.level - lo.level);
    return {channel(lo.r + (hi.r - lo.r) * t), channel(lo.g + (hi.g - lo.g) * t), channel(lo.b + (hi.b - lo.b) * t),
            255};
  }
  return {255, 255, 255, 255};
}

Columns waterfall_columns(const spectrum::SpectrumFrame& frame) {
  Columns columns;
  const float width = std::max(frame.bin_hz, 0.01f);
  for (std::size_t c = 0; c < kWaterfallColumns; ++c) {
    // With 5 Hz bins, column 3 starts at 30 Hz and reads bin 6. The range is tested on the float,
    // before the cast to an index.
    const float bin = std::floor(static_cast<float>(c) * kColumnHz / width);
    const bool inside = bin >= 0.0f && bin < static_cast<float>(frame.bins_db.size());
    columns[c] = inside ? frame.bins_db[static_cast<std::size_t>(bin)] : -120.0f;
  }
  return columns;
}

WaterfallScale next_scale(const Columns& columns, const std::optional<WaterfallScale>& previous) {
  Columns sorted = columns;
  std::sort(sorted.begin(), sorted.end());
  // Stopping at 310 keeps the nine loudest columns from setting the peak.
  WaterfallScale next{sorted[64], sorted[310]};
  if (previous) {
    next.first = previous->first + (next.first - previous->first) * 0.1f;
    next.second = previous->second + (next.second - previous->second) * 0.1f;
  }
  return next;
}

WaterfallRow waterfall_row(const Columns& columns, const WaterfallScale& scale) {
  // With floor −100 and peak −60, a column at −60 gets level 0.85; white needs about −53. The 20
  // dB minimum keeps plain noise from filling the whole colour range.
  const float range = std::clamp(scale.second - scale.first, 20.0f, 60.0f);
  WaterfallRow row;
  for (std::size_t c = 0; c < kWaterfallColumns; ++c) {
    const float level = std::clamp((columns[c] - scale.first) / range * 0.85f, 0.0f, 1.0f);
    row[c] = waterfall_colour(level);
  }
  return row;
}

bool Waterfall::add(const spectrum::SpectrumFrame& frame, std::chrono::steady_clock::time_point now) {
  // Tested before the clock, so an empty frame does not use up the 100 ms slot.
  if (frame.bins_db.empty()) return false;
  if (last && now - *last < kRowEvery) return false;
  last = now;
  const Columns columns = waterfall_columns(frame);
  scale = next_scale(columns, scale);
  rows.push_front(waterfall_row(columns, *scale));
  if (rows.size() > kWaterfallRows) rows.pop_back();
  return true;
}

std::vector<std::uint8_t> Waterfall::rgba() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(rows.size() * kWaterfallColumns * 4);
  for (const auto& row : rows)
    for (const Rgba& c : row) bytes.insert(bytes.end(), {c.r, c.g, c.b, c.a});
  return bytes;
}

}  // namespace drm_workshop
