// The canvas's context menu and the side panel of a drawn text frame in the real program under a
// private X server at 1000 × 700; screenshots kept beside the test program for a look.
#include <gtest/gtest.h>

#include <string>

#include "sstv_window.hpp"

using namespace std::chrono_literals;
using namespace sstv_window;

namespace {

class SidePanelWindow : public SstvWorkbenchWindow {
 protected:
  void SetUp() override {
    if (!test_support::on_path("xdotool")) GTEST_SKIP() << "xdotool manquant : lancer scripts/install-deps.sh";
  }
  int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run(argv, {{"DISPLAY", x_->display()}}, 20s).status;
  }
  // Pressed at (x0, y0), moved to (x1, y1) in steps of a frame each, released there.
  void drag(int x0, int y0, int x1, int y1) {
    conn_->move_pointer(win_, x0, y0);
    settle(2);
    ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
    settle(2);
    for (int i = 1; i <= 4; ++i) {
      conn_->move_pointer(win_, x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
      settle(1);
    }
    ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
    settle(2);
  }
};

TEST_F(SidePanelWindow, ContextMenuThenADrawnTextFrameWithItsPanel) {
  start({});
  if (HasFatalFailure()) return;
  resize(1000, 700);
  open_sstv_page();
  if (HasFatalFailure()) return;
  auto canvas = layout_showing("##composition-canvas").find("##composition-canvas");
  ASSERT_TRUE(canvas);

  // The menu on a right-click, then the template removed so that the canvas is free to draw on.
  conn_->move_pointer(win_, static_cast<int>(canvas->cx()), static_cast<int>(canvas->cy()));
  settle(2);
  conn_->click(win_, static_cast<int>(canvas->cx()), static_cast<int>(canvas->cy()), 3);
  settle(3);
  ASSERT_TRUE(layout_with("Coller une image")) << "the context menu";
  shot("canvas-context-menu.png");
  const auto menu = test_support::read_layout(layout_file());
  for (const char* item : {"Choisir une autre photo…", "Retirer le template (textes et décors)", "Coller une image"}) {
    const auto p = menu.find(item);
    ASSERT_TRUE(p) << item;
    EXPECT_LE(p->y1, 700) << item;
    EXPECT_LE(p->x1, 1000) << item;
  }
  click_label("Retirer le template (textes et décors)");
  settle(3);
  ASSERT_EQ(xdotool({"key", "Escape"}), 0);
  settle(3);

  canvas = layout_showing("##composition-canvas").find("##composition-canvas");
  ASSERT_TRUE(canvas);
  const int x0 = static_cast<int>(canvas->x0 + 0.15 * (canvas->x1 - canvas->x0));
  const int y0 = static_cast<int>(canvas->y0 + 0.55 * (canvas->y1 - canvas->y0));
  drag(x0, y0, x0 + 150, y0 + 60);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(layout_with("Cadre choisi")) << "the side panel of the new text frame";
  settle(3);
  shot("canvas-banner-side-panel.png");
  const auto panel = test_support::read_layout(layout_file());
  const auto top = panel.find("Cadre choisi");
  const auto last = panel.find("Effacer cet élément");
  ASSERT_TRUE(top && last);
  EXPECT_GE(top->y0, canvas->y1) << "under the picture";
  EXPECT_GT(last->y0, top->y1);
}

}  // namespace
