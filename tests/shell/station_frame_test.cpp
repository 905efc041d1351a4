// The main window drawn by the application's own frame: navigation, the page accent of the cards, and
// the journal page, headless.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "app_harness.hpp"
#include "platform/secret_store.hpp"
#include "shell/station_app.hpp"
#include "shell/window_layout.hpp"
#include "support/process.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar;

namespace {

class Frames : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-frames");
    start_app(dir_ / "ui-state.ron");
    ui::probe::enable(true);
    ui::probe::clear();
    frames(2);
    // The start-up detection's journal line comes before anything a test writes.
    for (int i = 0; i < 2000 && app_->rig.detected_devices.in_progress; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      frame();
    }
    ASSERT_FALSE(app_->rig.detected_devices.in_progress);
  }
  void TearDown() override {
    ui::probe::enable(false);
    ui::probe::clear();
    app_.reset();
    gui_.reset();
    fs::remove_all(dir_);
  }
  // Clicks a navigation pill; `in_frame` runs right after the frame of the release.
  void click_pill(std::string_view label, const std::function<void()>& in_frame) {
    ASSERT_TRUE(click(label)) << label;
    in_frame();
  }
  // Whether a vertex of that colour lies on the cards' left edge (the central panel's margin).
  static bool card_bar_in(ImU32 colour) {
    const ImDrawData* d = ImGui::GetDrawData();
    const float edge = main::kPageLeft;
    for (int l = 0; l < d->CmdListsCount; ++l)
      for (const auto& v : d->CmdLists[l]->VtxBuffer)
        if (v.col == colour && v.pos.x >= edge - 1 && v.pos.x <= edge + 5) return true;
    return false;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(Frames, EveryPillSwitchesThePageInTheFrameOfItsClick) {
  for (const auto& entry : NAV_PAGES) {
    click_pill(entry.label, [&] { EXPECT_EQ(app_->page, entry.page) << entry.label; });
    frame();
  }
  click_pill("Journal", [&] {
    EXPECT_EQ(app_->page, Page::Journal);
    // The page drawn in that same frame is already the journal, with the journal's lines.
    EXPECT_TRUE(ui::probe::find("DIAGNOSTIC"));
    EXPECT_TRUE(ui::probe::find("Quelmar 0.47.0 • Initialisation. Aucune liaison radio ouverte."));
  });
}

TEST_F(Frames, CardsTakeTheNewAccentFromTheFrameAfterThePick) {
  const ImU32 drm = page_accent_of(Page::DrmWorkshop);
  const ImU32 turbo = page_accent_of(Page::TurboWorkshop);
  click_pill("Atelier DRM", [] {});
  frame();
  EXPECT_TRUE(card_bar_in(drm));
  click_pill("Atelier Turbo", [&] {
    // The accent was stored as the frame began: the Turbo page's cards still carry the DRM accent.
    EXPECT_EQ(app_->page, Page::TurboWorkshop);
    EXPECT_TRUE(card_bar_in(drm));
    EXPECT_FALSE(card_bar_in(turbo));
  });
  frame();
  EXPECT_TRUE(card_bar_in(turbo));
  EXPECT_FALSE(card_bar_in(drm));
}

TEST_F(Frames, JournalPageFollowsTheJournal) {
  click_pill("Journal", [] {});
  app_->journal.push("Doppler : correction appliquée");
  app_->journal.push("Détection : 0 entrées, 0 sorties, 0 ports série");
  frame();
  const auto first = ui::probe::find("Quelmar 0.47.0 • Initialisation. Aucune liaison radio ouverte.");
  const auto second = ui::probe::find("Doppler : correction appliquée");
  const auto third = ui::probe::find("Détection : 0 entrées, 0 sorties, 0 ports série");
  ASSERT_TRUE(first && second && third);
  EXPECT_LT(first->max.y, second->min.y);
  EXPECT_LT(second->max.y, third->min.y);
}

// The rig reports of a frame are journaled before that frame's trim: the journal ends it at 200 lines.
TEST_F(Frames, RigReportsComeBeforeTheJournalTrim) {
  while (app_->journal.size() < 200) app_->journal.push(fmt::format("ligne {}", app_->journal.size()));
  const std::string oldest = app_->journal.lines().front();
  ASSERT_TRUE(
      app_->rig.results.sender.send(rig_state::RigReport{rig_state::RigReport::Query{std::uint64_t{145800000}}}));
  frame();
  EXPECT_EQ(app_->journal.size(), 200u);
  EXPECT_EQ(app_->journal.lines().back(), "Lecture OK : 145.800000 MHz");
  EXPECT_NE(app_->journal.lines().front(), oldest);
}
