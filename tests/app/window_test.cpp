// The real program in a real window, under a private X server.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/process.hpp"
#include "support/x11.hpp"

using namespace std::chrono_literals;

TEST(Window, OpensAtItsSizeDrawsAndClosesCleanly) {
  ASSERT_TRUE(test_support::on_path("Xvfb")) << "Xvfb manquant : lancer scripts/install-deps.sh";
  test_support::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb n’a pas démarré";
  const std::string data = test_support::make_temp_dir();
  auto app = test_support::spawn({QUELMAR_EXE}, {{"DISPLAY", x.display()}, {"QUELMAR_DATA_DIR", data}},
                                 data + "/quelmar.log");
  ASSERT_GT(app.pid, 0);
  test_support::XConnection conn(x.display());
  ASSERT_TRUE(conn.ok());
  auto win = conn.find_window("Quelmar • Station satellite");
  ASSERT_TRUE(win) << "fenêtre introuvable";
  EXPECT_EQ(win->width, 1360);
  EXPECT_EQ(win->height, 900);
  EXPECT_EQ(win->min_width, 1000);
  EXPECT_EQ(win->min_height, 700);
  std::this_thread::sleep_for(1500ms);
  auto shot = conn.capture(win->id);
  ASSERT_TRUE(shot);
  const std::string png = std::string(QUELMAR_BINARY_DIR) + "/window-test.png";
  test_support::write_png(png, *shot);
  EXPECT_GT(shot->distinct_colours(), 2u) << "capture uniforme : " << png;
  ASSERT_TRUE(conn.request_close(win->id));
  auto status = app.wait_for(10s);
  ASSERT_TRUE(status) << "le programme ne s’est pas fermé";
  EXPECT_EQ(*status, 0);
  std::filesystem::remove_all(data);
}
