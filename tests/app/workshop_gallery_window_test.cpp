// The received galleries of the digital workshops in the real program under a private X server, in
// a 1000 × 700 window: pictures and a history line put in the DRM and Turbo folders before the
// start, the viewer opened from a thumbnail with its details line, the picture copied to the real
// clipboard, the history table, and pictures of each state with no overlap in the layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app_window.hpp"
#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "support/layout.hpp"
#include "support/process.hpp"
#include "workshop/rx_objects.hpp"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// A picture whose every pixel differs from its neighbours, so that a copy is compared for real.
image::RgbPicture gradient(std::size_t w, std::size_t h, std::uint8_t blue) {
  image::RgbPicture p = image::RgbPicture::filled(w, h, 0, 0, blue);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      p.pixel(x, y)[0] = static_cast<std::uint8_t>(x * 2);
      p.pixel(x, y)[1] = static_cast<std::uint8_t>(y * 2);
    }
  return p;
}

void save(const fs::path& path, const image::RgbPicture& p, int age) {
  ASSERT_TRUE(image::save_image_by_extension(path, static_cast<int>(p.width), static_cast<int>(p.height), p.rgb));
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
}

class WorkshopGalleryWindow : public app_window::AppWindow {
 protected:
  void open_page(const std::string& name) {
    const auto pill = settled_place([&](const test_support::Layout& l) {
      std::optional<test_support::Placed> leftmost;
      for (const auto& p : l.items)
        if (p.label == name && (!leftmost || p.x0 < leftmost->x0)) leftmost = p;
      return leftmost;
    });
    ASSERT_TRUE(pill) << name;
    click(*pill);
  }
  // The wheel over the page until `label` lies wholly in the window; false when it never does.
  bool scroll_to(const std::string& label) {
    for (int i = 0; i < 40; ++i) {
      settle(2);
      const auto p = test_support::read_layout(layout_).find(label);
      if (p && p->y1 <= static_cast<float>(height_) - 10 && p->y0 >= 0) return true;
      conn_->click(win_, width_ * 3 / 4, height_ / 2, 5);  // the wheel, downwards
    }
    return false;
  }
  // Faults of what the page shows: the items scrolled up under the rig readout (whose places the
  // report keeps though they are hidden) are left out, with the bars above the page.
  void expect_no_fault(const std::string& when) {
    auto layout = test_support::read_layout(layout_);
    const auto bar = layout.find("Suivre le poste");
    ASSERT_TRUE(bar);
    const float top = bar->y1 + 4;
    std::erase_if(layout.items, [&](const test_support::Placed& p) { return p.label != "##card" && p.y0 < top; });
    for (const auto& fault : test_support::layout_faults(layout, static_cast<float>(width_)))
      ADD_FAILURE() << when << " : " << fault;
  }
};

TEST_F(WorkshopGalleryWindow, ReceivedGalleriesViewerCopyAndHistory) {
  make_data();
  const fs::path drm = fs::path(data_) / "DRM" / "recues";
  const fs::path turbo = fs::path(data_) / "Turbo" / "recues";
  fs::create_directories(drm);
  fs::create_directories(turbo);
  const image::RgbPicture shown = gradient(120, 90, 200);
  const std::string name = "20261215-130229_F4XXX-P_photo.png";
  ASSERT_NO_FATAL_FAILURE(save(drm / name, shown, 0));
  ASSERT_NO_FATAL_FAILURE(save(drm / "20261215-120000_F5ZZZ_carte.png", gradient(160, 120, 60), 60));
  ASSERT_NO_FATAL_FAILURE(save(drm / "20261214-090000_DRM_essai.png", gradient(100, 100, 120), 120));
  ASSERT_NO_FATAL_FAILURE(save(turbo / "20261215-140000_F4TTT_turbo.png", gradient(128, 96, 30), 0));
  ASSERT_NO_FATAL_FAILURE(save(turbo / "20261215-141000_F6UUU_qsl.png", gradient(90, 120, 250), 30));
  drm_workshop::append_history_line(
      drm, {"2026-12-15T12:02:29Z", "F4XXX/P", 14233000, "B · QAM16 · 2,5 kHz", "photo.jpg", name});

  launch({{"QUELMAR_DATA_DIR", data_}}, 1000, 700);
  ASSERT_NO_FATAL_FAILURE(open_page("Atelier DRM"));
  ASSERT_TRUE(layout_with("Images DRM reçues (3)")) << "the gallery is not on the DRM page";
  ASSERT_TRUE(scroll_to("Historique des réceptions (1)"));
  const auto grid = shot("drm-gallery.png");
  EXPECT_EQ(grid.width, 1000);
  expect_no_fault("grid");

  // The thumbnail opens the viewer with the history's details.
  ASSERT_NO_FATAL_FAILURE(click_label("##vignette:" + name));
  const std::string details = "Reçue le 15/12/2026 à 12:02 UTC · F4XXX/P · 14.233 MHz";
  ASSERT_TRUE(layout_when([&](const test_support::Layout& l) { return l.find(details).has_value(); }));
  ASSERT_TRUE(scroll_to("📋 Copier"));
  EXPECT_TRUE(test_support::read_layout(layout_).find("20261215-130229_F4XXX-P_photo · 120 × 90"));
  EXPECT_TRUE(test_support::read_layout(layout_).find("Logger ce QSO…"));
  shot("drm-gallery-viewer.png");
  expect_no_fault("viewer");

  // "📋 Copier": the clipboard of the display serves the picture as PNG.
  ASSERT_NO_FATAL_FAILURE(click_label("📋 Copier"));
  ASSERT_TRUE(layout_when(
      [](const test_support::Layout& l) { return l.find("Image copiée : la coller avec Ctrl+V.").has_value(); }));
  const auto copied = test_support::run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"},
                                        {{"DISPLAY", x_->display()}}, 10s);
  ASSERT_EQ(copied.status, 0);
  ASSERT_TRUE(copied.out.starts_with("\x89PNG")) << "not a PNG";
  const auto back =
      image::decode_image_rgb(std::span(reinterpret_cast<const std::uint8_t*>(copied.out.data()), copied.out.size()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, shown);

  // The history table.
  ASSERT_TRUE(scroll_to("Historique des réceptions (1)"));
  ASSERT_NO_FATAL_FAILURE(click_label("Historique des réceptions (1)"));
  ASSERT_TRUE(scroll_to("Ouvrir le fichier d’historique"));
  EXPECT_TRUE(test_support::read_layout(layout_).find("F4XXX/P"));
  EXPECT_TRUE(test_support::read_layout(layout_).find("14.233 MHz"));
  shot("drm-gallery-history.png");
  expect_no_fault("history");

  // The Turbo workshop's gallery lists its own folder.
  ASSERT_NO_FATAL_FAILURE(open_page("Atelier Turbo"));
  ASSERT_TRUE(layout_with("Images DRM reçues (2)"));
  ASSERT_TRUE(scroll_to("Historique des réceptions (0)"));
  ASSERT_NO_FATAL_FAILURE(click_label("##vignette:20261215-140000_F4TTT_turbo.png"));
  ASSERT_TRUE(layout_when(
      [](const test_support::Layout& l) { return l.find("20261215-140000_F4TTT_turbo · 128 × 96").has_value(); }));
  ASSERT_TRUE(scroll_to("📋 Copier"));
  shot("turbo-gallery-viewer.png");
  expect_no_fault("Turbo viewer");

  // The gallery in a window of its own; the section says where it went.
  ASSERT_NO_FATAL_FAILURE(click_label("⧉ Fenêtre séparée"));
  const auto separate = conn_->find_window("Quelmar · Images Turbo reçues");
  ASSERT_TRUE(separate) << "no separate gallery window";
  conn_->move(separate->id, 1000, 0);
  EXPECT_TRUE(layout_when([](const test_support::Layout& l) {
    return l.find("Images DRM reçues (2) : dans leur propre fenêtre") && l.find("Remettre ici");
  }));
  std::optional<test_support::Image> window_shot;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(250ms);
    auto img = conn_->capture(separate->id);
    if (img && window_shot && img->rgba == window_shot->rgba && img->distinct_colours() > 16) break;
    window_shot = std::move(img);
  }
  ASSERT_TRUE(window_shot);
  write("turbo-gallery-window.png", *window_shot);
}

}  // namespace
