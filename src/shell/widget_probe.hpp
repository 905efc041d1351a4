// Where the last frame drew each labelled control, so headless tests can click by label.
// Off unless a test turns it on; then every recorded control keeps its rectangle for the frame.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

namespace quelmar::widget_probe {

struct Rect {
  ImVec2 min, max;
  ImVec2 center() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};

void enable(bool on);
bool enabled();
// Records the last item's rectangle under `label` (called right after the control).
void record(std::string_view label);
std::optional<Rect> find(std::string_view label);
// Everything recorded so far (rectangles of later frames replace earlier ones).
const std::map<std::string, Rect, std::less<>>& all();
void clear();

}  // namespace quelmar::widget_probe
