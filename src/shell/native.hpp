// The native shell: one GLFW window with an OpenGL 3 context, Dear ImGui, the key-value storage, and
// an event loop that draws only when input arrives or a repaint is due.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "assets/logo_art.hpp"
#include "ui/gui.hpp"

namespace quelmar {

struct NativeOptions {
  std::string title;   // the application name, shown as the window title
  std::string app_id;  // X11 class and instance
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  std::optional<assets::RgbaImage> icon;
  // The storage file; without one the shell uses its per-user place for the application id.
  std::optional<std::filesystem::path> persistence_path;
};

struct CreationContext {
  ui::GuiContext& gui;
  ui::Storage* storage;  // null when persistence is unavailable
  // Why the data folder is not fully usable (read-only, no lock), for the status and the journal;
  // empty when all is well.
  std::string folder_note{};
};

using AppCreator = std::function<std::unique_ptr<ui::GuiApp>(CreationContext&)>;

// Opens the window, calls `create` once, runs the loop until the window closes; saves every
// auto_save_interval and at exit, then on_exit. Returns 0, or 1 when no window could be had.
int run_native(const NativeOptions& options, const AppCreator& create);

// What the window tells a frame beyond the toolkit's input, read from GLFW before each frame.
struct NativeInput {
  bool focused = false;                      // the window has keyboard focus
  bool ctrl_v = false;                       // Control and V both down now
  std::vector<std::filesystem::path> drops;  // files dropped since the last frame
  std::optional<ImVec2> drop_position;       // the pointer, in points, when files were dropped
};
// This frame's window input; nothing outside run_native's loop (headless frames).
const std::optional<NativeInput>& native_input();

}  // namespace quelmar
