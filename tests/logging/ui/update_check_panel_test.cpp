// The release announcement and the settings section in headless frames: place, content, buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/update_check_panel.hpp"
#include "ui/frame_harness.hpp"
#include "ui/widgets.hpp"

namespace {

using update_check::ReleaseAsset;
using update_check::ReleaseInfo;

// Draws the release announcement and the update section of the settings in headless frames, and
// checks their place, texts and buttons. Both suites start from the sample release built here. The
// Announcement fixture puts it in its state and records the addresses the buttons ask to open
// instead of opening them. The UpdateSettings tests fill a state by hand, so no check goes out.
// The dismissed flag joins the two views: putting the box off sets it, and the settings button
// that shows it again clears it.
ReleaseInfo release() {
  return {.tag = "V0.48",
          .name = "Quelmar 0.48",
          .body = "Ligne 1\n\n  \nLigne 2\nLigne 3\nLigne 4\nLigne 5",
          .html_url = "https://example.org/r/0.48",
          .asset = ReleaseAsset{"Quelmar-Setup-0.48.exe", "https://example.org/s.exe"}};
}

class Announcement : public ::testing::Test {
 protected:
  void SetUp() override { state_.announced = release(); }
  void frame() {
    h_.frame([&] {
      // The window's panels below the box (and a label, so that every frame records something).
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("##panneaux", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      ui::label("panneaux");
      ImGui::End();
      // Stands in for opening a browser: it notes the address and reports success. The view is
      // copied into a string, so opened_ does not depend on the caller's text.
      update_check::announcement_window(state_, h_.context(), update_check::kDefaultAccent,
                                        [this](std::string_view address) {
                                          opened_.emplace_back(address);
                                          return true;
                                        });
    });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }

  frames::Harness h_;
  update_check::UpdateCheck state_;
  std::vector<std::string> opened_;
};

TEST_F(Announcement, BottomRightWithItsContent) {
  frames(3);
  const auto box = frames::Harness::colour_bounds(update_check::kBoxFill);
  // Without a pixel of the box's colour the bounds mean nothing, so the test stops here.
  ASSERT_TRUE(box.any);
  // On a display of 1360 by 900 the right edge falls at 1342 and the bottom at 854; the width of
  // 388 then puts the left edge at 954.
  EXPECT_NEAR(box.x1, 1360 - 18, 1.0f);
  EXPECT_NEAR(box.y1, 900 - 46, 1.0f);
  EXPECT_NEAR(box.x1 - box.x0, 360 + 2 * 14, 1.0f);
  EXPECT_TRUE(frames::Harness::drew_colour(update_check::kDefaultAccent));  // title and border

  for (const char* text : {"⬆  Mise à jour disponible", "Quelmar 0.48  (vous avez la 0.47.0)",
                           "Ligne 1\nLigne 2\nLigne 3\nLigne 4", "⬇  Télécharger", "Voir la page", "Plus tard"}) {
    SCOPED_TRACE(text);
    const auto r = ui::probe::find(text);
    ASSERT_TRUE(r);
    EXPECT_GE(r->min.x, box.x0);
    EXPECT_LE(r->max.x, box.x1);
    EXPECT_GE(r->min.y, box.y0);
    EXPECT_LE(r->max.y, box.y1);
  }
  EXPECT_FALSE(ui::probe::find("Ligne 5"));
}

TEST_F(Announcement, ButtonsOpenAndPutOff) {
  frames(3);
  ASSERT_TRUE(h_.click_label("⬇  Télécharger", [&] { frame(); }));
  ASSERT_TRUE(h_.click_label("Voir la page", [&] { frame(); }));
  // In click order: the installer's address first, then the release page.
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.org/s.exe", "https://example.org/r/0.48"}));
  EXPECT_FALSE(state_.dismissed);  // opening leaves the box
  ASSERT_TRUE(h_.click_label("Plus tard", [&] { frame(); }));
  EXPECT_TRUE(state_.dismissed);
  frames(2);
  EXPECT_FALSE(ui::probe::find("Plus tard"));
  EXPECT_FALSE(frames::Harness::drew_colour(update_check::kBoxFill));
}

TEST_F(Announcement, ButtonsOnlyForWhatTheReleaseHas) {
  // Each button depends on its own piece of the release: the asset for the download, the page
  // address for the page. The button to put it off needs neither.
  state_.announced->asset.reset();
  state_.announced->html_url.clear();
  state_.announced->body.clear();
  frames(3);
  EXPECT_FALSE(ui::probe::find("⬇  Télécharger"));
  EXPECT_FALSE(ui::probe::find("Voir la page"));
  EXPECT_TRUE(ui::probe::find("Plus tard"));

  // With no release there is no box, although dismissed is still false.
  state_.announced.reset();
  frames(2);
  EXPECT_FALSE(ui::probe::find("Plus tard"));
}

TEST(UpdateSettings, ButtonsStatusAndTotals) {
  frames::Harness h;
  update_check::UpdateCheck state;
  state.endpoints.releases = "http://127.0.0.1:9";  // never reached: the button stays disabled below
  const auto frame = [&] { h.window_frame([&] { update_check::settings_section(state, h.context()); }); };
  // A check running: the button does nothing, the spinner turns.
  auto [running_tx, running_rx] = core::make_channel<update_check::UpdateMessage>();
  state.results = std::move(running_rx);
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_TRUE(ui::probe::find("Version installée : 0.47.0"));
  EXPECT_TRUE(ui::probe::find("📥 Téléchargements : —"));
  EXPECT_TRUE(ui::probe::find(update_check::releases_note()));
  // The click finds the button, which is drawn even when disabled; the status left empty shows
  // that no new check began.
  ASSERT_TRUE(h.click_label("Vérifier les mises à jour", frame));
  EXPECT_EQ(state.status, "");
  EXPECT_FALSE(ui::probe::find("Revoir l’annonce"));

  // Ends the pretended check, then fills in by hand what a finished one could leave. Until the
  // totals are set, the section shows a dash in their place.
  state.results.reset();
  state.status = "Quelmar 0.47.0 est à jour";
  state.download_totals = update_check::Totals{42, 3};
  state.announced = release();
  // A release that is known but put off: the state in which the section offers to show it again.
  state.dismissed = true;
  for (int i = 0; i < 2; ++i) frame();
  EXPECT_TRUE(ui::probe::find("Quelmar 0.47.0 est à jour"));
  EXPECT_TRUE(ui::probe::find("📥 Téléchargements : 42 (toutes versions, 3 publications)"));
  ASSERT_TRUE(h.click_label("Revoir l’annonce", frame));
  EXPECT_FALSE(state.dismissed);
}

}  // namespace

namespace {

// In a card too narrow for the repository's address, the address gets a line of its own instead of
// being cut inside the sentence.
TEST(UpdateSettings, NarrowCardCutsNoWord) {
  frames::Harness h(ImVec2(150, 600));
  update_check::UpdateCheck state;
  for (int i = 0; i < 3; ++i) h.window_frame([&] { update_check::settings_section(state, h.context()); });
  EXPECT_TRUE(ui::probe::find("Versions publiées sur"));
  EXPECT_TRUE(ui::probe::find("; rien n’est téléchargé sans votre clic."));
  // In a wide enough card the note is a single label, as the test above finds it; here it is
  // split, so the whole text must not be recorded.
  EXPECT_FALSE(ui::probe::find(update_check::releases_note()));
  // Goes through every label of the last frame, so a word cut anywhere in the section fails, not
  // just one in the note.
  for (const auto& [label, place] : ui::probe::all_last_frame())
    EXPECT_FALSE(label.starts_with(ui::probe::kCutWord)) << label;
}

}  // namespace
