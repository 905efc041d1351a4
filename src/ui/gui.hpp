// The GUI shell over Dear ImGui: the application interface it drives, the context it hands to every
// frame (zoom, repaint requests, textures, storage, GUI memory), usable with or without a window.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "ui/storage.hpp"

namespace ui {

class WindowHost;

using SteadyClock = std::chrono::steady_clock;

// Asks the shell for a frame, from any thread. Cheap to copy; copies go to workers.
class RepaintHandle {
 public:
  RepaintHandle();
  // `wake` interrupts the shell's wait for events (glfwPostEmptyEvent); may be empty.
  explicit RepaintHandle(std::function<void()> wake);
  void request_repaint() const;  // as soon as possible
  void request_repaint_after(std::chrono::milliseconds delay) const;
  // The earliest requested instant, if any (read by the shell).
  std::optional<SteadyClock::time_point> deadline() const;
  // Forgets the requests due by `now` (called by the shell as a frame starts).
  void clear_due(SteadyClock::time_point now) const;
  // No more wake-ups: later requests only record their instant. Returns once a wake-up under way has
  // finished, so that what `wake` calls can be shut down (detached workers outlive the loop).
  void disarm() const;

 private:
  struct State {
    std::mutex mutex;
    std::optional<SteadyClock::time_point> deadline;
    std::thread::id owner = std::this_thread::get_id();  // the GUI thread needs no wake-up
    std::mutex wake_mutex;  // held while `wake` runs; apart, so that no reader waits on a wake-up
    std::function<void()> wake;
  };
  std::shared_ptr<State> state_;
};

// Textures by name. The window uses OpenGL; headless frames use a registry that only records.
// Every upload gets an id of its own, also when it replaces a texture of the same name; a replaced
// or released texture stays valid until the frame being built has been drawn.
class TextureRegistry {
 public:
  virtual ~TextureRegistry() = default;
  // Creates or replaces the texture `name` from unmultiplied RGBA (4 bytes per pixel).
  virtual ImTextureID load_rgba(const std::string& name, int width, int height, const std::uint8_t* rgba,
                                bool linear) = 0;
  // The same from RGB (3 bytes per pixel).
  ImTextureID load_rgb(const std::string& name, int width, int height, const std::uint8_t* rgb, bool linear);
  virtual std::optional<ImTextureID> find(const std::string& name) const = 0;
  // Forgets `name`; an unknown name is ignored.
  virtual void release(const std::string& name) = 0;
  // Called by the shell once the frame's draw data has been rendered: deferred deletions happen here.
  virtual void frame_drawn() {}
  // The largest width or height of a texture, in pixels.
  virtual int max_size() const { return 16384; }
};

class RecordingTextures : public TextureRegistry {
 public:
  struct Entry {
    int width = 0, height = 0;
    bool linear = false;
    int uploads = 0;
    ImTextureID id = nullptr;        // of the latest upload
    std::vector<std::uint8_t> rgba;  // of the latest upload, when `keep_pixels`
  };
  ImTextureID load_rgba(const std::string& name, int width, int height, const std::uint8_t* rgba, bool linear) override;
  std::optional<ImTextureID> find(const std::string& name) const override;
  void release(const std::string& name) override;
  // Textures uploaded and not released.
  std::size_t live() const { return entries.size(); }
  std::map<std::string, Entry> entries;  // live textures by name
  int releases = 0;
  bool keep_pixels = false;
  int largest = 16384;  // what max_size() answers
  int max_size() const override { return largest; }

 private:
  std::intptr_t next_id_ = 0;
};

// What a frame may use of the shell.
class GuiContext {
 public:
  GuiContext(RepaintHandle repaint, TextureRegistry& textures, Storage* storage);

  // Zoom factor: every length in points is multiplied by it to give pixels. A change takes effect
  // when the next frame starts (the shell rebuilds the font atlas then).
  float zoom() const { return zoom_; }
  void set_zoom(float zoom);
  // The pending zoom set during this frame, taken by the shell.
  std::optional<float> take_zoom_change();
  void apply_zoom(float zoom) { zoom_ = zoom; }

  // The window's inner size in points at the zoom in force.
  ImVec2 screen_size() const { return ImGui::GetIO().DisplaySize; }

  const RepaintHandle& repaint() const { return repaint_; }
  void request_repaint_after(std::chrono::milliseconds d) const { repaint_.request_repaint_after(d); }
  TextureRegistry& textures() { return textures_; }
  Storage* storage() { return storage_; }

  // Memory for the run only, rebuilt by the frames that use it (the page accent).
  ImGuiStorage& temp() { return temp_; }
  // Memory kept across runs in the storage (which panels are separate windows, …).
  std::map<std::string, std::string>& memory() { return memory_; }

  // Separate OS windows for detachable panels; null when the shell has none (headless frames).
  WindowHost* window_host() const { return window_host_; }
  void set_window_host(WindowHost* host) { window_host_ = host; }

  void request_close() { close_requested_ = true; }
  bool close_requested() const { return close_requested_; }

 private:
  RepaintHandle repaint_;
  TextureRegistry& textures_;
  Storage* storage_;
  float zoom_ = 1.0f;
  std::optional<float> zoom_change_;
  ImGuiStorage temp_;
  std::map<std::string, std::string> memory_;
  bool close_requested_ = false;
  WindowHost* window_host_ = nullptr;
};

// The application as the shell drives it.
class GuiApp {
 public:
  virtual ~GuiApp() = default;
  virtual void update(GuiContext& ctx) = 0;
  virtual void save(Storage& storage) = 0;
  virtual void on_exit() {}
  virtual std::chrono::milliseconds auto_save_interval() const { return std::chrono::seconds(30); }
  // Premultiplied RGBA the window is cleared with before the panels are drawn.
  virtual std::array<float, 4> clear_color() const { return {0.047f, 0.047f, 0.047f, 1.0f}; }
  // Whether the shell keeps its GUI memory in the storage.
  virtual bool persist_gui_memory() const { return true; }
};

// Key of the GUI memory inside the storage.
inline constexpr const char* kGuiMemoryKey = "gui-memory";
std::string serialize_memory(const std::map<std::string, std::string>& memory);
std::map<std::string, std::string> parse_memory(const std::string& text);

}  // namespace ui
