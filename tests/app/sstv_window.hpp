// The SSTV page of the real program under a private X server, for the window tests: the program
// started with its own data folder and layout dump, clicks by label, screenshots, waits, pixel counts,
// the RX gallery's sidecars and raw audio played into a private PulseAudio sink.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "profile/station.hpp"
#include "profile/station_write.hpp"
#include "ui/storage.hpp"
#include "support/layout.hpp"
#include "support/process.hpp"
#include "support/pulse.hpp"
#include "support/x11.hpp"

namespace sstv_window {

using namespace std::chrono_literals;

inline int red(std::uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); }
inline int green(std::uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
inline int blue(std::uint32_t c) { return static_cast<int>(c & 0xFF); }

inline bool greyish(std::uint32_t c) {
  return red(c) > 90 && std::abs(red(c) - green(c)) < 12 && std::abs(green(c) - blue(c)) < 12;
}
inline bool yellowish(std::uint32_t c) { return red(c) > 90 && green(c) > 90 && blue(c) < 60 && std::abs(red(c) - green(c)) < 20; }
inline bool whiteish(std::uint32_t c) { return red(c) > 200 && green(c) > 200 && blue(c) > 200; }
inline bool cyanish(std::uint32_t c) { return red(c) < 60 && green(c) > 120 && blue(c) > 120; }
inline bool reddish(std::uint32_t c) { return red(c) > 120 && green(c) < 60 && blue(c) < 60; }
inline bool waterfall_green(std::uint32_t c) { return green(c) > 40 && red(c) < 20 && blue(c) < 20; }

// The strip's geometry in window pixels, from its reported rectangle and the zoom.
struct StripGeometry {
  float x0, y0, x1, y1, z;
  float l() const { return x0 + 49 * z; }
  float o() const { return x1 - 5 * z; }
  float top() const { return y0 + 19 * z; }
  float m() const { return y0 + 18 * z + 0.62f * ((y1 - 16 * z) - (y0 + 18 * z)); }
  float x_of(float hz) const { return l() + (o() - l()) * (hz - 1000) / 1500; }
};

// Rows of the band [y0, y1) in which one of the three columns around x matches.
template <class Match>
inline double share_of_rows(const test_support::Image& img, float x, float y0, float y1, Match match) {
  int hit = 0, rows = 0;
  const int cx = static_cast<int>(std::lround(x));
  for (int y = static_cast<int>(std::ceil(y0)) + 1; y < static_cast<int>(y1) - 1; ++y, ++rows)
    for (int dx = -1; dx <= 1; ++dx)
      if (match(img.pixel(cx + dx, y))) {
        ++hit;
        break;
      }
  return rows ? static_cast<double>(hit) / rows : 0.0;
}

template <class Match>
inline int count_in(const test_support::Image& img, float x0, float y0, float x1, float y1, Match match) {
  int n = 0;
  for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y)
    for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) n += match(img.pixel(x, y)) ? 1 : 0;
  return n;
}

class SstvRxWindow : public ::testing::Test {
 protected:
  void start(const std::map<std::string, std::string>& extra, std::optional<station::Station> profile = {}) {
    ASSERT_TRUE(test_support::on_path("Xvfb")) << "Xvfb manquant : lancer scripts/install-deps.sh";
    x_ = std::make_unique<test_support::Xvfb>();
    ASSERT_FALSE(x_->display().empty()) << "Xvfb n’a pas démarré";
    data_ = test_support::make_temp_dir();
    if (profile) {
      ui::Storage stored(std::filesystem::path(data_) / "ui-state.ron");
      stored.set_string("station-v1", station::station_json(*profile));
      stored.flush();
      stored.wait_idle();
    }
    std::map<std::string, std::string> env = {
        {"DISPLAY", x_->display()}, {"QUELMAR_DATA_DIR", data_}, {"QUELMAR_LAYOUT_DUMP", layout_file()}};
    env.insert(extra.begin(), extra.end());
    app_ = test_support::spawn({QUELMAR_EXE}, env, data_ + "/quelmar.log");
    ASSERT_GT(app_.pid, 0);
    conn_ = std::make_unique<test_support::XConnection>(x_->display());
    ASSERT_TRUE(conn_->ok());
    auto win = conn_->find_window("Quelmar • Station satellite");
    ASSERT_TRUE(win) << "fenêtre introuvable";
    win_ = win->id;
  }
  void TearDown() override {
    if (win_) conn_->request_close(win_);
    if (app_.pid > 0) app_.wait_for(10s);
    conn_.reset();
    if (!data_.empty()) std::filesystem::remove_all(data_);
  }
  std::string layout_file() const { return data_ + "/layout.txt"; }

  // The layout once it holds `label` (at most 10 s).
  test_support::Layout layout_with(const std::string& label) {
    test_support::Layout layout;
    for (int i = 0; i < 100; ++i) {
      layout = test_support::read_layout(layout_file());
      if (layout.find(label)) return layout;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "« " << label << " » absent du relevé";
    return layout;
  }
  void open_sstv_page() {
    const auto layout = layout_with("Atelier SSTV");
    const auto pill = layout.find("Atelier SSTV");
    ASSERT_TRUE(pill);
    conn_->move_pointer(win_, static_cast<int>(pill->cx()), static_cast<int>(pill->cy()));
    std::this_thread::sleep_for(100ms);
    conn_->click(win_, static_cast<int>(pill->cx()), static_cast<int>(pill->cy()));
    std::this_thread::sleep_for(300ms);
    conn_->move_pointer(win_, 5, 5);
    for (int i = 0; i < 50 && test_support::read_layout(layout_file()).page != 2; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(test_support::read_layout(layout_file()).page, 2);
  }
  StripGeometry strip(const test_support::Layout& layout) {
    const auto r = layout.find("##rx-strip");
    EXPECT_TRUE(r);
    if (!r) return {0, 0, 0, 0, 1};
    return {r->x0, r->y0, r->x1, r->y1, layout.zoom};
  }
  test_support::Image capture(const std::string& name) {
    auto img = conn_->capture(win_);
    EXPECT_TRUE(img);
    if (!img) return {};
    test_support::write_png(std::string(QUELMAR_BINARY_DIR) + "/" + name + ".png", *img);
    return *img;
  }
  std::optional<test_support::Placed> status_item(const test_support::Layout& layout) {
    for (const auto& p : layout.items)
      if (p.label.starts_with("1000–2500 Hz") || p.label.starts_with("Spectre / waterfall")) return p;
    return std::nullopt;
  }

  std::unique_ptr<test_support::Xvfb> x_;
  std::string data_;
  test_support::Process app_;
  std::unique_ptr<test_support::XConnection> conn_;
  unsigned long win_ = 0;
};

// The workbench's own controls on a live input: a Robot 36 picture with noise at 20 dB SNR.
class SstvWorkbenchWindow : public SstvRxWindow {
 protected:
  // Waits until the program has drawn `n` more frames (at most 10 s).
  void wait_frames(long n) {
    const long from = test_support::read_layout(layout_file()).frame;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (test_support::read_layout(layout_file()).frame < from + n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);
  }
  // Clicks the first place of `label` once the layout holds it. The toolkit reads the pointer once a
  // frame, so a slow frame could see the button pressed with the pointer already gone, or a place
  // taken from a frame before a bar changed height: the pointer rests on the place until a frame
  // drawn with it there agrees on the place, and stays there for the frames of the press and release.
  void click_label(const std::string& label) {
    auto item = layout_with(label).find(label);
    ASSERT_TRUE(item) << label;
    for (int i = 0; i < 10; ++i) {
      conn_->move_pointer(win_, static_cast<int>(item->cx()), static_cast<int>(item->cy()));
      wait_frames(2);
      const auto again = test_support::read_layout(layout_file()).find(label);
      ASSERT_TRUE(again) << label;
      const bool settled = std::abs(again->cx() - item->cx()) < 1 && std::abs(again->cy() - item->cy()) < 1;
      item = again;
      if (settled) break;
    }
    conn_->click(win_, static_cast<int>(item->cx()), static_cast<int>(item->cy()));
    wait_frames(2);
    conn_->move_pointer(win_, 5, 5);
    wait_frames(1);
  }
  // The lines received as the progress text shows them, or -1.
  int progress_lines() {
    for (const auto& p : test_support::read_layout(layout_file()).items)
      if (p.label.find(" lignes · ") != std::string::npos) return std::atoi(p.label.c_str());
    return -1;
  }
  template <class F>
  bool wait_for(F done, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }
  bool has_label_starting(const std::string& prefix) {
    for (const auto& p : test_support::read_layout(layout_file()).items)
      if (p.label.starts_with(prefix)) return true;
    return false;
  }
  // Sidecars of the RX gallery, oldest first.
  std::vector<std::filesystem::path> sidecars() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(data_) / "history", ec))
      if (e.path().extension() == ".json") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  test_support::Process play(const test_support::PulseServer& server, const std::string& raw) {
    return test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                                "--channels=1", "--device=" + server.sink(), raw},
                               server.client_env());
  }
};

}  // namespace sstv_window
