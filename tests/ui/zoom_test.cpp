// Interface zoom: the rule as a table, and the shortcuts taken from the frame's input.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <cmath>

#include "ui/headless.hpp"
#include "ui/theme.hpp"

using namespace ui;

using ui::decide_zoom;
using ui::ZoomKey;

// Each row feeds one frame's state to decide_zoom and checks two results apart: the setting to
// store and the zoom to use. They can differ: a stored 200 stays 200 while the zoom in force is
// limited to 2.0. Key steps land on tenths within 0.5 to 2, so In takes 1.04 to 1.1 and 1.97 to
// 2.0. A reset in a 100 × 100 window stores 0 but leaves the zoom at 1.5.
TEST(Zoom, Rule) {
  struct Case {
    const char* what;
    // The zoom in force before the frame, then the stored setting, where 0 means that the zoom
    // follows the window size.
    float zoom, ui_scale;
    ZoomKey key;
    float w, h;
    float ui_scale_after;
    float zoom_after;  // the zoom in force after the frame
  } cases[] = {
      {"auto 1920 × 1080", 1.0f, 0, ZoomKey::None, 1920, 1080, 0, 1.0f},
      {"auto 1366 × 768", 1.0f, 0, ZoomKey::None, 1366, 768, 0, 0.85f},
      {"auto 1000 × 700", 1.0f, 0, ZoomKey::None, 1000, 700, 0, 0.7f},
      {"auto 1360 × 900", 1.0f, 0, ZoomKey::None, 1360, 900, 0, 0.9f},
      {"auto, minimised", 0.85f, 0, ZoomKey::None, 150, 120, 0, 0.85f},
      {"auto, steady", 0.85f, 0, ZoomKey::None, 1366, 768, 0, 0.85f},
      {"chosen zoom", 1.0f, 1.3f, ZoomKey::None, 1000, 700, 1.3f, 1.3f},
      {"stored zoom above 2", 1.0f, 200.0f, ZoomKey::None, 1360, 900, 200.0f, 2.0f},
      {"stored zoom below 0.5", 1.0f, 0.01f, ZoomKey::None, 1360, 900, 0.01f, 0.5f},
      {"in from a stored 3", 2.0f, 3.0f, ZoomKey::In, 1360, 900, 2.0f, 2.0f},
      {"in at 1.97", 1.97f, 1.97f, ZoomKey::In, 1360, 900, 2.0f, 2.0f},
      {"in at 0.9 (auto)", 0.9f, 0, ZoomKey::In, 1224, 810, 1.0f, 1.0f},
      {"in at 1.04", 1.04f, 1.04f, ZoomKey::In, 1360, 900, 1.1f, 1.1f},
      {"out at 0.55", 0.55f, 0.55f, ZoomKey::Out, 1360, 900, 0.5f, 0.5f},
      {"out at 1.0", 1.0f, 1.0f, ZoomKey::Out, 1360, 900, 0.9f, 0.9f},
      {"reset from 1.5", 1.5f, 1.5f, ZoomKey::Reset, 1920, 1080, 0, 1.0f},
      {"reset while minimised", 1.5f, 1.5f, ZoomKey::Reset, 100, 100, 0, 1.5f},
  };
  for (const auto& c : cases) {
    const auto d = decide_zoom(c.zoom, c.ui_scale, c.key, c.w, c.h);
    EXPECT_NEAR(d.ui_scale, c.ui_scale_after, 1e-5) << c.what;
    // An empty new_zoom means no change, so the zoom from before the frame still holds.
    const float after = d.new_zoom.value_or(c.zoom);
    EXPECT_NEAR(after, c.zoom_after, 1e-5) << c.what;
    // The setting may change while the zoom does not: In from a stored 3 stores 2.0, but the zoom
    // was already 2.0, so no new zoom may be returned.
    if (std::fabs(c.zoom_after - c.zoom) <= 0.001f) {
      EXPECT_FALSE(d.new_zoom) << c.what << " : pas de relayout";
    }
  }
}

TEST(Zoom, ShortcutsAreConsumedBeforeWidgetsSeeThem) {
  headless::Gui g(std::nullopt);
  ImGuiIO& io = ImGui::GetIO();
  struct Case {
    int key;
    bool ctrl;
    ZoomKey expected;
  } cases[] = {
      {GLFW_KEY_EQUAL, true, ZoomKey::In},  {GLFW_KEY_KP_ADD, true, ZoomKey::In},
      {GLFW_KEY_MINUS, true, ZoomKey::Out}, {GLFW_KEY_KP_SUBTRACT, true, ZoomKey::Out},
      {GLFW_KEY_0, true, ZoomKey::Reset},   {GLFW_KEY_EQUAL, false, ZoomKey::None},
      {GLFW_KEY_A, true, ZoomKey::None},
  };
  for (const auto& c : cases) {
    io.KeyCtrl = c.ctrl;
    // ImGui works out key presses from KeysDown when a frame begins, so the state is set before
    // the frame runs.
    io.KeysDown[c.key] = true;
    ZoomKey got = ZoomKey::None;
    // Starts true so that the check below fails if the frame body never runs.
    bool seen_after = true;
    g.frame([&] {
      got = ui::take_zoom_shortcut();
      seen_after = ImGui::IsKeyPressed(c.key, false);
    });
    EXPECT_EQ(got, c.expected) << c.key;
    if (c.expected != ZoomKey::None) {
      EXPECT_FALSE(seen_after) << "la touche ne doit plus être visible";
      // Held on: no repeat in the next frames.
      g.frame([&] { EXPECT_EQ(ui::take_zoom_shortcut(), ZoomKey::None); });
    }
    io.KeysDown[c.key] = false;
    io.KeyCtrl = false;
    // An empty frame lets ImGui register the release, so the next row starts from a fresh press.
    g.frame([] {});
  }
}

TEST(Zoom, ApplyChangesTheZoomAtTheNextFrameAndStoresTheChoice) {
  headless::Gui g(std::nullopt, ImVec2(1920, 1080));
  ImGuiIO& io = ImGui::GetIO();
  float ui_scale = 0;
  g.frame([&] { ui::apply_ui_zoom(*g.gui, ui_scale); });
  EXPECT_FLOAT_EQ(g.gui->zoom(), 1.0f);
  io.KeyCtrl = true;
  io.KeysDown[GLFW_KEY_EQUAL] = true;
  g.frame([&] { ui::apply_ui_zoom(*g.gui, ui_scale); });
  EXPECT_NEAR(ui_scale, 1.1f, 1e-5);
  io.KeysDown[GLFW_KEY_EQUAL] = false;
  io.KeyCtrl = false;
  g.frame([&] { ui::apply_ui_zoom(*g.gui, ui_scale); });
  EXPECT_NEAR(g.gui->zoom(), 1.1f, 1e-5);
  EXPECT_NEAR(ImGui::GetFontSize(), 16.0f, 0.01f) << "le texte reste à 16 points, rastérisé à 17,6 px";
  EXPECT_NEAR(ImGui::GetIO().Fonts->Fonts[0]->FontSize, 17.6f, 0.01f);
}

// The stored profile may hold any number: the zoom in force stays where fonts can be built.
TEST(Zoom, StoredZoomOutsideTheShortcutRangeKeepsTheWindowUsable) {
  struct Case {
    float ui_scale, zoom_after;
  } cases[] = {{200.0f, 2.0f}, {2.5f, 2.0f}, {0.01f, 0.5f}, {0.3f, 0.5f}};
  for (const auto& c : cases) {
    // A new Gui for each row keeps the zoom reached by one row from being the start of the next.
    headless::Gui g(std::nullopt);
    float ui_scale = c.ui_scale;
    // Several frames leave time for the zoom to take effect and show that repeated calls do not
    // write the limited value back to ui_scale.
    for (int i = 0; i < 3; ++i) g.frame([&] { ui::apply_ui_zoom(*g.gui, ui_scale); });
    EXPECT_NEAR(g.gui->zoom(), c.zoom_after, 1e-5) << c.ui_scale;
    EXPECT_EQ(ui_scale, c.ui_scale) << "la valeur enregistrée reste telle quelle";
    // The rasterised size follows the limited zoom, not the stored number: 32 px for 200 and 8 px
    // for 0.01.
    EXPECT_NEAR(ImGui::GetIO().Fonts->Fonts[0]->FontSize, 16.0f * c.zoom_after, 0.01f) << c.ui_scale;
  }
}
