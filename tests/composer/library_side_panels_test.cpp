// The composer's contents of the library windows in headless frames over pictures stored in a
// temporary data folder: the pick of a received picture for a frame or for the correspondent, the
// scopes and shared search of the panels, the button that makes a template of the picture to send,
// and the photo panel's change report.
#include "composer/library_side_panels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "library/grid_fixture.hpp"

namespace fs = std::filesystem;
using sstv_library::ClickPurpose;
using sstv_library::GalleryScope;

namespace {

// Draws the composer's library panels in headless ImGui frames, clicks labels in them and checks
// what the clicks leave in the composition, the library's status and selection, and the view. A
// test hands a closure to draw(), which keeps it in panel_ so that click() can draw the same panel
// again. The closures of received() and photos() store the panels' results in picked_ and
// changed_, which the tests read and reset themselves. Frame targets pair an index with the
// composition's list_revision, so the tests that change the lists must bump the revision by hand.
class SidePanels : public library_test::GridGallery {
 protected:
  void SetUp() override {
    GridGallery::SetUp();
    composer = sstv_composer::open_composer();
    sstv_composer::start_composition(composer);
    add("rx-0001", "Reçue une");
    add("rx-0002", "Reçue deux");
    add("ph-0001", "Photo une", "Import");
    add("ph-0002", "Photo deux", "Import");
  }
  // The composer goes first, while what the base fixture set up still stands.
  void TearDown() override {
    composer = {};
    GridGallery::TearDown();
  }
  // Frames of `panel` until the thumbnails it asked for came back.
  void draw(const std::function<void()>& panel) {
    // Kept beyond this call because one() and click() draw it again: a closure that captures
    // locals by reference may be used only while those locals live.
    panel_ = panel;
    one();
    // Waits at least 2000 × 2 ms, about four seconds, before giving up, and gives up without
    // failing: a thumbnail that never arrives shows up in the checks that follow.
    for (int i = 0; i < 2000 && lib.thumbnails.pending() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      one();
    }
    // One more frame once nothing is pending, so that the probe's record of the last frame comes
    // from the finished panel.
    one();
  }
  void one() {
    gui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 1400));
      // Fixed place and size give the same layout in each frame, and NoSavedSettings keeps ImGui's
      // settings file from moving the window.
      ImGui::Begin("##panneau", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      panel_();
      ImGui::End();
    });
  }
  // Tells whether the label was hit. The frame after the click runs in both cases, so the checks
  // see the panel as it stands once the click was handled.
  bool click(const std::string& label) {
    const bool hit = frames::click(label, [this] { one(); });
    one();
    return hit;
  }
  std::function<void()> received() {
    // The panel sets picked_ itself and no helper clears it, so a test with several picks must
    // reset it in between.
    return [this] { sstv_composer::received_side_panel(composer, lib, view, *gui.gui, target, picked_); };
  }
  std::function<void()> photos() {
    // A click spans several frames and only one of them reports the change; |= keeps that report
    // when the next frame returns false.
    return [this] { changed_ |= sstv_composer::photos_side_panel(composer, lib, view, *gui.gui, target); };
  }
  // Three frames in the composition, the second awaiting a picture.
  void await_second_frame() {
    composer.composition->frames.assign(3, records::PictureFrame{});
    for (auto& f : composer.composition->frames) f.empty = true;
    // Index 1 is the second frame. The target counts only while list_revision keeps the value
    // stored here.
    composer.frame_awaiting_picture = sstv_composer::FrameTarget{1, composer.list_revision};
  }
  std::vector<std::string> cells() const {
    std::vector<std::string> ids;
    // The probe lists the labels of the last frame; "vignette:" is 9 characters long, so substr(9)
    // leaves the picture's id. Sorting afterwards frees the comparisons from the grid's order.
    for (const auto& [label, rect] : ui::probe::all_last_frame())
      if (label.starts_with("vignette:")) ids.push_back(label.substr(9));
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  sstv_composer::ComposerState composer;
  std::function<void()> panel_;
  bool picked_ = false;
  bool changed_ = false;
};

TEST_F(SidePanels, PickFillsTheAwaitedFrame) {
  await_second_frame();
  draw(received());
  ASSERT_TRUE(click("vignette:rx-0002"));
  EXPECT_TRUE(picked_);
  const auto& frames = composer.composition->frames;
  EXPECT_EQ(frames[1].picture, "rx-0002");
  EXPECT_FALSE(frames[1].empty);
  EXPECT_TRUE(frames[0].empty);
  EXPECT_FALSE(frames[0].picture);
  EXPECT_TRUE(composer.preview_stamp.empty());
  // The status counts frames from one: index 1 is "cadre 2".
  EXPECT_EQ(lib.status, "Image placée dans le cadre 2.");
  // A pick serves one purpose: having filled the frame, it does not also become the
  // correspondent's picture, and no frame_pick stays behind for a later frame to take.
  EXPECT_FALSE(correspondent_picture);
  EXPECT_FALSE(view.frame_pick);
}

TEST_F(SidePanels, StaleOrMissingFrameIsNotFilled) {
  const struct {
    const char* name;
    std::function<void(sstv_composer::ComposerState&)> change;
  } cases[] = {
      {"a frame removed since",
       [](auto& c) {
         // Index 1 still exists among the two frames left but now names the former third one, so
         // only the revision tells that the target is stale.
         c.composition->frames.erase(c.composition->frames.begin());
         ++c.list_revision;
       }},
      {"a frame added since",
       [](auto& c) {
         // With a frame put in front, index 1 names the former first frame: in range again, yet
         // the wrong one.
         c.composition->frames.insert(c.composition->frames.begin(), records::PictureFrame{});
         ++c.list_revision;
       }},
      {"index past the end", [](auto& c) { c.composition->frames.resize(1); }},
      {"no composition", [](auto& c) { c.composition.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Started afresh for each case, since the one before may have shortened or dropped the
    // composition.
    sstv_composer::start_composition(composer);
    await_second_frame();
    c.change(composer);
    // Taken after the case's change, so that the comparison covers only what the pick does.
    const auto before = composer.composition;
    lib.status = "avant";
    picked_ = false;
    draw(received());
    ASSERT_TRUE(click("vignette:rx-0001"));
    // The pick still counts as made although nothing was placed, and it does not fall back to the
    // correspondent's picture.
    EXPECT_TRUE(picked_);
    EXPECT_EQ(composer.composition, before);
    EXPECT_EQ(lib.status, "avant");
    EXPECT_FALSE(correspondent_picture);
  }
}

TEST_F(SidePanels, PickWithoutAwaitedFrameChoosesTheCorrespondentPicture) {
  draw(received());
  ASSERT_TRUE(click("vignette:rx-0001"));
  EXPECT_TRUE(picked_);
  ASSERT_TRUE(correspondent_picture);
  EXPECT_EQ(correspondent_picture->first, "rx-0001");
  for (const auto& f : composer.composition->frames) EXPECT_FALSE(f.picture);
}

TEST_F(SidePanels, UnreadableCorrespondentPictureKeepsTheWindowOpen) {
  draw(received());
  // Removed only after the panel was drawn: the cell is still there to click, and it is the pick
  // that meets the missing file.
  fs::remove(file("rx-0001"));
  ASSERT_TRUE(click("vignette:rx-0001"));
  EXPECT_FALSE(picked_);
  EXPECT_FALSE(correspondent_picture);
  EXPECT_FALSE(lib.status.empty());
}

TEST_F(SidePanels, EachPanelKeepsItsScopeAndSharesTheSearch) {
  const struct {
    const char* name;
    bool photos_panel;
    std::vector<std::string> all, searched;
  } cases[] = {
      {"reply pick", false, {"rx-0001", "rx-0002"}, {"rx-0002"}},
      {"photos", true, {"ph-0001", "ph-0002"}, {"ph-0002"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Values unlike the panels' own, which must still be there after drawing.
    view.gallery_scope = GalleryScope::All;
    view.click_purpose = ClickPurpose::Enlarge;
    view.search_text.clear();
    draw(c.photos_panel ? photos() : received());
    EXPECT_EQ(cells(), c.all);
    // Upper case on purpose: "DEUX" has to find "Reçue deux" in one panel and "Photo deux" in the
    // other.
    view.search_text = "DEUX";
    draw(c.photos_panel ? photos() : received());
    EXPECT_EQ(cells(), c.searched);
    EXPECT_EQ(view.gallery_scope, GalleryScope::All);
    EXPECT_EQ(view.click_purpose, ClickPurpose::Enlarge);
  }
}

TEST_F(SidePanels, PhotosPanelReportsOnlyANewSelection) {
  draw(photos());
  ASSERT_TRUE(click("vignette:ph-0001"));
  EXPECT_TRUE(changed_);
  EXPECT_EQ(lib.selected_id, "ph-0001");
  // Cleared so that a second click on the picture already selected can be seen to report nothing.
  changed_ = false;
  draw(photos());
  ASSERT_TRUE(click("vignette:ph-0001"));
  EXPECT_FALSE(changed_);
  ASSERT_TRUE(click("vignette:ph-0002"));
  EXPECT_TRUE(changed_);
}

TEST_F(SidePanels, TemplateFromTheSendLayoutNeedsASavedEditorAndAComposition) {
  records::Contact contact;
  sstv_template_tools::EditorLinks links{contact, [] {}};
  const auto editor = [&] { sstv_composer::new_template_panel(composer, lib, links, *gui.gui); };
  const struct {
    const char* name;
    // The first two fields set up the case, saves is the expected outcome. Unsaved changes block
    // the button even with a composition at hand.
    bool changed, composition, saves;
  } cases[] = {{"unsaved changes", true, true, false},
               {"no composition", false, false, false},
               {"both there", false, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    composer.editor_changed = c.changed;
    // Sets the composition both ways, because the second case removes it and the third needs it
    // back.
    if (!c.composition)
      composer.composition.reset();
    else if (!composer.composition)
      sstv_composer::start_composition(composer);
    // Counted as a difference, which leaves room for templates the library already holds.
    const std::size_t before = lib.templates.size();
    lib.status = "avant";
    draw(editor);
    ASSERT_TRUE(click(std::string(sstv_composer::kFromSendLayout)));
    EXPECT_EQ(lib.templates.size(), before + (c.saves ? 1 : 0));
    if (c.saves)
      EXPECT_TRUE(lib.status.starts_with("Mise en page enregistrée")) << lib.status;
    else
      EXPECT_EQ(lib.status, "avant");
  }
}

TEST_F(SidePanels, TemplateGalleryOpensTheEditorAndLaysTemplates) {
  bool laid = false;
  // The closure refers to the local laid, which outlives the clicks below; |= keeps the one frame
  // that reports a template laid.
  draw([&] { laid |= sstv_composer::templates_side_panel(composer, lib, view, *gui.gui); });
  EXPECT_TRUE(ui::probe::find(std::string(sstv_composer::kTemplatesHint)));
  ASSERT_TRUE(click("Ouvrir l’éditeur de templates"));
  EXPECT_TRUE(view.template_editor_request);
  ASSERT_TRUE(click("##card:cq"));
  EXPECT_TRUE(laid);
  // Laying a card puts its template in the composition, id included.
  EXPECT_EQ(composer.composition->id, "cq");
}

}  // namespace
