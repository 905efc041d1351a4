// The mosaic: building it from the received pictures, the cells of its window and the source
// button row, in headless frames over a library whose entries are set by the test.
#include "composer/mosaic.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "composer/pending_targets.hpp"
#include "composer/sstv_reply.hpp"
#include "library/builtin_templates.hpp"
#include "support/process.hpp"
#include "ui/frame_harness.hpp"

namespace fs = std::filesystem;
using sstv_composer::ElementKind;
using sstv_composer::ElementRef;

namespace {

// Builds mosaics over library entries that exist only in memory, then checks the cells, the
// current cell and the status text. Some tests call build_mosaic, fill_mosaic_cell and
// empty_mosaic_cell directly; others draw the window through editor_frame or the button row
// through tabs_frame and click labels. They share c_.composition, whose frames are the cells,
// view_.mosaic_cell, the current cell counted from zero, and library_.status, which counts cells
// from one. An entry needs just an id and a mode here, and the mode "Import" marks a photo, which
// building passes over.
records::Entry entry(std::string id, std::string mode = "Martin 1") {
  records::Entry e;
  e.id = std::move(id);
  e.mode = std::move(mode);
  return e;
}

// One value per cell, so that a layout compares in one line. A cell without a picture id gives
// nullopt whether it is empty or stands for the correspondent's picture; tests that must tell
// these apart look at the labels drawn.
std::vector<std::optional<std::string>> cell_pictures(const records::Template& t) {
  std::vector<std::optional<std::string>> out;
  for (const auto& f : t.frames) out.push_back(f.empty ? std::nullopt : f.picture);
  return out;
}

class MosaicEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-mosaic");
    library_ = sstv_library::LibraryState(sstv_library::open_library(dir_));
    // Clears whatever opening the library reported, so that a status seen later comes from the
    // code under test.
    library_.status.clear();
  }
  void TearDown() override {
    // Composer and library are released before their folder is removed.
    c_ = {};
    library_ = {};
    std::error_code ec;
    // With an error_code, a failed removal does not throw out of TearDown.
    fs::remove_all(dir_, ec);
  }
  // Received pictures r{n-1} (newest) … r0, with photos among them.
  void received(int n) {
    library_.entries.clear();
    for (int i = n - 1; i >= 0; --i) {
      library_.entries.push_back(entry("r" + std::to_string(i)));
      // A photo follows each index divisible by three: received(12) puts photo9, photo6, photo3
      // and photo0 between the received pictures, where a build that merely took the first entries
      // would meet them.
      if (i % 3 == 0) library_.entries.push_back(entry("photo" + std::to_string(i), "Import"));
    }
  }
  void editor_frame() {
    h_.window_frame([&] {
      // Worked out again in each frame, so the window follows changes that a test makes between
      // two frames.
      const auto target = sstv_reply::picture_to_send(c_, library_, contact_, pass_);
      sstv_composer::show_mosaic_editor(c_, library_, view_, h_.context(), target);
    });
  }
  void tabs_frame() {
    h_.window_frame([&] { sstv_composer::show_source_tabs(c_, library_, view_); });
  }
  // Draws twice before clicking: the first frame lays the widgets out, the second gives positions
  // that have settled.
  bool click(std::string_view label, const frames::OneFrame& one) {
    one();
    one();
    return frames::click(label, one);
  }

  // Declared first and therefore destroyed last, after the library and composer states below.
  frames::Harness h_{ImVec2(1360, 900)};
  fs::path dir_;
  sstv_library::LibraryState library_;
  sstv_composer::ComposerState c_;
  sstv_library::GalleryView view_;
  // Neither the contact nor the pass is filled in by a test; they are only handed to
  // picture_to_send.
  records::Contact contact_;
  std::optional<records::PassLink> pass_;
};

}  // namespace

TEST_F(MosaicEditor, ButtonWithoutReceivedPicturesBuildsFourEmptyCellsOnTheFirstBuiltin) {
  ASSERT_TRUE(click("▦ Mosaïque", [this] { tabs_frame(); }));
  ASSERT_TRUE(c_.composition);
  // With no composition yet, building starts from the first builtin template but drops its texts
  // and banners.
  EXPECT_EQ(c_.composition->id, sstv_composer::builtin_templates().front().id);
  EXPECT_TRUE(c_.composition->layers.empty());
  EXPECT_TRUE(c_.composition->banners.empty());
  // A vector of four value-initialised optionals, that is four cells without a picture.
  EXPECT_EQ(cell_pictures(*c_.composition), std::vector<std::optional<std::string>>(4));
  EXPECT_EQ(library_.status, "Mosaïque de 4 cases (0 remplies : cliquer une image reçue pour remplir les autres).");
  EXPECT_TRUE(view_.mosaic_open);
  EXPECT_EQ(view_.mosaic_cell, 0u);
  // An existing mosaic is not rebuilt by the button.
  c_.composition->frames[2].picture = "x";
  c_.composition->frames[2].empty = false;
  view_.mosaic_open = false;
  ASSERT_TRUE(click("▦ Mosaïque", [this] { tabs_frame(); }));
  EXPECT_EQ(c_.composition->frames.size(), 4u);
  EXPECT_EQ(c_.composition->frames[2].picture, "x");
  EXPECT_TRUE(view_.mosaic_open);
}

TEST_F(MosaicEditor, RebuildingKeepsThePicturesPlacedAndAddsTheNewestUnused) {
  received(12);  // r11 newest; photos between them never enter
  using Cells = std::vector<std::optional<std::string>>;
  // The steps run on one composition, each starting from the cells the step before left. Going
  // down to 2 drops r9 to r3; going up to 6 keeps r11 and r10 and takes the newest unused pictures
  // again, r9 to r6.
  const struct {
    // The number asked for, not always the number built: 5 is not a layout on offer and gives nine
    // cells.
    std::size_t n;
    Cells cells;
    // The last index when no cell is empty, so 3 for four filled cells and 8 for nine.
    std::size_t current;
    std::string status;
  } steps[] = {
      {4, {"r11", "r10", "r9", "r8"}, 3, "Mosaïque de 4 cases."},
      {9, {"r11", "r10", "r9", "r8", "r7", "r6", "r5", "r4", "r3"}, 8, "Mosaïque de 9 cases."},
      {2, {"r11", "r10"}, 1, "Mosaïque de 2 cases."},
      {6, {"r11", "r10", "r9", "r8", "r7", "r6"}, 5, "Mosaïque de 6 cases."},
      {5, {"r11", "r10", "r9", "r8", "r7", "r6", "r5", "r4", "r3"}, 8, "Mosaïque de 9 cases."},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.n);
    sstv_composer::build_mosaic(c_, library_, view_, s.n);
    EXPECT_EQ(cell_pictures(*c_.composition), s.cells);
    EXPECT_EQ(view_.mosaic_cell, s.current);
    EXPECT_EQ(library_.status, s.status);
  }
  // The frames tile the picture row by row.
  const auto& f = c_.composition->frames;
  // The last step left a 3 × 3 grid: index 4 is column 4 % 3 = 1 and row 4 / 3 = 1, hence one
  // third both ways.
  EXPECT_FLOAT_EQ(f[4].x, 1.0f / 3);
  EXPECT_FLOAT_EQ(f[4].y, 1.0f / 3);
  EXPECT_FLOAT_EQ(f[8].width, 1.0f / 3);
  EXPECT_EQ(f[8].fit, records::ImageFit::Cover);
  EXPECT_FLOAT_EQ(f[8].border_width, 1.5f);
}

TEST_F(MosaicEditor, ARemovedPictureComesBackAfterTheOnesStillPlaced) {
  received(3);
  sstv_composer::build_mosaic(c_, library_, view_, 2);  // r2, r1
  // An emptied cell loses its picture and gets the empty flag, the same state that the window's ✕
  // leaves.
  c_.composition->frames[0].picture.reset();
  c_.composition->frames[0].empty = true;
  sstv_composer::build_mosaic(c_, library_, view_, 4);
  // Pictures still placed come first, here r1 alone, then the newest unused ones, r2 and r0. The
  // three received pictures run out before the fourth cell.
  EXPECT_EQ(cell_pictures(*c_.composition), (std::vector<std::optional<std::string>>{"r1", "r2", "r0", std::nullopt}));
  // The first empty cell becomes current.
  EXPECT_EQ(view_.mosaic_cell, 3u);
  EXPECT_EQ(library_.status, "Mosaïque de 4 cases (3 remplies : cliquer une image reçue pour remplir les autres).");
}

TEST_F(MosaicEditor, PhotosNeverEnter) {
  // The photos stand before the only received picture, so r1 in the first cell shows that they
  // were skipped rather than reached too late.
  library_.entries = {entry("p1", "Import"), entry("p2", "Import"), entry("r1")};
  sstv_composer::build_mosaic(c_, library_, view_, 4);
  EXPECT_EQ(cell_pictures(*c_.composition),
            (std::vector<std::optional<std::string>>{"r1", std::nullopt, std::nullopt, std::nullopt}));
  // One cell is filled, so index 1 is the first empty one.
  EXPECT_EQ(view_.mosaic_cell, 1u);
}

TEST_F(MosaicEditor, TheCorrespondentsFrameShowsAsSuchAndIsDroppedByBuilding) {
  sstv_composer::start_composition(c_);
  // Two kinds of filled frame: one with no picture id, which shows the correspondent's picture,
  // and one that names a library picture.
  records::PictureFrame om, placed;
  om.empty = false;  // no picture: the correspondent's
  placed.picture = "x";
  c_.composition->frames = {om, placed};
  c_.composition->layers.push_back(records::TextLayer{});
  editor_frame();
  editor_frame();
  // The second frame's picture has no file: its cell falls back to the same text button.
  EXPECT_EQ(ui::probe::count("image de l’OM"), 2u);
  EXPECT_FALSE(ui::probe::find("case vide"));
  sstv_composer::build_mosaic(c_, library_, view_, 2);
  // Only frames that name a picture are carried over: "x" moves up to the first cell, and the
  // correspondent's frame leaves an empty one.
  EXPECT_EQ(cell_pictures(*c_.composition), (std::vector<std::optional<std::string>>{"x", std::nullopt}));
  EXPECT_EQ(c_.composition->layers.size(), 1u) << "texts stay";
  editor_frame();
  // The one text button left is the cell of "x", still without a file; the other cell is now truly
  // empty.
  EXPECT_EQ(ui::probe::count("image de l’OM"), 1u);
  EXPECT_EQ(ui::probe::count("case vide"), 1u);
}

TEST_F(MosaicEditor, FillingMovesToTheNextEmptyCellAndStaysOnTheLast) {
  sstv_composer::build_mosaic(c_, library_, view_, 4);
  // After a fill, the current cell is the first empty one counted from the start, not the one to
  // the right: filling index 1 goes back to 0, and filling 0 then skips 1 and lands on 2. With no
  // empty cell left it stays where it is.
  const struct {
    std::size_t cell;
    std::string id;
    std::size_t after;
    std::string status;
  } fills[] = {
      {1, "a", 0, "Image placée dans la case 2."}, {0, "b", 2, "Image placée dans la case 1."},
      {2, "c", 3, "Image placée dans la case 3."}, {3, "d", 3, "Image placée dans la case 4."},  // the last empty cell
      {3, "e", 3, "Image placée dans la case 4."},  // a filled cell replaced
  };
  for (const auto& f : fills) {
    SCOPED_TRACE(f.id);
    // Set by hand so that the cells can be filled out of order, as a user who clicks a cell first
    // would do.
    view_.mosaic_cell = f.cell;
    sstv_composer::fill_mosaic_cell(c_, library_, view_, f.id);
    EXPECT_EQ(c_.composition->frames[f.cell].picture, f.id);
    EXPECT_FALSE(c_.composition->frames[f.cell].empty);
    EXPECT_EQ(view_.mosaic_cell, f.after);
    EXPECT_EQ(library_.status, f.status);
    EXPECT_TRUE(c_.preview_stamp.empty());
  }
  // A cell that no longer exists: ignored.
  view_.mosaic_cell = 7;
  library_.status = "avant";
  sstv_composer::fill_mosaic_cell(c_, library_, view_, "z");
  sstv_composer::empty_mosaic_cell(c_, library_, view_, 9);
  EXPECT_EQ(library_.status, "avant");
}

TEST_F(MosaicEditor, TheWindowChoosesACellEmptiesOneAndFillsFromThePick) {
  sstv_composer::build_mosaic(c_, library_, view_, 4);
  sstv_composer::fill_mosaic_cell(c_, library_, view_, "a");  // cell 1; cell 2 is next
  ASSERT_EQ(view_.mosaic_cell, 1u);
  const auto one = [this] { editor_frame(); };
  one();
  one();
  ASSERT_EQ(ui::probe::count("case vide"), 3u);
  // The empty cells are indexes 1, 2 and 3, so match number 2, counted from zero, is index 3.
  ASSERT_TRUE(frames::click("case vide", one, 2));  // the fourth cell
  EXPECT_EQ(view_.mosaic_cell, 3u);
  EXPECT_TRUE(ui::probe::find("Images reçues · un clic met l’image dans la case 4"));
  // The grid's pick goes into the current cell.
  view_.frame_pick = "b";
  one();
  EXPECT_FALSE(view_.frame_pick);
  EXPECT_EQ(c_.composition->frames[3].picture, "b");
  // Indexes 0 and 3 are filled by now, so the first empty cell is 1.
  EXPECT_EQ(view_.mosaic_cell, 1u);
  EXPECT_EQ(library_.status, "Image placée dans la case 4.");
  // ✕ on the first cell empties it and makes it current.
  one();
  // The ✕ labels count from one: "enlever-1" belongs to index 0.
  ASSERT_TRUE(frames::click("enlever-1", one));
  EXPECT_TRUE(c_.composition->frames[0].empty);
  EXPECT_FALSE(c_.composition->frames[0].picture);
  EXPECT_EQ(view_.mosaic_cell, 0u);
  EXPECT_EQ(library_.status, "Case 1 vidée : cliquer une image reçue pour la remplir.");
  // The grid is shown on the received pictures to pick for a frame; the view's own values return.
  EXPECT_EQ(view_.gallery_scope, sstv_library::GalleryScope::Received);
  EXPECT_EQ(view_.click_purpose, sstv_library::ClickPurpose::Place);
}

TEST_F(MosaicEditor, WithoutFramesTheWindowAsksForALayout) {
  sstv_composer::start_composition(c_);
  // A composition without frames is a case of its own: the window must offer the layouts rather
  // than draw an empty grid.
  c_.composition->frames.clear();
  editor_frame();
  editor_frame();
  EXPECT_TRUE(ui::probe::find("Choisir une disposition pour commencer."));
  ASSERT_TRUE(frames::click("6 (3 × 2)", [this] { editor_frame(); }));
  EXPECT_EQ(c_.composition->frames.size(), 6u);
}

TEST_F(MosaicEditor, NewTextUpToTwelveLayers) {
  sstv_composer::start_composition(c_);
  // One short of the limit: the first click adds the twelfth layer, the second must do nothing.
  c_.composition->layers.assign(11, records::TextLayer{});
  ASSERT_TRUE(click("+ Texte", [this] { tabs_frame(); }));
  ASSERT_EQ(c_.composition->layers.size(), 12u);
  const records::TextLayer& t = c_.composition->layers.back();
  EXPECT_EQ(t.text, "Texte");
  EXPECT_EQ(t.font, records::TextFont::Sans);
  EXPECT_FLOAT_EQ(t.x, 0.35f);
  EXPECT_FLOAT_EQ(t.y, 0.45f);
  EXPECT_FLOAT_EQ(t.size, 24.0f);
  EXPECT_EQ(t.color, (records::Color{255, 255, 255}));
  // The new layer is selected by its index, 12 − 1 = 11.
  EXPECT_EQ(c_.selection, (ElementRef{ElementKind::TextLayer, 11}));
  EXPECT_TRUE(c_.new_text_frame);
  // At 12 nothing changes.
  const records::Template before = *c_.composition;
  // Selection and flag are cleared because the first click set them; otherwise a click that still
  // set them at the limit would go unnoticed.
  c_.selection.reset();
  c_.new_text_frame = false;
  ASSERT_TRUE(click("+ Texte", [this] { tabs_frame(); }));
  EXPECT_EQ(*c_.composition, before);
  EXPECT_FALSE(c_.selection);
  EXPECT_FALSE(c_.new_text_frame);
}

TEST_F(MosaicEditor, SourceButtonsOpenTheirWindows) {
  sstv_composer::start_composition(c_);
  const struct {
    const char* label;
    // A pointer to member lets one loop read a different flag of the view for each button.
    bool sstv_library::GalleryView::* flag;
  } buttons[] = {{"1 · Photos", &sstv_library::GalleryView::photos_gallery_open},
                 {"2 · Templates", &sstv_library::GalleryView::template_gallery_open},
                 {"3 · Cliparts", &sstv_library::GalleryView::cliparts_gallery_open}};
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.label);
    // Closes what the button before opened, so that the flag read below can only come from this
    // click.
    view_ = {};
    ASSERT_TRUE(click(b.label, [this] { tabs_frame(); }));
    EXPECT_TRUE(view_.*b.flag);
    EXPECT_FALSE(view_.mosaic_open);
  }
}

// A frame target set before the lists changed no longer names the frame that was chosen.
TEST_F(MosaicEditor, AFrameTargetIsDroppedOnceTheListsChange) {
  sstv_composer::build_mosaic(c_, library_, view_, 4);
  // The target records the revision along with the index, which lets it be recognised as outdated
  // after the lists change.
  c_.frame_awaiting_picture = sstv_composer::FrameTarget{2, c_.list_revision};
  EXPECT_EQ(sstv_composer::live_frame_target(c_), 2u);
  sstv_composer::build_mosaic(c_, library_, view_, 2);  // the frames replaced
  EXPECT_FALSE(sstv_composer::live_frame_target(c_));
  // The lookup does more than answer: it also clears an outdated target, so later frames find
  // nothing waiting.
  EXPECT_FALSE(c_.frame_awaiting_picture);
  // Still current but past the end (the lists changed without the revision): dropped as well.
  c_.frame_awaiting_picture = sstv_composer::FrameTarget{5, c_.list_revision};
  EXPECT_FALSE(sstv_composer::live_frame_target(c_));
  EXPECT_FALSE(c_.frame_awaiting_picture);
}
