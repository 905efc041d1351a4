/*
 * Draws panels into operating-system windows of their own, created on demand. show() makes the
 * window for an id on first use, runs the caller's draw function in that window's ImGui context
 * and renders the result with the main renderer, without swapping. After the main frame,
 * end_frame() destroys the windows that were not shown and present() swaps the others, in that
 * order, since present() clears the flag both rely on. Input callbacks reach their window through
 * the GLFW user pointer and wake the main loop through note_input().
 */
#include "shell/glfw_window_host.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <cfloat>
#include <cmath>
#include <cstdio>

using namespace ui;

namespace quelmar {

// GLFW's user pointer holds this object's raw address, so it lives behind a unique_ptr and must
// not be moved while the window exists.
struct GlfwWindowHost::Window {
  GlfwWindowHost* host = nullptr;
  GLFWwindow* window = nullptr;
  ImGuiContext* imgui = nullptr;
  std::string title;
  bool shown = false;  // in the current frame
  // Keys pressed since the last frame, held down for one frame (a press and release that arrive
  // together would otherwise be lost).
  std::vector<int> pressed;
};

namespace {

// GLFW keeps hints between window creations, so they are reset to defaults before these are set.
void hints(const std::string& app_id, bool visible) {
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, app_id.c_str());
  glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
}

// Null once destroy() has cleared the user pointer; every callback checks for that.
GlfwWindowHost::Window* of(GLFWwindow* window) {
  return static_cast<GlfwWindowHost::Window*>(glfwGetWindowUserPointer(window));
}

// Every event of a separate window goes to that window's ImGui context, whichever is current.
template <auto Forward, class... Args>
void routed(GLFWwindow* window, Args... args) {
  auto* w = of(window);
  if (!w) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(w->imgui);
  Forward(window, args...);
  ImGui::SetCurrentContext(previous);
  w->host->note_input();
}

}  // namespace

GlfwWindowHost::GlfwWindowHost(GLFWwindow* main, std::string app_id, GuiContext& gui, std::function<void()> on_input)
    : main_(main), app_id_(std::move(app_id)), gui_(gui), on_input_(std::move(on_input)) {
  // Available until a window cannot be made (show() then turns it off).
  available_ = main_ != nullptr;
}

GlfwWindowHost::~GlfwWindowHost() {
  for (auto& [id, w] : windows_) destroy(*w);
  windows_.clear();
  glfwMakeContextCurrent(main_);
}

// The GLFW backend shuts down while its own context is current and its window still exists. The
// user pointer is cleared before the window goes, so an event delivered during destruction is
// ignored. The context current on entry is restored, so it must not be the one being destroyed.
void GlfwWindowHost::destroy(Window& w) {
  ImGuiContext* main_imgui = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(w.imgui);
  ImGui_ImplGlfw_Shutdown();
  ImGui::SetCurrentContext(main_imgui);
  ImGui::DestroyContext(w.imgui);
  glfwSetWindowUserPointer(w.window, nullptr);
  glfwDestroyWindow(w.window);
  w.window = nullptr;
  w.imgui = nullptr;
}

// True only when the user asked to close the window; false also covers an unavailable host, a
// failed creation and a second call for the same id in one frame.
bool GlfwWindowHost::show(const std::string& id, const std::string& title, ImVec2 size,
                          const std::function<void()>& draw) {
  if (!available_) return false;
  ImGuiContext* main_imgui = ImGui::GetCurrentContext();
  const float zoom = gui_.zoom();
  auto it = windows_.find(id);
  if (it == windows_.end()) {
    hints(app_id_, true);
    // The size is given in points: 400 x 300 at zoom 1.5 opens 600 x 450.
    GLFWwindow* window = glfwCreateWindow(static_cast<int>(std::lround(size.x * zoom)),
                                          static_cast<int>(std::lround(size.y * zoom)), title.c_str(), nullptr, main_);
    glfwMakeContextCurrent(main_);
    if (!window) {
      // From the next frame the panels are docked (and their flags rewritten false) rather than
      // left invisible.
      available_ = false;
      return false;
    }
    auto w = std::make_unique<Window>();
    w->host = this;
    w->window = window;
    w->title = title;
    glfwSetWindowUserPointer(window, w.get());
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);  // the main window's swap paces the loop
    glfwMakeContextCurrent(main_);

    // A context created on an existing atlas does not own it, so destroying this one leaves the
    // main window's fonts intact.
    w->imgui = ImGui::CreateContext(ImGui::GetIO().Fonts);
    ImGui::SetCurrentContext(w->imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.FontAllowUserScaling = false;
    // With false the backend installs no callbacks; those set below switch to the right context
    // before forwarding.
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    // Drawn by the main context's renderer, which splits large lists.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ImGui::SetCurrentContext(main_imgui);

    glfwSetMouseButtonCallback(window, routed<ImGui_ImplGlfw_MouseButtonCallback, int, int, int>);
    glfwSetScrollCallback(window, routed<ImGui_ImplGlfw_ScrollCallback, double, double>);
    glfwSetCharCallback(window, routed<ImGui_ImplGlfw_CharCallback, unsigned>);
    glfwSetWindowFocusCallback(window, routed<ImGui_ImplGlfw_WindowFocusCallback, int>);
    glfwSetCursorEnterCallback(window, routed<ImGui_ImplGlfw_CursorEnterCallback, int>);
    glfwSetKeyCallback(window, [](GLFWwindow* win, int key, int scancode, int action, int mods) {
      auto* w = of(win);
      if (!w) return;
      ImGuiContext* previous = ImGui::GetCurrentContext();
      ImGui::SetCurrentContext(w->imgui);
      ImGui_ImplGlfw_KeyCallback(win, key, scancode, action, mods);
      ImGui::SetCurrentContext(previous);
      // The bounds keep GLFW's unknown key, -1, out of the KeysDown index used in show().
      if (action == GLFW_PRESS && key >= 0 && key < 512) w->pressed.push_back(key);
      w->host->note_input();
    });
    glfwSetCursorPosCallback(window, [](GLFWwindow* win, double, double) {
      if (auto* w = of(win)) w->host->note_input();
    });
    glfwSetWindowSizeCallback(window, [](GLFWwindow* win, int, int) {
      if (auto* w = of(win)) w->host->note_input();
    });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* win) {
      if (auto* w = of(win)) w->host->note_input();
    });
    glfwSetWindowCloseCallback(window, [](GLFWwindow* win) {
      if (auto* w = of(win)) w->host->note_input();
    });
    it = windows_.emplace(id, std::move(w)).first;
  }
  Window& w = *it->second;
  if (w.shown) return false;  // once a frame
  w.shown = true;
  if (w.title != title) {
    glfwSetWindowTitle(w.window, title.c_str());
    w.title = title;
  }

  // The main context's look, fonts of the shared atlas included.
  const ImGuiStyle style = ImGui::GetStyle();
  ImFont* font = ImGui::GetIO().FontDefault;
  ImGui::SetCurrentContext(w.imgui);
  ImGuiIO& io = ImGui::GetIO();
  ImGui::GetStyle() = style;
  io.FontDefault = font;
  ImGui_ImplGlfw_NewFrame();
  // Points, not pixels, as in the main window.
  io.DisplaySize = ImVec2(io.DisplaySize.x / zoom, io.DisplaySize.y / zoom);
  // Scaling up here offsets the division above: 600 units at zoom 1.5 become 400 points with scale
  // 1.5, still 600 framebuffer pixels.
  io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * zoom, io.DisplayFramebufferScale.y * zoom);
  // -FLT_MAX is ImGui's mark for no mouse position, and dividing it would lose that meaning.
  if (io.MousePos.x != -FLT_MAX) io.MousePos = ImVec2(io.MousePos.x / zoom, io.MousePos.y / zoom);
  std::vector<int> held;
  for (const int key : w.pressed) {
    // Only keys not already down are forced, so the release after rendering leaves physically held
    // keys alone.
    if (!io.KeysDown[key]) {
      io.KeysDown[key] = true;
      held.push_back(key);
    }
  }
  w.pressed.clear();
  ImGui::NewFrame();
  draw();
  ImGui::Render();
  ImDrawData* data = ImGui::GetDrawData();
  for (const int key : held) io.KeysDown[key] = false;
  // Another frame is needed for ImGui to see the forced keys go up.
  if (!held.empty()) gui_.repaint().request_repaint();
  ImGui::SetCurrentContext(main_imgui);

  // Drawn with the main context's renderer: its programs, buffers and textures are shared objects.
  glfwMakeContextCurrent(w.window);
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(w.window, &fw, &fh);
  glViewport(0, 0, fw, fh);
  glClearColor(9 / 255.0f, 14 / 255.0f, 25 / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(data);
  glFlush();
  glfwMakeContextCurrent(main_);

  const bool close = glfwWindowShouldClose(w.window);
  // The request is reported once; the window itself goes when the caller stops showing it and
  // end_frame() runs.
  if (close) glfwSetWindowShouldClose(w.window, GLFW_FALSE);
  return close;
}

void GlfwWindowHost::end_frame() {
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (it->second->shown) {
      ++it;
      continue;
    }
    destroy(*it->second);
    it = windows_.erase(it);
  }
}

void GlfwWindowHost::present() {
  for (auto& [id, w] : windows_) {
    if (!w->shown) continue;
    w->shown = false;
    glfwMakeContextCurrent(w->window);
    glfwSwapBuffers(w->window);
  }
  glfwMakeContextCurrent(main_);
}

}  // namespace quelmar
