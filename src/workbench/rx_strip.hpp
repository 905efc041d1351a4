// The compact receive monitor of the SSTV header: the receive strip (level meter, spectrum from 1000
// to 2500 Hz with the SSTV tone marks, waterfall, status line) and the input gain row; with them the
// upkeep of the spectrum copies that the frame refreshes from the receiver, as pure functions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "sstv/spectrum.hpp"
#include "ui/gui.hpp"
#include "workbench/sstv_workbench.hpp"

namespace rx_strip {

inline constexpr float kHeight = 112;
inline constexpr float kMinWidth = 140;
inline constexpr float kFloorWithout = -75;  // reference level when no floor is known
inline constexpr float kPastLastBin = -100;  // level of a waterfall column beyond the bins
inline constexpr int kShownRows = 40;        // newest waterfall rows filling the area

// The bin width the upkeep divides by: at least 0.01 Hz (NaN counts as 0.01).
float effective_bin_width(float bin_width);
// Each smoothed value moves 15 % toward its bin; a new bin count starts from the bins.
void smooth(std::vector<float>& smoothed, std::span<const float> bins);
// The 20th-percentile estimate of the finite bins within 500..3000 Hz, followed at 10 % a refresh.
std::optional<float> next_floor(std::optional<float> floor, std::span<const float> bins, float bin_width);
// clamp((value − reference − 4) / 26, 0, 1); not a number gives 0.
float strength(float value, float reference);
// rgb(0, ⌊g⌋, 0) with g the smoothstep of the strength, 0..255.
ImU32 waterfall_colour(float strength);
// 350 columns, column i at i × 10 Hz.
sstv_workbench::WaterfallRow waterfall_row(std::span<const float> bins, float bin_width, std::optional<float> floor);
// Newest first; a 101st row drops the oldest.
void push_row(std::deque<sstv_workbench::WaterfallRow>& rows, const sstv_workbench::WaterfallRow& row);
// The v range of the waterfall texture: min(40 / rows, 1), rows at least 1.
float waterfall_v(std::size_t rows);

// Share of the level meter filled: clamp((level + 70) / 70, 0, 1); not a number gives 0.
float bar_fraction(float level);
ImU32 bar_colour(float level, bool clipping);
// x of a frequency between the spectrum's left and right edges (1000..2500 Hz).
float frequency_x(float hz, float left, float right);
// The frequency under the sync triangle, when the 1200 Hz sync tone stands out.
std::optional<float> sync_marker_hz(std::span<const float> bins, float bin_width);
std::string status_text(bool has_bins, float level, bool running);

// The gain Auto gives: clamp(gain − 22 − level, 0, 40) rounded to whole dB; the gain itself when the
// level is not a finite number.
float auto_gain(float gain_db, float level);
// "Saturation : baisser le gain" (red), "Son très faible" (yellow) or nothing.
struct Warning {
  std::string text;
  ImU32 colour = 0;
};
std::optional<Warning> gain_warning(bool clipping, bool auto_enabled, float level, float gain_db);

// The upkeep of one refresh: the frame copied from the receiver, the smoothed spectrum, the floor and,
// while the receiver runs and the bins are not empty, a new waterfall row. True when a row was added.
bool spectrum_upkeep(sstv_workbench::SstvRxState& rx, const spectrum::SpectrumFrame& frame, bool running);
// The rows as the texture "sstv-waterfall" (350 wide, newest row on top, linear filtering).
void upload_waterfall(sstv_workbench::SstvRxState& rx, ui::TextureRegistry& textures);
// The displayed picture as "sstv-rx" when its version is new and its buffer holds width × height × 3 bytes.
void upload_picture(sstv_workbench::SstvRxState& rx, ui::TextureRegistry& textures);

void draw_rx_strip(const sstv_workbench::SstvRxState& rx);
void draw_input_gain(float& gain_db, const sstv_workbench::SstvRxState& rx);

}  // namespace rx_strip
