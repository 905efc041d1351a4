/*
 * Draws the decoder's input spectrum again each frame from the measured frame handed in, and keeps
 * no state of its own. level_y is the one vertical scale: the level grid uses it directly and the
 * curve through spectrum_points, so they cannot drift apart. spectrum_panel first reserves its
 * box, then draws the grid and legends, then the curve and the texts below. With too few bins it
 * stops after the grid and shows a hint instead.
 */
#include "workbench/sstv_monitors.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "ui/widgets.hpp"

using namespace ui;

namespace sstv_monitors {

namespace {

// Right edge of the frequency scale, shared by the curve and the tone marks. The panel's title and
// the last frequency legend spell out 3500 themselves, so a new value here must be repeated there.
constexpr float kTopHz = 3500;
constexpr float kHeight = 155;
constexpr float kLegendSize = 10;
constexpr ImU32 kFill = palette::kSpectrumFill;
constexpr ImU32 kLevelLine = palette::kSpectrumLevelLine;
constexpr ImU32 kGrey = palette::kPlotLegend;
constexpr ImU32 kToneLine = palette::kSpectrumToneLine;
constexpr ImU32 kToneText = palette::kSpectrumToneText;
constexpr ImU32 kCurve = palette::kSpectrumCurve;
constexpr ImU32 kYellow = palette::kSpectrumWarning;

// A legend text placed by its anchor: `ax`, `ay` are 0 (left, top), 0.5 (centre) or 1 (right, bottom).
void legend(ImDrawList* dl, const std::string& text, ImVec2 anchor, float ax, float ay, ImU32 colour) {
  // The text is measured first because the anchor is relative to its size: a text 20 wide with ax
  // 0.5 at x = 100 starts at x = 90.
  ImFont* mono = font_for(kLegendSize, true);
  const ImVec2 size = mono->CalcTextSizeA(kLegendSize, FLT_MAX, 0, text.c_str());
  const ImVec2 at(anchor.x - size.x * ax, anchor.y - size.y * ay);
  dl->AddText(mono, kLegendSize, at, colour, text.c_str());
  probe::record(text, probe::Rect{at, ImVec2(at.x + size.x, at.y + size.y)});
}

}  // namespace

float level_y(float level_db, const PlotRect& plot) {
  // NaN is tested before clamping because std::clamp would return it unchanged and the vertex
  // would have no valid place.
  const float v = std::isnan(level_db) ? -100.0f : std::clamp(level_db, -100.0f, 0.0f);
  // Screen y grows downwards, hence the subtraction: with top 20 and bottom 133, −40 dB gives 133
  // − 0.6 × 113 = 65.2.
  return plot.bottom - (v + 100) / 100 * (plot.bottom - plot.top);
}

std::vector<ImVec2> spectrum_points(std::span<const float> levels, std::size_t first, float bin_hz,
                                    const PlotRect& plot) {
  std::vector<ImVec2> points;
  points.reserve(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // With first 0 and bins 10 Hz wide, level 175 stands for 1750 Hz and lands in the middle of
    // the plot.
    const float hz = static_cast<float>(first + i) * bin_hz;
    points.emplace_back(plot.left + (plot.right - plot.left) * (hz / kTopHz), level_y(levels[i], plot));
  }
  return points;
}

void spectrum_panel(const spectrum::SpectrumFrame& frame, bool running) {
  label("Spectre de l’entrée du décodeur • 0 à 3 500 Hz");
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // The dummy item claims the space in the layout, so later labels fall below the drawing, and its
  // rectangle supplies the corners used from here on. The minimum width of 1 keeps that item from
  // having no width.
  ImGui::Dummy(ImVec2(width, kHeight));
  probe::record("##spectrum");
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, kFill, 5);
  // The margins hold the legends: levels on the left, tone names above, frequencies below.
  const PlotRect plot{a.x + 36, a.y + 20, b.x - 12, b.y - 22};
  const auto x_of = [&](float hz) { return plot.left + hz / kTopHz * (plot.right - plot.left); };

  for (const int level : {-80, -40, 0}) {
    const float y = level_y(static_cast<float>(level), plot);
    dl->AddLine(ImVec2(plot.left, y), ImVec2(plot.right, y), kLevelLine, 1);
    legend(dl, fmt::format("{}", level), ImVec2(plot.left - 3, y), 1, 0.5f, kGrey);
  }
  const std::pair<float, const char*> tones[] = {{1200, "1200 sync"}, {1500, "1500"}, {1900, "1900"}, {2300, "2300"}};
  for (const auto& [hz, text] : tones) {
    const float x = x_of(hz);
    dl->AddLine(ImVec2(x, plot.top), ImVec2(x, plot.bottom), kToneLine, 1);
    legend(dl, text, ImVec2(x, plot.top - 3), 0.5f, 1, kToneText);
  }
  for (const int hz : {0, 500, 1000, 2000, 3000, 3500})
    legend(dl, fmt::format("{}", hz), ImVec2(x_of(static_cast<float>(hz)), plot.bottom + 3), 0.5f, 0, kGrey);

  // A line needs two points. The empty grid is already drawn here, so the panel keeps its shape
  // while nothing is received.
  if (frame.bins_db.size() < 2) {
    label("Démarrer le décodeur RX pour visualiser le signal réellement reçu. Le port COM ne transporte pas le son.",
          small_look());
    return;
  }
  const auto points = spectrum_points(frame.bins_db, 0, frame.bin_hz, plot);
  // Bins above 3500 Hz get an x beyond the plot's right edge; clipping to the box keeps the curve
  // off neighbouring widgets.
  dl->PushClipRect(a, b, true);
  dl->AddPolyline(points.data(), static_cast<int>(points.size()), kCurve, 0, 1.5f);
  dl->PopClipRect();
  label(fmt::format("Niveau RX {:.1f} dBFS • crête {:.1f} dBFS{}", frame.rms_dbfs, frame.peak_dbfs,
                    running ? "" : " • dernière mesure (arrêté)"),
        small_look());
  // The warnings speak of the present signal, so a stopped receiver's last measurement raises
  // none. Saturation is tested first and hides the weak-signal text.
  if (!running) return;
  if (frame.clipped)
    label("Entrée proche de la saturation : réduire le niveau audio RX.", TextLook{.colour = kYellow});
  else if (frame.rms_dbfs < -65)
    label("Signal très faible ou silence : vérifier l’entrée audio et le routage depuis le poste/Remote.",
          TextLook{.colour = kYellow});
}

}  // namespace sstv_monitors
