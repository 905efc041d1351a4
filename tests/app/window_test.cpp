// The real program in a real window, under a private X server.
#include <gtest/gtest.h>
#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app_window.hpp"
#include "ui/storage.hpp"

using namespace ui;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Light pixels (text, mostly): their number grows with the square of the zoom.
// Near-white pixels left of `x_end` (the whole width by default).
int light_pixels(const test_support::Image& shot, int x_end = 1 << 30) {
  int n = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < std::min(shot.width, x_end); ++x) {
      const std::uint32_t p = shot.pixel(x, y);
      if (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff) > 540) ++n;
    }
  }
  return n;
}

// The zoom the program reports for its last frame (QUELMAR_LAYOUT_DUMP), or 0.
float dumped_zoom(const std::string& path) { return test_support::read_layout(path).zoom; }

class Window : public app_window::AppWindow {};

}  // namespace

TEST_F(Window, OpensWithItsIconZoomsOnShortcutsAndSavesAtExit) {
  const std::string data = make_data();
  launch({// Not there yet: the shell makes it at its first save.
          {"QUELMAR_DATA_DIR", data + "/nouveau"},
          // No session bus: the credentials stay in memory, no bus is launched.
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + data + "/pas-de-bus"}});
  if (HasFatalFailure()) return;
  const auto* win = &window_;
  EXPECT_EQ(win->width, 1360);
  EXPECT_EQ(win->height, 900);
  EXPECT_EQ(win->min_width, 1000);
  EXPECT_EQ(win->min_height, 700);
  EXPECT_EQ(win->wm_class, "quelmar.quelmar");
  EXPECT_TRUE(win->has_icon);
  // Under a loaded machine the first frames may take a while: poll the window instead of sleeping.
  auto capture_until = [&](auto&& ready) {
    std::optional<test_support::Image> last;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      last = conn_->capture(win_);
      if (last && ready(*last)) break;
      std::this_thread::sleep_for(200ms);
    }
    return last;
  };
  // The baseline is a settled frame: text drawn and two captures 200 ms apart alike (the first
  // frames may still be at another zoom or half drawn).
  std::optional<test_support::Image> previous;
  auto shot = capture_until([&](const test_support::Image& s) {
    const bool settled = light_pixels(s) > 0 && previous && previous->rgba == s.rgba;
    previous = s;
    return settled;
  });
  ASSERT_TRUE(shot);
  const std::string png = std::string(QUELMAR_BINARY_DIR) + "/window-test.png";
  test_support::write_png(png, *shot);
  EXPECT_GT(shot->distinct_colours(), 2u) << "capture uniforme : " << png;
  const std::string layout = layout_;
  EXPECT_NEAR(dumped_zoom(layout), 0.9f, 1e-3);

  // Ctrl + = twice: from the automatic 0.9 to 1.0, then 1.1.
  conn_->key(win_, "equal", true);
  std::this_thread::sleep_for(400ms);
  conn_->key(win_, "equal", true);
  auto zoomed =
      capture_until([&](const test_support::Image& s) { return dumped_zoom(layout) > 1.09f && s.rgba != shot->rgba; });
  ASSERT_TRUE(zoomed);
  test_support::write_png(std::string(QUELMAR_BINARY_DIR) + "/window-test-zoom.png", *zoomed);
  EXPECT_NEAR(dumped_zoom(layout), 1.1f, 1e-3);
  // Counted in the navigation column: its labels only grow, while the overview's globe may still be
  // arriving between the two captures.
  constexpr int kNavigation = 200;
  EXPECT_GT(light_pixels(*zoomed, kNavigation), light_pixels(*shot, kNavigation)) << "le texte doit grandir";

  const auto status = close();
  ASSERT_TRUE(status) << "le programme ne s’est pas fermé";
  EXPECT_EQ(*status, 0);

  ui::Storage stored(fs::path(data) / "nouveau" / "ui-state.ron");
  auto profile = stored.get_string("station-v1");
  ASSERT_TRUE(profile) << "profil enregistré à la sortie";
  const auto json = nlohmann::json::parse(*profile);
  EXPECT_NEAR(json.at("ui_scale").get<double>(), 1.1, 1e-4);
  EXPECT_TRUE(json.at("iss_437").get<bool>());
}

// Shortcuts name the sign a key types, not its place: on a French keyboard the minus sign is on the
// key that a US keyboard marks 6.
TEST_F(Window, ZoomKeysAreTheSignsTheKeyboardTypes) {
  // The fixture's connection stays open to the end: the server resets its keyboard map when its
  // last client leaves.
  ASSERT_NO_FATAL_FAILURE(start_display());
  // Two keys of a French keyboard: ")" in the place of the US "-", "-" in the place of 6.
  ASSERT_TRUE(conn_->map_key("minus", {"parenright", "degree"}));
  ASSERT_TRUE(conn_->map_key("6", {"minus", "6"}));
  const std::string data = make_data();
  launch({{"QUELMAR_DATA_DIR", data}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + data + "/pas-de-bus"}});
  if (HasFatalFailure()) return;
  int previous = -1;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    const auto shot = conn_->capture(win_);
    const int light = shot ? light_pixels(*shot) : 0;
    if (light > 0 && light == previous) break;
    previous = light;
    std::this_thread::sleep_for(200ms);
  }
  // Ctrl and the key that types "-": from the automatic 0.9 to 0.8.
  conn_->key(win_, "minus", true);
  std::this_thread::sleep_for(500ms);
  const auto status = close();
  ASSERT_TRUE(status) << "le programme ne s’est pas fermé";
  EXPECT_EQ(*status, 0);
  ui::Storage stored(fs::path(data) / "ui-state.ron");
  auto profile = stored.get_string("station-v1");
  ASSERT_TRUE(profile);
  EXPECT_NEAR(nlohmann::json::parse(*profile).at("ui_scale").get<double>(), 0.8, 1e-4);
}
