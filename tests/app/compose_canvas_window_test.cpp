// The compose canvas in the real program under a private X server, over a temporary data folder:
// "cq"'s colour at the top of the canvas, and a PNG put on the clipboard by xclip and pasted with
// Ctrl+V typed into the window, kept in "rero" and shown as the background photo.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/image_export.hpp"
#include "image/picture.hpp"
#include "sstv_window.hpp"

using namespace std::chrono_literals;
using namespace sstv_window;
namespace fs = std::filesystem;

namespace {

// The files of every "rero" folder under `root`.
std::vector<fs::path> rero_files(const fs::path& root, const std::string& extension) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().parent_path().filename() == "rero" && it->path().extension() == extension)
      found.push_back(it->path());
  return found;
}

bool near(std::uint32_t c, int r, int g, int b, int tolerance) {
  return std::abs(red(c) - r) <= tolerance && std::abs(green(c) - g) <= tolerance && std::abs(blue(c) - b) <= tolerance;
}

class CanvasWindow : public SstvWorkbenchWindow {
 protected:
  void SetUp() override {
    for (const char* tool : {"xclip", "xdotool"})
      if (!test_support::on_path(tool)) GTEST_SKIP() << tool << " manquant : lancer scripts/install-deps.sh";
  }
  // The share of the pixels of the canvas's top row band (3 to 6 pixels down) that match.
  template <class Match>
  double top_band_share(const test_support::Image& img, const test_support::Placed& canvas, Match match) {
    int hit = 0, all = 0;
    for (int y = static_cast<int>(canvas.y0) + 3; y < static_cast<int>(canvas.y0) + 6; ++y)
      for (int x = static_cast<int>(canvas.x0) + 2; x < static_cast<int>(canvas.x1) - 2; ++x, ++all)
        hit += match(img.pixel(x, y)) ? 1 : 0;
    return all ? static_cast<double>(hit) / all : 0.0;
  }
};

TEST_F(CanvasWindow, CqAtTheTopThenAPastedPhotoKeptAndShown) {
  start({});
  if (HasFatalFailure()) return;
  open_sstv_page();
  if (HasFatalFailure()) return;
  const auto layout = layout_showing("##composition-canvas");
  const auto canvas = layout.find("##composition-canvas");
  ASSERT_TRUE(canvas);
  const auto first = shot("canvas-cq.png");
  const double cq = top_band_share(first, *canvas, [](std::uint32_t c) { return near(c, 16, 65, 87, 3); });
  RecordProperty("cq_top_share", std::to_string(cq));
  EXPECT_GT(cq, 0.5) << "the shaded background starts with cq's (16, 65, 87)";

  // A red PNG on the clipboard, owned by xclip, then Ctrl+V typed into the window.
  const fs::path png = fs::path(data_) / "collage.png";
  const auto red_photo = image::RgbPicture::filled(320, 256, 220, 20, 20);
  std::ofstream(png, std::ios::binary) << *image::encode_png(320, 256, red_photo.rgb);
  auto owner = spawn_on_display({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png.string()},
                                {}, data_ + "/xclip.log");
  ASSERT_GT(owner.pid, 0);
  ASSERT_EQ(paste_from_clipboard("image/png"), 0);
  ASSERT_TRUE(wait_for([&] { return rero_files(data_, ".json").size() == 1; }, 20s)) << "kept in rero";
  EXPECT_TRUE(wait_for([&] { return has_label_starting("Image collée et conservée dans la galerie RERO."); }, 5s));
  const auto sidecars = rero_files(data_, ".json");
  ASSERT_EQ(sidecars.size(), 1u);
  EXPECT_EQ(rero_files(data_, ".png").size(), 1u);
  std::ifstream in(sidecars[0]);
  const auto entry = nlohmann::json::parse(in, nullptr, false);
  ASSERT_FALSE(entry.is_discarded());
  EXPECT_EQ(entry.value("title", ""), "Image collée");
  EXPECT_EQ(entry.value("mode", ""), "Import");
  EXPECT_EQ(entry.value("width", 0), 320);
  EXPECT_EQ(entry.value("height", 0), 256);
  settle();
  const auto moved = layout_showing("##composition-canvas").find("##composition-canvas");  // the status line
  ASSERT_TRUE(moved);
  const auto pasted = shot("canvas-pasted-photo.png");
  const double photo =
      top_band_share(pasted, *moved, [](std::uint32_t c) { return red(c) > 180 && green(c) < 60 && blue(c) < 60; });
  RecordProperty("photo_top_share", std::to_string(photo));
  EXPECT_GT(photo, 0.5) << "the photo under the composition";
  owner.terminate();
}

}  // namespace
