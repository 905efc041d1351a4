/*
 * One process-wide map holds the rectangles; recording writes to it only while the switch is on,
 * and switching off leaves earlier entries findable until clear() drops them.
 */
#include "shell/widget_probe.hpp"

namespace quelmar::widget_probe {

namespace {
bool g_on = false;
std::map<std::string, Rect, std::less<>> g_rects;
}  // namespace

void enable(bool on) { g_on = on; }
bool enabled() { return g_on; }

void record(std::string_view label) {
  if (!g_on) return;
  g_rects[std::string(label)] = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

std::optional<Rect> find(std::string_view label) {
  const auto it = g_rects.find(label);
  if (it == g_rects.end()) return std::nullopt;
  return it->second;
}

const std::map<std::string, Rect, std::less<>>& all() { return g_rects; }
void clear() { g_rects.clear(); }

}  // namespace quelmar::widget_probe
