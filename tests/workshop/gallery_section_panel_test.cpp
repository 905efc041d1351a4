// The received gallery in headless frames: the toolbar, the viewer and the grid's actions carried
// out, the history section, and the switch to a separate window.
#include "workshop/gallery_section.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "gallery_fixtures.hpp"
#include "rx_fakes.hpp"
#include "ui/detachable_window.hpp"
#include "ui/frame_harness.hpp"
#include "workshop/thumbnail_grid.hpp"

namespace {

using namespace drm_workshop;
using gallery_test::write_png;
using gallery_test::write_text;
using workshop_test::TempFolder;
namespace fs = std::filesystem;

// A workshop on a temporary folder, drawn frame by frame without a screen. `dir` stands before `w`
// because the workshop is built from its path. The seam that would open a file manager only notes
// the folder in `opened`; it holds `this`, so a Gallery must stay where it was built.
struct Gallery {
  frames::Harness gui;
  TempFolder dir;
  DrmWorkshop w;
  std::vector<fs::path> opened;

  explicit Gallery(bool turbo = false) : w(turbo ? DrmWorkshop::new_turbo(dir.path) : DrmWorkshop::new_drm(dir.path)) {
    w.share_seams.open_folder = [this](const fs::path& folder) -> core::Status {
      opened.push_back(folder);
      return {};
    };
  }
  fs::path file(const std::string& name) const { return w.folders.received.folder / name; }
  // Each picture is 10 seconds older than the one before, so the listing runs p0, p1, p2. Call it
  // before the first frame: what is written later is not listed until a refresh. The folder is
  // created here because the workshop does not create it by drawing.
  void pictures(int n) {
    fs::create_directories(w.folders.received.folder);
    for (int i = 0; i < n; ++i)
      write_png(file(fmt::format("p{}.png", i)), 30, 20, i * 10, static_cast<std::uint8_t>(i));
  }
  void frame() {
    gui.window_frame([&] { gallery_section(w, gui.context()); });
  }
  // The frame callback handed to the harness. It holds `this` and must not outlive the Gallery.
  std::function<void()> one() {
    return [this] { frame(); };
  }
  // A click, then a frame drawn with what it changed (the toolbar is drawn before the ticks, a
  // viewer opens above the grid).
  bool click(std::string_view label) {
    if (!gui.click_label(label, one())) return false;
    frame();
    return true;
  }
  // Needs an earlier frame in which the label was drawn, since the position comes from the probe.
  // ASSERT_TRUE returns from this function only: the calling test goes on after a failure.
  void right_click(std::string_view label) {
    const auto r = ui::probe::find(label);
    ASSERT_TRUE(r) << label;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = r->center();
    frame();
    // Button 1 is the right one in ImGui. Press and release each get their own frame, as ImGui
    // finds clicks by comparing the button's state from one frame to the next.
    io.MouseDown[1] = true;
    frame();
    io.MouseDown[1] = false;
    frame();
    frame();  // a new popup is placed once it has been measured
    frame();
  }
};

// Drawing the gallery leaves the disk alone; it is the button that creates the folder, and then
// passes it to the opening seam.
TEST(ReceivedGallery, FolderNotThereYet) {
  Gallery g;
  g.frame();
  EXPECT_TRUE(ui::probe::find("Images DRM reçues (0)"));
  EXPECT_TRUE(ui::probe::find(kGalleryEmptyText));
  EXPECT_TRUE(ui::probe::find("Historique des réceptions (0)"));
  EXPECT_FALSE(fs::exists(g.w.folders.received.folder));
  ASSERT_TRUE(g.click("Ouvrir le dossier"));
  EXPECT_TRUE(fs::is_directory(g.w.folders.received.folder));
  EXPECT_EQ(g.opened, std::vector<fs::path>{g.w.folders.received.folder});
}

// The folder is not read again at each frame: the third picture is on disk while the title still
// says 2, and counts only after "Actualiser".
TEST(ReceivedGallery, ListedOnlyAfterRefresh) {
  Gallery g;
  g.pictures(2);
  g.frame();
  EXPECT_TRUE(ui::probe::find("Images DRM reçues (2)"));
  write_png(g.file("other.png"), 10, 10);  // another program's copy
  g.frame();
  EXPECT_TRUE(ui::probe::find("Images DRM reçues (2)"));
  ASSERT_TRUE(g.click("Actualiser"));
  g.frame();
  EXPECT_TRUE(ui::probe::find("Images DRM reçues (3)"));
}

TEST(ReceivedGallery, ThumbnailOpensTheViewer) {
  Gallery g;
  g.pictures(2);
  g.frame();
  ASSERT_TRUE(g.click(thumbnail_probe_label(g.file("p1.png"))));
  ASSERT_TRUE(g.w.view);
  EXPECT_EQ(g.w.view->path, g.file("p1.png"));
  g.frame();
  // The viewer's title is the file's stem and the picture's size in pixels, here the 30 × 20 given
  // by pictures().
  EXPECT_TRUE(ui::probe::find("p1 · 30 × 20"));
  EXPECT_TRUE(ui::probe::find("Répondre avec cette image"));
  EXPECT_TRUE(ui::probe::find("📋 Copier"));
  // A picture gone under the grid: its error, the viewer keeps its picture.
  carry_out_gallery_action(g.w, g.gui.context(), gallery_action::Show{g.file("nothing.png")});
  // The failed load is reported in the receive status, and the picture already open is not
  // replaced.
  EXPECT_FALSE(g.w.rx_text.empty());
  EXPECT_EQ(g.w.view->path, g.file("p1.png"));
}

// Deleting a preview also deletes the file of the same stem it came from: p0.png takes p0.jpg with
// it. The viewer closes since its file is gone, a success leaves the status empty, and the title
// falls to 1 without a refresh.
TEST(ReceivedGallery, DeletingTheShownPictureFromItsMenu) {
  Gallery g;
  g.pictures(2);
  write_text(g.file("p0.jpg"));  // the picture the preview was made from
  g.frame();
  ASSERT_TRUE(g.click(thumbnail_probe_label(g.file("p0.png"))));
  ASSERT_TRUE(g.w.view);
  g.right_click(thumbnail_probe_label(g.file("p0.png")));
  // The entry is hovered, not clicked: that is enough to bring up the confirmation clicked next.
  ASSERT_TRUE(frames::hover("🗑 Supprimer cette image", g.one()));
  g.frame();
  ASSERT_TRUE(g.click("Confirmer la suppression"));
  EXPECT_FALSE(g.w.view);
  EXPECT_FALSE(fs::exists(g.file("p0.png")));
  EXPECT_FALSE(fs::exists(g.file("p0.jpg")));
  EXPECT_TRUE(g.w.rx_text.empty());
  g.frame();
  EXPECT_FALSE(ui::probe::find(thumbnail_probe_label(g.file("p0.png"))));
  EXPECT_TRUE(ui::probe::find("Images DRM reçues (1)"));
}

// Only files of the received folder may be deleted. "elsewhere.png" sits one level or more above
// it, so the action is refused with its reason, the file stays, and so does the viewer on p0.png.
TEST(ReceivedGallery, RefusedDeletionReportsAndKeepsTheView) {
  Gallery g;
  g.pictures(1);
  write_text(g.dir.path / "elsewhere.png");
  g.frame();
  ASSERT_TRUE(g.click(thumbnail_probe_label(g.file("p0.png"))));
  carry_out_gallery_action(g.w, g.gui.context(), gallery_action::Delete{g.dir.path / "elsewhere.png"});
  EXPECT_EQ(g.w.rx_text, "Fichier hors de la galerie");
  EXPECT_TRUE(fs::exists(g.dir.path / "elsewhere.png"));
  EXPECT_TRUE(g.w.view);
}

// The shown p1 is one of the two ticked files, so the viewer closes with the deletion. Both button
// labels carry the number of ticks, 2 here.
TEST(ReceivedGallery, MultipleDeletionTakesTheViewerWithIt) {
  Gallery g;
  g.pictures(3);
  g.frame();
  ASSERT_TRUE(g.click(thumbnail_probe_label(g.file("p1.png"))));
  ASSERT_TRUE(g.click("Sélection multiple"));
  ASSERT_TRUE(g.click(tick_probe_label(g.file("p1.png"))));
  ASSERT_TRUE(g.click(tick_probe_label(g.file("p2.png"))));
  ASSERT_TRUE(g.click("🗑 Supprimer les 2 cochée(s)"));
  ASSERT_TRUE(g.click("Confirmer : effacer 2 image(s)"));
  EXPECT_EQ(g.w.rx_text, "2 image(s) supprimée(s) du disque.");
  EXPECT_FALSE(g.w.view);
  // The stored listing is already down to p0, with no click on "Actualiser".
  EXPECT_EQ(g.w.folders.received.entries, std::vector<fs::path>{g.file("p0.png")});
}

// A multiple deletion that leaves the shown picture leaves the viewer.
TEST(ReceivedGallery, MessageKeepsAViewerWhoseFileStays) {
  Gallery g;
  g.pictures(2);
  g.frame();
  ASSERT_TRUE(g.click(thumbnail_probe_label(g.file("p0.png"))));
  // Only the text is passed on, nothing is deleted here: p0.png is still on disk, and that is what
  // keeps the viewer open, whatever the message says.
  carry_out_gallery_action(g.w, g.gui.context(), gallery_action::Message{"1 image(s) supprimée(s) du disque."});
  EXPECT_EQ(g.w.rx_text, "1 image(s) supprimée(s) du disque.");
  EXPECT_TRUE(g.w.view);
}

// Actions that do not concern the viewer put their resulting text in `rx_text`, even the one that
// fills the send side's picture.
TEST(ReceivedGallery, MenuActionsGoToTheReceiveStatus) {
  Gallery g;
  g.pictures(1);
  // Stands in for the system clipboard and accepts whatever it is given.
  g.w.share_seams.set_clipboard_image = [](std::size_t, std::size_t, std::span<const std::uint8_t>) -> core::Status {
    return {};
  };
  g.frame();
  carry_out_gallery_action(g.w, g.gui.context(), gallery_action::Copy{g.file("p0.png")});
  EXPECT_EQ(g.w.rx_text, "Image copiée : la coller avec Ctrl+V.");
  carry_out_gallery_action(g.w, g.gui.context(), gallery_action::TakeAsSendPicture{g.file("p0.png")});
  EXPECT_EQ(g.w.rx_text, "Image prise comme image à envoyer.");
  EXPECT_TRUE(g.w.tx_picture);
}

TEST(ReceivedGallery, HistorySectionWithItsRows) {
  Gallery g;
  g.pictures(1);
  // Of the two lines only the first names a file that is in the folder; the second has neither a
  // frequency nor a picture. Both are counted in the section's title.
  g.w.history = std::vector<records::Reception>{
      {"2026-12-15T12:02:29Z", "F4XXX", 14233000, "B · QAM16", "photo.jpg", "p0.png"},
      {"2026-12-15T12:05:00Z", "F4YYY", std::nullopt, "A · QAM64", "note.txt", "note.txt"}};
  g.frame();
  ASSERT_TRUE(ui::probe::find("Historique des réceptions (2)"));
  EXPECT_FALSE(ui::probe::find("Voir"));  // collapsed at first
  ASSERT_TRUE(g.click("Historique des réceptions (2)"));
  g.frame();
  ASSERT_TRUE(ui::probe::find("Voir"));
  ASSERT_TRUE(g.click("Voir"));
  ASSERT_TRUE(g.w.view);
  EXPECT_EQ(g.w.view->path, g.file("p0.png"));
  ASSERT_TRUE(g.w.view->context);
  // A viewer opened from the history carries the line's details, which give it the reception line
  // and the log button checked below.
  EXPECT_EQ(g.w.view->context->call, "F4XXX");
  g.frame();
  // Built from the first line: 12:02:29Z is cut to the minute, and 14233000 Hz is written 14.233
  // MHz.
  EXPECT_TRUE(ui::probe::find("Reçue le 15/12/2026 à 12:02 UTC · F4XXX · 14.233 MHz"));
  EXPECT_TRUE(ui::probe::find("Logger ce QSO…"));
}

// Run for both kinds of workshop, because each remembers its choice under its own key; the
// section's title is the same for both.
TEST(ReceivedGallery, SeparateWindowSwitch) {
  for (const bool turbo : {false, true}) {
    SCOPED_TRACE(turbo ? "Turbo" : "DRM");
    Gallery g(turbo);
    g.pictures(2);
    g.frame();
    ASSERT_TRUE(g.click("⧉ Fenêtre séparée"));
    EXPECT_TRUE(g.w.gallery_window);
    const std::string key = ui::detached_memory_key(turbo ? "turbo-pictures" : "drm-pictures");
    // The choice is also written to the context's memory, as the text "true", besides the flag in
    // the workshop.
    EXPECT_EQ(g.gui.context().memory()[key], "true");
    g.frame();
    // While detached, the section keeps only a line with the count and the button to bring the
    // gallery back, without thumbnails.
    EXPECT_TRUE(ui::probe::find("Images DRM reçues (2) : dans leur propre fenêtre"));
    EXPECT_TRUE(ui::probe::find("Remettre ici"));
    EXPECT_FALSE(ui::probe::find(thumbnail_probe_label(g.file("p0.png"))));
    // Headless there is no separate window: the gallery draws in the program's own window.
    g.gui.window_frame([&] {
      // The section alone showed no thumbnail in the frame before, so the one found after this
      // frame was drawn by gallery_window.
      gallery_section(g.w, g.gui.context());
      gallery_window(g.w, g.gui.context());
    });
    EXPECT_TRUE(ui::probe::find(thumbnail_probe_label(g.file("p0.png"))));
    EXPECT_TRUE(g.w.gallery_window);
    // click() draws the section only, so this is the section's own button.
    ASSERT_TRUE(g.click("Remettre ici"));
    EXPECT_FALSE(g.w.gallery_window);
    g.frame();
    EXPECT_TRUE(ui::probe::find("Images DRM reçues (2)"));
    EXPECT_TRUE(ui::probe::find(thumbnail_probe_label(g.file("p0.png"))));
  }
}

}  // namespace
