/*
 * Turns each spectrum frame from the receiver into display state, then draws that state.
 * spectrum_upkeep copies the frame into SstvRxState, then updates the smoothed curve, the floor
 * and the waterfall rows from that copy. upload_waterfall and upload_picture turn state into
 * textures, which draw_rx_strip reads without changing anything. An upload must follow each new
 * row, because the drawing pairs the texture with the current row count. draw_input_gain works on
 * the same level and clipping values but edits the gain through its reference.
 */
#include "workbench/rx_strip.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/system.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace rx_strip {

namespace {
constexpr ImU32 kBackground = palette::kRxStripBackground;
constexpr ImU32 kBlack = palette::kRxStripBox;
constexpr ImU32 kOutline = palette::kRxStripOutline;
constexpr ImU32 kLegend = palette::kRxStripLegend;
constexpr ImU32 kMark = palette::kRxStripMark;
constexpr ImU32 kYellow = palette::kRxLevelHigh;
constexpr ImU32 kRed = palette::kRxClipping;
constexpr ImU32 kGreen = palette::kRxLevelNormal;
constexpr ImU32 kCyan = palette::kRxSpectrum;
constexpr ImU32 kWhiteFill = palette::kRxStripTag;
// All four lie inside the 1000..2500 Hz span of frequency_x, so their lines land inside the box:
// 1200 Hz at 13 % of the width, 2300 Hz at 87 %.
constexpr float kMarks[] = {1200, 1500, 1900, 2300};
constexpr float kLegendSize = 10;

// Both ends count: with 10 Hz bins, 500..3000 Hz takes bins 50 to 300. A NaN width fails both
// comparisons, so no bin matches.
bool within_hz(std::size_t k, float bin_width, float lo, float hi) {
  const float f = static_cast<float>(k) * bin_width;
  return f >= lo && f <= hi;
}
}  // namespace

// The test holds only for a usable width, so zero, negative and NaN widths all take the fallback;
// waterfall_row can then divide by the result.
float effective_bin_width(float bin_width) { return bin_width >= 0.01f ? bin_width : 0.01f; }

void smooth(std::vector<float>& smoothed, std::span<const float> bins) {
  // This is also the path of the first frame. After a size change an index no longer stands for
  // the same frequency, so blending old and new values would mix unrelated bins.
  if (smoothed.size() != bins.size()) {
    smoothed.assign(bins.begin(), bins.end());
    return;
  }
  // A value at -80 with its bin at -60 moves to -77.
  for (std::size_t k = 0; k < bins.size(); ++k) smoothed[k] += (bins[k] - smoothed[k]) * 0.15f;
}

std::optional<float> next_floor(std::optional<float> floor, std::span<const float> bins, float bin_width) {
  std::vector<float> band;
  // NaN has to be left out before nth_element, which needs values that can be ordered
  // consistently.
  for (std::size_t k = 0; k < bins.size(); ++k)
    if (std::isfinite(bins[k]) && within_hz(k, bin_width, 500, 3000)) band.push_back(bins[k]);
  // Without a usable bin the previous floor stays, known or not.
  if (band.empty()) return floor;
  // With 10 Hz bins the band holds 251 values and the index is 50. The index stays below the size
  // even for a single value.
  const std::size_t at = band.size() / 5;
  std::nth_element(band.begin(), band.begin() + static_cast<std::ptrdiff_t>(at), band.end());
  const float estimate = band[at];
  // The first estimate is taken whole, so the floor does not have to creep up from an arbitrary
  // start; afterwards a floor of -80 with an estimate of -70 gives -79.
  if (!floor || !std::isfinite(*floor)) return estimate;
  return *floor + (estimate - *floor) * 0.1f;
}

float strength(float value, float reference) {
  // Levels up to 4 dB above the reference stay dark and 30 dB above it is full strength. With a
  // reference of -80, -76 gives 0, -63 gives 0.5 and -50 gives 1.
  const float x = (value - reference - 4) / 26;
  // NaN is tested first because std::clamp would hand it back unchanged.
  return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
}

ImU32 waterfall_colour(float x) {
  x = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
  // The curve flattens at both ends: 0.25 gives 39 and 0.5 gives 127 after rounding down.
  const float g = 255 * x * x * (3 - 2 * x);
  return IM_COL32(0, static_cast<int>(std::floor(g)), 0, 255);
}

sstv_workbench::WaterfallRow waterfall_row(std::span<const float> bins, float bin_width, std::optional<float> floor) {
  sstv_workbench::WaterfallRow row{};
  const double width = effective_bin_width(bin_width);
  const float reference = floor ? *floor : kFloorWithout;
  for (std::size_t i = 0; i < row.size(); ++i) {
    // Each column takes the bin at or just below its frequency, without averaging. With 5 Hz bins
    // column 3 reads bin 6; with 20 Hz bins columns 0 and 1 both read bin 0.
    const double j = std::floor(static_cast<double>(i) * 10.0 / width);
    // The index is compared with the bin count while still a double, and becomes an array index
    // only once it is known to fit.
    const float v = j < static_cast<double>(bins.size()) ? bins[static_cast<std::size_t>(j)] : kPastLastBin;
    row[i] = waterfall_colour(strength(v, reference));
  }
  return row;
}

void push_row(std::deque<sstv_workbench::WaterfallRow>& rows, const sstv_workbench::WaterfallRow& row) {
  rows.push_front(row);
  while (rows.size() > sstv_workbench::kWaterfallRows) rows.pop_back();
}

float waterfall_v(std::size_t rows) {
  // 100 rows give 0.4, so only the newest 40 show; 20 rows give 1 and are stretched over the whole
  // area. Counting at least one row avoids a division by zero.
  return std::min(static_cast<float>(kShownRows) / static_cast<float>(std::max<std::size_t>(rows, 1)), 1.0f);
}

float bar_fraction(float level) {
  // -70 is an empty bar, -35 half and 0 full.
  const float x = (level + 70) / 70;
  return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
}

ImU32 bar_colour(float level, bool clipping) {
  // Clipping wins over the level, so the bar is red even when the level is low. Exactly -10 is
  // still green.
  if (clipping) return kRed;
  return level > -10 ? kYellow : kGreen;
}

// Linear and not clamped: 1900 Hz sits at 60 % of the width, and a frequency outside the span
// lands outside the edges.
float frequency_x(float hz, float left, float right) { return left + (right - left) * (hz - 1000) / 1500; }

std::optional<float> sync_marker_hz(std::span<const float> bins, float bin_width) {
  if (bins.empty()) return std::nullopt;
  float peak = -100;
  for (std::size_t k = 0; k < bins.size(); ++k)
    if (within_hz(k, bin_width, 1160, 1240) && bins[k] > peak) peak = bins[k];
  // Only a peak above -60.5 in the narrow 1160..1240 Hz window passes. That window decides whether
  // a marker appears; the wider one below decides where, so the marker may sit outside the narrow
  // one.
  if (!((peak + 85) / 70 > 0.35f)) return std::nullopt;
  std::optional<std::size_t> best;
  for (std::size_t k = 0; k < bins.size(); ++k) {
    if (!within_hz(k, bin_width, 1100, 1300) || std::isnan(bins[k])) continue;
    if (!best || bins[k] >= bins[*best]) best = k;  // the higher bin on equal levels
  }
  if (!best) return std::nullopt;
  return static_cast<float>(*best) * bin_width;
}

std::string status_text(bool has_bins, float level, bool running) {
  if (!has_bins) return "Spectre / waterfall · démarrer RX";
  return fmt::format("1000–2500 Hz · {:.0f} dBFS · {}", level, running ? "RX actif" : "RX arrêté");
}

float auto_gain(float gain_db, float level) {
  // Without a finite level there is nothing to correct from.
  if (!std::isfinite(level)) return gain_db;
  // The level is taken as measured with the current gain applied, so the gain changes by the
  // distance to -22. Gain 10 at level -40 gives 28, which would bring the level to -22.
  return std::round(std::clamp(gain_db - 22 - level, 0.0f, 40.0f));
}

std::optional<Warning> gain_warning(bool clipping, bool auto_enabled, float level, float gain_db) {
  if (clipping) return Warning{"Saturation : baisser le gain", kRed};
  // At 40 dB the slider has no room left, so the hint to raise the gain is dropped. A NaN level
  // fails the comparison and gives no warning.
  if (auto_enabled && level < -45 && gain_db < 40) return Warning{"Son très faible", kYellow};
  return std::nullopt;
}

bool spectrum_upkeep(sstv_workbench::SstvRxState& rx, const spectrum::SpectrumFrame& frame, bool running) {
  rx.bins = frame.bins_db;
  rx.bin_width = frame.bin_hz;
  rx.level = frame.rms_dbfs;
  rx.peak = frame.peak_dbfs;
  rx.clipping = frame.clipped;
  rx_strip::smooth(rx.smoothed, rx.bins);
  // The floor is brought up to date before the row is made, so the new row is coloured against it;
  // rows already stored keep their colours.
  rx.floor = rx_strip::next_floor(rx.floor, rx.bins, rx.bin_width);
  // The curve and floor above keep following frames while the receiver is stopped; only the
  // waterfall pauses.
  if (!running || rx.bins.empty()) return false;
  rx_strip::push_row(rx.waterfall, rx_strip::waterfall_row(rx.bins, rx.bin_width, rx.floor));
  return true;
}

void upload_waterfall(sstv_workbench::SstvRxState& rx, TextureRegistry& textures) {
  if (rx.waterfall.empty()) return;
  // IM_COL32 colours are R, G, B, A bytes in memory: each row is already RGBA.
  std::vector<std::uint8_t> rgba(rx.waterfall.size() * sstv_workbench::kWaterfallColumns * 4);
  std::size_t at = 0;
  for (const auto& row : rx.waterfall) {
    for (const ImU32 c : row) {
      // Shifting out each channel writes R, G, B, A in that order whatever the byte order of the
      // machine.
      rgba[at++] = static_cast<std::uint8_t>(c >> IM_COL32_R_SHIFT);
      rgba[at++] = static_cast<std::uint8_t>(c >> IM_COL32_G_SHIFT);
      rgba[at++] = static_cast<std::uint8_t>(c >> IM_COL32_B_SHIFT);
      rgba[at++] = static_cast<std::uint8_t>(c >> IM_COL32_A_SHIFT);
    }
  }
  rx.waterfall_texture = textures.load_rgba("sstv-waterfall", static_cast<int>(sstv_workbench::kWaterfallColumns),
                                            static_cast<int>(rx.waterfall.size()), rgba.data(), true);
}

void upload_picture(sstv_workbench::SstvRxState& rx, TextureRegistry& textures) {
  const sstv::RxPicture& p = rx.picture;
  if (rx.uploaded_version == p.revision) return;
  // Noted before the size check, so a picture that fails it is not examined again until its
  // revision changes.
  rx.uploaded_version = p.revision;
  // The division comes first: it bounds width × height × 3 by the buffer size before that product
  // is formed.
  const bool sized =
      p.width > 0 && p.height > 0 && p.rgb.size() / 3 / p.height == p.width && p.rgb.size() == p.width * p.height * 3;
  if (!sized) return;  // a picture whose buffer does not match its size is never handed to the texture
  rx.picture_texture =
      textures.load_rgb("sstv-rx", static_cast<int>(p.width), static_cast<int>(p.height), p.rgb.data(), true);
}

void draw_rx_strip(const sstv_workbench::SstvRxState& rx) {
  using namespace rx_strip;
  const float width = std::max(ImGui::GetContentRegionAvail().x, kMinWidth);
  // The dummy item reserves the space in the layout, and its rectangle gives the corners that all
  // the drawing below is measured from.
  ImGui::Dummy(ImVec2(width, kHeight));
  probe::record("##rx-strip");
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b = ImGui::GetItemRectMax();
  const float x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(a, b, true);
  ImFont* mono = font_for(kLegendSize, true);
  const bool has_bins = !rx.bins.empty();

  dl->AddRectFilled(a, b, kBackground);

  // Level meter.
  const float meter_top = y0 + 18, meter_bottom = y1 - 16;
  dl->AddRectFilled(ImVec2(x0 + 4, meter_top), ImVec2(x0 + 42, meter_bottom), kBlack);
  if (has_bins) {
    // Screen y grows downwards, so a fuller bar has a smaller top. The meter is 78 pixels high,
    // and -35 dBFS puts the top 39 above the bottom.
    const float top = meter_bottom - (meter_bottom - meter_top) * bar_fraction(rx.level);
    dl->AddRectFilled(ImVec2(x0 + 6, top), ImVec2(x0 + 40, meter_bottom), bar_colour(rx.level, rx.clipping));
  }
  dl->AddRect(ImVec2(x0 + 4, meter_top), ImVec2(x0 + 42, meter_bottom), kOutline, 0, 0, 1);
  {
    const ImVec2 size = mono->CalcTextSizeA(kLegendSize, FLT_MAX, 0, "RX");
    dl->AddText(mono, kLegendSize, ImVec2((x0 + 4 + x0 + 42) / 2 - size.x / 2, y1 - 2 - size.y), kLegend, "RX");
  }

  // Spectrum and waterfall box.
  const float box_top = y0 + 18, box_bottom = y1 - 16;
  dl->AddRectFilled(ImVec2(x0 + 48, box_top), ImVec2(x1 - 4, box_bottom), kBlack);
  const float l = x0 + 49, o = x1 - 5, top = y0 + 19;
  // The spectrum gets the upper 62 % of the box and the waterfall the rest.
  const float m = box_top + 0.62f * (box_bottom - box_top);
  const auto x_of = [&](float hz) { return frequency_x(hz, l, o); };

  for (const float f : kMarks) {
    const float x = x_of(f);
    if (f == 1900) {
      // Dashes of 3 pixels with gaps of 3, the last one cut at the dividing line.
      for (float y = top; y < m; y += 6) dl->AddLine(ImVec2(x, y), ImVec2(x, std::min(y + 3, m)), kYellow, 1);
    } else {
      dl->AddLine(ImVec2(x, top), ImVec2(x, m), kMark, 1);
    }
    const std::string text = fmt::format("{}", static_cast<int>(f));
    const ImVec2 size = mono->CalcTextSizeA(kLegendSize, FLT_MAX, 0, text.c_str());
    // The tag is centred on the mark and on the strip above the box, with 2 pixels of padding at
    // the sides and 1 above and below.
    const ImVec2 box_min(x - (size.x + 4) / 2, y0 + 9 - (size.y + 2) / 2);
    dl->AddRectFilled(box_min, ImVec2(box_min.x + size.x + 4, box_min.y + size.y + 2), kWhiteFill, 1);
    dl->AddText(mono, kLegendSize, ImVec2(box_min.x + 2, box_min.y + 1), kBlack, text.c_str());
  }

  if (rx.bins.size() >= 2) {
    const float reference = rx.floor ? *rx.floor : kFloorWithout;
    const auto line = [&](const std::vector<float>& values, ImU32 colour, float thickness) {
      std::vector<ImVec2> points;
      for (std::size_t k = 0; k < values.size(); ++k) {
        const float f = static_cast<float>(k) * rx.bin_width;
        // Written as a negated range so that a NaN frequency is skipped too.
        if (!(f >= 1000 && f <= 2500)) continue;
        const float q = strength(values[k], reference);
        // Strength 0 lies 1 pixel above the dividing line and strength 1 lies 3 pixels below the
        // top.
        points.emplace_back(x_of(f), m - 1 - (m - top - 4) * q);
      }
      if (points.size() >= 2) dl->AddPolyline(points.data(), static_cast<int>(points.size()), colour, 0, thickness);
    };
    // The smoothed curve goes first so that the live one stays visible on top of it.
    line(rx.smoothed, kRed, 1.5f);
    line(rx.bins, kCyan, 1.0f);
  }

  if (auto f = sync_marker_hz(rx.bins, rx.bin_width)) {
    const float x = x_of(*f);
    dl->AddTriangleFilled(ImVec2(x, y0 + 21), ImVec2(x - 4, y0 + 28), ImVec2(x + 4, y0 + 28), kWhiteFill);
  }

  dl->AddLine(ImVec2(x0 + 48, m + 1.5f), ImVec2(x1 - 4, m + 1.5f), kMark, 2);

  if (rx.waterfall_texture) {
    // The texture spans 350 columns of 10 Hz, or 3500 Hz, so 2/7 and 5/7 cut out 1000 and 2500 Hz.
    // The waterfall thus lines up with the spectrum above it.
    dl->AddImage(*rx.waterfall_texture, ImVec2(l, m + 3), ImVec2(o, y1 - 17), ImVec2(2.0f / 7, 0),
                 ImVec2(5.0f / 7, waterfall_v(rx.waterfall.size())));
  }

  dl->AddRect(ImVec2(x0 + 48, box_top), ImVec2(x1 - 4, box_bottom), kOutline, 0, 0, 1);

  const std::string status = status_text(has_bins, rx.level, rx.running());
  const ImVec2 size = mono->CalcTextSizeA(kLegendSize, FLT_MAX, 0, status.c_str());
  dl->AddText(mono, kLegendSize, ImVec2(x0 + 48, y1 - 2 - size.y), kLegend, status.c_str());
  probe::record(status, probe::Rect{ImVec2(x0 + 48, y1 - 2 - size.y), ImVec2(x0 + 48 + size.x, y1 - 2)});
  dl->PopClipRect();
}

void draw_input_gain(float& gain_db, const sstv_workbench::SstvRxState& rx) {
  // 45 % of the free width, held between 120 and 220 pixels: 400 gives 180.
  ImGui::SetNextItemWidth(std::min(220.0f, std::max(120.0f, ImGui::GetContentRegionAvail().x * 0.45f)));
  // A gain that is not finite is shown as 0 but not overwritten until the slider is moved.
  float shown = std::isfinite(gain_db) ? gain_db : 0.0f;
  if (ImGui::SliderFloat("Gain RX", &shown, 0, 40, "%.0f dB", ImGuiSliderFlags_AlwaysClamp))
    gain_db = std::round(shown);
  probe::record("Gain RX");
  hover_text_even_disabled(
      fmt::format("Amplifie le son reçu avant le décodeur, le spectre et l’enregistrement. "
                  "Mieux : monter le niveau à la source (poste, logiciel distant, {}).",
                  core::kSystemName));

  const bool auto_enabled = rx.running() && !rx.bins.empty();
  ImGui::SameLine();
  ImGui::BeginDisabled(!auto_enabled);
  if (button("Auto") && auto_enabled) gain_db = rx_strip::auto_gain(gain_db, rx.level);
  ImGui::EndDisabled();
  hover_text_even_disabled(auto_enabled ? "Règle le gain pour un niveau moyen d’environ −22 dBFS"
                                        : "Démarrer la réception d’abord");

  // Asked after the slider and Auto, so the warning already reflects a gain changed in this frame.
  if (auto warning = rx_strip::gain_warning(rx.clipping, auto_enabled, rx.level, gain_db)) {
    ImGui::SameLine();
    label(warning->text, TextLook{.colour = warning->colour, .wrap = false});
  }
}

}  // namespace rx_strip
