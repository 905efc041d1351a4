// The gallery grid over a gallery in a temporary folder: filter, pager, columns, multiple
// selection, cells and their thumbnails, the highlight and the clicks.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "grid_fixture.hpp"
#include "image/image_export.hpp"
#include "library/gallery_storage.hpp"

namespace {

using namespace library_test;
using namespace sstv_library;

// Checks which pictures the thumbnail grid shows and what its buttons, tick boxes and cells do to
// the view and the library. The first two tests call the filter, page and column functions
// directly, the filter one with entries from this helper. The others store pictures in a temporary
// gallery, draw frames, and read back the labels and rectangles the probe recorded. frame() draws
// once, while settle() is used where the thumbnails made in the background must be ready. A new
// picture goes to the front of lib.entries, so index 0 is the last one added.
records::Entry entry(std::string title, std::string mode, std::string date = "2025-03-14 07:15:00",
                     std::string note = "", bool favorite = false) {
  records::Entry e;
  // One id does for all the cases: each entry is matched alone, and no case searches for an id.
  e.id = "a";
  e.title = std::move(title);
  e.mode = std::move(mode);
  e.date = std::move(date);
  e.note = std::move(note);
  e.favorite = favorite;
  return e;
}

// The entry is searched as one lower-cased text in which title, mode and date are joined by a
// space, and the note is searched as well. A query may therefore span two fields: "1 2025" matches
// the end of "Martin 1" and the start of "2025-03-14". Scope, favourites and query must all accept
// the entry, so an empty query leaves the choice to the other two.
TEST(GalleryFilter, ScopeFavouritesAndQuery) {
  const struct {
    GalleryScope scope;
    bool favorites_only;
    std::string query;  // as the grid hands it: lower-cased, not trimmed
    records::Entry entry;
    bool shown;
  } cases[] = {
      {GalleryScope::Received, false, "", entry("Réception", "Robot 36"), true},
      {GalleryScope::Received, false, "", entry("Photo", "Import"), false},
      {GalleryScope::Photos, false, "", entry("Photo", "Import"), true},
      {GalleryScope::Photos, false, "", entry("Photo", "import"), false},  // the mode is exact
      {GalleryScope::Photos, false, "", entry("Collée", "Collée"), false},
      {GalleryScope::All, false, "", entry("Photo", "Import"), true},
      {GalleryScope::All, false, "import", entry("Photo", "Import"), true},
      {GalleryScope::All, false, "import", entry("Réception", "Robot 36"), false},
      {GalleryScope::All, false, "robot", entry("Réception", "ROBOT 36"), true},
      {GalleryScope::All, false, "robot", entry("Réception", "Martin 1"), false},
      {GalleryScope::All, false, " robot", entry("Réception", "Robot 36"), true},  // the space before the mode
      {GalleryScope::All, false, "robot ", entry("Réception", "Robot36"), false},  // no space after it
      {GalleryScope::All, false, "2025-03-14", entry("x", "Martin 1"), true},
      {GalleryScope::All, false, "07:15", entry("x", "Martin 1"), true},
      {GalleryScope::All, false, "08:15", entry("x", "Martin 1"), false},
      {GalleryScope::All, false, "beau", entry("x", "Martin 1", "d", "Très BEAU signal"), true},
      {GalleryScope::All, false, "été", entry("Pass d’ÉTÉ", "Martin 1"), true},
      {GalleryScope::All, false, "1 2025", entry("x", "Martin 1"), true},  // the mode and the date joined by a space
      {GalleryScope::All, true, "", entry("x", "Martin 1"), false},
      {GalleryScope::All, true, "", entry("x", "Martin 1", "d", "", true), true},
      {GalleryScope::Photos, true, "", entry("x", "Import", "d", "", true), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.title + " / " + c.entry.mode + " / «" + c.query + "»");
    EXPECT_EQ(entry_matches_filter(c.scope, c.favorites_only, c.query, c.entry), c.shown);
  }
}

TEST(GalleryFilter, PagesAndColumns) {
  // A page holds 24 pictures and the count is rounded up: 25 gives 2, and 10000 / 24 = 416.67
  // gives 417. Zero pictures still make one page, so the pager has one to show.
  const std::pair<std::size_t, std::size_t> pages[] = {{0, 1},  {1, 1},  {24, 1},     {25, 2},
                                                       {48, 2}, {49, 3}, {10000, 417}};
  for (const auto& [n, count] : pages) EXPECT_EQ(page_count(n), count) << n;
  // Each column takes 116 of width, rounded down: 232 gives 2 and 231.9 gives 1. The result is
  // held between 1 and 6, so 5000 gives 6 although 43 columns would fit. Zero, negative and NaN
  // widths give 1, which keeps the count usable as a divisor.
  const std::pair<float, int> columns[] = {{700, 6}, {300, 2},    {100, 1},  {0, 1},  {-5, 1},
                                           {232, 2}, {231.9f, 1}, {5000, 6}, {NAN, 1}};
  for (const auto& [width, count] : columns) EXPECT_EQ(grid_columns(width), count) << width;
}

class Grid : public GridGallery {
 protected:
  // The tick box is registered under "coche:" and the id, so it can be reached only while its cell
  // is drawn with multiple selection on.
  bool tick(const std::string& id) { return click(fmt::format("coche:{}", id)); }
};

TEST_F(Grid, AnEmptyGalleryShowsOnePageAndItsInvitation) {
  frame();
  EXPECT_TRUE(shown("Page 1 / 1 · 0 images"));
  EXPECT_TRUE(shown("Les réceptions sauvegardées apparaîtront ici. Vous pouvez aussi importer une image."));
  EXPECT_FALSE(shown("Sélection multiple"));
  // Both pager buttons are disabled.
  EXPECT_TRUE(click("Suivant ▶"));
  // click() returns true for a disabled button too, since the label is found; the unchanged page
  // checked next is what shows that nothing happened.
  EXPECT_TRUE(click("◀ Précédent"));
  EXPECT_EQ(view.gallery_page, 0u);
  EXPECT_TRUE(shown("Page 1 / 1 · 0 images"));
}

TEST_F(Grid, TwentyFivePicturesMakeTwoPages) {
  add_many(25);
  frame();
  EXPECT_TRUE(shown("Page 1 / 2 · 25 images"));
  // A worker may or may not have finished by this first frame, so the cell shows its placeholder
  // or its thumbnail; the sum checks that exactly one of them is drawn.
  EXPECT_EQ(ui::probe::count("attente:rx-0024") + ui::probe::count("vignette:rx-0024"), 1u);  // newest first
  ASSERT_TRUE(frames::click("Suivant ▶", one_frame()));
  // The label of the frame of the click already says page 2.
  EXPECT_TRUE(shown("Page 2 / 2 · 25 images"));
  EXPECT_EQ(view.gallery_page, 1u);
  // 25 pictures leave one for page 2: the oldest, rx-0000. Its thumbnail is asked for only once
  // its cell is drawn, hence the wait here.
  settle();
  EXPECT_TRUE(shown("vignette:rx-0000"));
  EXPECT_FALSE(shown("vignette:rx-0001"));
  EXPECT_TRUE(click("Suivant ▶"));  // disabled on the last page
  EXPECT_EQ(view.gallery_page, 1u);
  ASSERT_TRUE(click("◀ Précédent"));
  EXPECT_TRUE(shown("Page 1 / 2 · 25 images"));

  // A page beyond the last one (pictures removed meanwhile) is brought back to it.
  view.gallery_page = 7;
  frame();
  // With 25 pictures the highest index is 1, so 7 is corrected in the view itself and not just in
  // the label.
  EXPECT_EQ(view.gallery_page, 1u);
}

TEST_F(Grid, ColumnsFollowThePanelWidth) {
  add_many(7);
  // Seven pictures fill six columns and start a second row, so the number of columns found comes
  // from the width and not from a lack of pictures.
  for (const auto& [width, count] : {std::pair{700.0f, 6u}, {300.0f, 2u}, {100.0f, 1u}}) {
    SCOPED_TRACE(width);
    // The window's padding taken off, the grid's own width is the one of the case.
    settle(width + 2 * ImGui::GetStyle().WindowPadding.x);
    // Cells of one column share a left edge, so distinct edges count the columns; at 700 wide the
    // seventh cell falls under the first and adds none.
    std::set<float> xs;
    for (const auto& [label, rect] : ui::probe::all_last_frame())
      if (label.starts_with("vignette:")) xs.insert(rect.min.x);
    EXPECT_EQ(xs.size(), count);
    // Every cell lies inside a panel that holds at least one.
    if (width >= 116)
      for (const auto& [label, rect] : ui::probe::all_last_frame())
        if (label.starts_with("vignette:")) {
          // The cells start one padding in from the window's edge, so the grid's right limit is
          // that padding plus the width of the case.
          EXPECT_LE(rect.max.x, width + ImGui::GetStyle().WindowPadding.x) << label;
        }
  }
}

TEST_F(Grid, SearchIsLowerCasedButNotTrimmed) {
  add("rx-0001", "Station d’été", "Robot 36");
  add("rx-0002", "Autre", "Martin 1");
  add("ph-0001", "Vacances", "Import");
  // The scope is widened because the view's initial one leaves out imported photos, and "IMPORT"
  // below looks for one.
  view.gallery_scope = GalleryScope::All;
  // Typed spaces count: "martin 1 " matches through the space before the date, while "robot  "
  // with two spaces finds nothing. "ÉTÉ" finds "été", so lower-casing has to cover accented
  // letters.
  const struct {
    std::string typed;
    std::size_t count;
  } cases[] = {{"", 3},    {"IMPORT", 1}, {"iMpOrT", 1},  {"robot", 1},     {"ROBOT", 1},
               {"ÉTÉ", 1}, {" robot", 1}, {"robot  ", 0}, {"martin 1 ", 1}, {"xyz", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("«" + c.typed + "»");
    view.search_text = c.typed;
    frame();
    EXPECT_TRUE(shown(fmt::format("Page 1 / 1 · {} images", c.count)));
  }
  // The texts kept from frame to frame follow an edited entry, and a new one shifting the others.
  view.search_text = "orage";
  frame();
  EXPECT_TRUE(shown("Page 1 / 1 · 0 images"));
  // The order is ph-0001, rx-0002, rx-0001, so this edits rx-0001 in memory without telling the
  // grid, which has to notice by itself that its kept text is out of date.
  lib.entries[2].note = "Sous l’ORAGE";
  frame();
  EXPECT_TRUE(shown("Page 1 / 1 · 1 images"));
  add("rx-0003", "Orage");
  frame();
  EXPECT_TRUE(shown("Page 1 / 1 · 2 images"));
  // The addition moved rx-0001 from index 2 to 3. Clearing its note removes its only "orage" and
  // leaves the new picture as the one match; a text kept by position alone would belong to another
  // entry.
  lib.entries[3].note.clear();
  frame();
  EXPECT_TRUE(shown("Page 1 / 1 · 1 images"));
}

// The first click on the delete button only arms it, and the confirmation names the number to
// delete. A tick between the two changes that number, so the pending confirmation is dropped and
// has to be asked for again, instead of covering a set the user did not confirm.
TEST_F(Grid, TickingAgainAfterAskingCancelsTheConfirmation) {
  add_many(5);
  frame();
  ASSERT_TRUE(click("Sélection multiple"));
  EXPECT_TRUE(view.multi_select);
  for (const char* id : {"rx-0000", "rx-0001", "rx-0002"}) ASSERT_TRUE(tick(id));
  EXPECT_EQ(view.ticked_ids, (std::set<std::string>{"rx-0000", "rx-0001", "rx-0002"}));
  ASSERT_TRUE(click("🗑 Supprimer les 3 image(s) cochée(s)"));
  EXPECT_TRUE(view.delete_confirm_pending);
  EXPECT_TRUE(shown("Confirmer : effacer 3 image(s) du disque"));
  EXPECT_TRUE(shown("Annuler"));

  ASSERT_TRUE(tick("rx-0003"));
  EXPECT_FALSE(view.delete_confirm_pending);
  EXPECT_FALSE(shown("Confirmer : effacer 3 image(s) du disque"));
  EXPECT_FALSE(shown("Confirmer : effacer 4 image(s) du disque"));
  EXPECT_TRUE(shown("🗑 Supprimer les 4 image(s) cochée(s)"));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(fs::exists(file(fmt::format("rx-{:04}", i))));

  // "Annuler" keeps the ticks; the confirmation deletes exactly the ticked pictures.
  ASSERT_TRUE(click("🗑 Supprimer les 4 image(s) cochée(s)"));
  ASSERT_TRUE(click("Annuler"));
  EXPECT_FALSE(view.delete_confirm_pending);
  EXPECT_EQ(view.ticked_ids.size(), 4u);
  ASSERT_TRUE(click("🗑 Supprimer les 4 image(s) cochée(s)"));
  ASSERT_TRUE(click("Confirmer : effacer 4 image(s) du disque"));
  EXPECT_EQ(lib.status, "4 image(s) supprimée(s) du disque.");
  EXPECT_TRUE(view.ticked_ids.empty());
  EXPECT_FALSE(view.delete_confirm_pending);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(fs::exists(file(fmt::format("rx-{:04}", i))));
  EXPECT_TRUE(fs::exists(file("rx-0004")));
  EXPECT_TRUE(shown("Page 1 / 1 · 1 images"));

  // Switching the selection off forgets the ticks.
  ASSERT_TRUE(tick("rx-0004"));
  // The deletion left multiple selection on, as the tick just made shows, so this click switches
  // it off.
  ASSERT_TRUE(click("Sélection multiple"));
  EXPECT_TRUE(view.ticked_ids.empty());
  EXPECT_FALSE(shown("coche:rx-0004"));
}

// With Reply a click picks one picture for the answer, so the selection buttons and tick boxes are
// hidden. The mode and the ticks stay in the view and show again under the next purpose, which is
// why Reply comes first in the cases.
TEST_F(Grid, ChoosingTheOmsPictureHasNoMultipleSelection) {
  add_many(2);
  view.multi_select = true;
  view.ticked_ids = {"rx-0000"};
  const struct {
    ClickPurpose purpose;
    bool selection;
  } cases[] = {{ClickPurpose::Reply, false}, {ClickPurpose::Select, true}, {ClickPurpose::Enlarge, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.purpose));
    view.click_purpose = c.purpose;
    frame();
    EXPECT_EQ(shown("Sélection multiple"), c.selection);
    EXPECT_EQ(shown("Cocher la page"), c.selection);
    EXPECT_EQ(shown("coche:rx-0000"), c.selection);
    EXPECT_TRUE(view.multi_select);
    EXPECT_EQ(view.ticked_ids, (std::set<std::string>{"rx-0000"}));
  }
}

TEST_F(Grid, TickingEveryPictureOfASearchCrossesPages) {
  add_many(60);
  add("ph-0001", "Image photo", "Import");
  view.search_text = "IMAGE";  // 60 received pictures: three pages; the photo is outside the scope
  view.multi_select = true;
  frame();
  EXPECT_TRUE(shown("Page 1 / 3 · 60 images"));
  ASSERT_TRUE(click("Cocher la page"));
  EXPECT_EQ(view.ticked_ids.size(), 24u);
  EXPECT_TRUE(view.ticked_ids.contains("rx-0059"));
  // Page 1 holds the 24 newest, rx-0059 down to rx-0036; rx-0035 opens page 2 and is out of the
  // page button's reach.
  EXPECT_FALSE(view.ticked_ids.contains("rx-0035"));
  // This button works on the whole filtered list: it adds the 36 pictures of pages 2 and 3, but
  // not the photo, whose title matches while its scope does not.
  ASSERT_TRUE(click("Cocher les 60 images"));
  EXPECT_EQ(view.ticked_ids.size(), 60u);
  EXPECT_TRUE(view.ticked_ids.contains("rx-0000"));  // on page 3
  EXPECT_FALSE(view.ticked_ids.contains("ph-0001"));
  ASSERT_TRUE(click("Tout décocher"));
  EXPECT_TRUE(view.ticked_ids.empty());
  EXPECT_TRUE(click("Tout décocher"));  // now disabled
  EXPECT_TRUE(view.ticked_ids.empty());
}

// Ticks are held by id and outlive a change of search, so both the number on the button and the
// deletion include rx-0001 while its cell is filtered out.
TEST_F(Grid, TicksOutsideTheSearchAreDeletedToo) {
  add("rx-0001", "Première", "Robot 36");
  add("rx-0002", "Seconde", "Martin 1");
  view.multi_select = true;
  frame();
  ASSERT_TRUE(tick("rx-0001"));
  view.search_text = "seconde";
  frame();
  ASSERT_TRUE(tick("rx-0002"));
  ASSERT_TRUE(click("🗑 Supprimer les 2 image(s) cochée(s)"));
  ASSERT_TRUE(click("Confirmer : effacer 2 image(s) du disque"));
  EXPECT_EQ(lib.status, "2 image(s) supprimée(s) du disque.");
  EXPECT_FALSE(fs::exists(file("rx-0001")));
  EXPECT_FALSE(fs::exists(file("rx-0002")));
}

TEST_F(Grid, ThumbnailsAreMadeAt160By124AndShownWithinTheCell) {
  add("rx-0001", "Petite", "Robot 36", 320, 240);
  add("rx-0002", "Grande", "PD 120", 640, 496);
  frame();
  // While the workers make them, each cell is an empty frame of its size.
  EXPECT_TRUE(shown("attente:rx-0001") || shown("vignette:rx-0001"));
  settle();
  for (const char* id : {"rx-0001", "rx-0002"}) {
    SCOPED_TRACE(id);
    // Textures are kept under the bare picture id, without the "vignette:" prefix of the button.
    // Both sources, 320 × 240 and 640 × 496, must end up at the same size.
    const auto& texture = gui.textures.entries.at(id);
    EXPECT_EQ(texture.width, 160);
    EXPECT_EQ(texture.height, 124);
    EXPECT_EQ(texture.uploads, 1);
    // A texture 160 wide is drawn in a button of at most 104.5, so it is shown reduced, and linear
    // filtering keeps it smooth.
    EXPECT_TRUE(texture.linear);
    const auto button = ui::probe::find(fmt::format("vignette:{}", id));
    ASSERT_TRUE(button);
    EXPECT_LE(button->width(), 104.5f);
    EXPECT_LE(button->height(), 82.5f);
  }
  // Drawn again, nothing is read or uploaded again.
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(gui.textures.entries.at("rx-0001").uploads, 1);
}

TEST_F(Grid, AnUnreadablePictureIsNotedOnceUntilTheNextReload) {
  add("rx-0001", "Abîmée");
  add("rx-0002", "Saine");
  // Overwritten before the first frame, so no worker can have read the valid PNG stored by add().
  write(file("rx-0001"), "pas une image");
  settle();
  EXPECT_TRUE(shown("Aperçu indisponible"));
  EXPECT_TRUE(shown("vignette:rx-0002"));
  EXPECT_TRUE(lib.thumbnails.failed("rx-0001"));
  // Not asked again frame after frame.
  for (int i = 0; i < 5; ++i) {
    frame();
    // A failed id must not be queued again: the broken file would be read over and over, and a
    // wait for pending() to reach zero might never end.
    EXPECT_EQ(lib.thumbnails.pending(), 0u);
  }
  // Clicking it puts the reader's text in the status and leaves the selection empty.
  ASSERT_TRUE(click("Aperçu indisponible"));
  EXPECT_FALSE(lib.status.empty());
  EXPECT_FALSE(lib.selected_id);
  EXPECT_FALSE(background_photo);

  // Mended on disk: the next reload tries it again.
  ASSERT_TRUE(image::save_image_by_extension(file("rx-0001"), 16, 12, pattern(16, 12).rgb));
  // The failure is remembered by id and the file is not looked at again, so the mended picture
  // stays unavailable until reload_library() forgets the note.
  frame();
  EXPECT_TRUE(shown("Aperçu indisponible"));
  reload_library(lib);
  settle();
  EXPECT_FALSE(shown("Aperçu indisponible"));
  EXPECT_TRUE(shown("vignette:rx-0001"));
}

TEST_F(Grid, TheCacheKeepsItsBoundWithoutDroppingWhatIsDrawn) {
  add_many(100);
  // Five pages drawn in turn: 100 thumbnails made, at most 80 kept, the page on screen whole.
  for (std::size_t page = 0; page < 5; ++page) {
    // Pages 0 to 3 hold 24 pictures each and page 4 the remaining four, rx-0003 to rx-0000.
    view.gallery_page = page;
    settle();
  }
  // Both the live textures and the library's own map are held to the bound: dropping a thumbnail
  // from the map alone would leave its texture allocated.
  std::size_t thumbnails = 0;
  for (const auto& [name, texture] : gui.textures.entries) thumbnails += name.starts_with("rx-") ? 1 : 0;
  EXPECT_LE(thumbnails, kThumbnailBound);
  EXPECT_LE(lib.textures.size(), kThumbnailBound);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(lib.textures.contains(fmt::format("rx-{:04}", i)));  // the last page

  // Two grids on different pages in one frame: each keeps its thumbnails, none is made twice.
  GalleryView second;
  // Pages 0 and 1 draw 48 pictures together, under the bound of 80, so neither grid has to push
  // out the thumbnails of the other.
  second.gallery_page = 1;
  auto both = [&] {
    gui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 900));
      ImGui::Begin("##deux", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      thumbnail_grid(lib, view, *gui.gui, target);
      thumbnail_grid(lib, second, *gui.gui, target);
      ImGui::End();
    });
  };
  view.gallery_page = 0;
  both();
  // The first draw has queued the requests, and workers answer them later, so the loop redraws
  // until none is pending; its 2000 turns keep a stuck worker from hanging the test.
  for (int i = 0; i < 2000 && lib.thumbnails.pending() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    both();
  }
  std::map<std::string, int> uploads;
  for (const auto& [name, texture] : gui.textures.entries) uploads[name] = texture.uploads;
  for (int i = 0; i < 10; ++i) both();
  // rx-0052 to rx-0099 are the 48 pictures of the two pages. An unchanged upload count after ten
  // more frames shows that none was sent again.
  for (int i = 52; i < 100; ++i) {
    const std::string id = fmt::format("rx-{:04}", i);
    ASSERT_TRUE(lib.textures.contains(id)) << id;
    EXPECT_EQ(gui.textures.entries.at(id).uploads, uploads.at(id)) << id;
  }
}

TEST_F(Grid, HighlightIsTheOmsPictureWhenReplying) {
  add("rx-0001", "Choisie");
  add("rx-0002", "Sélectionnée");
  ASSERT_TRUE(select_picture(lib, "rx-0002", *gui.gui));
  // The picture chosen for the reply is held apart from the library's selection, so the two can
  // name different cells; the purpose decides which one is highlighted.
  correspondent_picture.emplace("rx-0001", pattern(2, 2));
  settle();
  EXPECT_EQ(ui::probe::find("vignette choisie")->min.x, ui::probe::find("vignette:rx-0002")->min.x);
  view.click_purpose = ClickPurpose::Reply;
  frame();
  EXPECT_EQ(highlighted_id(lib, view, target), "rx-0001");
  EXPECT_EQ(ui::probe::find("vignette choisie")->min.x, ui::probe::find("vignette:rx-0001")->min.x);
  EXPECT_EQ(ui::probe::count("vignette choisie"), 1u);
}

TEST_F(Grid, HoverTextSaysWhatAClickDoes) {
  add("rx-0001", "Vue");
  settle();
  // The cast value 9 matches no purpose named here and gets the same text as Place.
  const struct {
    ClickPurpose purpose;
    std::string text;
  } cases[] = {{ClickPurpose::Enlarge, "Vue · cliquer pour l’agrandir"},
               {ClickPurpose::Reply, "Vue · répondre avec cette image"},
               {ClickPurpose::Select, "Vue"},
               {ClickPurpose::PickForFrame, "Vue · cliquer pour la mettre dans le cadre"},
               {ClickPurpose::Place, "Vue · cliquer pour la placer dans l’image à envoyer"},
               {static_cast<ClickPurpose>(9), "Vue · cliquer pour la placer dans l’image à envoyer"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    view.click_purpose = c.purpose;
    frame();  // the cell where this purpose draws it (Reply has no selection strip above the cells)
    ASSERT_TRUE(frames::hover("vignette:rx-0001", one_frame()));
    EXPECT_TRUE(shown(c.text));
    // The pointer leaves the cell so that the next case starts without this hover text.
    frames::away();
  }
}

TEST_F(Grid, ClickByPurpose) {
  add("rx-0001", "Cible");
  add("rx-0002", "Autre");
  settle();
  // This is the pattern add() stores by default, so the picture read from disk can be compared
  // with it pixel by pixel.
  const auto picture = pattern(16, 12);

  view.click_purpose = ClickPurpose::PickForFrame;
  ASSERT_TRUE(click("vignette:rx-0001"));
  EXPECT_EQ(view.frame_pick, "rx-0001");
  EXPECT_EQ(lib.selected_id, "rx-0001");
  EXPECT_FALSE(background_photo);
  EXPECT_FALSE(correspondent_picture);
  EXPECT_FALSE(view.viewer_open);
  // Picking for the frame notes the id but leaves the picture to send alone, so the preview's
  // stamp must not change.
  EXPECT_EQ(preview_stamp, "rendu");

  view.click_purpose = ClickPurpose::Enlarge;
  ASSERT_TRUE(click("vignette:rx-0002"));
  EXPECT_TRUE(view.viewer_open);
  EXPECT_EQ(lib.selected_id, "rx-0002");

  view.click_purpose = ClickPurpose::Select;
  ASSERT_TRUE(click("vignette:rx-0001"));
  EXPECT_EQ(lib.selected_id, "rx-0001");
  EXPECT_FALSE(background_photo);

  view.click_purpose = ClickPurpose::Reply;
  ASSERT_TRUE(click("vignette:rx-0002"));
  ASSERT_TRUE(correspondent_picture);
  EXPECT_EQ(correspondent_picture->first, "rx-0002");
  EXPECT_EQ(lib.status, "Image de l’OM choisie : Autre");
  EXPECT_EQ(replies, 0);  // a click chooses; only the menu's action builds the reply

  // Set again to a known value, so that the change seen after Place comes from that click and not
  // from the Reply before it.
  preview_stamp = "rendu";
  view.click_purpose = ClickPurpose::Place;
  ASSERT_TRUE(click("vignette:rx-0001"));
  EXPECT_EQ(background_photo, picture);
  EXPECT_EQ(preview_stamp, "");
  EXPECT_EQ(lib.status, "« Cible » placée dans l’image à envoyer.");

  // A picture gone from the disk: nothing placed, the reader's text shown, the selection kept.
  fs::remove(file("rx-0002"));
  // Emptied first, because the picture placed just before would hide whether this click placed
  // one.
  background_photo.reset();
  ASSERT_TRUE(click("vignette:rx-0002"));
  EXPECT_FALSE(background_photo);
  EXPECT_EQ(lib.selected_id, "rx-0001");
  EXPECT_FALSE(lib.status.empty());
  EXPECT_NE(lib.status, "« Autre » placée dans l’image à envoyer.");
}

TEST_F(Grid, FavouritesOnlyDropsAnUnmarkedPictureAtTheNextFrame) {
  add("rx-0001", "Une");
  add("rx-0002", "Deux");
  lib.entries[0].favorite = true;  // rx-0002
  lib.entries[1].favorite = true;
  view.favorites_only = true;
  settle();
  EXPECT_TRUE(shown("Page 1 / 1 · 2 images"));
  EXPECT_TRUE(shown("★ Une"));
  // entries[1] is rx-0001, already marked, so the action takes the mark off. The filter is applied
  // again at the next frame, and the cell goes without a reload.
  run_gallery_action(lib, view, *gui.gui, target, GalleryAction::Favorite, lib.entries[1]);
  frame();
  EXPECT_TRUE(shown("Page 1 / 1 · 1 images"));
  EXPECT_FALSE(shown("vignette:rx-0001"));
}

}  // namespace
