#include "shell/native.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <cfloat>
#include <cstdio>
#include <string_view>
#include <vector>

#include "shell/fonts.hpp"

namespace quelmar {

namespace {

class GlTextures : public TextureRegistry {
 public:
  ~GlTextures() override {
    for (auto& [name, tex] : textures_) glDeleteTextures(1, &tex);
  }
  ImTextureID load_rgba(const std::string& name, int width, int height, const std::uint8_t* rgba,
                        bool linear) override {
    GLuint& tex = textures_[name];
    if (!tex) glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(tex));
  }
  std::optional<ImTextureID> find(const std::string& name) const override {
    const auto it = textures_.find(name);
    if (it == textures_.end()) return std::nullopt;
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(it->second));
  }

 private:
  std::map<std::string, GLuint> textures_;
};

// Set by the input callbacks: this wait brought input, so a frame is due (and one more after it,
// for the layout to settle).
bool g_input_seen = false;
// Keys pressed during the wait. This ImGui reads key state once per frame, so a press and release
// that arrive together would be lost; such keys are held down for one frame.
std::vector<std::pair<int, int>> g_pressed;  // key, modifiers at the press

void on_error(int code, const char* text) { std::fprintf(stderr, "GLFW %d : %s\n", code, text); }
void on_cursor(GLFWwindow*, double, double) { g_input_seen = true; }
void on_button(GLFWwindow*, int, int, int) { g_input_seen = true; }
void on_scroll(GLFWwindow*, double, double) { g_input_seen = true; }
// GLFW names a printable key by its place on a US keyboard (a French keyboard's "-" comes as
// GLFW_KEY_6). The zoom shortcuts are the signs the key types: the key of that sign is pressed too.
int zoom_sign_key(int key, int scancode) {
  const char* sign = glfwGetKeyName(key, scancode);
  if (!sign) return GLFW_KEY_UNKNOWN;
  const std::string_view s(sign);
  if (s == "-") return GLFW_KEY_MINUS;
  if (s == "=") return GLFW_KEY_EQUAL;
  if (s == "+") return GLFW_KEY_KP_ADD;
  if (s == "0") return GLFW_KEY_0;
  return GLFW_KEY_UNKNOWN;
}

void on_key(GLFWwindow*, int key, int scancode, int action, int mods) {
  g_input_seen = true;
  if (action != GLFW_PRESS) return;
  if (key >= 0 && key < 512) g_pressed.emplace_back(key, mods);
  if (mods & GLFW_MOD_CONTROL) {
    if (const int sign = zoom_sign_key(key, scancode); sign != GLFW_KEY_UNKNOWN && sign != key)
      g_pressed.emplace_back(sign, mods);
  }
}

void update_modifiers(ImGuiIO& io) {
  io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
  io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}
void on_char(GLFWwindow*, unsigned) { g_input_seen = true; }
void on_enter(GLFWwindow*, int) { g_input_seen = true; }
void on_focus(GLFWwindow*, int) { g_input_seen = true; }
void on_size(GLFWwindow*, int, int) { g_input_seen = true; }
void on_refresh(GLFWwindow*) { g_input_seen = true; }

void save_all(GuiApp& app, GuiContext& ctx, Storage& storage) {
  app.save(storage);
  if (app.persist_gui_memory()) storage.set_string(kGuiMemoryKey, serialize_memory(ctx.memory()));
  storage.flush();
}

}  // namespace

int run_native(const NativeOptions& options, const AppCreator& create) {
  glfwSetErrorCallback(on_error);
  if (!glfwInit()) {
    std::fprintf(stderr, "Impossible d’initialiser l’affichage (GLFW).\n");
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
  // Hidden until its size limits and icon are set, so the window never shows without them.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (!window) {
    std::fprintf(stderr, "Impossible d’ouvrir la fenêtre OpenGL 3.\n");
    glfwTerminate();
    return 1;
  }
  if (options.min_width > 0 || options.min_height > 0)
    glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (options.icon && !options.icon->rgba.empty()) {
    GLFWimage icon{options.icon->width, options.icon->height, const_cast<unsigned char*>(options.icon->rgba.data())};
    glfwSetWindowIcon(window, 1, &icon);
  }
  glfwShowWindow(window);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  // Ours first: the ImGui backend chains to the callbacks it finds.
  glfwSetCursorPosCallback(window, on_cursor);
  glfwSetMouseButtonCallback(window, on_button);
  glfwSetScrollCallback(window, on_scroll);
  glfwSetKeyCallback(window, on_key);
  glfwSetCharCallback(window, on_char);
  glfwSetCursorEnterCallback(window, on_enter);
  glfwSetWindowFocusCallback(window, on_focus);
  glfwSetWindowSizeCallback(window, on_size);
  glfwSetWindowRefreshCallback(window, on_refresh);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.FontAllowUserScaling = false;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330");
  build_fonts(*io.Fonts, 1.0f);

  auto storage = std::make_unique<Storage>(options.persistence_path ? *options.persistence_path
                                                                    : default_storage_file(std::nullopt));
  if (!storage->load_note().empty()) std::fprintf(stderr, "%s\n", storage->load_note().c_str());
  GlTextures textures;
  RepaintHandle repaint([] { glfwPostEmptyEvent(); });
  GuiContext ctx(repaint, textures, storage.get());
  if (auto memory = storage->get_string(kGuiMemoryKey)) ctx.memory() = parse_memory(*memory);
  CreationContext creation{ctx, storage.get()};
  std::unique_ptr<GuiApp> app = create(creation);
  if (!app) {
    std::fprintf(stderr, "Application non créée.\n");
    storage.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 1;
  }

  auto last_save = SteadyClock::now();
  repaint.request_repaint();
  while (!glfwWindowShouldClose(window)) {
    auto wait_until = last_save + app->auto_save_interval();
    if (const auto d = repaint.deadline(); d && *d < wait_until) wait_until = *d;
    const auto now_before = SteadyClock::now();
    if (wait_until > now_before) {
      const double seconds = std::chrono::duration<double>(wait_until - now_before).count();
      glfwWaitEventsTimeout(seconds);
    } else {
      glfwPollEvents();
    }
    if (glfwWindowShouldClose(window)) break;
    const auto now = SteadyClock::now();
    const auto deadline = repaint.deadline();
    const bool input = g_input_seen;
    g_input_seen = false;
    const bool due = deadline && *deadline <= now;
    if (now - last_save >= app->auto_save_interval()) {
      save_all(*app, ctx, *storage);
      last_save = now;
    }
    if (!input && !due) continue;  // a wake-up for nothing, or only the auto-save
    repaint.clear_due(now);

    if (const auto z = ctx.take_zoom_change()) {
      ctx.apply_zoom(*z);
      build_fonts(*io.Fonts, *z);
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // Points, not pixels: the zoom scales everything through the framebuffer scale.
    const float z = ctx.zoom();
    io.DisplaySize = ImVec2(io.DisplaySize.x / z, io.DisplaySize.y / z);
    io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * z, io.DisplayFramebufferScale.y * z);
    if (io.MousePos.x != -FLT_MAX) io.MousePos = ImVec2(io.MousePos.x / z, io.MousePos.y / z);
    std::vector<int> held;
    int held_mods = 0;
    for (const auto& [key, mods] : g_pressed) {
      if (!io.KeysDown[key]) {
        io.KeysDown[key] = true;
        held.push_back(key);
        held_mods |= mods;  // the modifiers may have been released in the same batch
      }
    }
    g_pressed.clear();
    update_modifiers(io);
    io.KeyCtrl |= (held_mods & GLFW_MOD_CONTROL) != 0;
    io.KeyShift |= (held_mods & GLFW_MOD_SHIFT) != 0;
    io.KeyAlt |= (held_mods & GLFW_MOD_ALT) != 0;
    io.KeySuper |= (held_mods & GLFW_MOD_SUPER) != 0;
    ImGui::NewFrame();
    app->update(ctx);
    ImGui::Render();
    if (!held.empty()) {
      for (const int key : held) io.KeysDown[key] = false;
      update_modifiers(io);
      repaint.request_repaint();
    }
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    const auto c = app->clear_color();
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    if (input) repaint.request_repaint_after(std::chrono::milliseconds(16));
    if (ctx.close_requested()) glfwSetWindowShouldClose(window, GLFW_TRUE);
  }

  save_all(*app, ctx, *storage);
  app->on_exit();
  storage->wait_idle();
  app.reset();
  storage.reset();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}

}  // namespace quelmar
