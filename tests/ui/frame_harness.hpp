// Headless frames with the pointer scripted, for panel and application tests: clicks by place or by
// label (the layout probe records where each labelled item was drawn), hovers, drags and the wheel,
// and the vertices of the last frame for colours and shapes. Each helper takes `one_frame`, which
// draws one whole frame; frames::Harness is a GUI in the window's style for panels, and
// tests/shell/app_harness.hpp drives the whole application with the same helpers.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <functional>
#include <string_view>

#include "headless.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace frames {

using OneFrame = std::function<void()>;

// A place off every control.
inline const ImVec2 kAway{-100, -100};

inline void move(ImVec2 at) { ImGui::GetIO().MousePos = at; }
inline void away() { move(kAway); }

// The pointer at `at` for a frame, pressed for one, released for one: the toolkit reads the button
// once a frame, and a click takes effect in the frame of its release. The pointer stays there.
inline void click(ImVec2 at, const OneFrame& one_frame) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = at;
  one_frame();
  io.MouseDown[0] = true;
  one_frame();
  io.MouseDown[0] = false;
  one_frame();
}
// The same on the centre of the `index`-th place of `label` in the last frame; false when the label
// was not drawn there.
inline bool click(std::string_view label, const OneFrame& one_frame, std::size_t index = 0) {
  const auto r = ui::probe::find(label, index);
  if (!r) return false;
  click(r->center(), one_frame);
  return true;
}

// The pointer on the `index`-th place of `label` for two frames (a hover text shows from the
// second); false when the label was not drawn in the last frame.
inline bool hover(std::string_view label, const OneFrame& one_frame, std::size_t index = 0) {
  const auto r = ui::probe::find(label, index);
  if (!r) return false;
  move(r->center());
  one_frame();
  one_frame();
  return true;
}

// Pressed at `from`, moved to `to` in `steps` equal steps of a frame each, released there.
inline void drag(ImVec2 from, ImVec2 to, int steps, const OneFrame& one_frame) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = from;
  one_frame();
  io.MouseDown[0] = true;
  one_frame();
  for (int i = 1; i <= steps; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(steps);
    io.MousePos = ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
    one_frame();
  }
  io.MouseDown[0] = false;
  one_frame();
}

// The wheel turned by `lines` (negative: towards the end) with the pointer at `at`, for one frame.
inline void wheel(ImVec2 at, float lines, const OneFrame& one_frame) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = at;
  io.MouseWheel = lines;
  one_frame();
  io.MouseWheel = 0;
}

// A headless GUI in the window's style, without a storage file.
class Harness {
 public:
  explicit Harness(ImVec2 size = ImVec2(1360, 900)) : gui_(std::nullopt, size) {
    ui::apply_theme();
    // Exact vertex positions, so that shapes can be measured from the draw data.
    ImGui::GetStyle().AntiAliasedFill = false;
    ImGui::GetStyle().AntiAliasedLines = false;
    ui::probe::enable(true);
    ui::probe::clear();
  }
  ~Harness() {
    ui::probe::enable(false);
    ui::probe::clear();
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  void frame(const std::function<void()>& body) { gui_.frame(body); }
  ui::GuiContext& context() { return *gui_.gui; }
  // A frame whose body runs inside one plain window covering the display.
  void window_frame(const std::function<void()>& body) {
    frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      body();
      ImGui::End();
    });
  }

  void move(ImVec2 at) { frames::move(at); }
  // frames::click; `on_release` runs right after the frame in which the button was released.
  void click(ImVec2 at, const OneFrame& one_frame, const std::function<void()>& on_release = {}) {
    frames::click(at, one_frame);
    if (on_release) on_release();
  }
  bool click_label(std::string_view label, const OneFrame& one_frame, const std::function<void()>& on_release = {},
                   std::size_t index = 0) {
    if (!frames::click(label, one_frame, index)) return false;
    if (on_release) on_release();
    return true;
  }

  // Whether any vertex of the last frame has exactly this colour.
  static bool drew_colour(ImU32 colour) {
    const ImDrawData* d = ImGui::GetDrawData();
    if (!d) return false;
    for (int l = 0; l < d->CmdListsCount; ++l) {
      const ImDrawList* list = d->CmdLists[l];
      for (const auto& v : list->VtxBuffer)
        if (v.col == colour) return true;
    }
    return false;
  }
  // Whether a vertex of the last frame with exactly this colour lies in `r` widened by `margin`.
  static bool drew_colour_in(ImU32 colour, const ui::probe::Rect& r, float margin = 0) {
    const ImDrawData* d = ImGui::GetDrawData();
    if (!d) return false;
    for (int l = 0; l < d->CmdListsCount; ++l)
      for (const auto& v : d->CmdLists[l]->VtxBuffer)
        if (v.col == colour && v.pos.x >= r.min.x - margin && v.pos.x <= r.max.x + margin &&
            v.pos.y >= r.min.y - margin && v.pos.y <= r.max.y + margin)
          return true;
    return false;
  }
  // Bounds of the vertices of the last frame with this colour (x0, y0, x1, y1); empty when none.
  struct Bounds {
    bool any = false;
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  };
  static Bounds colour_bounds(ImU32 colour) {
    Bounds b;
    const ImDrawData* d = ImGui::GetDrawData();
    if (!d) return b;
    for (int l = 0; l < d->CmdListsCount; ++l) {
      for (const auto& v : d->CmdLists[l]->VtxBuffer) {
        if (v.col != colour) continue;
        b.any = true;
        b.x0 = std::min(b.x0, v.pos.x);
        b.y0 = std::min(b.y0, v.pos.y);
        b.x1 = std::max(b.x1, v.pos.x);
        b.y1 = std::max(b.y1, v.pos.y);
      }
    }
    return b;
  }

 private:
  headless::Gui gui_;
};

}  // namespace frames
