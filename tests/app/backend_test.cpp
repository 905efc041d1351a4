// The OpenGL 3 backend the window uses, in a real GL context under a private X server.
#include <gtest/gtest.h>

#include <cstdlib>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include "app_window.hpp"

namespace {
class Backend : public app_window::AppWindow {};
}  // namespace

// Draw lists past 64 K vertices are split only when the renderer honours the vertex offset.
TEST_F(Backend, OpenGl3DeclaresTheVertexOffset) {
  ASSERT_NO_FATAL_FAILURE(start_display());
  ::setenv("DISPLAY", x_->display().c_str(), 1);
  ASSERT_TRUE(glfwInit());
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "essai", nullptr, nullptr);
  ASSERT_TRUE(window);
  glfwMakeContextCurrent(window);
  ImGui::CreateContext();
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
  EXPECT_TRUE(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
}
