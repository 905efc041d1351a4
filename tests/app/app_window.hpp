// The real program under a private X server for the window tests. Each test has its own display
// (Xvfb picks a free one), its own data folder and layout dump, its own per-user folders (home, XDG
// folders, runtime folder; no session bus, no sound server but its own), and the peers it asks for
// on free ports or private sockets: a PulseAudio server whose client variables the program gets,
// rigctld with the dummy rig. So tests run side by side. The fixture waits on the layout, clicks by
// place or by label once a frame has seen the pointer there, types, and keeps screenshots beside the
// test program.
//
//   class RadioPage : public app_window::AppWindow {};
//   TEST_F(RadioPage, ...) {
//     make_data();
//     ASSERT_NO_FATAL_FAILURE(use_pulse());
//     launch({{"QUELMAR_DATA_DIR", data_}}, 1360, 900);
//     click_label("Radio & audio");
//   }
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "profile/station.hpp"
#include "profile/station_write.hpp"
#include "support/layout.hpp"
#include "support/process.hpp"
#include "support/pulse.hpp"
#include "support/rigctld.hpp"
#include "support/x11.hpp"
#include "ui/storage.hpp"

namespace app_window {

using namespace std::chrono_literals;

inline constexpr const char* kTitle = "Quelmar • Station satellite";

template <class Base = ::testing::Test>
class AppWindowOn : public Base {
 protected:
  // ---- Before the program --------------------------------------------------------------------

  // A private X server on a free display and a connection to it; launch() starts one when the test
  // has not.
  void start_display() {
    if (x_) return;
    ASSERT_TRUE(test_support::on_path("Xvfb")) << "Xvfb manquant : lancer scripts/install-deps.sh";
    x_ = std::make_unique<test_support::Xvfb>();
    ASSERT_FALSE(x_->display().empty()) << "Xvfb n’a pas démarré";
    conn_ = std::make_unique<test_support::XConnection>(x_->display());
    ASSERT_TRUE(conn_->ok());
  }
  // A new folder of the test's own in data_, removed at the end; the layout dump goes there.
  const std::string& make_data(const std::string& prefix = "quelmar-test") {
    data_ = test_support::make_temp_dir(prefix);
    EXPECT_FALSE(data_.empty());
    layout_ = data_ + "/layout.txt";
    return data_;
  }
  // The profile the program reads at start, in data_'s storage file.
  void store_profile(const station::Station& profile) {
    ui::Storage stored(std::filesystem::path(data_) / "ui-state.ron");
    stored.set_string("station-v1", station::station_json(profile));
    stored.flush();
    stored.wait_idle();
  }
  // A private PulseAudio server with these null sinks (the first one's monitor the default source,
  // the last one the default sink); the program reaches it, and it alone.
  void use_pulse(std::vector<std::string> sinks = {"quelmar_rx"}) {
    pulse_ = std::make_unique<test_support::PulseServer>(std::move(sinks));
    ASSERT_TRUE(pulse_->ok()) << pulse_->error();
  }
  // rigctld with the dummy rig on a free loopback port.
  void use_rigctld() {
    rigctld_ = test_support::RigctldServer::start();
    ASSERT_TRUE(rigctld_) << "rigctld (libhamlib-utils) did not start";
  }

  // The per-user folders every program of the test gets, made on first use and removed at the end:
  // a home, the XDG folders, a runtime folder, a session bus address that leads nowhere, and a sound
  // server socket that is not there, autospawn off (use_pulse() replaces the sound server and the
  // runtime folder with its own). The programs of one test share them, as two starts by one user do.
  std::map<std::string, std::string> user_env() {
    if (user_.empty()) {
      user_ = test_support::make_temp_dir("quelmar-user");
      EXPECT_FALSE(user_.empty());
      for (const char* sub : {"home", "config", "data", "cache", "state", "run"})
        std::filesystem::create_directories(user_ + "/" + sub);
      std::filesystem::permissions(user_ + "/run", std::filesystem::perms::owner_all);
      std::ofstream(user_ + "/pulse-client.conf") << "autospawn = no\n";
    }
    return {{"HOME", user_ + "/home"},
            {"XDG_CONFIG_HOME", user_ + "/config"},
            {"XDG_DATA_HOME", user_ + "/data"},
            {"XDG_CACHE_HOME", user_ + "/cache"},
            {"XDG_STATE_HOME", user_ + "/state"},
            {"XDG_RUNTIME_DIR", user_ + "/run"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + user_ + "/run/bus"},
            {"PULSE_SERVER", "unix:" + user_ + "/run/pulse/native"},
            {"PULSE_CLIENTCONFIG", user_ + "/pulse-client.conf"}};
  }

  // ---- The program ---------------------------------------------------------------------------

  // A program on the display, its output in `log`: `env` on top of DISPLAY, the layout dump, the
  // test's per-user folders and the PulseAudio server's client variables.
  test_support::Process spawn_on_display(const std::vector<std::string>& argv,
                                         const std::map<std::string, std::string>& env, const std::string& log) {
    // The start-up update check stays on the loopback (a closed port) unless a test serves it.
    std::map<std::string, std::string> all = {{"DISPLAY", x_->display()},
                                              {"QUELMAR_LAYOUT_DUMP", layout_},
                                              {"QUELMAR_TEST_RELEASES_API", "https://127.0.0.1:9"}};
    for (const auto& [k, v] : user_env()) all[k] = v;
    if (pulse_)
      for (const auto& [k, v] : pulse_->client_env()) all[k] = v;
    for (const auto& [k, v] : env) all[k] = v;
    return test_support::spawn(argv, all, log);
  }
  // Starts the program, its output in data_/quelmar.log, and waits for its window. `data_` must be
  // made before.
  void launch(const std::map<std::string, std::string>& env = {}) {
    ASSERT_NO_FATAL_FAILURE(start_display());
    ASSERT_FALSE(data_.empty()) << "make_data() first";
    if (layout_.empty()) layout_ = data_ + "/layout.txt";
    app_ = spawn_on_display({QUELMAR_EXE}, env, data_ + "/quelmar.log");
    ASSERT_GT(app_.pid, 0);
    auto win = conn_->find_window(kTitle);
    ASSERT_TRUE(win) << "fenêtre introuvable";
    window_ = *win;
    win_ = win->id;
    width_ = win->width;
    height_ = win->height;
  }
  // The same in a `width` × `height` window.
  void launch(const std::map<std::string, std::string>& env, int width, int height) {
    ASSERT_NO_FATAL_FAILURE(launch(env));
    resize(width, height);
  }
  void resize(int width, int height) {
    width_ = width;
    height_ = height;
    conn_->resize(win_, width, height);
  }
  // Asks the window to close as a window manager would; the program's exit status once it ended
  // within `timeout`.
  std::optional<int> close(std::chrono::milliseconds timeout = 10s) {
    if (!win_) return std::nullopt;
    const unsigned long win = std::exchange(win_, 0);
    if (!app_.running()) return app_.wait_for(0ms);
    EXPECT_TRUE(conn_->request_close(win));
    return app_.wait_for(timeout);
  }
  void TearDown() override {
    close();
    app_.terminate();
    if (Base::HasFailure() && !data_.empty()) print_log(data_ + "/quelmar.log");
    conn_.reset();
    rigctld_.reset();
    pulse_.reset();
    if (!data_.empty()) std::filesystem::remove_all(data_);
    if (!user_.empty()) std::filesystem::remove_all(user_);
  }

  // The end of a program's output, for the report of a failed test (its folder goes at the end).
  static void print_log(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) return;
    if (text.size() > 4000) text = "…" + text.substr(text.size() - 4000);
    std::printf("--- %s ---\n%s\n---\n", path.c_str(), text.c_str());
  }

  // ---- The layout ----------------------------------------------------------------------------

  // The layout once `ready` holds for it (at most `tenths` tenths of a second: the default leaves
  // room for a machine loaded by tests running side by side).
  std::optional<test_support::Layout> layout_when(const std::function<bool(const test_support::Layout&)>& ready,
                                                  int tenths = 300) {
    for (int i = 0; i < tenths; ++i) {
      auto layout = test_support::read_layout(layout_);
      if (layout.zoom > 0 && ready(layout)) return layout;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  // The place `pick` chooses once the frames agree on it: a place read before a resize or a change
  // of zoom took effect is stale, and a click there lands on something else.
  std::optional<test_support::Placed> settled_place(
      const std::function<std::optional<test_support::Placed>(const test_support::Layout&)>& pick) {
    auto place = pick(test_support::read_layout(layout_));
    for (int i = 0; i < 20; ++i) {
      settle(3);
      auto again = pick(test_support::read_layout(layout_));
      const bool same =
          place && again && std::abs(again->cx() - place->cx()) < 1 && std::abs(again->cy() - place->cy()) < 1;
      place = std::move(again);
      if (same) break;
    }
    return place;
  }
  std::optional<test_support::Layout> layout_with(const std::string& label) {
    return layout_when([&](const test_support::Layout& l) { return l.find(label).has_value(); });
  }
  // Waits until the program has drawn `frames` more frames (at most `timeout`; a frame may take
  // seconds on a loaded machine).
  void settle(int frames = 3, std::chrono::milliseconds timeout = 10s) {
    const long from = test_support::read_layout(layout_).frame;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (test_support::read_layout(layout_).frame < from + frames && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
  }

  // ---- Pointer and keyboard ------------------------------------------------------------------

  // Where the pointer rests between clicks: away from every control.
  void rest_pointer() {
    if (rest_)
      conn_->move_pointer(win_, rest_->first, rest_->second);
    else
      conn_->move_pointer(win_, width_ - 5, height_ - 5);
  }
  // A click at the centre of `p`.
  void click(const test_support::Placed& p) { click_at(static_cast<int>(p.cx()), static_cast<int>(p.cy())); }
  // A click at (x, y): the toolkit reads the pointer once a frame, so the pointer stays in place
  // over a frame before the press and the frames of the press, then rests.
  void click_at(int x, int y) {
    conn_->move_pointer(win_, x, y);
    settle(2);
    conn_->click(win_, x, y);
    settle(2);
    rest_pointer();
    settle(1);
  }
  // Clicks the first place of `label` once the layout holds it. A place taken from a frame before a
  // bar changed height would be stale: the pointer rests on the place until a frame drawn with it
  // there agrees on the place, and stays there for the frames of the press and release (a slow
  // frame may take seconds on a loaded machine).
  void click_label(const std::string& label) {
    const auto layout = layout_with(label);
    ASSERT_TRUE(layout) << "« " << label << " » absent du relevé";
    auto item = layout->find(label);
    for (int i = 0; i < 10; ++i) {
      conn_->move_pointer(win_, static_cast<int>(item->cx()), static_cast<int>(item->cy()));
      settle(2, 10s);
      const auto again = test_support::read_layout(layout_).find(label);
      ASSERT_TRUE(again) << label;
      const bool settled = std::abs(again->cx() - item->cx()) < 1 && std::abs(again->cy() - item->cy()) < 1;
      item = again;
      if (settled) break;
    }
    conn_->click(win_, static_cast<int>(item->cx()), static_cast<int>(item->cy()));
    settle(2, 10s);
    rest_pointer();
    settle(1, 10s);
  }
  // A click at the centre of `p` for a test that watches the frames after it: back once the frames
  // of the press and of the release are drawn (a button takes the click on the release, and the
  // toolkit reads the pointer's place once a frame, so it must still be there), the pointer then
  // resting.
  void press(const test_support::Placed& p) {
    const int x = static_cast<int>(p.cx()), y = static_cast<int>(p.cy());
    conn_->move_pointer(win_, x, y);
    settle(2);
    conn_->click(win_, x, y);
    settle(2);
    rest_pointer();
  }
  // Types `text` into the window as a keyboard does (xdotool); its exit status.
  // Pastes what `owner` (an xclip started on the display) serves as `target`: waits until the
  // clipboard offers it, then holds Ctrl+V for a few frames, as a hand does (a tap shorter than a
  // frame of a loaded machine is never seen by the program's key polling). The xdotool status.
  int paste_from_clipboard(const std::string& target) {
    const std::map<std::string, std::string> env{{"DISPLAY", x_->display()}};
    for (int i = 0; i < 100; ++i) {
      const auto offered = test_support::run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, env, 5s);
      if (offered.status == 0 && offered.out.find(target) != std::string::npos) break;
      std::this_thread::sleep_for(100ms);
    }
    conn_->focus(win_);
    std::this_thread::sleep_for(300ms);
    if (const int down = test_support::run({"xdotool", "keydown", "ctrl+v"}, env, 20s).status; down != 0) return down;
    std::this_thread::sleep_for(400ms);
    return test_support::run({"xdotool", "keyup", "ctrl+v"}, env, 20s).status;
  }

  int type_text(const std::string& text) {
    conn_->focus(win_);
    return test_support::run({"xdotool", "type", "--delay", "8", "--", text}, {{"DISPLAY", x_->display()}}, 60s).status;
  }

  // ---- Pictures ------------------------------------------------------------------------------

  // A capture once two in a row are equal, of the window's size and not a plain fill (at most
  // `tries` of 250 ms); nothing when the window does not settle.
  std::optional<test_support::Image> settled_capture(int tries = 32) {
    std::optional<test_support::Image> last;
    for (int i = 0; i < tries; ++i) {
      std::this_thread::sleep_for(250ms);
      auto img = conn_->capture(win_);
      if (img && last && img->width == width_ && img->height == height_ && img->rgba == last->rgba &&
          img->distinct_colours() > 16)
        return img;
      last = std::move(img);
    }
    return std::nullopt;
  }
  // The settled window (or, when it does not settle, the window as it is), written beside the test
  // program under `name`.
  test_support::Image shot(const std::string& name) {
    auto img = settled_capture();
    if (!img) img = conn_->capture(win_);
    EXPECT_TRUE(img);
    if (!img) return {};
    write(name, *img);
    return *img;
  }
  // The window as it is now, written beside the test program as `name`.png.
  test_support::Image capture(const std::string& name) {
    auto img = conn_->capture(win_);
    EXPECT_TRUE(img);
    if (!img) return {};
    write(name + ".png", *img);
    return *img;
  }
  static void write(const std::string& name, const test_support::Image& img) {
    test_support::write_png(std::string(QUELMAR_BINARY_DIR) + "/" + name, img);
  }

  std::unique_ptr<test_support::Xvfb> x_;
  std::unique_ptr<test_support::XConnection> conn_;
  std::unique_ptr<test_support::PulseServer> pulse_;
  std::optional<test_support::RigctldServer> rigctld_;
  std::string data_, layout_;
  std::string user_;  // the per-user folders (user_env())
  test_support::Process app_;
  test_support::WindowInfo window_;  // as found at start
  unsigned long win_ = 0;
  int width_ = 0, height_ = 0;
  std::optional<std::pair<int, int>> rest_;  // where the pointer rests; the bottom right corner when unset
};
using AppWindow = AppWindowOn<>;

}  // namespace app_window
