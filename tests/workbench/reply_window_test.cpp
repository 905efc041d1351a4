// The reply wizard in the workbench's tab "Répondre à un OM", headless in the whole application: its
// texts, the OM's picture chosen in its grid, the grid options put back, the reply composed; and the
// tabs hosting a library panel going back to the first tab when the panel says so.
#include "workbench/reply_window.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "composer/sstv_reply.hpp"
#include "library/builtin_templates.hpp"
#include "library/gallery_storage.hpp"
#include "shell/app_harness.hpp"
#include "shell/station_app.hpp"
#include "support/process.hpp"
#include "ui/frame_harness.hpp"

namespace fs = std::filesystem;
using sstv_library::ClickPurpose;
using sstv_library::GalleryScope;
using sstv_workbench::WorkbenchTab;

namespace {

// Drives the whole application frame by frame and checks the wizard twice over: by the labels
// drawn and by the state behind them. SetUp swaps the library folder, the entries and the contact
// after the start, so a case stores its own pictures. It then reaches the wizard by open_reply_tab
// or by setting the tab, finds a thumbnail with cell, acts with click, and reads app_->composer,
// app_->sstv_rx and app_->gallery_view. Labels are those of a drawn frame, so state changed
// directly needs a frame before it is looked for.
records::Template template_with_frames(std::size_t frames) {
  records::Template t;
  t.id = "cq-test";
  t.name = "CQ d’essai";
  records::TextLayer layer;
  layer.text = "CQ {CALL}";
  t.layers.push_back(layer);
  for (std::size_t i = 0; i < frames; ++i) {
    records::PictureFrame f;
    f.x = 0.1f + 0.4f * static_cast<float>(i);
    f.picture = "rx-1";
    t.frames.push_back(f);
  }
  return t;
}

class ReplyWizard : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-reply-wizard");
    start_app(dir_ / "ui-state.ron", ImVec2(1360, 2400));  // the whole tab without scrolling
    frames_after_click = 1;
    // What the start read from the user's own data folder is left out: each case begins as a new
    // user's first start.
    app_->library.data_dir = dir_ / "data";
    // The new folder does not empty the list already in memory, so the entries are cleared as
    // well.
    app_->library.entries.clear();
    app_->qso = sstv_qso::QsoContext{};
    app_->page = ui::Page::SstvWorkshop;
    frames(3);
  }
  void TearDown() override {
    // The application stops before the folder goes, since its state file and its library folder
    // lie inside it.
    stop_app();
    fs::remove_all(dir_);
  }
  // The picture is 8 × 6, as the entry says, and the date is the one the line of the chosen
  // picture is compared with. A failed ASSERT leaves only this helper; the calling case goes on.
  void store(const std::string& id, const std::string& title, const std::string& mode) {
    records::Entry e;
    e.id = id;
    e.title = title;
    e.mode = mode;
    e.date = "2025-03-14 07:15";
    e.width = 8;
    e.height = 6;
    ASSERT_TRUE(sstv_library::store_entry(app_->library, e, sstv::RgbPicture::filled(8, 6, 200, 10, 10)));
  }
  // Clicks only when another tab is shown, so it may be called from any of them. Its ASSERTs end
  // the helper, not the case.
  void open_reply_tab() {
    if (app_->sstv_rx.tab != WorkbenchTab::Reply) {
      ASSERT_TRUE(click("Répondre à un OM"));
    }
    ASSERT_EQ(app_->sstv_rx.tab, WorkbenchTab::Reply);
    frames(2);  // the scroll areas take the height of their content
    ASSERT_TRUE(ui::probe::find(sstv_reply::kWizardHeading));
  }
  // The label of the grid cell of `id`: its thumbnail, or the frame that waits for it.
  std::optional<std::string> cell(const std::string& id) {
    // Looks before it draws, so a cell already on screen costs no frame. A thumbnail still loading
    // counts as found, under its waiting label; after 400 frames without either label the result
    // is empty.
    for (int i = 0; i < 400; ++i) {
      for (const std::string& label : {"vignette:" + id, "attente:" + id})
        if (ui::probe::find(label)) return label;
      frame();
    }
    return std::nullopt;
  }
  fs::path dir_;
};

TEST_F(ReplyWizard, TheSectionsInOrder) {
  open_reply_tab();
  std::optional<ui::probe::Rect> previous;
  for (const std::string_view text :
       {sstv_reply::kWizardHeading, sstv_reply::kNoCorrespondent, sstv_reply::kPickHeading, sstv_reply::kLatestUsed,
        sstv_reply::kTemplateHeading, sstv_reply::kTemplateHint, sstv_reply::kComposeButton}) {
    SCOPED_TRACE(text);
    const auto r = ui::probe::find(text);
    ASSERT_TRUE(r);
    if (previous) {
      // Compares top edges and wants each strictly lower than the one before, so two sections on
      // one line would fail.
      EXPECT_GT(r->min.y, previous->min.y);
    }
    previous = r;
  }
  // The loop leaves the compose button in previous. The note shares its line when it starts above
  // the button's bottom edge and to the right of its right edge.
  const auto note = ui::probe::find(sstv_reply::kComposeNote);
  ASSERT_TRUE(note);
  EXPECT_LT(note->min.y, previous->max.y) << "the note on the button's line";
  EXPECT_GT(note->min.x, previous->max.x);
  // The template mosaic of step 2 shows the built-in templates.
  EXPECT_TRUE(ui::probe::find("##card:reply-picture"));
}

TEST_F(ReplyWizard, CorrespondentLine) {
  // An empty name leaves its place in the text, hence two spaces before the bullet. A call sign of
  // blanks only counts as none, whatever the name and report hold.
  const struct {
    const char* other;
    const char* name;
    const char* report;
    std::string_view shown;
  } cases[] = {
      {"F4ABC", "Jean", "59", "Correspondant : F4ABC Jean • report 59"},
      {"F4ABC", "", "595", "Correspondant : F4ABC  • report 595"},
      {"", "Jean", "59", sstv_reply::kNoCorrespondent},
      {"   ", "Jean", "59", sstv_reply::kNoCorrespondent},
  };
  open_reply_tab();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    auto& contact = app_->qso.current_contact;
    contact.other = c.other;
    contact.name = c.name;
    contact.report = c.report;
    frame();
    EXPECT_TRUE(ui::probe::find(c.shown));
    // The function is checked beside the drawn label, so the two cannot drift apart.
    EXPECT_EQ(sstv_reply::correspondent_line(contact), c.shown);
  }
}

TEST_F(ReplyWizard, AClickInTheGridChoosesTheOmsPicture) {
  store("rx-1", "Réception", "Martin 1");
  store("rx-2", "Autre", "Robot 36");
  open_reply_tab();
  EXPECT_TRUE(ui::probe::find(sstv_reply::kLatestUsed));
  EXPECT_FALSE(ui::probe::find("Image choisie : ", 0));

  const auto rx1 = cell("rx-1");
  ASSERT_TRUE(rx1);
  ASSERT_TRUE(click(*rx1));
  ASSERT_TRUE(app_->composer.correspondent_picture);
  EXPECT_EQ(app_->composer.correspondent_picture->first, "rx-1");
  EXPECT_EQ(app_->sstv_rx.tab, WorkbenchTab::Reply) << "choosing is not composing";
  // The click may only record the choice; a composition with this id would mean that the reply had
  // already been composed.
  EXPECT_FALSE(app_->composer.composition && app_->composer.composition->id == "reply-picture");
  EXPECT_TRUE(ui::probe::find("Image choisie : Réception • 2025-03-14 07:15"));
  EXPECT_FALSE(ui::probe::find(sstv_reply::kLatestUsed));

  // The entry deleted: the choice stays, without a title or a date.
  (void)sstv_library::delete_selected_from_disk(app_->library, {"rx-1"});
  frame();
  ASSERT_TRUE(app_->composer.correspondent_picture);
  EXPECT_TRUE(ui::probe::find("Image choisie : "));
  // The line is looked up by id in the entries, so an id without an entry leaves the bare prefix.
  EXPECT_EQ(sstv_reply::chosen_picture_line(app_->library.entries, "rx-1"), "Image choisie : ");
}

TEST_F(ReplyWizard, TheGridOptionsAreTheUsersAfterTheFrame) {
  store("rx-1", "Réception", "Martin 1");
  // This picture serves twice: as the user's ticked one, and as one that the wizard's grid must
  // leave out although the user's scope is Photos.
  store("photo-1", "Photo", "Import");
  auto& view = app_->gallery_view;
  view.multi_select = true;
  view.click_purpose = ClickPurpose::Enlarge;
  view.gallery_scope = GalleryScope::Photos;
  view.ticked_ids = {"photo-1"};
  open_reply_tab();
  // Waiting for the received picture first gives weight to the absences checked below: the grid
  // has been drawn by then.
  const auto rx1 = cell("rx-1");
  ASSERT_TRUE(rx1);
  EXPECT_FALSE(ui::probe::find("coche:rx-1")) << "no tick boxes in the wizard";
  // Its switch would be undone after the grid, and would empty the user's ticked pictures.
  EXPECT_FALSE(ui::probe::find("Sélection multiple")) << "no multiple selection in the wizard";
  EXPECT_FALSE(ui::probe::find("vignette:photo-1") || ui::probe::find("attente:photo-1")) << "received pictures only";
  EXPECT_TRUE(hover_shows(*rx1, "Réception · répondre avec cette image"));

  // The grid was drawn with other options, as the checks above show, so equal values here mean
  // that they were put back after it.
  EXPECT_TRUE(view.multi_select);
  EXPECT_EQ(view.click_purpose, ClickPurpose::Enlarge);
  EXPECT_EQ(view.gallery_scope, GalleryScope::Photos);
  EXPECT_EQ(view.ticked_ids, (std::set<std::string>{"photo-1"}));
  EXPECT_FALSE(view.viewer_open) << "the user's click purpose was not the wizard's";
}

TEST_F(ReplyWizard, ComposingGoesBackToTheFirstTab) {
  // Without a composition the reply template is laid, with one frame. A template without frames
  // keeps its id and gains one; a template with two keeps both and gains none.
  const struct {
    const char* name;
    std::optional<records::Template> composition;
    std::string id;
    std::size_t frames;
  } cases[] = {
      {"sans composition", std::nullopt, "reply-picture", 1},
      {"composition sans cadre", template_with_frames(0), "cq-test", 1},
      {"composition à deux cadres", template_with_frames(2), "cq-test", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->composer.composition = c.composition;
    // Cleared so that the message of the previous round cannot pass for this one.
    app_->library.status.clear();
    // The previous round ended on the first tab. The tab is set directly, and the frames after it
    // draw the button before it is clicked.
    app_->sstv_rx.tab = WorkbenchTab::Reply;
    frames(3);
    ASSERT_TRUE(click(sstv_reply::kComposeButton));
    EXPECT_EQ(app_->sstv_rx.tab, WorkbenchTab::Receive);
    ASSERT_TRUE(app_->composer.composition);
    EXPECT_EQ(app_->composer.composition->id, c.id);
    EXPECT_EQ(app_->composer.composition->frames.size(), c.frames);
    if (c.composition && !c.composition->frames.empty()) {
      EXPECT_EQ(app_->composer.composition->frames, c.composition->frames) << "kept as they were";
    }
    // The first frame is selected in all three cases, whether it was added or already there.
    EXPECT_EQ(app_->composer.selection, (sstv_composer::ElementRef{sstv_composer::ElementKind::Frame, 0}));
    EXPECT_EQ(app_->library.status, sstv_reply::kReplyReady);
    EXPECT_TRUE(ui::probe::find(sstv_reply::kReplyReady)) << "shown on the first tab";
  }
}

TEST_F(ReplyWizard, ATemplateClickedInStepTwoIsLaidOverThenGetsTheFrame) {
  open_reply_tab();
  // A card of the mosaic's first row: the rows below it are under the scroll area's edge.
  ASSERT_TRUE(click("##card:73"));
  ASSERT_TRUE(app_->composer.composition);
  EXPECT_EQ(app_->composer.composition->id, "73");
  EXPECT_TRUE(app_->composer.composition->frames.empty());
  EXPECT_EQ(app_->sstv_rx.tab, WorkbenchTab::Reply) << "the wizard stays open";
  ASSERT_TRUE(click(sstv_reply::kComposeButton));
  ASSERT_TRUE(app_->composer.composition);
  EXPECT_EQ(app_->composer.composition->id, "73");
  ASSERT_EQ(app_->composer.composition->frames.size(), 1u);
  // The added frame must equal reply_picture_frame() in every compared field except empty, which
  // composing clears.
  EXPECT_EQ(app_->composer.composition->frames[0], [] {
    records::PictureFrame f = sstv_composer::reply_picture_frame();
    f.empty = false;
    return f;
  }());
}

TEST_F(ReplyWizard, TheTemplateAreaScrollsToItsLastRow) {
  open_reply_tab();
  // The last built-in template by id, on the mosaic's second row: under the area's edge at first.
  const auto button = ui::probe::find(sstv_reply::kComposeButton);
  const auto first = ui::probe::find("##card:73");
  auto last = ui::probe::find("##card:sat");
  ASSERT_TRUE(button && first && last);
  // Guards the case itself: if a taller area showed the second row from the start, the loop would
  // not scroll and the test would prove nothing.
  ASSERT_GT(last->max.y, button->min.y) << "the row is hidden under the edge, the case to test";
  for (int turn = 0; turn < 10 && last->max.y >= button->min.y; ++turn) {
    // The wheel turns at the spot where the first card stood at the beginning, which stays inside
    // the area even when the card has scrolled off. The last card moves, so it is looked up again
    // each turn, ten at most.
    frames::wheel(first->center(), -2, one_frame());
    frame();
    last = ui::probe::find("##card:sat");
    ASSERT_TRUE(last);
  }
  ASSERT_LT(last->max.y, button->min.y) << "the wheel brings the last row into the area";
  EXPECT_EQ(ui::probe::find(sstv_reply::kComposeButton)->min.y, button->min.y) << "the page itself did not move";
  ASSERT_TRUE(click("##card:sat"));
  ASSERT_TRUE(app_->composer.composition);
  EXPECT_EQ(app_->composer.composition->id, "sat");
}

TEST_F(ReplyWizard, HostedPanelsSendTheirTabBack) {
  store("rx-1", "Réception", "Martin 1");
  const struct {
    const char* tab;
    WorkbenchTab shown;
    const char* action;
    bool places_photo;
  } cases[] = {
      {"Rejouer une réception", WorkbenchTab::Replay, "Placer dans Image à envoyer", true},
      {"Répondre à un OM", WorkbenchTab::Reply, "3 · Composer la réponse", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tab);
    // Dropped each round; otherwise the photo placed by the replay case would still be there when
    // the reply case expects none.
    app_->composer.background_photo.reset();
    ASSERT_TRUE(sstv_library::select_picture(app_->library, "rx-1", *gui_->gui));
    ASSERT_TRUE(click(c.tab));
    ASSERT_EQ(app_->sstv_rx.tab, c.shown);
    frames(2);
    ASSERT_TRUE(click(c.action));
    EXPECT_EQ(app_->sstv_rx.tab, WorkbenchTab::Receive);
    // Both actions go back to the first tab, but only the replay one leaves a background photo, 8
    // pixels wide as stored.
    ASSERT_EQ(app_->composer.background_photo.has_value(), c.places_photo);
    if (c.places_photo) {
      EXPECT_EQ(app_->composer.background_photo->width, 8u);
    }
  }
}

TEST_F(ReplyWizard, TheTemplateEditorRequestOpensTheEditorOnce) {
  auto& view = app_->gallery_view;
  // The request is a one-shot flag: one frame turns it into an open editor and clears it. Were it
  // left set, the frames after the closing below would open the editor again.
  view.template_editor_request = true;
  frame();
  EXPECT_TRUE(view.template_editor_open);
  EXPECT_FALSE(view.template_editor_request);
  view.template_editor_open = false;  // the user closed it
  frames(2);
  EXPECT_FALSE(view.template_editor_open) << "not opened again";
}

}  // namespace
