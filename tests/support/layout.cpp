/*
 * Reads a text report of where items were drawn and checks its geometry. read_layout turns the
 * header and the tab-separated lines into a Layout; layout_faults then separates cards from other
 * items and compares the rectangles in pairs, with half a pixel of tolerance in most tests, giving
 * one message per problem.
 */
#include "support/layout.hpp"

#include <cstdio>
#include <fstream>

namespace test_support {

std::optional<Placed> Layout::find(const std::string& label) const {
  for (const auto& p : items)
    if (p.label == label) return p;
  return std::nullopt;
}

Layout read_layout(const std::string& path) {
  Layout out;
  std::ifstream in(path);
  std::string line;
  // Page and zoom are required; without a frame number the default of -1 stays.
  if (!std::getline(in, line) ||
      std::sscanf(line.c_str(), "page %d zoom %f frame %ld", &out.page, &out.zoom, &out.frame) < 2)
    return {};
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    Placed p{line.substr(0, tab)};
    // Lines without four readable coordinates are skipped.
    if (std::sscanf(line.c_str() + tab + 1, "%f\t%f\t%f\t%f", &p.x0, &p.y0, &p.x1, &p.y1) == 4) out.items.push_back(p);
  }
  return out;
}

namespace {
// Boxes must intrude by more than half a pixel: one ending at 10.4 and another starting at 10.0 do
// not overlap.
bool overlap(const Placed& a, const Placed& b) {
  return a.x0 < b.x1 - 0.5f && b.x0 < a.x1 - 0.5f && a.y0 < b.y1 - 0.5f && b.y0 < a.y1 - 0.5f;
}
// The place recorded for the QSO panel's frame, around fields of its own: an item wholly inside
// it does not overlap it.
bool holds(const Placed& frame, const Placed& item) {
  if (frame.label != "##qso-panel") return false;
  return item.x0 >= frame.x0 - 0.5f && item.x1 <= frame.x1 + 0.5f && item.y0 >= frame.y0 - 0.5f &&
         item.y1 <= frame.y1 + 0.5f;
}
}  // namespace

std::vector<std::string> layout_faults(const Layout& layout, float width) {
  std::vector<Placed> items, cards;
  for (const auto& p : layout.items) (p.label == "##card" ? cards : items).push_back(p);
  std::vector<std::string> faults;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Placed& a = items[i];
    if (a.x1 > width + 0.5f) faults.push_back("« " + a.label + " » passe le bord droit");
    // Starting at i + 1 reports each pair once, so the frame exemption is tried both ways round.
    for (std::size_t j = i + 1; j < items.size(); ++j)
      if (overlap(a, items[j]) && !holds(a, items[j]) && !holds(items[j], a))
        faults.push_back("« " + a.label + " » / « " + items[j].label + " »");
    for (const auto& c : cards) {
      // An item entirely outside a card is accepted; only one that crosses its edge is reported.
      const bool inside = a.x0 >= c.x0 && a.x1 <= c.x1 && a.y0 >= c.y0 && a.y1 <= c.y1;
      if (!inside && overlap(a, c)) faults.push_back("« " + a.label + " » déborde de sa carte");
    }
  }
  for (std::size_t i = 0; i < cards.size(); ++i)
    for (std::size_t j = i + 1; j < cards.size(); ++j)
      if (overlap(cards[i], cards[j])) faults.push_back("cartes " + std::to_string(i) + "/" + std::to_string(j));
  return faults;
}

}  // namespace test_support
