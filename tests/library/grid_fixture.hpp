// A gallery in a temporary folder drawn by headless frames: pictures stored with their sidecars, the
// picture to send's fields the grid changes, and helpers to click, right-click and wait for the
// thumbnails the workers make.
#pragma once

#include <imgui.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "library/gallery_grid.hpp"
#include "library/gallery_storage.hpp"
#include "library/library.hpp"
#include "library_fixture.hpp"
#include "ui/frame_harness.hpp"
#include "ui/theme.hpp"

namespace library_test {

class GridGallery : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    ui::apply_theme();
    lib = sstv_library::open_library(dir_ / "donnees");
  }
  void TearDown() override {
    lib = sstv_library::LibraryState();  // textures released while the GUI is there
    TempDir::TearDown();
  }

  // A received picture ("history") or a photo (mode "Import", "rero"), stored newest first.
  void add(const std::string& id, std::string title, std::string mode = "Martin 1", std::size_t w = 16,
           std::size_t h = 12) {
    records::Entry e = sidecar(id, std::move(mode));
    e.title = std::move(title);
    e.width = static_cast<std::uint32_t>(w);
    e.height = static_cast<std::uint32_t>(h);
    ASSERT_TRUE(sstv_library::store_entry(lib, e, pattern(w, h)));
  }
  // `count` received pictures "rx-0000"… titled "Image 0"…; the last one is shown first.
  void add_many(std::size_t count, const std::string& mode = "Martin 1") {
    for (std::size_t i = 0; i < count; ++i) add(fmt::format("rx-{:04}", i), fmt::format("Image {}", i), mode);
  }
  std::filesystem::path file(const std::string& id, const char* folder = "history") const {
    return lib.data_dir / folder / (id + ".png");
  }

  // One frame of the grid in a window `width` points wide.
  void frame(float width = 800) {
    gui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 900));
      ImGui::Begin("##grille", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      sstv_library::thumbnail_grid(lib, view, *gui.gui, target);
      ImGui::End();
    });
  }
  std::function<void()> one_frame(float width = 800) {
    return [this, width] { frame(width); };
  }
  // Frames until every thumbnail asked for came back (a few seconds at most).
  void settle(float width = 800) {
    frame(width);
    for (int i = 0; i < 2000 && lib.thumbnails.pending() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      frame(width);
    }
    frame(width);
  }
  // A click on the label where the latest frame drew it, then one more frame: what the grid drew
  // above the clicked item (the selection strip above the cells) shows its effect in that frame.
  bool click(const std::string& label, std::size_t index = 0) {
    frame();
    if (!frames::click(label, one_frame(), index)) return false;
    frame();
    return true;
  }
  // The secondary button pressed and released on the label: its context menu opens.
  bool right_click(const std::string& label) {
    const auto r = ui::probe::find(label);
    if (!r) return false;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = r->center();
    frame();
    io.MouseDown[1] = true;
    frame();
    io.MouseDown[1] = false;
    frame();
    frame();
    return true;
  }
  bool shown(const std::string& label) const { return ui::probe::find(label).has_value(); }

  headless::Gui gui{std::nullopt};
  sstv_library::LibraryState lib;
  sstv_library::GalleryView view;
  std::optional<sstv::RgbPicture> background_photo;
  std::string preview_stamp = "rendu";
  std::optional<std::pair<std::string, sstv::RgbPicture>> correspondent_picture;
  records::Contact contact;
  std::optional<records::PassLink> pass_context;
  int replies = 0;
  sstv_library::PictureToSend target{background_photo, preview_stamp, correspondent_picture,
                                     contact,          pass_context,  [this] { ++replies; }};
};

}  // namespace library_test
