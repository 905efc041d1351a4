// The mosaic window and the clipart gallery in the real program under a private X server: a 3 × 3
// mosaic built from the source row and filled from the window's grid of received pictures by
// clicks, and the heart clipart placed on the picture to send from the gallery window.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "library/gallery_storage.hpp"
#include "library/library.hpp"
#include "sstv_window.hpp"

namespace {

using namespace std::chrono_literals;
using namespace sstv_window;

constexpr int kWidth = 1360;
constexpr int kHeight = 1000;

bool near(std::uint32_t c, int r, int g, int b, int tolerance) {
  return std::abs(red(c) - r) <= tolerance && std::abs(green(c) - g) <= tolerance && std::abs(blue(c) - b) <= tolerance;
}

class MosaicCliparts : public SstvWorkbenchWindow {
 protected:
  // Three received pictures of flat colours (the magenta one newest) and one photo.
  void fill_gallery() {
    sstv_library::Library library;
    library.data_dir = data_;
    const struct {
      const char* id;
      const char* mode;
      std::uint8_t r, g, b;
    } pictures[] = {{"20250314-071500-000000001-0001", "Martin 1", 40, 160, 60},
                    {"20250314-071500-000000002-0002", "Import", 60, 60, 200},
                    {"20250314-071500-000000003-0003", "Robot 36", 200, 200, 60},
                    {kNewest, "Martin 1", 220, 40, 200}};
    for (const auto& p : pictures) {
      records::Entry e;
      e.id = p.id;
      e.title = fmt::format("Réception {}", p.id + 26);
      e.mode = p.mode;
      e.date = "2025-03-14 07:15:00";
      e.width = 320;
      e.height = 256;
      e.lines = 256;
      e.complete = true;
      ASSERT_TRUE(sstv_library::store_entry(library, e, sstv::RgbPicture::filled(320, 256, p.r, p.g, p.b)));
    }
  }
  int count(const test_support::Layout& layout, const std::string& label) {
    int n = 0;
    for (const auto& p : layout.items) n += p.label == label;
    return n;
  }
  // The wheel turned `notches` towards the end with the pointer at (x, y), then the pointer resting.
  void wheel_down_at(int x, int y, int notches) {
    test_support::run({"xdotool", "mousemove", "--window", std::to_string(win_), std::to_string(x), std::to_string(y),
                       "click", "--repeat", std::to_string(notches), "--delay", "60", "5"},
                      {{"DISPLAY", x_->display()}}, 20s);
    settle();
    rest_pointer();
  }
  static constexpr const char* kNewest = "20250314-071500-000000004-0004";
};

TEST_F(MosaicCliparts, NineCellsFilledFromTheGridByClicks) {
  make_data();
  ASSERT_NO_FATAL_FAILURE(fill_gallery());
  rest_ = {5, 5};
  ASSERT_NO_FATAL_FAILURE(launch({{"QUELMAR_DATA_DIR", data_}}, kWidth, kHeight));
  ASSERT_NO_FATAL_FAILURE(open_sstv_page());

  click_label("▦ Mosaïque");
  ASSERT_TRUE(layout_with("Disposition :")) << "la fenêtre de la mosaïque";
  click_label("9 (3 × 3)");
  ASSERT_TRUE(layout_with("Case 9"));
  // The three received pictures in cells 1 to 3, the photo left out; cell 4 is current.
  ASSERT_TRUE(layout_with("Images reçues · un clic met l’image dans la case 4"));
  EXPECT_FALSE(test_support::read_layout(layout_).find(fmt::format("vignette:{}", "20250314-071500-000000002-0002")))
      << "pas de photo dans la grille";
  // The grid's scroll area is short in the window's default size: scrolled to its thumbnails.
  const auto search = test_support::read_layout(layout_).find("Sélection multiple");
  ASSERT_TRUE(search);
  wheel_down_at(static_cast<int>(search->cx()), static_cast<int>(search->cy()), 10);
  for (int cell = 4; cell <= 9; ++cell) {
    SCOPED_TRACE(cell);
    // The thumbnail's lower edge, the part the scroll area shows.
    const auto thumb = test_support::read_layout(layout_).find(fmt::format("vignette:{}", kNewest));
    ASSERT_TRUE(thumb);
    click_at(static_cast<int>(thumb->cx()), static_cast<int>(thumb->y1) - 4);
    const std::string next =
        fmt::format("Images reçues · un clic met l’image dans la case {}", cell < 9 ? cell + 1 : 9);
    ASSERT_TRUE(layout_with(next));
  }
  const auto filled = layout_when([&](const test_support::Layout& l) { return l.find("case-9").has_value(); });
  ASSERT_TRUE(filled) << "les neuf vignettes";
  EXPECT_EQ(count(*filled, "case vide"), 0);
  for (int cell = 1; cell <= 9; ++cell) EXPECT_TRUE(filled->find(fmt::format("case-{}", cell))) << cell;
  const auto img = shot("mosaic-3x3.png");
  // Magenta in six cells and in the canvas's mosaic.
  EXPECT_GT(count_in(img, 0, 0, img.width, img.height, [](std::uint32_t c) { return near(c, 220, 40, 200, 12); }),
            6 * 3000);
}

TEST_F(MosaicCliparts, TheHeartPlacedFromTheGallery) {
  make_data();
  rest_ = {5, 5};
  ASSERT_NO_FATAL_FAILURE(launch({{"QUELMAR_DATA_DIR", data_}}, kWidth, kHeight));
  ASSERT_NO_FATAL_FAILURE(open_sstv_page());
  click_label("3 · Cliparts");
  ASSERT_TRUE(layout_with("clipart-0")) << "la galerie des cliparts";
  const auto heart = [](std::uint32_t c) { return near(c, 235, 55, 75, 10); };
  const auto before = shot("cliparts-gallery.png");
  const auto canvas = test_support::read_layout(layout_).find("##composition-canvas");
  ASSERT_TRUE(canvas);
  const int in_canvas_before = count_in(before, canvas->x0, canvas->y0, canvas->x1, canvas->y1, heart);
  click_label("clipart-0");
  std::this_thread::sleep_for(500ms);
  const auto after = shot("cliparts-heart-placed.png");
  const auto placed = test_support::read_layout(layout_).find("##composition-canvas");
  ASSERT_TRUE(placed);
  EXPECT_GT(count_in(after, placed->x0, placed->y0, placed->x1, placed->y1, heart), in_canvas_before + 500)
      << "le cœur sur l’image à envoyer";
}

}  // namespace
