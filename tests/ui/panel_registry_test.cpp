// The panel registry: one panel a place, a page's own before the one for every page, the page's
// other panels in the order they were added.
#include "ui/panel_registry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/frame_harness.hpp"

namespace {

using ui::Page;

ui::Panel named(std::optional<Page> page, std::string slot, std::string* drawn, std::string name) {
  return {.page = page, .slot = std::move(slot), .draw = [drawn, name](ui::GuiContext&) { *drawn = name; }};
}

// Which panel a place draws, by the name its draw writes; "" when none (and draw says so).
std::string at(const ui::PanelRegistry& r, ui::GuiContext& ctx, std::optional<Page> page, std::string_view slot,
               std::string& drawn) {
  drawn.clear();
  const bool any = r.draw(page, slot, ctx);
  EXPECT_EQ(any, r.find(page, slot) != nullptr);
  return any ? drawn : "";
}

TEST(PanelRegistry, PlacesAndTheirPanels) {
  frames::Harness h;
  std::string drawn;
  ui::PanelRegistry r;
  r.add(named(std::nullopt, "bar", &drawn, "every page"));
  r.add(named(Page::Satellites, "bar", &drawn, "satellites"));
  r.add(named(Page::MyStation, "card", &drawn, "first"));
  r.add(named(Page::MyStation, "card", &drawn, "replaced"));  // same place: replaces

  struct Case {
    std::optional<Page> page;
    std::string_view slot;
    std::string_view panel;
  };
  for (const auto& c :
       {Case{Page::Satellites, "bar", "satellites"}, Case{Page::Overview, "bar", "every page"},
        Case{std::nullopt, "bar", "every page"}, Case{Page::MyStation, "card", "replaced"},
        Case{Page::RadioAudio, "card", ""}, Case{std::nullopt, "card", ""}, Case{Page::MyStation, "none", ""}})
    EXPECT_EQ(at(r, h.context(), c.page, c.slot, drawn), c.panel)
        << (c.page ? static_cast<int>(*c.page) : -1) << " " << c.slot;
}

TEST(PanelRegistry, OtherPanelsOfAPageInTheirOrder) {
  std::string drawn;
  ui::PanelRegistry r;
  r.add(named(Page::MyStation, "Affichage", &drawn, "fixed"));
  r.add(named(Page::MyStation, "B", &drawn, "b"));
  r.add(named(std::nullopt, "C", &drawn, "general"));
  r.add(named(Page::RadioAudio, "D", &drawn, "radio"));
  r.add(named(Page::MyStation, "A", &drawn, "a"));
  std::vector<std::string> slots;
  for (const ui::Panel* p : r.others(Page::MyStation, {"Affichage", "Logs"})) slots.push_back(p->slot);
  EXPECT_EQ(slots, (std::vector<std::string>{"B", "A"}));
  EXPECT_TRUE(r.others(Page::Journal, {}).empty());
}

}  // namespace
