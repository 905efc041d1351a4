// The library's windows as the SSTV workbench hosts them, headless in the whole application: the
// gallery buttons of the receive controls, the gallery tab's separate-window button, the replay tab.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <filesystem>

#include <fmt/format.h>

#include "library/gallery_storage.hpp"
#include "library/gallery_windows.hpp"
#include "shell/app_harness.hpp"
#include "shell/station_app.hpp"
#include "support/process.hpp"
#include "ui/detachable_window.hpp"
#include "ui/window_host.hpp"

namespace fs = std::filesystem;
using sstv_workbench::WorkbenchTab;

namespace {

// Separate windows as the native shell would make them, recorded and left empty.
class RecordingHost : public ui::WindowHost {
 public:
  struct Shown {
    std::string id, title;
    ImVec2 size;
  };
  bool available() const override { return true; }
  // The content callback is dropped without being called, so tests can check a separate window's
  // id, title and size but not what it would draw.
  bool show(const std::string& id, const std::string& title, ImVec2 size, const std::function<void()>&) override {
    shown.push_back({id, title, size});
    return false;
  }
  // Each call appends, so a window shown over several frames appears several times; a test that
  // counts windows clears this first and then draws exactly one frame.
  std::vector<Shown> shown;
};

class GalleryHosting : public ::testing::Test, public frames::AppHarness {
 protected:
  // The harness has to start first, because the lines after it use the gui_ and app_ it fills. The
  // data directory moves under dir_ before the first frames, so pictures stored by a test go away
  // with it in TearDown.
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-gallery-hosting");
    start_app(dir_ / "ui-state.ron", ImVec2(1360, 2400));  // the gallery tab without scrolling
    // The GUI keeps a pointer to a member of this fixture. Members are destroyed before the
    // harness base, which is why TearDown resets gui_ itself.
    gui_->gui->set_window_host(&host_);
    frames_after_click = 1;
    app_->library.data_dir = dir_ / "data";
    app_->page = ui::Page::SstvWorkshop;
    frames(3);
  }
  void TearDown() override {
    app_.reset();
    gui_.reset();
    fs::remove_all(dir_);
  }
  // Whether the last frame drew the docked window of this key with its title.
  static bool window_drawn(std::size_t index) {
    // The index counts into kWindows: 1 is received pictures, 2 photos, 3 templates, as the cases
    // below use it. ImGui hashes only from "###" on, so the window is identified by its key and
    // not by its title. A window never begun gives null, hence false.
    const auto& w = sstv_galleries::kWindows[index];
    ImGuiWindow* window = ImGui::FindWindowByName(fmt::format("{}###{}", w.title, w.key).c_str());
    // ImGui fills WasActive at the start of a frame from the Active flag of the frame before, so a
    // newly opened window may need one more frame before this turns true.
    return window && window->WasActive;
  }
  fs::path dir_;
  RecordingHost host_;
};

TEST_F(GalleryHosting, ReceiveControlsOpenTheirGalleries) {
  const struct {
    const char* button;
    // Picks among widgets with the same label, in drawing order: 0 is the button here, while 1 is
    // the tab that the later tests click.
    std::size_t index;  // "Galerie RX" is also a tab, drawn after the button
    std::size_t window;
    bool sstv_library::GalleryView::* open;
  } cases[] = {
      {"Galerie RX", 0, 1, &sstv_library::GalleryView::rx_gallery_open},
      {"Galerie photos", 0, 2, &sstv_library::GalleryView::photos_gallery_open},
      {"Galerie templates", 0, 3, &sstv_library::GalleryView::template_gallery_open},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    // Without this check, a window that was already open would pass the test below whatever the
    // click did.
    EXPECT_FALSE(window_drawn(c.window));
    ASSERT_TRUE(click(c.button, c.index));
    EXPECT_TRUE(app_->gallery_view.*c.open);
    frame();
    EXPECT_TRUE(window_drawn(c.window));
    // The flag stays set until cleared, so the gallery is closed here to start the next case with
    // it shut.
    app_->gallery_view.*c.open = false;
    frame();
  }
}

TEST_F(GalleryHosting, GalleryTabOpensTheSeparateWindow) {
  // Selecting the tab shows the gallery inside the main window and must leave the separate
  // window's flag alone, which is checked before the button is clicked.
  ASSERT_TRUE(click("Galerie RX", 1));
  ASSERT_EQ(app_->sstv_rx.tab, WorkbenchTab::Gallery);
  EXPECT_TRUE(ui::probe::find("Coller une image reçue"));
  EXPECT_TRUE(ui::probe::find("Galerie images reçues · History"));
  EXPECT_FALSE(app_->gallery_view.rx_gallery_open);
  ASSERT_TRUE(hover_shows("⧉ Ouvrir la galerie dans une fenêtre séparée",
                          "Une vraie fenêtre, à glisser sur un autre écran ; la réception continue ici"));
  ASSERT_TRUE(click("⧉ Ouvrir la galerie dans une fenêtre séparée"));
  EXPECT_TRUE(app_->gallery_view.rx_gallery_open);
  // The detached state is kept as text in the GUI's memory, under a key derived from the window's
  // own key.
  EXPECT_EQ(gui_->gui->memory()[ui::detached_memory_key("rx-gallery-window")], "true");
  // Frames drawn during the click may already have reached the host; clearing makes the count
  // below cover one frame only.
  host_.shown.clear();
  frame();
  ASSERT_EQ(host_.shown.size(), 1u);
  EXPECT_EQ(host_.shown[0].id, ui::separate_window_id("rx-gallery-window"));
  EXPECT_EQ(host_.shown[0].title, "Quelmar · Galerie · images reçues (History)");
  EXPECT_EQ(host_.shown[0].size.x, 780);
  EXPECT_EQ(host_.shown[0].size.y, 600);
  // The gallery is flagged open, yet it must be drawn through the host alone, not a second time in
  // the main window.
  EXPECT_FALSE(window_drawn(1)) << "not docked as well";
  // The reception side stays in the main window.
  EXPECT_EQ(app_->sstv_rx.tab, WorkbenchTab::Gallery);
  EXPECT_TRUE(ui::probe::find("▶ Démarrer RX"));
}

TEST_F(GalleryHosting, PlacingFromAGalleryShowsTheFirstTab) {
  records::Entry e;
  e.id = "rx-1";
  e.title = "Réception";
  e.mode = "Martin 1";
  e.width = 8;
  e.height = 6;
  // The entry is stored before it is selected by its id. Its 8 × 6 size matches the picture, and
  // the width of 8 is what the composer is checked for at the end.
  ASSERT_TRUE(sstv_library::store_entry(app_->library, e, sstv::RgbPicture::filled(8, 6, 200, 10, 10)));
  ASSERT_TRUE(sstv_library::select_picture(app_->library, "rx-1", *gui_->gui));
  ASSERT_TRUE(click("Galerie RX", 1));
  ASSERT_EQ(app_->sstv_rx.tab, WorkbenchTab::Gallery);
  const auto place = ui::probe::find("Placer dans Image à envoyer");
  ASSERT_TRUE(place);
  // SetUp makes the display 2400 high; a button ending below that could not be clicked without
  // scrolling.
  EXPECT_LT(place->max.y, 2400);
  ASSERT_TRUE(click("Placer dans Image à envoyer"));
  EXPECT_EQ(app_->sstv_rx.tab, WorkbenchTab::Receive);
  // Changing tab is not enough: the picture must have reached the composer too. The assertion also
  // guards the dereference that follows.
  ASSERT_TRUE(app_->composer.background_photo);
  EXPECT_EQ(app_->composer.background_photo->width, 8u);
}

TEST_F(GalleryHosting, ReplayTab) {
  // Nothing has been stored or selected in this fresh data directory, so the tab is expected to
  // ask for a reception to be chosen.
  ASSERT_TRUE(click("Rejouer une réception"));
  ASSERT_EQ(app_->sstv_rx.tab, WorkbenchTab::Replay);
  EXPECT_TRUE(ui::probe::find("Rejouer une image reçue"));
  EXPECT_TRUE(ui::probe::find("Choisir une réception dans la galerie ci-dessus."));
}

}  // namespace
