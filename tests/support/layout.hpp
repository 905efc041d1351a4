// The layout report the program writes every frame when QUELMAR_LAYOUT_DUMP names a file: the page,
// the zoom, the frame's number and where each labelled item was drawn, in window pixels.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct Placed {
  std::string label;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float cx() const { return (x0 + x1) / 2; }
  float cy() const { return (y0 + y1) / 2; }
};

struct Layout {
  int page = -1;
  float zoom = 0;   // 0 when the report could not be read
  long frame = -1;  // the toolkit's frame number
  std::vector<Placed> items;
  // The first place of `label`.
  std::optional<Placed> find(const std::string& label) const;
};

Layout read_layout(const std::string& path);

// What is wrong with a page's layout, one line per fault: texts and controls overlapping, cards
// overlapping, a text partly inside a card, an item past the window's right edge (`width`, pixels).
// Items labelled "##card" are the cards; the QSO panel's frame holds the items wholly inside it.
std::vector<std::string> layout_faults(const Layout& layout, float width);

}  // namespace test_support
