// The SDR receive-only guide in headless frames: each preset applied from its button on a default
// profile, which settings match a preset, the guide's steps and the receive-only box.
#include "workshop/sdr_guide.hpp"

#include <gtest/gtest.h>

#include "ui/frame_harness.hpp"

namespace {

// The same constant goes into show_sdr_guide and is later looked for among the drawn colours, so
// the colour test needs no copy of the value.
constexpr ImU32 kNote = IM_COL32(144, 163, 186, 255);

// The panel edits station in place and returns whether a preset was applied; frame() overwrites
// that flag, so a result that matters has to be read before the next frame.
struct Guide {
  frames::Harness gui;
  station::Station station;
  bool applied = false;
  void frame() {
    gui.window_frame([&] { applied = drm_workshop::show_sdr_guide(station, kNote); });
  }
  bool shows(std::string_view label) { return ui::probe::find(label).has_value(); }
  // Selection is read from the label alone: the button of the matching preset carries the
  // kSelectedPreset mark in front of its usual text.
  bool selected(std::string_view preset) {
    return shows(std::string(drm_workshop::kSelectedPreset) + "Préréglage " + std::string(preset));
  }
  // Clicks a preset; true when the frame of the click reported it applied.
  bool click(std::string_view label) {
    bool reported = false;
    // The position comes from the last frame drawn, so a frame must have run before the first
    // click.
    frames::move(ui::probe::find(label)->center());
    frame();
    ImGui::GetIO().MouseDown[0] = true;
    // Press and release need a frame each, because ImGui sees a click as a change of button state
    // between frames. The result is gathered from both.
    frame();
    reported |= applied;
    ImGui::GetIO().MouseDown[0] = false;
    frame();
    reported |= applied;
    frames::away();
    frame();
    return reported && !applied;  // reported once, in the frame of the click only
  }
};

TEST(SdrGuide, SdrPlusPresetOnADefaultProfile) {
  Guide g;
  const station::Station before;
  g.frame();
  EXPECT_FALSE(g.selected("SDR++"));
  // A default profile matches no preset, so neither the mark nor the connection guide may be there
  // before the click.
  EXPECT_FALSE(g.shows("Guide de branchement · SDR++"));
  ASSERT_TRUE(g.shows("Préréglage SDR++"));
  EXPECT_TRUE(g.click("Préréglage SDR++"));
  EXPECT_EQ(g.station.backend, "Hamlib / rigctld");
  EXPECT_EQ(g.station.host, "127.0.0.1");
  EXPECT_EQ(g.station.port, 4532);
  EXPECT_TRUE(g.station.receiver_only);
  // Model and baud rate are compared with an untouched Station: this preset must leave them as
  // they were.
  EXPECT_EQ(g.station.radio_model, before.radio_model);
  EXPECT_EQ(g.station.baud, before.baud);
  g.frame();
  EXPECT_TRUE(g.selected("SDR++"));
  EXPECT_FALSE(g.selected("SDRplay · SDRuno"));
  EXPECT_TRUE(g.shows("Guide de branchement · SDR++"));
  EXPECT_TRUE(g.shows("4."));
  EXPECT_FALSE(g.shows("5."));
  EXPECT_TRUE(g.shows("« Lire la fréquence / tester » doit afficher la fréquence de SDR++."));
}

TEST(SdrGuide, SdrunoPresetKeepsHostAndPort) {
  Guide g;
  // Values that differ from those the SDR++ preset writes, so a preset touching host or port would
  // show.
  g.station.host = "192.0.2.7";
  g.station.port = 7000;
  g.frame();
  EXPECT_TRUE(g.click("Préréglage SDRplay · SDRuno"));
  EXPECT_EQ(g.station.backend, "Kenwood / Elecraft CAT");
  EXPECT_EQ(g.station.radio_model, "SDRplay · SDRuno (CAT TS-480)");
  EXPECT_EQ(g.station.baud, 57600u);
  EXPECT_TRUE(g.station.receiver_only);
  EXPECT_EQ(g.station.host, "192.0.2.7");
  EXPECT_EQ(g.station.port, 7000);
  g.frame();
  EXPECT_TRUE(g.selected("SDRplay · SDRuno"));
  EXPECT_TRUE(g.shows("Guide de branchement · SDRplay · SDRuno"));
  EXPECT_TRUE(g.shows("5."));
}

TEST(SdrGuide, WhichPresetMatches) {
  struct Case {
    const char* backend;
    const char* model;
    const char* preset;  // none: nullptr
  };
  // The SDR++ row matches by its backend alone, even with an IC-7300 as model, while SDRuno needs
  // backend and model together: a TS-480 on the same backend is no match.
  const Case cases[] = {
      {"Hamlib / rigctld", "IC-7300", "SDR++"},
      {"Kenwood / Elecraft CAT", "SDRplay · SDRuno (CAT TS-480)", "SDRplay · SDRuno"},
      {"Kenwood / Elecraft CAT", "TS-480", nullptr},
      {"Kenwood / Elecraft CAT", "sdrplay · sdruno (cat ts-480)", nullptr},  // exact comparison
      {"hamlib / rigctld", "IC-7300", nullptr},
      {"Icom / Win4Icom", "SDRplay · SDRuno (CAT TS-480)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.backend << " / " << c.model);
    station::Station s;
    s.backend = c.backend;
    s.radio_model = c.model;
    const auto* p = drm_workshop::matched_preset(s);
    if (!c.preset) {
      EXPECT_EQ(p, nullptr);
      // Without a match the screen has to agree: no button marked and no numbered step drawn.
      Guide g;
      g.station = s;
      g.frame();
      EXPECT_FALSE(g.selected("SDR++"));
      EXPECT_FALSE(g.selected("SDRplay · SDRuno"));
      EXPECT_FALSE(g.shows("1."));
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->name, c.preset);
    }
  }
}

// Unticking the box after a preset keeps the preset selected.
TEST(SdrGuide, ReceiverOnlyBox) {
  Guide g;
  g.frame();
  ASSERT_TRUE(g.click("Préréglage SDR++"));
  ASSERT_TRUE(g.station.receiver_only);
  ASSERT_TRUE(g.gui.click_label("Récepteur seul (SDR) : émission et PTT désactivés", [&] { g.frame(); }));
  EXPECT_FALSE(g.station.receiver_only);
  // Changing the box is an edit by the user and must not be reported as a preset applied.
  EXPECT_FALSE(g.applied);
  g.frame();
  // Matching therefore does not depend on receiver_only.
  EXPECT_TRUE(g.selected("SDR++"));
  EXPECT_TRUE(g.shows("Guide de branchement · SDR++"));
  EXPECT_TRUE(frames::Harness::drew_colour(kNote));
}

}  // namespace
