// The whole application headless, for the shell's tests: the GUI over a storage file, StationApp made
// on it as the shell makes it (secrets kept in memory), and the frames and clicks of a test, each frame
// one run of StationApp::update. A fixture derives from it beside ::testing::Test:
//
//   class Journal : public ::testing::Test, public frames::AppHarness {
//     void SetUp() override { start_app(dir_ / "ui-state.ron"); frames(2); }
//     void TearDown() override { stop_app(); }
//   };
//   TEST_F(Journal, ...) { ASSERT_TRUE(click("Journal")); EXPECT_EQ(app_->page, Page::Journal); }
//
// The pointer helpers of frame_harness.hpp take one_frame() where a test needs a click without what
// follows it here.
#pragma once

#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/http.hpp"
#include "platform/secret_store.hpp"
#include "shell/station_app.hpp"
#include "support/process.hpp"
#include "ui/frame_harness.hpp"
#include "ui/headless.hpp"

namespace frames {

struct AppHarness {
  // The GUI of `size` points over `storage_file` (none: nothing is stored), then the application on
  // it; no frame yet.
  void start_app(const std::optional<std::filesystem::path>& storage_file, ImVec2 size = ImVec2(1360, 900)) {
    // Nothing leaves the machine: the start-up update check fails at once, silently.
    http::set_loopback_only(true);
    private_user_folders();
    gui_ = std::make_unique<headless::Gui>(storage_file, size);
    quelmar::CreationContext creation{*gui_->gui, gui_->storage.get()};
    app_ = quelmar::main::app_new(creation, {std::make_unique<secret_store::MemoryStore>(), {}});
  }
  // The application goes before its GUI.
  void stop_app() {
    app_.reset();
    gui_.reset();
  }

  // The user's data and settings folders of this process point into a folder of its own, unless
  // the test (or an earlier harness of the process, for a restart) chose them, so that tests
  // running side by side never share the user's data folder. Removed when the process ends.
  static void private_user_folders() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return;
    static const std::filesystem::path made = test_support::make_temp_dir("quelmar-user");
    setenv("XDG_DATA_HOME", (made / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (made / "config").c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
  }

  void frame() {
    gui_->frame([&] { app_->update(*gui_->gui); });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  OneFrame one_frame() {
    return [this] { frame(); };
  }

  // A click as the user makes it (frames::click), then the pointer off every control and
  // `frames_after_click` more frames.
  void click(ImVec2 at) {
    frames::click(at, one_frame());
    after_click();
  }
  // The same on the `index`-th place of `label` in the last frame; false when it was not drawn.
  bool click(std::string_view label, std::size_t index = 0) {
    if (!frames::click(label, one_frame(), index)) return false;
    after_click();
    return true;
  }
  // frames::hover: the pointer stays on the label.
  bool hover(std::string_view label, std::size_t index = 0) { return frames::hover(label, one_frame(), index); }
  // Whether `text` is drawn with the pointer resting on `label` (two frames); the pointer then goes
  // away for a frame.
  bool hover_shows(std::string_view label, std::string_view text) {
    if (!frames::hover(label, one_frame())) return false;
    const bool shown = ui::probe::find(text).has_value();
    away();
    frame();
    return shown;
  }
  // Pressed on `label`, moved `dx` points a frame for `steps` frames, released; then as after a
  // click. False when the label was not drawn in the last frame.
  bool drag(std::string_view label, float dx, int steps = 1) {
    const auto r = ui::probe::find(label);
    if (!r) return false;
    frames::drag(r->center(), ImVec2(r->center().x + dx * static_cast<float>(steps), r->center().y), steps,
                 one_frame());
    after_click();
    return true;
  }

  int frames_after_click = 0;
  std::unique_ptr<headless::Gui> gui_;
  std::unique_ptr<quelmar::StationApp> app_;

 private:
  void after_click() {
    away();
    frames(frames_after_click);
  }
};

}  // namespace frames
