// The library's windows in the real program under a private X server: the RX, photo and template
// galleries as separate system windows (titles, default sizes, the fixture gallery drawn), the
// viewer docked at ×2, the RX gallery detached from the gallery tab while the main window goes on
// receiving from the test's PulseAudio sink, and the template editor's window opened from the
// picture being received.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "library/gallery_storage.hpp"
#include "library/library.hpp"
#include "sstv/rx_fixtures.hpp"
#include "sstv_window.hpp"
#include "ui/detachable_window.hpp"
#include "ui/gui.hpp"
#include "ui/storage.hpp"

namespace {

using namespace std::chrono_literals;
using namespace sstv_window;

constexpr int kMainWidth = 1100;
constexpr int kMainHeight = 1000;
const std::string kRxGallery = "Quelmar · Galerie · images reçues (History)";
const std::string kPhotos = "Quelmar · Galerie · photos et téléchargements (RERO)";
const std::string kTemplates = "Quelmar · Galerie · templates";
const std::string kEditor = "Quelmar · Création et édition des templates";
// The 320 × 256 picture of the fixture gallery: a flat orange.
constexpr std::uint8_t kOrange[3] = {230, 120, 20};
bool orange(std::uint32_t c) {
  return std::abs(red(c) - kOrange[0]) < 12 && std::abs(green(c) - kOrange[1]) < 12 &&
         std::abs(blue(c) - kOrange[2]) < 12;
}

class GalleryWindows : public SstvWorkbenchWindow {
 protected:
  // Three received pictures (the orange one newest) and one photo, stored as the program stores them.
  void fill_gallery() {
    sstv_library::Library library;
    library.data_dir = data_;
    const struct {
      const char* id;
      const char* mode;
      std::size_t w, h;
      std::uint8_t r, g, b;
    } pictures[] = {{"20250314-071500-000000001-0001", "Martin 1", 320, 256, 40, 160, 60},
                    {"20250314-071500-000000002-0002", "Import", 640, 480, 60, 60, 200},
                    {"20250314-071500-000000003-0003", "Robot 36", 320, 240, 200, 200, 60},
                    {kOrangeId, "Martin 1", 320, 256, kOrange[0], kOrange[1], kOrange[2]}};
    for (const auto& p : pictures) {
      records::Entry e;
      e.id = p.id;
      e.title = fmt::format("Réception {}", p.id + 16);
      e.mode = p.mode;
      e.date = "2025-03-14 07:15:00";
      e.width = static_cast<std::uint32_t>(p.w);
      e.height = static_cast<std::uint32_t>(p.h);
      e.lines = p.h;
      e.complete = true;
      ASSERT_TRUE(sstv_library::store_entry(library, e, sstv::RgbPicture::filled(p.w, p.h, p.r, p.g, p.b)));
    }
  }
  // The panels of `keys` stored as separate windows, as a previous run leaves them.
  void store_detached(const std::vector<std::string>& keys) {
    std::map<std::string, std::string> memory;
    for (const auto& key : keys) memory[ui::detached_memory_key(key)] = "true";
    ui::Storage storage(std::filesystem::path(data_) / "ui-state.ron");
    storage.set_string(ui::kGuiMemoryKey, ui::serialize_memory(memory));
    storage.flush();
    storage.wait_idle();
  }
  // The separate window of `title`, moved to the right of the main window; its size checked against
  // the default size in points at the program's zoom.
  std::optional<test_support::WindowInfo> separate(const std::string& title, float width, float height, int y) {
    auto info = conn_->find_window(title);
    EXPECT_TRUE(info) << title;
    if (!info) return info;
    const float z = test_support::read_layout(layout_).zoom;
    EXPECT_EQ(info->width, std::lround(width * z)) << title;
    EXPECT_EQ(info->height, std::lround(height * z)) << title;
    conn_->move(info->id, kMainWidth + 10, y);
    std::this_thread::sleep_for(500ms);
    return info;
  }
  // A capture of a separate window once two in a row agree.
  std::optional<test_support::Image> capture_of(unsigned long window, const std::string& name) {
    std::optional<test_support::Image> last;
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(300ms);
      auto img = conn_->capture(window);
      if (img && last && img->rgba == last->rgba) break;
      last = std::move(img);
    }
    if (last) test_support::write_png(std::string(QUELMAR_BINARY_DIR) + "/" + name, *last);
    return last;
  }
  static constexpr const char* kOrangeId = "20250314-071500-000000004-0004";
};

TEST_F(GalleryWindows, SeparateGalleriesAndTheViewerAtTwo) {
  make_data();
  ASSERT_NO_FATAL_FAILURE(fill_gallery());
  store_detached({"rx-gallery-window", "photos-gallery-window", "template-gallery-window"});
  rest_ = {5, 5};
  ASSERT_NO_FATAL_FAILURE(launch({{"QUELMAR_DATA_DIR", data_}}, kMainWidth, kMainHeight));
  ASSERT_NO_FATAL_FAILURE(open_sstv_page());

  // The control row's "Galerie RX" is drawn before the tab of the same name.
  click_label("Galerie RX");
  const auto rx = separate(kRxGallery, 780, 600, 0);
  ASSERT_TRUE(rx);
  const auto rx_shot = capture_of(rx->id, "gallery-rx-separate.png");
  ASSERT_TRUE(rx_shot);
  // The orange thumbnail among the fixture's, drawn in the separate window.
  EXPECT_GT(count_in(*rx_shot, 0, 0, rx_shot->width, rx_shot->height, orange), 200);

  click_label("Galerie photos");
  const auto photos = separate(kPhotos, 560, 460, 0);
  ASSERT_TRUE(photos);
  const auto photos_shot = capture_of(photos->id, "gallery-photos-separate.png");
  ASSERT_TRUE(photos_shot);
  EXPECT_EQ(count_in(*photos_shot, 0, 0, photos_shot->width, photos_shot->height, orange), 0) << "pas d’image reçue";

  click_label("Galerie templates");
  const auto templates = separate(kTemplates, 560, 460, 480);
  ASSERT_TRUE(templates);
  capture_of(templates->id, "gallery-templates-separate.png");

  // The separate RX gallery closed as a window manager closes it: its thumbnails, drawn with the
  // same labels as the tab's, leave the layout.
  EXPECT_TRUE(conn_->request_close(rx->id));
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = !conn_->find_window(kRxGallery, 100);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(closed) << "la galerie séparée ne se ferme pas";

  // The gallery tab of the main window: a click on the orange thumbnail opens the viewer there.
  const auto tabs = test_support::read_layout(layout_);
  std::size_t seen = 0;
  for (const auto& p : tabs.items)
    if (p.label == "Galerie RX" && seen++ == 1) click(p);
  ASSERT_TRUE(layout_with("⧉ Ouvrir la galerie dans une fenêtre séparée")) << "l’onglet galerie";
  click_label(fmt::format("vignette:{}", kOrangeId));
  ASSERT_TRUE(layout_with("##image-agrandie")) << "la visionneuse";
  const float z = test_support::read_layout(layout_).zoom;
  EXPECT_NEAR(test_support::read_layout(layout_).find("##image-agrandie")->x1 -
                  test_support::read_layout(layout_).find("##image-agrandie")->x0,
              320 * z, 1.5);
  click_label("×2");
  const auto zoomed = layout_when([&](const test_support::Layout& l) {
    const auto r = l.find("##image-agrandie");
    return r && std::abs((r->x1 - r->x0) - 640 * z) < 1.5;
  });
  ASSERT_TRUE(zoomed) << "×2";
  const auto r = zoomed->find("##image-agrandie");
  EXPECT_NEAR(r->y1 - r->y0, 512 * z, 1.5);
  const auto img = shot("gallery-viewer-x2.png");
  // The picture shows orange where its scroll area lets it be seen.
  EXPECT_GT(count_in(img, r->x0 + 2, std::max(r->y0, 0.0f) + 2, std::min<float>(r->x1, img.width) - 2,
                     std::min<float>(r->y1, img.height) - 2, orange),
            2000);
  EXPECT_TRUE(layout_with("Réception 000000004-0004"));
  EXPECT_TRUE(layout_with("2025-03-14 07:15:00 • 320 × 256 • 256 lignes"));
}

TEST_F(GalleryWindows, DetachedGalleryWhileReceiving) {
  ASSERT_NO_FATAL_FAILURE(use_pulse());
  const auto& mode = rx_fixtures::mode_named("Robot 36");
  auto signal = rx_fixtures::transmit(rx_fixtures::smooth_card(mode.width, mode.height), mode);
  ASSERT_FALSE(signal.empty());
  for (auto& s : signal) s *= 0.5f;
  const std::string raw = pulse_->folder() + "/robot36.f32";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(signal.data()), static_cast<std::streamsize>(signal.size() * sizeof(float)));

  make_data();
  ASSERT_NO_FATAL_FAILURE(fill_gallery());
  station::Station profile;
  profile.input = "pulse";  // ALSA's pulse device, PULSE_SOURCE at the sink's monitor
  store_profile(profile);
  store_detached({"template-editor-window"});
  rest_ = {5, 5};
  ASSERT_NO_FATAL_FAILURE(launch({{"QUELMAR_DATA_DIR", data_}}, kMainWidth, kMainHeight));
  std::this_thread::sleep_for(1s);
  ASSERT_NO_FATAL_FAILURE(open_sstv_page());

  const auto layout = test_support::read_layout(layout_);
  std::size_t seen = 0;
  for (const auto& p : layout.items)
    if (p.label == "Galerie RX" && seen++ == 1) click(p);
  click_label("⧉ Ouvrir la galerie dans une fenêtre séparée");
  const auto rx = separate(kRxGallery, 780, 600, 0);
  ASSERT_TRUE(rx);

  click_label("▶ Démarrer RX");
  ASSERT_TRUE(wait_for([&] { return has_label_starting("1000–2500 Hz"); }, 15s)) << "no captured data";
  auto player = play(raw);
  ASSERT_GT(player.pid, 0);
  ASSERT_TRUE(wait_for([&] { return progress_lines() >= 60; }, 60s)) << progress_lines();
  EXPECT_TRUE(conn_->info(rx->id)) << "la galerie reste ouverte";
  shot("gallery-detached-receiving-main.png");
  capture_of(rx->id, "gallery-detached-receiving-gallery.png");

  // The picture being received sent to the templates opens the template editor's window.
  click_label("RX + image à envoyer");
  ASSERT_TRUE(layout_with("Vers les templates")) << "l’onglet de réception";
  click_label("Vers les templates");
  const auto editor = separate(kEditor, 850, 650, 480);
  ASSERT_TRUE(editor);
  capture_of(editor->id, "gallery-template-editor-separate.png");
  EXPECT_TRUE(conn_->info(rx->id)) << "la galerie reste ouverte";
  click_label("■ Arrêter RX");
}

}  // namespace
