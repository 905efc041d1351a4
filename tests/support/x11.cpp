/*
 * Drives an X display for window tests: starts an Xvfb server and reads its display number, finds
 * windows by title, reads their properties and pixels, and sends them input. XConnection wraps one
 * Xlib connection; find_window gives the window ids that its other calls take, and a captured
 * Image can go to write_png. Calls that move, resize or send input finish with XSync, so the
 * server has processed the requests on return, though the client may not have reacted yet. Apart
 * from find_window, the calls need an open connection, so check ok() first.
 */
#include "support/x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

namespace test_support {

Xvfb::Xvfb(int width, int height) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // -displayfd picks a free display and writes its number to the pipe.
  server_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"}, {},
                  "/dev/null");
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  std::string number;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // poll wakes at least every 200 ms, so the 15 s limit is noticed even when the server writes
  // nothing.
  while (std::chrono::steady_clock::now() < end && ::poll(&p, 1, 200) >= 0) {
    if (!(p.revents & POLLIN)) continue;
    char c;
    const ssize_t n = ::read(fds[0], &c, 1);
    // The number ends with a newline; reading byte by byte takes nothing beyond it.
    if (n <= 0 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

std::uint32_t Image::pixel(int x, int y) const {
  // Rows are stored top down, 4 bytes a pixel: in an image 100 wide, x 3 and y 2 start at byte
  // (200 + 3) · 4 = 812. x and y must lie inside the image, as nothing checks them.
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
  return (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2];
}

std::size_t Image::distinct_colours() const {
  std::set<std::uint32_t> seen;
  // Looks at every second pixel both ways, about a quarter of them, so the result is a lower
  // bound: a colour found just on odd rows or columns is missed.
  for (int y = 0; y < height; y += 2)
    for (int x = 0; x < width; x += 2) seen.insert(pixel(x, y));
  return seen.size();
}

// The header keeps the connection as void*, so that it needs no Xlib include; this casts it back.
#define DPY static_cast<Display*>(dpy_)

XConnection::XConnection(const std::string& display) { dpy_ = XOpenDisplay(display.c_str()); }
XConnection::~XConnection() {
  if (dpy_) XCloseDisplay(DPY);
}

namespace {
std::string window_title(Display* dpy, Window w) {
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  // The length 1024 counts 32-bit units, so up to 4096 bytes of title are read. Success is also
  // returned when the property is absent, hence the test of data.
  if (XGetWindowProperty(dpy, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

// Depth first, the window itself before its children. The root is depth 0 and windows at depth 4
// are still compared but not entered, so a title is found up to four levels down, for instance
// inside a window manager's frame.
std::optional<Window> search(Display* dpy, Window w, const std::string& title, int depth) {
  if (window_title(dpy, w) == title) return w;
  if (depth > 3) return std::nullopt;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < n && !found; ++i) found = search(dpy, children[i], title, depth + 1);
  // The child list belongs to the caller and is freed whether or not a match ended the loop early.
  if (children) XFree(children);
  return found;
}
}  // namespace

std::optional<WindowInfo> XConnection::find_window(const std::string& title, int timeout_ms) {
  if (!dpy_) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Looks again every 100 ms; a timeout of 0 or less returns nothing without looking once.
  while (std::chrono::steady_clock::now() < end) {
    if (auto w = search(DPY, DefaultRootWindow(DPY), title, 0)) {
      XWindowAttributes attrs;
      // A window can carry its title before it is mapped. Waiting until it is viewable matters for
      // capture(), since XGetImage refuses an unmapped window.
      if (XGetWindowAttributes(DPY, *w, &attrs) && attrs.map_state == IsViewable) return info(*w);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

std::optional<WindowInfo> XConnection::info(unsigned long window) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(DPY, window, &attrs)) return std::nullopt;
  WindowInfo wi;
  wi.id = window;
  wi.width = attrs.width;
  wi.height = attrs.height;
  XClassHint hint;
  if (XGetClassHint(DPY, window, &hint)) {
    // Either name may be null and then counts as empty, but the dot is always there.
    wi.wm_class = std::string(hint.res_name ? hint.res_name : "") + "." + (hint.res_class ? hint.res_class : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  Atom icon = XInternAtom(DPY, "_NET_WM_ICON", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // Two units are enough to tell whether an icon is set, without fetching its pixels.
  if (XGetWindowProperty(DPY, window, icon, 0, 2, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    wi.has_icon = count > 0;
    XFree(data);
  }
  XSizeHints hints;
  long supplied = 0;
  // The size fields mean something only when the PMinSize flag is set; otherwise the minimum stays
  // 0 by 0.
  if (XGetWMNormalHints(DPY, window, &hints, &supplied) && (hints.flags & PMinSize)) {
    wi.min_width = hints.min_width;
    wi.min_height = hints.min_height;
  }
  return wi;
}

std::optional<Image> XConnection::capture(unsigned long window) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(DPY, window, &attrs)) return std::nullopt;
  // XGetImage needs a viewable window that lies within the screen, so move it back inside before
  // capturing.
  XImage* img = XGetImage(DPY, window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  Image out;
  out.width = attrs.width;
  out.height = attrs.height;
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      const std::size_t i = (static_cast<std::size_t>(y) * out.width + x) * 4;
      // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7: 0x112233 becomes 11
      // 22 33. Alpha is set opaque below, as the pixel value is not read for it.
      out.rgba[i] = (p >> 16) & 0xFF;
      out.rgba[i + 1] = (p >> 8) & 0xFF;
      out.rgba[i + 2] = p & 0xFF;
      out.rgba[i + 3] = 0xFF;
    }
  XDestroyImage(img);
  return out;
}

void XConnection::resize(unsigned long window, int width, int height) {
  XResizeWindow(DPY, window, width, height);
  XSync(DPY, False);
}

void XConnection::move(unsigned long window, int x, int y) {
  XMoveWindow(DPY, window, x, y);
  XSync(DPY, False);
}

bool XConnection::request_close(unsigned long window) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(DPY, "WM_PROTOCOLS", False);
  // Format 32 means that the data is passed as longs, in data.l, even where long has 64 bits.
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(DPY, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // True says that the event was sent, not that the window has closed; the client decides that
  // later.
  const bool ok = XSendEvent(DPY, window, False, NoEventMask, &ev) != 0;
  XSync(DPY, False);
  return ok;
}

void XConnection::move_pointer(unsigned long window, int x, int y) {
  // With no source window the move is unconditional, and x and y count from the top left of the
  // target window.
  XWarpPointer(DPY, None, window, 0, 0, 0, 0, x, y);
  XSync(DPY, False);
}

void XConnection::focus(unsigned long window) {
  XSetInputFocus(DPY, window, RevertToParent, CurrentTime);
  XSync(DPY, False);
}

void XConnection::button(int button, bool down) {
  XTestFakeButtonEvent(DPY, static_cast<unsigned>(button), down ? True : False, CurrentTime);
  XSync(DPY, False);
}

void XConnection::click(unsigned long window, int x, int y, int button) {
  move_pointer(window, x, y);
  // Gives the client time to see the pointer in its new place before the press, and below to see
  // the press before the release.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XTestFakeButtonEvent(DPY, button, True, CurrentTime);
  XSync(DPY, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XTestFakeButtonEvent(DPY, button, False, CurrentTime);
  XSync(DPY, False);
}

void XConnection::key(unsigned long window, const std::string& keysym, bool ctrl) {
  // Simulated keys go to the window that has the focus, so it is set first.
  XSetInputFocus(DPY, window, RevertToParent, CurrentTime);
  // Just the key is looked up, and Shift is not pressed: a symbol that needs Shift would type the
  // key's unshifted one.
  const KeyCode code = XKeysymToKeycode(DPY, XStringToKeysym(keysym.c_str()));
  const KeyCode control = XKeysymToKeycode(DPY, XK_Control_L);
  // Control goes down before the key and up after it, or the client would see a plain key press.
  if (ctrl) XTestFakeKeyEvent(DPY, control, True, CurrentTime);
  XTestFakeKeyEvent(DPY, code, True, CurrentTime);
  XTestFakeKeyEvent(DPY, code, False, CurrentTime);
  if (ctrl) XTestFakeKeyEvent(DPY, control, False, CurrentTime);
  XSync(DPY, False);
}

bool XConnection::map_key(const std::string& keysym, const std::vector<std::string>& symbols) {
  const KeyCode code = XKeysymToKeycode(DPY, XStringToKeysym(keysym.c_str()));
  if (code == 0) return false;
  int per = 0;
  // Asked just for the number of symbols per key, which the new mapping must match; the list
  // itself is freed at once.
  XFree(XGetKeyboardMapping(DPY, code, 1, &per));
  if (per < static_cast<int>(symbols.size())) return false;
  std::vector<KeySym> syms(static_cast<std::size_t>(per), NoSymbol);
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    syms[i] = XStringToKeysym(symbols[i].c_str());
    // All the symbols are resolved before anything is sent, so an unknown one leaves the keyboard
    // as it was.
    if (syms[i] == NoSymbol) return false;
  }
  XChangeKeyboardMapping(DPY, code, per, syms.data(), 1);
  XSync(DPY, False);
  return true;
}

bool write_png(const std::string& path, const Image& image) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so a failure in any call below ends in this
  // branch, which frees everything and returns false. The partly written file stays on disk.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return true;
}

}  // namespace test_support
