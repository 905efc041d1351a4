// The thumbnail grid in headless frames: pages, thumbnail sizes and caps, the selection and its
// confirmation, the context menu's actions, and deletion through the listing.
#include "workshop/thumbnail_grid.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <filesystem>

#include "gallery_fixtures.hpp"
#include "rx_fakes.hpp"
#include "ui/frame_harness.hpp"
#include "workshop/picture_files.hpp"

namespace {

using namespace drm_workshop;
using gallery_test::write_png;
using gallery_test::write_text;
using workshop_test::TempFolder;
namespace fs = std::filesystem;

// Handed to the grid by the caller, so the tests look for the very text they passed in.
constexpr std::string_view kEmpty = "Aucune image reçue.";

// Drives the grid over a real temporary folder. The listing keeps page, ticks and thumbnails
// between frames, so a test can set or read that state directly, while requests to the caller
// arrive in action.
struct Grid {
  frames::Harness gui;
  TempFolder dir;
  FolderListing listing;
  std::optional<GalleryAction> action;  // of the last frame that returned one

  // The listing takes its folder from dir, so dir has to stay declared before it. Only png files
  // are listed; other files in the folder can exist without becoming entries.
  Grid() : listing(dir.path / "recues", {"png"}) { fs::create_directories(listing.folder); }
  fs::path file(const std::string& name) const { return listing.folder / name; }
  // Pictures p00.png (newest) … p{n-1}.png.
  void pictures(int n) {
    // The last argument grows by 10 with each picture, which fixes the newest-first order the page
    // tests count on: p00 to p17 on the first page, p18 first on the second.
    for (int i = 0; i < n; ++i) write_png(file(fmt::format("p{:02}.png", i)), 8, 6, i * 10);
  }
  void frame() {
    gui.window_frame([&] {
      // A frame that returns nothing leaves the earlier action in place. This lets click() draw a
      // further frame without losing the result, but a test expecting a second action must reset
      // it first.
      if (auto a = thumbnail_grid(listing, gui.context(), kEmpty)) action = std::move(a);
    });
  }
  // Gives the harness helpers a way to draw frames of this grid. It holds a pointer to the Grid,
  // so it must not outlive it.
  std::function<void()> one() {
    return [this] { frame(); };
  }
  // Counts picture buttons by the prefix of their labels in the last frame. A picture without a
  // thumbnail has no button and is not counted, so this can be lower than the number of entries on
  // the page.
  std::size_t drawn() const {
    std::size_t n = 0;
    for (const auto& [label, rect] : ui::probe::all_last_frame())
      if (label.starts_with("##vignette:")) ++n;
    return n;
  }
  bool shows(const std::string& name) const { return ui::probe::find(thumbnail_probe_label(file(name))).has_value(); }
  // A click, then a frame drawn with what it changed (the toolbar is drawn before the ticks, a
  // viewer opens above the grid).
  bool click(std::string_view label) {
    if (!gui.click_label(label, one())) return false;
    frame();
    return true;
  }
  void right_click(std::string_view label) {
    const auto r = ui::probe::find(label);
    // An ASSERT in a helper leaves only the helper. The test itself goes on and stops at its own
    // check of the menu item.
    ASSERT_TRUE(r) << label;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = r->center();
    frame();
    // Button 1 is the right one. ImGui opens a context menu on release, so press and release are
    // drawn in separate frames.
    io.MouseDown[1] = true;
    frame();
    io.MouseDown[1] = false;
    frame();
    frame();  // a new popup is placed once it has been measured
    frame();
  }
};

TEST(ThumbnailGrid, EmptyFolderShowsTheTextAlone) {
  Grid g;
  // The constructor made the folder; taking it away shows that a missing folder is read as an
  // empty one, with loaded still set.
  fs::remove(g.listing.folder);
  g.frame();
  EXPECT_TRUE(g.listing.loaded);
  EXPECT_TRUE(ui::probe::find(kEmpty));
  EXPECT_FALSE(ui::probe::find("Sélection multiple"));
  EXPECT_FALSE(g.action);
}

TEST(ThumbnailGrid, PagesOf18AndThePullBack) {
  Grid g;
  g.pictures(37);
  g.frame();
  // 37 pictures are 18 + 18 + 1, hence three pages with a single picture on the last.
  EXPECT_EQ(g.drawn(), 18u);
  EXPECT_TRUE(ui::probe::find("Page 1 / 3"));
  EXPECT_TRUE(g.shows("p00.png"));
  EXPECT_TRUE(g.click("Suivantes ›"));
  g.frame();
  EXPECT_EQ(g.drawn(), 18u);
  EXPECT_TRUE(g.shows("p18.png"));
  EXPECT_TRUE(g.click("Suivantes ›"));
  g.frame();
  EXPECT_EQ(g.drawn(), 1u);
  EXPECT_TRUE(g.shows("p36.png"));
  EXPECT_TRUE(ui::probe::find("Page 3 / 3"));
  // A page visited once costs nothing more: 37 thumbnails made, one each.
  EXPECT_EQ(g.listing.thumbnails.size(), 37u);
  EXPECT_EQ(g.gui.context().textures().find(thumbnail_texture_name(g.file("p36.png"))).has_value(), true);

  // The page index is still 2 here, but 36 pictures fill only pages 0 and 1. The next frame pulls
  // it back to 1 instead of drawing an empty page.
  ASSERT_TRUE(delete_picture(g.listing, g.file("p36.png")));
  EXPECT_EQ(g.listing.entries.size(), 36u);
  EXPECT_EQ(g.listing.thumbnails.size(), 36u);  // its thumbnail released with the reading
  g.frame();
  // The index counts from 0 and the text from 1, so index 1 reads "Page 2 / 2".
  EXPECT_EQ(g.listing.page, 1u);
  EXPECT_TRUE(ui::probe::find("Page 2 / 2"));
  EXPECT_EQ(g.drawn(), 18u);
  EXPECT_TRUE(g.click("‹ Précédentes"));
  g.frame();
  EXPECT_EQ(g.listing.page, 0u);
}

// One frame decodes at most the 18 pictures of its page.
TEST(ThumbnailGrid, OneFrameMakesAPageOfThumbnails) {
  Grid g;
  g.pictures(40);
  g.frame();
  EXPECT_EQ(g.listing.thumbnails.size(), 18u);
  g.frame();
  // A second frame on the same page adds nothing: the other 22 pictures wait until their page is
  // shown.
  EXPECT_EQ(g.listing.thumbnails.size(), 18u);
}

TEST(ThumbnailGrid, TextureAndDrawnSizes) {
  struct Case {
    // w and h are the file's size, tw and th the texture's, dw and dh the size drawn on screen.
    std::size_t w, h;
    int tw, th;
    float dw, dh;
  };
  // Textures are capped at 160 a side and not enlarged; drawing fits a square of 92. 80 x 60 keeps
  // its texture size and is drawn 92 by 92 × 60 / 80 = 69. 4000 x 1 would scale to a height of
  // 0.04, held at 1, yet is drawn 92 / 4000 = 0.023 high, so the drawn size follows the picture's
  // proportions and not the texture's. 60 x 300 gives 60 × 160 / 300 = 32 and 60 × 92 / 300 =
  // 18.4.
  const Case cases[] = {{80, 60, 80, 60, 92, 69}, {4000, 1, 160, 1, 92, 0.023f}, {60, 300, 32, 160, 18.4f, 92}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    Grid g;
    write_png(g.file("a.png"), c.w, c.h);
    g.frame();
    const auto& textures = g.gui.context().textures();
    // The cast holds only as long as the harness supplies RecordingTextures; that type keeps the
    // sizes a real texture store would not show.
    const auto& recorded = static_cast<const ui::RecordingTextures&>(textures);
    const auto& entry = recorded.entries.at(thumbnail_texture_name(g.file("a.png")));
    EXPECT_EQ(entry.width, c.tw);
    EXPECT_EQ(entry.height, c.th);
    EXPECT_TRUE(entry.linear);
    const auto button = ui::probe::find(thumbnail_probe_label(g.file("a.png")));
    ASSERT_TRUE(button);
    const float pad = 2 * 2.0f;                      // the picture button's frame
    EXPECT_NEAR(button->width() - pad, c.dw, 0.1f);  // item rectangles are not exact below a point
    EXPECT_NEAR(button->height() - pad, c.dh, 0.1f);
  }
}

// A picture over the loader's caps, or one that does not decode, gets no thumbnail and no button;
// it still counts in its page and is not tried again.
TEST(ThumbnailGrid, PicturesThatGetNoThumbnail) {
  Grid g;
  write_png(g.file("huge.png"), 9000, 1, 0);  // over 8192 px a side
  write_text(g.file("broken.png"), "not a picture");
  fs::last_write_time(g.file("broken.png"), fs::file_time_type::clock::now() - std::chrono::seconds(5));
  write_png(g.file("fine.png"), 8, 8, 10);
  g.frame();
  EXPECT_EQ(g.drawn(), 1u);
  EXPECT_TRUE(g.shows("fine.png"));
  // The two failures have entries as well. Such an entry, with no texture and a width of 0, is
  // what records that the picture was already tried.
  ASSERT_EQ(g.listing.thumbnails.size(), 3u);
  for (const char* name : {"huge.png", "broken.png"}) {
    const Thumbnail& t = g.listing.thumbnails.at(g.file(name));
    EXPECT_FALSE(t.texture) << name;
    EXPECT_EQ(t.width, 0.0f);
  }
  const auto& recorded = static_cast<const ui::RecordingTextures&>(g.gui.context().textures());
  // Live textures, as opposed to thumbnail entries: only fine.png holds one.
  EXPECT_EQ(recorded.live(), 1u);
}

TEST(ThumbnailGrid, ClickShowsAndMarksCurrent) {
  Grid g;
  g.pictures(3);
  g.frame();
  ASSERT_TRUE(g.click(thumbnail_probe_label(g.file("p01.png"))));
  ASSERT_TRUE(g.action);
  ASSERT_TRUE(std::holds_alternative<gallery_action::Show>(*g.action));
  EXPECT_EQ(std::get<gallery_action::Show>(*g.action).path, g.file("p01.png"));
  // The grid marks the current picture itself; opening it is left to the caller through the Show
  // action.
  EXPECT_EQ(g.listing.current, g.file("p01.png"));
  // Hover text: file name and the picture's own size.
  g.action.reset();
  ASSERT_TRUE(frames::hover(thumbnail_probe_label(g.file("p01.png")), g.one()));
  EXPECT_TRUE(ui::probe::find("p01.png · 8 × 6"));
}

// The context menu's items come back as the grid's action.
TEST(ThumbnailGrid, ContextMenuActions) {
  struct Case {
    const char* item;
    // A position in the variant, so reordering the alternatives of GalleryAction means changing
    // this table too.
    std::size_t index;  // the GalleryAction alternative
  };
  const Case cases[] = {
      {"🔍 Afficher", 0}, {"Prendre comme image à envoyer", 2}, {"📋 Copier l’image", 3}, {"📧 Envoyer par mail…", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Grid g;
    g.pictures(2);
    g.frame();
    g.right_click(thumbnail_probe_label(g.file("p01.png")));
    ASSERT_TRUE(g.click(c.item));
    ASSERT_TRUE(g.action);
    EXPECT_EQ(g.action->index(), c.index);
    std::visit(
        [&](const auto& a) {
          // The visitor is compiled for each alternative, and Message carries a text, so the path
          // check has to drop out at compile time where there is no such member.
          if constexpr (requires { a.path; }) {
            EXPECT_EQ(a.path, g.file("p01.png"));
          }
        },
        *g.action);
    // None of these items may touch the file on disk.
    EXPECT_TRUE(fs::exists(g.file("p01.png")));
  }
}

TEST(ThumbnailGrid, ContextMenuDeleteIsConfirmed) {
  Grid g;
  g.pictures(2);
  g.frame();
  g.right_click(thumbnail_probe_label(g.file("p00.png")));
  // The delete entry opens by hovering, and the item that counts is the confirmation inside it.
  // The frame that follows lets it be drawn before the click.
  ASSERT_TRUE(frames::hover("🗑 Supprimer cette image", g.one()));
  g.frame();
  ASSERT_TRUE(g.click("Confirmer la suppression"));
  ASSERT_TRUE(g.action);
  ASSERT_TRUE(std::holds_alternative<gallery_action::Delete>(*g.action));
  EXPECT_EQ(std::get<gallery_action::Delete>(*g.action).path, g.file("p00.png"));
  EXPECT_TRUE(fs::exists(g.file("p00.png")));  // the caller deletes
}

TEST(ThumbnailGrid, SelectionClearedByTheListedControls) {
  Grid g;
  // Two more than a page holds, so ticking the page (18) and ticking the whole listing (20) give
  // different counts.
  g.pictures(20);
  g.frame();
  ASSERT_TRUE(g.click("Sélection multiple"));
  EXPECT_TRUE(g.listing.multi_select);
  g.frame();
  ASSERT_TRUE(g.click(tick_probe_label(g.file("p00.png"))));
  ASSERT_TRUE(g.click(tick_probe_label(g.file("p03.png"))));
  EXPECT_EQ(g.listing.selection.size(), 2u);
  // Off and on again: nothing ticked.
  ASSERT_TRUE(g.click("Sélection multiple"));
  EXPECT_TRUE(g.listing.selection.empty());
  EXPECT_EQ(g.drawn(), 18u);
  // Leaving the mode removes the tick boxes while the 18 pictures stay.
  EXPECT_FALSE(ui::probe::find(tick_probe_label(g.file("p00.png"))));
  ASSERT_TRUE(g.click("Sélection multiple"));
  EXPECT_TRUE(g.listing.selection.empty());

  ASSERT_TRUE(g.click("Cocher la page"));
  EXPECT_EQ(g.listing.selection.size(), 18u);
  // p18 is the first picture of the second page, just past what ticking the page may reach.
  EXPECT_FALSE(g.listing.selection.contains(g.file("p18.png")));
  ASSERT_TRUE(g.click("Cocher les 20"));
  EXPECT_EQ(g.listing.selection.size(), 20u);
  ASSERT_TRUE(g.click("Tout décocher"));
  EXPECT_TRUE(g.listing.selection.empty());
  g.frame();
  // With nothing ticked the button is still drawn, with a count of 0.
  EXPECT_TRUE(ui::probe::find("🗑 Supprimer les 0 cochée(s)"));
}

TEST(ThumbnailGrid, ANewTickWithdrawsTheConfirmation) {
  Grid g;
  g.pictures(5);
  // Set directly instead of through the toggle; the frame after it draws the tick boxes the clicks
  // need.
  g.listing.multi_select = true;
  g.frame();
  for (const char* name : {"p00.png", "p01.png", "p02.png"}) ASSERT_TRUE(g.click(tick_probe_label(g.file(name))));
  ASSERT_TRUE(g.click("🗑 Supprimer les 3 cochée(s)"));
  EXPECT_TRUE(g.listing.confirm_delete);
  EXPECT_TRUE(ui::probe::find("Confirmer : effacer 3 image(s)"));
  EXPECT_TRUE(ui::probe::find("Annuler"));
  // The confirmation was given for three pictures. If it survived a fourth tick, the next click
  // would delete a picture the user had not confirmed.
  ASSERT_TRUE(g.click(tick_probe_label(g.file("p03.png"))));
  EXPECT_FALSE(g.listing.confirm_delete);
  EXPECT_TRUE(ui::probe::find("🗑 Supprimer les 4 cochée(s)"));
  EXPECT_FALSE(ui::probe::find("Confirmer : effacer 4 image(s)"));
  // "Annuler" withdraws it too; nothing was deleted.
  ASSERT_TRUE(g.click("🗑 Supprimer les 4 cochée(s)"));
  ASSERT_TRUE(g.click("Annuler"));
  EXPECT_FALSE(g.listing.confirm_delete);
  EXPECT_EQ(g.listing.entries.size(), 5u);
}

TEST(ThumbnailGrid, MultipleDeletion) {
  Grid g;
  g.pictures(4);
  // A companion file with the same stem as p01.png. It is not listed, being no png, but has to go
  // with its picture.
  write_text(g.file("p01.rs2"));
  g.listing.multi_select = true;
  g.frame();
  for (const char* name : {"p00.png", "p01.png", "p02.png"}) ASSERT_TRUE(g.click(tick_probe_label(g.file(name))));
  // Points at a picture about to be deleted, to check that current is cleared and not left on a
  // missing file.
  g.listing.current = g.file("p01.png");
  ASSERT_TRUE(g.click("🗑 Supprimer les 3 cochée(s)"));
  ASSERT_TRUE(g.click("Confirmer : effacer 3 image(s)"));
  ASSERT_TRUE(g.action);
  // The grid carries out a multiple deletion itself and reports it as a message, unlike the
  // context menu, whose Delete action leaves the work to the caller.
  ASSERT_TRUE(std::holds_alternative<gallery_action::Message>(*g.action));
  EXPECT_EQ(std::get<gallery_action::Message>(*g.action).text, "3 image(s) supprimée(s) du disque.");
  EXPECT_EQ(g.listing.entries, std::vector<fs::path>{g.file("p03.png")});
  EXPECT_FALSE(fs::exists(g.file("p01.rs2")));
  EXPECT_FALSE(g.listing.current);
  EXPECT_TRUE(g.listing.selection.empty());
  EXPECT_FALSE(g.listing.confirm_delete);
}

// A ticked picture removed by another program: the others go, the message gives its error.
TEST(ThumbnailGrid, MultipleDeletionWithAFailure) {
  Grid g;
  g.pictures(3);
  g.listing.multi_select = true;
  g.frame();
  for (const char* name : {"p00.png", "p01.png", "p02.png"}) ASSERT_TRUE(g.click(tick_probe_label(g.file(name))));
  // Removed after the listing was read, so p01 is still listed and ticked, and the button still
  // counts 3.
  fs::remove(g.file("p01.png"));
  ASSERT_TRUE(g.click("🗑 Supprimer les 3 cochée(s)"));
  ASSERT_TRUE(g.click("Confirmer : effacer 3 image(s)"));
  ASSERT_TRUE(g.action);
  const std::string text = std::get<gallery_action::Message>(*g.action).text;
  EXPECT_TRUE(text.starts_with("2 image(s) supprimée(s) ; erreur : ")) << text;
  EXPECT_NE(text.find("No such file"), std::string::npos) << text;
  // The missing picture leaves the listing along with the two deleted ones, although its own
  // deletion failed.
  EXPECT_TRUE(g.listing.entries.empty());
}

TEST(ThumbnailGrid, DeletePictureRefusesAPathOutside) {
  Grid g;
  g.pictures(1);
  // The extension is right but the file sits in the parent of the listing's folder, so only the
  // location can be the ground for refusal.
  write_text(g.dir.path / "x.png");
  g.frame();
  const auto gone = delete_picture(g.listing, g.dir.path / "x.png");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Fichier hors de la galerie");
  EXPECT_TRUE(fs::exists(g.dir.path / "x.png"));
  EXPECT_EQ(g.listing.entries.size(), 1u);
}

}  // namespace
