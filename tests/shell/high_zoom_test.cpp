// The main window at every allowed zoom on the two window sizes: each navigation entry can be reached
// and used, and no word is cut to fit its line on any page.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "app_harness.hpp"
#include "platform/paths.hpp"
#include "shell/navigation.hpp"
#include "shell/station_app.hpp"
#include "support/process.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar;

namespace {

struct WindowSize {
  float width, height;  // pixels
};
constexpr WindowSize kSizes[] = {{1000, 700}, {1360, 900}};

std::vector<float> allowed_zooms() {
  std::vector<float> out;
  for (int i = 5; i <= 20; ++i) out.push_back(static_cast<float>(i) / 10);
  return out;
}

// The application in a headless window of `size` pixels at zoom `z` (points = pixels / z).
struct ZoomedApp : frames::AppHarness {
  ZoomedApp(const fs::path& dir, WindowSize size, float z) {
    start_app(dir / "ui-state.ron", ImVec2(size.width / z, size.height / z));
    app_->station.ui_scale = z;
    frames(3);
  }
};

bool inside(const ui::probe::Rect& r, const ImGuiWindow* w) {
  return r.min.x >= w->Pos.x && r.max.x <= w->Pos.x + w->Size.x && r.min.y >= w->Pos.y &&
         r.max.y <= w->Pos.y + w->Size.y;
}

// Wheels the navigation column until `label` lies wholly in its visible part; its place then.
std::optional<ui::probe::Rect> reveal(ZoomedApp& a, std::string_view label) {
  for (int i = 0; i < 60; ++i) {
    const ImGuiWindow* nav = ImGui::FindWindowByName("##navigation");
    const auto r = ui::probe::find(label);
    if (!nav || !r) return std::nullopt;
    if (inside(*r, nav)) return r;
    frames::wheel(ImVec2(nav->Pos.x + 100, nav->Pos.y + nav->Size.y / 2),
                  r->max.y > nav->Pos.y + nav->Size.y ? -1.0f : 1.0f, a.one_frame());
    a.frame();
  }
  return std::nullopt;
}

}  // namespace

TEST(HighZoom, EveryNavigationEntryCanBeReachedAndUsed) {
  const fs::path dir = test_support::make_temp_dir("quelmar-zoom");
  for (const auto size : kSizes) {
    for (const float z : allowed_zooms()) {
      SCOPED_TRACE(testing::Message() << size.width << " × " << size.height << " à " << z);
      ZoomedApp a(dir, size, z);
      ASSERT_NEAR(a.gui_->gui->zoom(), z, 1e-4);
      // Each pill from the last to the first, so that the column has to scroll both ways.
      for (auto it = NAV_PAGES.rbegin(); it != NAV_PAGES.rend(); ++it) {
        const auto r = reveal(a, it->label);
        ASSERT_TRUE(r) << it->label << " hors d’atteinte";
        a.click(r->center());
        EXPECT_EQ(a.app_->page, it->page) << it->label;
      }
      ASSERT_TRUE(reveal(a, main::kTrackerButton)) << "bouton du tracker hors d’atteinte";
      const auto save = reveal(a, main::kSaveProfileButton);
      ASSERT_TRUE(save) << "bouton d’enregistrement hors d’atteinte";
      a.click(save->center());
      a.gui_->storage->wait_idle();
      a.frames(2);
      EXPECT_EQ(a.app_->status.text(), "Profil enregistré");
      // The callsign line and the platform line below the button as well.
      EXPECT_TRUE(reveal(a, main::profile_callsign_line(a.app_->station.callsign)));
      EXPECT_TRUE(reveal(a, fmt::format("Interface native • {}", paths::kSystemName)));
    }
  }
  fs::remove_all(dir);
}

TEST(HighZoom, NoWordIsCutOnAnyPage) {
  const fs::path dir = test_support::make_temp_dir("quelmar-zoom");
  for (const auto size : kSizes) {
    for (const float z : allowed_zooms()) {
      SCOPED_TRACE(testing::Message() << size.width << " × " << size.height << " à " << z);
      ZoomedApp a(dir, size, z);
      for (const auto& entry : NAV_PAGES) {
        a.app_->page = entry.page;
        a.frames(2);
        for (const auto& [text, rect] : ui::probe::all_last_frame())
          EXPECT_FALSE(text.starts_with(ui::probe::kCutWord)) << entry.label << " : « " << text << " »";
      }
    }
  }
  fs::remove_all(dir);
}
