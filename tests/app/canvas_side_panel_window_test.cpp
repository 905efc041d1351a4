// The canvas's context menu, and a text frame drawn on the canvas with its side panel, in the real
// program under a private X server at 1000 × 700; the screenshots kept beside the test program for
// a look.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

// A text frame drawn by a drag on the canvas: selected, its side panel under the picture, every
// row inside the window and no two of its controls on top of each other.
TEST_F(SidePanelWindow, DrawnBannerWithItsSidePanelAt1000x700) {
  start({});
  if (HasFatalFailure()) return;
  resize(1000, 700);
  open_sstv_page();
  if (HasFatalFailure()) return;
  const auto canvas = layout_showing("##composition-canvas").find("##composition-canvas");
  ASSERT_TRUE(canvas);

  // The toolkit reads the pointer once a frame: each step of the drag stays over frames.
  const double w = canvas->x1 - canvas->x0, h = canvas->y1 - canvas->y0;
  const int x0 = static_cast<int>(canvas->x0 + 0.15 * w), y0 = static_cast<int>(canvas->y0 + 0.35 * h);
  const int x1 = static_cast<int>(canvas->x0 + 0.75 * w), y1 = static_cast<int>(canvas->y0 + 0.6 * h);
  conn_->move_pointer(win_, x0, y0);
  settle(2);
  conn_->button(1, true);
  settle(2);
  for (int step = 1; step <= 6; ++step) {
    conn_->move_pointer(win_, x0 + (x1 - x0) * step / 6, y0 + (y1 - y0) * step / 6);
    settle(1);
  }
  settle(1);
  conn_->button(1, false);
  settle(2);
  rest_pointer();
  ASSERT_TRUE(layout_with("Cadre choisi")) << "the side panel of the drawn frame";
  settle(3);
  const auto top = test_support::read_layout(layout_file());
  shot("canvas-banner-side-panel.png");
  // The panel is taller than the window: its end once the column is scrolled down to it.
  auto end = top;
  for (int i = 0; i < 10; ++i) {
    const auto last = end.find("Désélectionner");
    if (last && last->y1 <= 700) break;
    scroll_page(2);
    settle(3);
    end = test_support::read_layout(layout_file());
  }
  shot("canvas-banner-side-panel-end.png");

  const std::vector<std::string> controls = {
      "Cadre choisi",        "##texte",     "Opacité du fond",     "Taille maximale", "Style affiche", "Gras",
      "Alignement du texte", "Un clipart…", "Effacer cet élément", "Désélectionner"};
  auto visible = [](const test_support::Layout& layout, const std::string& label) {
    std::optional<test_support::Placed> found;
    for (const auto& item : layout.items)
      if ((item.label == label || item.label.ends_with(label)) && item.y1 <= 700) found = item;
    return found;
  };
  for (const std::string& label : controls) {
    auto p = visible(top, label);
    if (!p) p = visible(end, label);
    ASSERT_TRUE(p) << label << " never shown within the window";
    EXPECT_GE(p->x0, 0) << label;
    EXPECT_LE(p->x1, 1000) << label;
  }
  // The panel's rows in both views, from the first label shown to the window's bottom.
  const test_support::Layout* views[] = {&top, &end};
  for (const test_support::Layout* layout : views) {
    const auto first = layout->find("Cadre choisi");
    const float from = first ? first->y0 - 2 : 0;
    test_support::Layout rows = *layout;
    rows.items.clear();
    for (const auto& p : layout->items)
      if (p.y0 >= from && p.y1 <= 700) rows.items.push_back(p);
    for (const auto& fault : test_support::layout_faults(rows, 1000.0f)) ADD_FAILURE() << fault;
  }
}

}  // namespace
