#include "shell/native.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cfloat>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/desktop.hpp"
#include "shell/folder_lock.hpp"
#include "shell/glfw_window_host.hpp"
#include "ui/fonts.hpp"

using namespace ui;

namespace quelmar {

namespace {

class GlTextures : public TextureRegistry {
 public:
  ~GlTextures() override { destroy_all(); }
  // Deletes every texture; called while the GL context still exists, before the window goes.
  void destroy_all() {
    for (auto& [name, tex] : textures_) glDeleteTextures(1, &tex);
    textures_.clear();
    frame_drawn();
  }
  // A replaced texture may still be named by this frame's draw data: it is deleted after the draw.
  ImTextureID load_rgba(const std::string& name, int width, int height, const std::uint8_t* rgba,
                        bool linear) override {
    GLuint& tex = textures_[name];
    if (tex) retired_.push_back(tex);
    glGenTextures(1, &tex);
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
  void release(const std::string& name) override {
    const auto it = textures_.find(name);
    if (it == textures_.end()) return;
    retired_.push_back(it->second);
    textures_.erase(it);
  }
  int max_size() const override {
    if (max_size_ == 0) {
      GLint size = 0;
      glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
      max_size_ = size > 0 ? size : 1024;  // the least OpenGL 3 guarantees
    }
    return max_size_;
  }
  void frame_drawn() override {
    if (!retired_.empty()) glDeleteTextures(static_cast<GLsizei>(retired_.size()), retired_.data());
    retired_.clear();
  }

 private:
  std::map<std::string, GLuint> textures_;
  std::vector<GLuint> retired_;
  mutable GLint max_size_ = 0;
};

// Set by the input callbacks: this wait brought input, so a frame is due (and one more after it,
// for the layout to settle).
bool g_input_seen = false;
// Keys pressed during the wait. This ImGui reads key state once per frame, so a press and release
// that arrive together would be lost; such keys are held down for one frame.
std::vector<std::pair<int, int>> g_pressed;  // key, modifiers at the press

// Files dropped during the wait, and where the pointer was.
std::vector<std::filesystem::path> g_drops;
std::optional<ImVec2> g_drop_position;
std::optional<NativeInput> g_native_input;

void on_drop(GLFWwindow* window, int count, const char** paths) {
  g_input_seen = true;
  for (int i = 0; i < count; ++i)
    if (paths[i]) g_drops.emplace_back(paths[i]);
  double x = 0, y = 0;
  glfwGetCursorPos(window, &x, &y);
  g_drop_position = ImVec2(static_cast<float>(x), static_cast<float>(y));
}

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

// SIGINT, SIGTERM and SIGHUP end the loop as a closed window does, so the exit saves. The handler
// only records the signal and writes to a pipe; a watcher thread turns that into a GLFW wake-up
// (glfwPostEmptyEvent may be called from any thread, but not from a signal handler). After the
// first signal the default action is back: a second one ends the program at once.
volatile std::sig_atomic_t g_stop_signal = 0;
int g_signal_pipe[2] = {-1, -1};

void on_stop_signal(int sig) {
  g_stop_signal = sig;
  ::signal(sig, SIG_DFL);
  const int saved = errno;
  const char byte = 1;
  (void)!::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

class StopSignals {
 public:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

  StopSignals() {
    g_stop_signal = 0;
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    watcher_ = std::thread([this] {
      char byte = 0;
      while (true) {
        const ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || quitting_.load()) break;
        glfwPostEmptyEvent();
      }
    });
    struct sigaction action{};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait for events returns at once in the thread it hits
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
  }
  ~StopSignals() {
    if (!watcher_.joinable()) return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    quitting_.store(true);
    const char byte = 0;
    (void)!::write(g_signal_pipe[1], &byte, 1);
    watcher_.join();
    ::close(g_signal_pipe[0]);
    ::close(g_signal_pipe[1]);
    g_signal_pipe[0] = g_signal_pipe[1] = -1;
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static bool requested() { return g_stop_signal != 0; }

 private:
  std::thread watcher_;
  std::atomic<bool> quitting_{false};
  struct sigaction previous_[std::size(kSignals)]{};
};

void save_all(GuiApp& app, GuiContext& ctx, Storage& storage) {
  app.save(storage);
  if (app.persist_gui_memory()) storage.set_string(kGuiMemoryKey, serialize_memory(ctx.memory()));
  storage.flush();
}

}  // namespace

const std::optional<NativeInput>& native_input() { return g_native_input; }

int run_native(const NativeOptions& options, const AppCreator& create) {
  const std::filesystem::path storage_file =
      options.persistence_path ? *options.persistence_path : default_storage_file(std::nullopt);
  // Before anything is opened or written: a second program on the same folder would overwrite the
  // first one's saves.
  LockOutcome locked = lock_folder(storage_file.has_parent_path() ? storage_file.parent_path() : ".");
  if (locked.taken_elsewhere) {
    std::fprintf(stderr, "%s\n", locked.text.c_str());
    // Started from a desktop launcher, nobody reads the terminal: the desktop shows it too.
    if (desktop::has_display()) (void)desktop::show_error(options.title, locked.text);
    return 1;
  }
  if (!locked.text.empty()) std::fprintf(stderr, "%s\n", locked.text.c_str());

  glfwSetErrorCallback(on_error);
  if (!glfwInit()) {
    std::fprintf(stderr, "Impossible d’initialiser l’affichage (GLFW).\n");
    return 1;
  }
  std::optional<StopSignals> stop_signals(std::in_place);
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
    stop_signals.reset();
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
  glfwSetDropCallback(window, on_drop);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.FontAllowUserScaling = false;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330");
  build_fonts(*io.Fonts, 1.0f);

  auto storage = std::make_unique<Storage>(storage_file);
  if (!storage->load_note().empty()) std::fprintf(stderr, "%s\n", storage->load_note().c_str());
  GlTextures textures;
  RepaintHandle repaint([] { glfwPostEmptyEvent(); });
  GuiContext ctx(repaint, textures, storage.get());
  if (auto memory = storage->get_string(kGuiMemoryKey)) ctx.memory() = parse_memory(*memory);
  auto windows = std::make_unique<GlfwWindowHost>(window, options.app_id, ctx, [] { g_input_seen = true; });
  ctx.set_window_host(windows.get());
  // After the app: the saves, the detached windows, the GUI, then the window and GLFW.
  const auto close_window = [&] {
    storage.reset();
    ctx.set_window_host(nullptr);
    windows.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    textures.destroy_all();
    glfwDestroyWindow(window);
    stop_signals.reset();
    glfwTerminate();
  };
  CreationContext creation{ctx, storage.get(), locked.text};
  std::unique_ptr<GuiApp> app = create(creation);
  if (!app) {
    std::fprintf(stderr, "Application non créée.\n");
    close_window();
    return 1;
  }

  auto last_save = SteadyClock::now();
  repaint.request_repaint();
  while (!glfwWindowShouldClose(window) && !StopSignals::requested()) {
    auto wait_until = last_save + app->auto_save_interval();
    if (const auto d = repaint.deadline(); d && *d < wait_until) wait_until = *d;
    const auto now_before = SteadyClock::now();
    if (wait_until > now_before) {
      const double seconds = std::chrono::duration<double>(wait_until - now_before).count();
      glfwWaitEventsTimeout(seconds);
    } else {
      glfwPollEvents();
    }
    if (glfwWindowShouldClose(window) || StopSignals::requested()) break;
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
    const bool ctrl = glfwGetKey(window, GLFW_KEY_LEFT_CONTROL) == GLFW_PRESS ||
                      glfwGetKey(window, GLFW_KEY_RIGHT_CONTROL) == GLFW_PRESS;
    g_native_input = NativeInput{
        glfwGetWindowAttrib(window, GLFW_FOCUSED) != 0, ctrl && glfwGetKey(window, GLFW_KEY_V) == GLFW_PRESS,
        std::move(g_drops),
        g_drop_position ? std::optional(ImVec2(g_drop_position->x / z, g_drop_position->y / z)) : std::nullopt};
    g_drops.clear();
    g_drop_position.reset();
    ImGui::NewFrame();
    app->update(ctx);
    ImGui::Render();
    windows->end_frame();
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
    textures.frame_drawn();
    glfwSwapBuffers(window);
    windows->present();
    if (input) repaint.request_repaint_after(std::chrono::milliseconds(16));
    if (ctx.close_requested()) glfwSetWindowShouldClose(window, GLFW_TRUE);
  }

  // The loop waits no more; a worker that reports later must not call into GLFW while it goes.
  repaint.disarm();
  save_all(*app, ctx, *storage);
  app->on_exit();
  storage->wait_idle();
  app.reset();
  close_window();
  return 0;
}

}  // namespace quelmar
