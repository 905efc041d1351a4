// Headless frames for the satellites page's panels: the panel drawn in a tall window (nothing
// clipped), clicks by label, text typed into a drag field, and the clocks of the tracking and arming
// states moved by the test.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "tracking/tracking.hpp"
#include "ui/frame_harness.hpp"
#include "ui/widgets.hpp"

namespace panel_frames {

using namespace std::chrono_literals;

// Both clocks, shared with the states under test.
struct Times {
  tracking::MonoInstant mono = tracking::MonoInstant{} + 1000h;
  core::TimePoint utc = core::from_unix_seconds(1'714'650'777);  // 2024-05-02 11:52:57 UTC
};

inline tracking::TrackingClock clock_of(const std::shared_ptr<Times>& t) {
  return {[t] { return t->mono; }, [t] { return t->utc; }};
}

inline constexpr int kEnterKey = 13;

class PanelFrames {
 public:
  explicit PanelFrames(std::function<void()> body, ImVec2 size = ImVec2(1360, 3000))
      : harness_(size), body_(std::move(body)) {
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnterKey;
    frames::away();
  }

  void frame() { harness_.window_frame(body_); }
  // Two frames, so that the probe holds what the current state draws.
  void settle() {
    frames::away();
    frame();
    frame();
  }
  bool shows(std::string_view label) const { return ui::probe::find(label).has_value(); }
  std::size_t count(std::string_view label) const { return ui::probe::count(label); }
  bool click(std::string_view label, std::size_t index = 0) {
    const bool found = frames::click(label, [this] { frame(); }, index);
    frames::away();
    frame();
    return found;
  }
  // Ctrl+click on the drag field recorded under `label`, its text replaced by `text`, then Enter.
  bool type_into(std::string_view label, const char* text) {
    const auto r = ui::probe::find(label);
    if (!r) return false;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = r->center();
    frame();
    io.KeyCtrl = true;
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    io.KeyCtrl = false;
    frame();
    io.AddInputCharactersUTF8(text);
    frame();
    io.KeysDown[kEnterKey] = true;
    frame();
    io.KeysDown[kEnterKey] = false;
    frames::away();
    frame();
    frame();
    return true;
  }
  ui::GuiContext& context() { return harness_.context(); }

 private:
  frames::Harness harness_;
  std::function<void()> body_;
};

}  // namespace panel_frames
