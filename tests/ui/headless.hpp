// ImGui frames without a window or renderer, for panel tests: fonts built, a recording texture
// registry, an optional storage file. The pointer is scripted by frame_harness.hpp.
#pragma once

#include <imgui.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "ui/fonts.hpp"
#include "ui/gui.hpp"
#include "ui/storage.hpp"
#include "ui/widgets.hpp"

namespace headless {

class Gui {
 public:
  explicit Gui(std::optional<std::filesystem::path> storage_file, ImVec2 size = ImVec2(1360, 900)) {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = size;
    io.DeltaTime = 1.0f / 60.0f;
    // As the window's OpenGL 3 backend declares: large draw lists are split at 64 K vertices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    build();
    if (storage_file) storage = std::make_unique<ui::Storage>(*storage_file);
    gui = std::make_unique<ui::GuiContext>(repaint, textures, storage.get());
    ui::probe::enable(true);
    ui::probe::clear();
  }
  ~Gui() {
    gui.reset();
    storage.reset();
    ui::probe::enable(false);
    ImGui::DestroyContext(ctx_);
  }

  // One frame around `body`; a zoom change asked by the previous frame is applied first, as the shell does.
  template <class F>
  void frame(F&& body) {
    if (auto z = gui->take_zoom_change()) {
      gui->apply_zoom(*z);
      build();
    }
    ImGui::NewFrame();
    body();
    ImGui::Render();
  }

  ui::RecordingTextures textures;
  ui::RepaintHandle repaint;
  std::unique_ptr<ui::Storage> storage;
  std::unique_ptr<ui::GuiContext> gui;

 private:
  void build() {
    ui::build_fonts(*ImGui::GetIO().Fonts, gui ? gui->zoom() : 1.0f);
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }
  ImGuiContext* ctx_ = nullptr;
};

}  // namespace headless
