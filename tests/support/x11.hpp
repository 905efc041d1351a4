// A private X server (Xvfb) for window tests, and the few Xlib calls they need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace test_support {

// Starts Xvfb on a free display; display() is ":N" or empty when it could not start.
class Xvfb {
 public:
  explicit Xvfb(int width = 1920, int height = 1200);
  const std::string& display() const { return display_; }

 private:
  Process server_;
  std::string display_;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  std::uint32_t pixel(int x, int y) const;  // 0xRRGGBB
  std::size_t distinct_colours() const;
};

struct WindowInfo {
  unsigned long id = 0;
  int width = 0;
  int height = 0;
  std::string wm_class;   // instance.class
  bool has_icon = false;  // _NET_WM_ICON set
  int min_width = 0;      // WM_NORMAL_HINTS minimum
  int min_height = 0;
};

class XConnection {
 public:
  explicit XConnection(const std::string& display);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  bool ok() const { return dpy_ != nullptr; }
  // Waits up to `timeout_ms` for a top-level window with this exact title.
  std::optional<WindowInfo> find_window(const std::string& title, int timeout_ms = 20000);
  std::optional<WindowInfo> info(unsigned long window);
  std::optional<Image> capture(unsigned long window);
  void resize(unsigned long window, int width, int height);
  void move(unsigned long window, int x, int y);
  // Asks the window to close as a window manager would (WM_DELETE_WINDOW).
  bool request_close(unsigned long window);
  void move_pointer(unsigned long window, int x, int y);
  // Gives the window the keyboard focus, as a window manager does on a click.
  void focus(unsigned long window);
  void click(unsigned long window, int x, int y, int button = 1);
  // Presses or releases a pointer button where the pointer is (a drag is a press, moves, a release).
  void button(int button, bool down);
  void key(unsigned long window, const std::string& keysym, bool ctrl = false);
  // Gives the key that now types `keysym` these symbols (unshifted, then shifted), as another
  // keyboard layout does; false when the key or a symbol is unknown. The server keeps the change
  // while a client stays connected.
  bool map_key(const std::string& keysym, const std::vector<std::string>& symbols);

 private:
  void* dpy_ = nullptr;
};

bool write_png(const std::string& path, const Image& image);

}  // namespace test_support
