// Frames of the main window's panels over the shell's headless GUI, in the window's style: scripted
// pointer input, the draw data of the last frame, and clicks by label.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <functional>
#include <string_view>

#include "headless.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace frames {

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

  void move(ImVec2 at) { ImGui::GetIO().MousePos = at; }
  // Pointer there, then press and release over three runs of `one_frame` (which draws a whole
  // frame); `on_release` runs right after the frame in which the button was released (the frame the
  // click takes effect in).
  void click(ImVec2 at, const std::function<void()>& one_frame, const std::function<void()>& on_release = {}) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    one_frame();
    io.MouseDown[0] = true;
    one_frame();
    io.MouseDown[0] = false;
    one_frame();
    if (on_release) on_release();
  }
  bool click_label(std::string_view label, const std::function<void()>& one_frame,
                   const std::function<void()>& on_release = {}, std::size_t index = 0) {
    const auto r = ui::probe::find(label, index);
    if (!r) return false;
    click(r->center(), one_frame, on_release);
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
