// The RX gallery panel: the paste row against the real clipboard of a private X server (xclip as
// the program that copied the picture), and the panel's page kept apart from the other grids.
#include <gtest/gtest.h>

#include <cstdlib>

#include "grid_fixture.hpp"
#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "library/gallery_panel.hpp"
#include "library/paste.hpp"
#include "library/rx_gallery_panel.hpp"
#include "platform/process.hpp"
#include "support/x11.hpp"

namespace {

using namespace library_test;
using namespace sstv_library;

// Draws the panel at x 0 to 680 and, on request, the plain grid at 680 to 1360 in the same frame.
// Both work on the same lib and view, so what one of them changes there is seen by the other.
class RxPanel : public GridGallery {
 protected:
  // The panel in one window and, when `other` is set, the plain grid in a second one.
  void frame(bool other = false) {
    gui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(680, 900));
      ImGui::Begin("##rx", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      changed_ |= photo_gallery_panel(lib, view, *gui.gui, target, {});
      ImGui::End();
      if (!other) return;
      ImGui::SetNextWindowPos(ImVec2(680, 0));
      ImGui::SetNextWindowSize(ImVec2(680, 900));
      ImGui::Begin("##autre", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      thumbnail_grid(lib, view, *gui.gui, target);
      ImGui::End();
    });
  }
  bool changed_ = false;
};

TEST_F(RxPanel, PagesStayApartFromTheOtherGrids) {
  add_many(50);
  // Scope and purpose start at values the test can tell apart afterwards: the panel must leave the
  // scope as it found it, but the purpose at Place.
  view.gallery_scope = GalleryScope::All;
  view.click_purpose = ClickPurpose::Reply;
  frame(true);
  frame(true);
  ASSERT_EQ(ui::probe::count("Suivant ▶"), 2u);
  // Both windows show a button of this name; index 0 takes the one drawn first. Pages count from
  // 0, so the second click reaches the third page, which 50 pictures are enough to give.
  ASSERT_TRUE(frames::click("Suivant ▶", [&] { frame(true); }, 0));  // the panel's pager
  EXPECT_EQ(view.rx_gallery_page, 1u);
  EXPECT_EQ(view.gallery_page, 0u);
  ASSERT_TRUE(frames::click("Suivant ▶", [&] { frame(true); }, 0));
  EXPECT_EQ(view.rx_gallery_page, 2u);
  EXPECT_EQ(view.gallery_page, 0u);
  EXPECT_EQ(view.gallery_scope, GalleryScope::All) << "rendu tel quel";
  EXPECT_EQ(view.click_purpose, ClickPurpose::Place) << "Place après le panneau, quoi qu’avant";
}

TEST_F(RxPanel, AThumbnailClickEnlarges) {
  add("a", "Reçue");
  settle();
  frame();
  frame();
  ASSERT_TRUE(frames::click("vignette:a", [&] { frame(); }));
  EXPECT_EQ(lib.selected_id, "a");
  EXPECT_TRUE(view.viewer_open);
}

// The clipboard of a private X server.
class Paste : public RxPanel {
 protected:
  void SetUp() override {
    if (!test_support::on_path("xclip") || !test_support::on_path("Xvfb")) GTEST_SKIP() << "xclip or Xvfb missing";
    RxPanel::SetUp();
    xvfb_.emplace(320, 200);
    if (xvfb_->display().empty()) GTEST_SKIP() << "Xvfb did not start";
    const char* old = std::getenv("DISPLAY");
    old_display_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a skipped SetUp. When a program is missing, xvfb_ is
    // still empty and DISPLAY was never touched, so there is nothing to put back.
    if (xvfb_) {
      if (old_display_)
        setenv("DISPLAY", old_display_->c_str(), 1);
      else
        unsetenv("DISPLAY");
    }
    RxPanel::TearDown();
  }
  // Another program copies a PNG of `w` × `h`.
  void offer(std::size_t w, std::size_t h) {
    const fs::path file = dir_ / "copie.png";
    const sstv::RgbPicture p = pattern(w, h);
    ASSERT_TRUE(image::save_image_by_extension(file, static_cast<int>(w), static_cast<int>(h), p.rgb));
    process::RunOptions options;
    // xclip leaves a process in the background to serve the clipboard; it would keep a captured
    // output pipe open after the first one has exited.
    options.capture = false;
    auto r = process::run({"xclip", "-selection", "clipboard", "-t", "image/png", "-i", file.string()}, options);
    ASSERT_TRUE(r && r->status == 0);
  }
  void paste() {
    // This frame puts the button on screen, so that the click can find its label.
    frame();
    ASSERT_TRUE(frames::click("Coller une image reçue", [&] { frame(); }));
  }
  std::optional<test_support::Xvfb> xvfb_;
  std::optional<std::string> old_display_;
};

TEST_F(Paste, EmptyClipboardGivesTheBrowserHint) {
  // One picture beforehand lets the count of 1 show that the failed paste added nothing.
  add("a", "Reçue");
  paste();
  EXPECT_EQ(lib.status, kPasteHint);
  EXPECT_EQ(lib.entries.size(), 1u);
  EXPECT_FALSE(lib.selected_id);
}

TEST_F(Paste, TwoPastesInOneSecondNewestFirst) {
  offer(40, 30);
  paste();
  ASSERT_EQ(lib.status, kPastedStatus);
  // xclip still offers the same picture, so no second offer is needed. Nothing waits between the
  // pastes: their ids must differ and sort in order even within one second.
  paste();
  ASSERT_EQ(lib.status, kPastedStatus);
  ASSERT_EQ(lib.entries.size(), 2u);
  EXPECT_NE(lib.entries[0].id, lib.entries[1].id);
  EXPECT_GT(lib.entries[0].id, lib.entries[1].id) << "la plus récente d’abord";
  EXPECT_EQ(lib.selected_id, lib.entries[0].id);
  for (const auto& e : lib.entries) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(e.title, kPastedTitle);
    EXPECT_EQ(e.mode, kPastedMode);
    EXPECT_EQ(e.width, 40u);
    EXPECT_EQ(e.height, 30u);
    EXPECT_EQ(e.lines, 30u);
    EXPECT_TRUE(e.complete);
    EXPECT_FALSE(e.favorite || e.pass || !e.note.empty());
    EXPECT_TRUE(fs::exists(lib.data_dir / "history" / (e.id + ".png")));
    EXPECT_TRUE(fs::exists(lib.data_dir / "history" / (e.id + ".json")));
  }
}

TEST_F(Paste, LargePictureStoredAtItsFittedSize) {
  offer(1600, 1200);
  paste();
  ASSERT_EQ(lib.status, kPastedStatus);
  const records::Entry& e = lib.entries.front();
  // 1600 × 1200 is reduced by 0.8 on both sides, to 1280 × 960, which keeps the 4:3 shape; lines
  // follows the new height.
  EXPECT_EQ(e.width, 1280u);
  EXPECT_EQ(e.height, 960u);
  EXPECT_EQ(e.lines, 960u);
  // The file is read as well, since the entry could give the fitted size over unfitted pixels.
  auto stored = image::load_image_rgb(lib.data_dir / "history" / (e.id + ".png"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->width, 1280u);
  EXPECT_EQ(stored->height, 960u);
}

}  // namespace
