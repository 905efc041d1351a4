// The real program pages through a received gallery of a few hundred pictures in the SSTV
// workbench's gallery tab: the pager's counts, the thumbnails drawn, the search.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app_window.hpp"
#include "image/picture.hpp"
#include "library/gallery_storage.hpp"
#include "library/library.hpp"

namespace {

using namespace std::chrono_literals;

class GalleryGridWindow : public app_window::AppWindow {
 protected:
  // `count` received pictures, each a flat colour of its own, stored as the program stores them.
  void fill_gallery(std::size_t count) {
    sstv_library::Library library;
    library.data_dir = data_;
    for (std::size_t i = 0; i < count; ++i) {
      records::Entry e;
      e.id = fmt::format("20250314-071500-{:09}-{:04}", i, i);
      e.title = fmt::format("Réception {}", i);
      e.mode = i % 3 == 0 ? "Robot 36" : "Martin 1";
      e.date = fmt::format("2025-03-14 07:{:02}:00", i % 60);
      e.width = 64;
      e.height = 48;
      e.complete = true;
      const auto picture = sstv::RgbPicture::filled(64, 48, static_cast<std::uint8_t>(40 + i % 200),
                                                    static_cast<std::uint8_t>(200 - i % 150), 90);
      ASSERT_TRUE(sstv_library::store_entry(library, e, picture));
    }
  }
  // The workbench's gallery tab: the label is also the gallery window's button, so each place is
  // tried until the pager shows.
  void open_gallery_tab() {
    click_label("Atelier SSTV");
    for (int i = 0; i < 50 && test_support::read_layout(layout_).page != 2; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(test_support::read_layout(layout_).page, 2);
    ASSERT_TRUE(layout_with("Galerie RX"));
    for (int attempt = 0; attempt < 4 && !has_label_starting("Page "); ++attempt) {
      std::size_t seen = 0;
      for (const auto& p : test_support::read_layout(layout_).items)
        if (p.label == "Galerie RX" && seen++ == static_cast<std::size_t>(attempt % 2)) {
          click(p);
          break;
        }
      settle(3);
    }
    ASSERT_TRUE(has_label_starting("Page ")) << "l’onglet de la galerie ne s’ouvre pas";
  }
  bool has_label_starting(const std::string& prefix) {
    for (const auto& p : test_support::read_layout(layout_).items)
      if (p.label.starts_with(prefix)) return true;
    return false;
  }
  std::size_t count_starting(const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& p : test_support::read_layout(layout_).items) n += p.label.starts_with(prefix) ? 1 : 0;
    return n;
  }
};

TEST_F(GalleryGridWindow, PagesThroughAFewHundredPictures) {
  make_data();
  ASSERT_NO_FATAL_FAILURE(fill_gallery(300));
  rest_ = {5, 5};
  ASSERT_NO_FATAL_FAILURE(launch({{"QUELMAR_DATA_DIR", data_}}, 1360, 1100));
  ASSERT_NO_FATAL_FAILURE(open_gallery_tab());

  ASSERT_TRUE(layout_with("Page 1 / 13 · 300 images"));
  // The 24 thumbnails of the page arrive from the workers.
  ASSERT_TRUE(layout_when([&](const test_support::Layout&) { return count_starting("vignette:") == 24; }))
      << count_starting("vignette:") << " vignettes";
  shot("gallery-grid-page-1.png");

  click_label("Suivant ▶");
  ASSERT_TRUE(layout_with("Page 2 / 13 · 300 images"));
  ASSERT_TRUE(layout_when([&](const test_support::Layout&) { return count_starting("vignette:") == 24; }));
  EXPECT_TRUE(layout_with(fmt::format("vignette:20250314-071500-{:09}-{:04}", 275, 275)));

  // The last page holds the 12 oldest pictures, and "Suivant ▶" stays there.
  for (int i = 0; i < 11; ++i) click_label("Suivant ▶");
  ASSERT_TRUE(layout_with("Page 13 / 13 · 300 images"));
  ASSERT_TRUE(layout_when([&](const test_support::Layout&) { return count_starting("vignette:") == 12; }));
  click_label("Suivant ▶");
  EXPECT_TRUE(layout_with("Page 13 / 13 · 300 images"));
  shot("gallery-grid-last-page.png");

  click_label("◀ Précédent");
  EXPECT_TRUE(layout_with("Page 12 / 13 · 300 images"));
}

}  // namespace
