/*
 * Draws the DRM waterfall with the band plan laid over it. Each frame a band is chosen from the
 * receiver's status or, failing that, from the station's choice; the cell plan for that band gives
 * carrier numbers, which become audio frequencies in Hz and then screen positions. The overlay is
 * computed afresh on every call, so it follows the receiver as soon as its status changes. Nothing
 * here alters the workshop's state.
 */
#include "workshop/band_view.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "modem/drm_cells.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace drm_workshop {

namespace {

constexpr ImU32 kAreaFill = IM_COL32(6, 10, 22, 255);

// The align factors say which part of the text lands on `at`: 0 its left or top edge, 0.5 its
// middle, 1 its right or bottom edge. A text 40 wide at x = 100 with 0.5 starts at 80.
void centred_text(ImDrawList* dl, float size, ImVec2 at, ImU32 colour, const std::string& text, float x_align,
                  float y_align) {
  ImFont* font = font_for(size, false);
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text.c_str());
  dl->AddText(font, size, ImVec2(at.x - extent.x * x_align, at.y - extent.y * y_align), colour, text.c_str());
}

}  // namespace

BandChoice band_choice(const DrmRxStatus& s, const station::Choice& choice) {
  // All three are needed: 255 is not a usable mode, and `bandwidth` is dereferenced below.
  if (s.synced && s.mode != 255 && s.bandwidth)
    return {.mode = static_cast<std::uint8_t>(drm_cells::robustness_mode(s.mode)),
            .wide = *s.bandwidth == drm_cells::Bandwidth::Wide,
            .offset_hz = static_cast<float>(s.freq_offset),
            .locked = true};
  // The limit of 2 keeps the stored mode within the three letters of `band_label`.
  return {.mode = std::min<std::uint8_t>(choice.mode, 2), .wide = choice.wide};
}

BandCarriers band_carriers(std::uint64_t symbol_length, std::int32_t kmin, std::int32_t kmax,
                           const std::array<std::uint64_t, 3>& pilot_offsets, double offset_hz) {
  BandCarriers b;
  // A symbol length of 0 counts as 1, which avoids a division by zero.
  b.spacing = kPlanRate / static_cast<double>(std::max<std::uint64_t>(symbol_length, 1));
  const auto at = [&](double k) { return k * b.spacing + kCarrierZeroHz + offset_hz; };
  b.low_hz = at(kmin);
  b.high_hz = at(kmax);
  // Pilot offsets count from `kmin`, not from carrier 0: with `kmin` 10, offset 3 is carrier 13.
  for (std::size_t i = 0; i < 3; ++i)
    b.pilots_hz[i] = at(static_cast<double>(kmin) + static_cast<double>(pilot_offsets[i]));
  return b;
}

BandCarriers band_carriers(const BandChoice& band) {
  const auto plan = drm_cells::CellPlan::create(drm_cells::robustness_mode(band.mode), band.wide);
  std::array<std::uint64_t, 3> pilots{};
  // A plan with fewer than three pilots leaves zeros, which fall on the lowest carrier.
  for (std::size_t i = 0; i < pilots.size() && i < plan.freq_pilot_index.size(); ++i)
    pilots[i] = plan.freq_pilot_index[i];
  return band_carriers(plan.fft_len, plan.kmin, plan.kmax, pilots, band.offset_hz);
}

std::string band_label(const BandChoice& band) {
  static constexpr std::array<std::string_view, 3> letters = {"A", "B", "E"};
  return fmt::format("DRM {} · {}", letters[std::min<std::size_t>(band.mode, 2)], band.wide ? "2,5 kHz" : "2,2 kHz");
}

void show_band_view(const DrmWorkshop& w, const station::Choice& choice) {
  label("Waterfall DRM", TextLook{.strong = true});
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  // Draw list calls do not move the layout cursor, so this reserves the area and puts the caption
  // below it.
  ImGui::Dummy(ImVec2(width, kBandViewHeight));
  probe::record(kBandAreaProbe);
  const float bottom = p0.y + kBandViewHeight;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p0, ImVec2(p0.x + width, bottom), kAreaFill, 4);
  if (w.waterfall_texture) dl->AddImage(w.waterfall_texture->id(), p0, ImVec2(p0.x + width, bottom));

  const BandChoice band = band_choice(w.status, choice);
  const BandCarriers carriers = band_carriers(band);
  const auto x = [&](double hz) { return band_x(p0.x, width, hz); };
  const float x0 = x(carriers.low_hz), x1 = x(carriers.high_hz);
  dl->AddRectFilled(ImVec2(x0, p0.y), ImVec2(x1, p0.y + 14), band.locked ? kLockedBand : kSettingBand, 2);
  centred_text(dl, 11, ImVec2((x0 + x1) / 2, p0.y + 7), kWhite, band_label(band), 0.5f, 0.5f);

  for (const double hz : carriers.pilots_hz) {
    const float px = x(hz);
    // Dashes of 6 pixels every 10, starting below the band bar; the last is cut at the area's
    // edge.
    for (float y = p0.y + 16; y < bottom; y += 10)
      dl->AddLine(ImVec2(px, y), ImVec2(px, std::min(y + 6, bottom)), kPilotColour, 1);
    dl->AddText(font_for(9, false), 9, ImVec2(px + 2, p0.y + 18), kPilotColour, fmt::format("{:.0f}", hz).c_str());
  }
  for (int f = 500; f <= 3000; f += 500) {
    const float px = x(f);
    dl->AddLine(ImVec2(px, bottom - 6), ImVec2(px, bottom), kScaleColour, 1);
    centred_text(dl, 9, ImVec2(px, bottom - 7), kScaleColour, std::to_string(f), 0.5f, 1.0f);
  }
  label(kBandCaption);
}

void band_view_section(const DrmWorkshop& w, const station::Choice& choice) {
  ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x);
  show_band_view(w, choice);
  ImGui::PopItemWidth();
}

}  // namespace drm_workshop
