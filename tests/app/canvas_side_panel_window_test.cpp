// The canvas's context menu in the real program under a private X server at 1000 × 700; the
// screenshot kept beside the test program for a look.
#include <gtest/gtest.h>

#include <string>

#include "sstv_window.hpp"

using namespace std::chrono_literals;
using namespace sstv_window;

namespace {

class SidePanelWindow : public SstvWorkbenchWindow {};

TEST_F(SidePanelWindow, ContextMenuAt1000x700) {
  start({});
  if (HasFatalFailure()) return;
  resize(1000, 700);
  open_sstv_page();
  if (HasFatalFailure()) return;
  const auto canvas = layout_showing("##composition-canvas").find("##composition-canvas");
  ASSERT_TRUE(canvas);

  // The menu on a right-click, every item within the window.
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
}

}  // namespace
