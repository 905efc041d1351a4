// Separate windows of the native shell: each a GLFW window of its own whose OpenGL context shares
// its objects (textures, buffers) with the main window's, with an ImGui context of its own on the
// main context's font atlas. They are drawn within the main window's frame and presented after it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/gui.hpp"
#include "ui/window_host.hpp"

struct GLFWwindow;
struct ImGuiContext;

namespace quelmar {

class GlfwWindowHost : public ui::WindowHost {
 public:
  // `main` is the main window, its context current, its ImGui context and renderer set up;
  // `on_input` runs for every input event of a separate window (the loop then draws a frame).
  GlfwWindowHost(GLFWwindow* main, std::string app_id, ui::GuiContext& gui, std::function<void()> on_input);
  ~GlfwWindowHost() override;
  GlfwWindowHost(const GlfwWindowHost&) = delete;
  GlfwWindowHost& operator=(const GlfwWindowHost&) = delete;

  bool available() const override { return available_; }
  bool show(const std::string& id, const std::string& title, ImVec2 size, const std::function<void()>& draw) override;

  // After the main window's frame: windows not shown in it are destroyed.
  void end_frame();
  // After the main window is presented: the windows shown in the frame are presented.
  void present();
  std::size_t open_windows() const { return windows_.size(); }
  void note_input() { on_input_(); }

  struct Window;

 private:
  void destroy(Window& w);

  GLFWwindow* main_;
  std::string app_id_;
  ui::GuiContext& gui_;
  std::function<void()> on_input_;
  bool available_ = false;
  std::map<std::string, std::unique_ptr<Window>> windows_;
};

}  // namespace quelmar
