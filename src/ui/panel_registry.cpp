/*
 * Keeps panels in a flat list keyed by page and slot. draw() relies on find() to choose the panel,
 * and add() keeps each key unique.
 */
#include "ui/panel_registry.hpp"

#include <algorithm>

namespace ui {

void PanelRegistry::add(Panel panel) {
  for (auto& p : panels_)
    if (p.page == panel.page && p.slot == panel.slot) {
      p = std::move(panel);
      return;
    }
  panels_.push_back(std::move(panel));
}

const Panel* PanelRegistry::find(std::optional<Page> page, std::string_view slot) const {
  // Remembered while the search goes on, so a page's own panel wins even when the general one was
  // registered first.
  const Panel* general = nullptr;
  for (const auto& p : panels_) {
    if (p.slot != slot) continue;
    if (p.page == page) return &p;
    if (!p.page) general = &p;
  }
  return general;
}

bool PanelRegistry::draw(std::optional<Page> page, std::string_view slot, GuiContext& ctx) const {
  const Panel* p = find(page, slot);
  if (!p || !p->draw) return false;
  p->draw(ctx);
  return true;
}

std::vector<const Panel*> PanelRegistry::others(Page page, const std::vector<std::string_view>& fixed) const {
  std::vector<const Panel*> out;
  // The pointers lead into panels_; a later add() can invalidate them.
  for (const auto& p : panels_)
    if (p.page == page && std::find(fixed.begin(), fixed.end(), p.slot) == fixed.end()) out.push_back(&p);
  return out;
}

}  // namespace ui
