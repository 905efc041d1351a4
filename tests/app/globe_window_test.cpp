// The globe window on the native shell under a private X server (the small globe program, the ISS
// followed by the real tracking state): once the earth texture has arrived, both views are captured
// beside the test program (globe-view.png, planisphere-view.png) and their colours checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app_window.hpp"

using namespace std::chrono_literals;

namespace {

const std::string kTitle = "Quelmar · essai du globe";

std::map<std::string, std::string> read_dump(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    if (space != std::string::npos) values[line.substr(0, space)] = line.substr(space + 1);
  }
  return values;
}

// Pixels within `tolerance` of the colour on every channel.
int count_near(const test_support::Image& img, std::uint32_t colour, int tolerance) {
  int n = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const std::uint32_t p = img.pixel(x, y);
      bool near = true;
      for (int shift : {0, 8, 16})
        near = near && std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((colour >> shift) & 0xFF)) <=
                           tolerance;
      n += near;
    }
  return n;
}

class GlobeWindow : public app_window::AppWindow {
 protected:
  // Starts the program on one view and waits for the texture and a few frames after it.
  std::optional<test_support::Image> show(const std::string& view) {
    const std::string dump = data_ + "/globe-" + view + ".txt";
    auto app = spawn_on_display({GLOBE_APP}, {{"GLOBE_APP_VIEW", view}, {"GLOBE_APP_DUMP", dump}},
                                data_ + "/globe-" + view + ".log");
    EXPECT_GT(app.pid, 0);
    auto win = conn_->find_window(kTitle);
    EXPECT_TRUE(win);
    if (!win) return std::nullopt;
    std::map<std::string, std::string> d;
    long ready_at = -1;
    for (int i = 0; i < 300; ++i) {  // the texture is prepared on a worker
      std::this_thread::sleep_for(100ms);
      d = read_dump(dump);
      if (d["earth"] == "1" && d["satellite"].rfind("1", 0) == 0) {
        const long frames = std::stol(d["frames"]);
        if (ready_at < 0) ready_at = frames;
        if (frames >= ready_at + 3) break;
      }
    }
    EXPECT_EQ(d["earth"], "1");
    EXPECT_EQ(d["view"], view);
    EXPECT_EQ(d["track"], "106");
    win_ = win->id;
    width_ = win->width;
    height_ = win->height;
    auto img = settled_capture();
    if (!img) img = conn_->capture(win_);
    app.terminate();
    return img;
  }
};

TEST_F(GlobeWindow, GlobeAndPlanisphereWithTheIss) {
  ASSERT_NO_FATAL_FAILURE(start_display());
  make_data();

  const auto globe = show("globe");
  ASSERT_TRUE(globe);
  write("globe-view.png", *globe);
  const auto flat = show("planisphere");
  ASSERT_TRUE(flat);
  write("planisphere-view.png", *flat);

  for (const auto* img : {&*globe, &*flat}) {
    EXPECT_GT(img->distinct_colours(), 2000u) << "the earth picture is drawn";
    EXPECT_GT(count_near(*img, 0xEEB44B, 24), 30) << "the track and the first information line in gold";
    EXPECT_GT(count_near(*img, 0x04090F, 6), 1000) << "the starry background";
  }
  EXPECT_GT(count_near(*flat, 0x46D3D3, 20), 20) << "the station's marker";
}

}  // namespace
