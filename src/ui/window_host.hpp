// What the shell offers for panels shown in operating-system windows of their own, beside the main
// window: the native shell makes real windows; headless frames have none.
#pragma once

#include <functional>
#include <string>

#include <imgui.h>

namespace ui {

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Whether separate windows can be had at all.
  virtual bool available() const = 0;
  // Shows the window `id` in this frame: it is made when absent, titled `title`, `size` points
  // large at the zoom when made; `draw` runs once to fill its client area, in an ImGui context of
  // the window's own whose display is that area. Called inside the main window's frame; the
  // window is presented after the main one. Returns whether a close request of the window is
  // pending (it is reported once).
  virtual bool show(const std::string& id, const std::string& title, ImVec2 size,
                    const std::function<void()>& draw) = 0;
};

}  // namespace ui
