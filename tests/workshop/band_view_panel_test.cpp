// The band view in headless frames: what it marks before and after a lock, where the carriers of a
// plan fall on the scale, and its marks with and without the waterfall's texture.
#include "workshop/band_view.hpp"

#include <gtest/gtest.h>

#include "modem/drm_cells.hpp"
#include "ui/frame_harness.hpp"

namespace {

using drm_workshop::BandChoice;
using drm_workshop::DrmRxStatus;
using drm_workshop::DrmWorkshop;

// Builds a status with the four fields a full lock supplies: synced, mode, bandwidth and frequency
// offset. Tests that need an incomplete lock start from this one and undo a single field.
DrmRxStatus locked_status(std::uint8_t mode, bool wide, double offset) {
  DrmRxStatus s;
  s.synced = true;
  s.mode = mode;
  s.bandwidth = wide ? drm_cells::Bandwidth::Wide : drm_cells::Bandwidth::Narrow;
  s.freq_offset = offset;
  return s;
}

// The received frames' band once locked with mode and bandwidth, the transmit setting's otherwise.
TEST(BandView, WhatIsMarked) {
  station::Choice choice;
  choice.mode = 0;
  choice.wide = false;
  struct Case {
    const char* what;
    DrmRxStatus status;
    BandChoice band;
  };
  // Each of the three broken statuses differs from the good lock in one field only, so a failing
  // row points to the condition that was missed. They keep the 25 Hz offset, which must not show
  // up in the result.
  DrmRxStatus no_bandwidth = locked_status(1, true, 25);
  no_bandwidth.bandwidth.reset();
  DrmRxStatus lost = locked_status(1, true, 25);
  lost.synced = false;
  DrmRxStatus no_mode = locked_status(1, true, 25);
  no_mode.mode = 255;
  // The band's values are mode, wide, offset and locked. When the lock is incomplete, all four
  // come from the fallback: the setting's mode 0 and narrow, an offset of 0 and not locked, with
  // nothing mixed in from the status.
  const Case cases[] = {
      {"no reception", {}, {0, false, 0, false}},
      {"locked", locked_status(1, true, 25), {1, true, 25, true}},
      {"locked, bandwidth unknown", no_bandwidth, {0, false, 0, false}},
      {"locked, mode unknown", no_mode, {0, false, 0, false}},
      {"lock lost", lost, {0, false, 0, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BandChoice b = drm_workshop::band_choice(c.status, choice);
    EXPECT_EQ(b.mode, c.band.mode);
    EXPECT_EQ(b.wide, c.band.wide);
    EXPECT_EQ(b.offset_hz, c.band.offset_hz);
    EXPECT_EQ(b.locked, c.band.locked);
  }
  choice.mode = 7;  // above 2: E
  EXPECT_EQ(drm_workshop::band_choice({}, choice).mode, 2);
  // The bandwidth is still narrow from the setup above, hence 2,2 with a decimal comma.
  EXPECT_EQ(drm_workshop::band_label(drm_workshop::band_choice({}, choice)), "DRM E · 2,2 kHz");
  choice.mode = 1;
  choice.wide = true;
  EXPECT_EQ(drm_workshop::band_label(drm_workshop::band_choice({}, choice)), "DRM B · 2,5 kHz");
}

TEST(BandView, CarriersOnTheScale) {
  // The arguments are FFT length, first carrier, last carrier, pilot indexes and offset. Spacing
  // is 48000 / 1024 = 46.875 Hz, and carrier k lies at k × spacing + 350, so carrier 1 falls on
  // 396.875 Hz and carrier 51 on 2740.625 Hz.
  const auto b = drm_workshop::band_carriers(1024, 1, 51, {17, 31, 40}, 0);
  EXPECT_DOUBLE_EQ(b.spacing, 46.875);
  EXPECT_DOUBLE_EQ(b.low_hz, 396.875);
  EXPECT_DOUBLE_EQ(b.high_hz, 396.875 + 50 * 46.875);
  // Pilot indexes count from the first carrier, not from zero: index 17 with first carrier 1 is
  // carrier 18, at 1193.75 Hz.
  EXPECT_DOUBLE_EQ(b.pilots_hz[0], 18 * 46.875 + 350);
  EXPECT_DOUBLE_EQ(b.pilots_hz[2], 41 * 46.875 + 350);
  const auto shifted = drm_workshop::band_carriers(1024, 1, 51, {17, 31, 40}, 25);
  EXPECT_DOUBLE_EQ(shifted.low_hz - b.low_hz, 25);
  EXPECT_DOUBLE_EQ(shifted.pilots_hz[1] - b.pilots_hz[1], 25);

  // The modem's own plans, one per mode and bandwidth.
  for (std::uint8_t mode = 0; mode < 3; ++mode)
    for (bool wide : {false, true}) {
      // The cast makes the trace print a number; a std::uint8_t would be streamed as a character.
      SCOPED_TRACE(testing::Message() << int(mode) << (wide ? " wide" : " narrow"));
      const auto plan = drm_cells::CellPlan::create(drm_cells::robustness_mode(mode), wide);
      const auto band = drm_workshop::band_carriers(BandChoice{mode, wide, 0, false});
      EXPECT_DOUBLE_EQ(band.spacing, 48000.0 / double(plan.fft_len));
      EXPECT_DOUBLE_EQ(band.low_hz, plan.kmin * band.spacing + 350);
      EXPECT_DOUBLE_EQ(band.high_hz, plan.kmax * band.spacing + 350);
      // An assertion that ends the test here, because the next check reads an element of the list.
      ASSERT_EQ(plan.freq_pilot_index.size(), 3u);
      EXPECT_DOUBLE_EQ(band.pilots_hz[0],
                       double(plan.kmin + std::int64_t(plan.freq_pilot_index[0])) * band.spacing + 350);
      // Every plan must stay inside the drawn scale, whose right edge is 3200 Hz.
      EXPECT_GT(band.low_hz, 350);
      EXPECT_LT(band.high_hz, 3200);
    }
}

// The harness is declared before the workshop, so it is destroyed after it: a waterfall texture
// held by w is released while the harness still exists.
struct View {
  frames::Harness gui;
  DrmWorkshop w = DrmWorkshop::new_drm("données");
  station::Choice choice;
  void frame() {
    gui.window_frame([&] {
      ImGui::BeginChild("##area", ImVec2(640, 400));
      drm_workshop::show_band_view(w, choice);
      ImGui::EndChild();
    });
  }
  // Needs a frame drawn beforehand, since the probe's result is dereferenced directly.
  ui::probe::Rect area() { return *ui::probe::find(drm_workshop::kBandAreaProbe); }
  // Draws before measuring, so changes made to choice or w since the last call are included. Other
  // colours can then be queried without another frame.
  frames::Harness::Bounds band(ImU32 colour) {
    frame();
    frame();
    return frames::Harness::colour_bounds(colour);
  }
};

// The scale is linear from 0 to 3200 Hz across the area: at a width of 640 pixels, 1600 Hz lies
// 320 pixels from the left edge.
double expected_x(const ui::probe::Rect& area, double hz) { return area.min.x + hz * area.width() / 3200; }

// Before a lock the band follows the transmit setting, and moves when it changes.
TEST(BandView, SettingBandFollowsTheChoice) {
  View v;
  v.choice.mode = 1;
  v.choice.wide = true;
  auto band = v.band(drm_workshop::kSettingBand);
  ASSERT_TRUE(band.any);
  EXPECT_FALSE(frames::Harness::drew_colour(drm_workshop::kLockedBand));
  const auto plan_b = drm_workshop::band_carriers(BandChoice{1, true, 0, false});
  EXPECT_NEAR(band.x0, expected_x(v.area(), plan_b.low_hz), 0.01);
  EXPECT_NEAR(band.x1, expected_x(v.area(), plan_b.high_hz), 0.01);
  EXPECT_NEAR(band.y1 - band.y0, 14, 0.01);

  v.choice.wide = false;
  band = v.band(drm_workshop::kSettingBand);
  const auto narrow = drm_workshop::band_carriers(BandChoice{1, false, 0, false});
  EXPECT_NEAR(band.x1, expected_x(v.area(), narrow.high_hz), 0.01);
  // Proves that the two bandwidths end at different frequencies; otherwise the check above could
  // pass with a band that never moved.
  EXPECT_NE(narrow.high_hz, plan_b.high_hz);
}

// Locked at +25 Hz: band and pilots move right by width × 25 ÷ 3200.
TEST(BandView, LockedBandShiftsWithTheOffset) {
  View still;
  still.w.status = locked_status(1, true, 0);
  const auto at_zero = still.band(drm_workshop::kLockedBand);
  // Read before the second view draws, because the call takes no view to measure.
  const auto pilots_zero = frames::Harness::colour_bounds(drm_workshop::kPilotColour);
  ASSERT_TRUE(at_zero.any);
  EXPECT_FALSE(frames::Harness::drew_colour(drm_workshop::kSettingBand));

  View moved;
  moved.w.status = locked_status(1, true, 25.0);
  const auto at_25 = moved.band(drm_workshop::kLockedBand);
  const auto pilots_25 = frames::Harness::colour_bounds(drm_workshop::kPilotColour);
  // For an area 640 pixels wide this gives 5 pixels, far above the 0.01 tolerance.
  const float shift = moved.area().width() * 25 / 3200;
  EXPECT_NEAR(at_25.x0 - at_zero.x0, shift, 0.01);
  EXPECT_NEAR(at_25.x1 - at_zero.x1, shift, 0.01);
  EXPECT_NEAR(pilots_25.x0 - pilots_zero.x0, shift, 0.01);
}

// Without the waterfall's texture the area stays plain, and the marks are drawn all the same.
TEST(BandView, MarksWithAndWithoutTexture) {
  for (bool texture : {false, true}) {
    SCOPED_TRACE(texture);
    View v;
    if (texture) {
      // Four by four pixels of three bytes each, all the same grey.
      const std::vector<std::uint8_t> rgb(4 * 4 * 3, 90);
      v.w.waterfall_texture.emplace(v.gui.context().textures(), "wf",
                                    v.gui.context().textures().load_rgb("wf", 4, 4, rgb.data(), false));
    }
    v.frame();
    v.frame();
    const ImTextureID id = texture ? v.w.waterfall_texture->id() : nullptr;
    bool drew_texture = false;
    // The draw data belongs to the last frame and is valid until the next one begins, so it is
    // searched before anything else is drawn.
    const ImDrawData* d = ImGui::GetDrawData();
    for (int l = 0; l < d->CmdListsCount; ++l)
      for (const auto& cmd : d->CmdLists[l]->CmdBuffer)
        if (texture && cmd.TextureId == id) drew_texture = true;
    EXPECT_EQ(drew_texture, texture);
    // No lock is set in this test, so the band appears in the setting's colour in both passes.
    EXPECT_TRUE(frames::Harness::drew_colour(drm_workshop::kSettingBand));
    EXPECT_TRUE(frames::Harness::drew_colour(drm_workshop::kPilotColour));
    EXPECT_TRUE(frames::Harness::drew_colour(drm_workshop::kScaleColour));
    EXPECT_TRUE(ui::probe::find(drm_workshop::kBandCaption));
  }
}

}  // namespace
