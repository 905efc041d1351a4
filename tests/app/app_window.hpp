// The real program under a private X server for the window tests: started with its own data folder
// and layout dump, waits on the layout, clicks by position once a frame has seen the pointer there,
// and screenshots written beside the test program.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/layout.hpp"
#include "support/process.hpp"
#include "support/x11.hpp"

namespace app_window {

using namespace std::chrono_literals;

template <class Base = ::testing::Test>
class AppWindowOn : public Base {
 protected:
  // Starts the program in a `width` × `height` window; `env` comes on top of DISPLAY and the layout
  // dump. `data_` must be made before.
  void launch(const std::map<std::string, std::string>& env, int width, int height) {
    ASSERT_TRUE(test_support::on_path("Xvfb"));
    x_ = std::make_unique<test_support::Xvfb>();
    ASSERT_FALSE(x_->display().empty());
    layout_ = data_ + "/layout.txt";
    std::map<std::string, std::string> all = {{"DISPLAY", x_->display()}, {"QUELMAR_LAYOUT_DUMP", layout_}};
    for (const auto& [k, v] : env) all[k] = v;
    app_ = test_support::spawn({QUELMAR_EXE}, all, data_ + "/quelmar.log");
    ASSERT_GT(app_.pid, 0);
    conn_ = std::make_unique<test_support::XConnection>(x_->display());
    auto win = conn_->find_window("Quelmar • Station satellite");
    ASSERT_TRUE(win);
    win_ = win->id;
    width_ = width;
    height_ = height;
    conn_->resize(win_, width, height);
  }
  void TearDown() override {
    if (win_) conn_->request_close(win_);
    if (app_.pid > 0) app_.wait_for(std::chrono::seconds(10));
    conn_.reset();
    if (!data_.empty()) std::filesystem::remove_all(data_);
  }

  // The layout once `ready` holds for it (at most `tenths` tenths of a second).
  std::optional<test_support::Layout> layout_when(const std::function<bool(const test_support::Layout&)>& ready,
                                                  int tenths = 100) {
    for (int i = 0; i < tenths; ++i) {
      auto layout = test_support::read_layout(layout_);
      if (layout.zoom > 0 && ready(layout)) return layout;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  std::optional<test_support::Layout> layout_with(const std::string& label) {
    return layout_when([&](const test_support::Layout& l) { return l.find(label).has_value(); });
  }
  // Waits until the program has drawn `frames` more frames (at most 2 s).
  void settle(int frames = 3) {
    const long from = test_support::read_layout(layout_).frame;
    for (int i = 0; i < 200 && test_support::read_layout(layout_).frame < from + frames; ++i)
      std::this_thread::sleep_for(10ms);
  }
  // A click at `p`: the toolkit reads the pointer once a frame, so the pointer stays in place over
  // a frame before the press and the frames of the press, then goes away from every control.
  void click(const test_support::Placed& p) {
    const int x = static_cast<int>(p.cx()), y = static_cast<int>(p.cy());
    conn_->move_pointer(win_, x, y);
    settle(2);
    conn_->click(win_, x, y);
    settle(2);
    conn_->move_pointer(win_, width_ - 5, height_ - 5);
    settle(1);
  }
  // A capture once two in a row are equal (at most 8 s), written beside the test program.
  test_support::Image shot(const std::string& name) {
    std::optional<test_support::Image> last;
    for (int i = 0; i < 32; ++i) {
      std::this_thread::sleep_for(250ms);
      auto img = conn_->capture(win_);
      if (img && last && img->rgba == last->rgba && img->distinct_colours() > 16) break;
      last = std::move(img);
    }
    EXPECT_TRUE(last);
    if (!last) return {};
    test_support::write_png(std::string(QUELMAR_BINARY_DIR) + "/" + name, *last);
    return *last;
  }

  std::unique_ptr<test_support::Xvfb> x_;
  std::string data_, layout_;
  test_support::Process app_;
  std::unique_ptr<test_support::XConnection> conn_;
  unsigned long win_ = 0;
  int width_ = 0, height_ = 0;
};
using AppWindow = AppWindowOn<>;

}  // namespace app_window
