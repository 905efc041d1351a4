// The SSTV page of the real program for the window tests, over the window fixture: the program started
// with its own data folder, the page opened, waits, pixel counts, the RX gallery's sidecars, and raw
// audio played into and recorded from the test's PulseAudio server.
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

#include "app_window.hpp"
#include "composer/photo_import.hpp"
#include "image/picture.hpp"

namespace sstv_window {

using namespace std::chrono_literals;

inline int red(std::uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); }
inline int green(std::uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
inline int blue(std::uint32_t c) { return static_cast<int>(c & 0xFF); }

inline bool greyish(std::uint32_t c) {
  return red(c) > 90 && std::abs(red(c) - green(c)) < 12 && std::abs(green(c) - blue(c)) < 12;
}
inline bool yellowish(std::uint32_t c) {
  return red(c) > 90 && green(c) > 90 && blue(c) < 60 && std::abs(red(c) - green(c)) < 20;
}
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

class SstvRxWindow : public app_window::AppWindow {
 protected:
  // The program with its own data folder (and that profile), `extra` in its environment, the
  // pointer resting at the top left corner between clicks.
  void start(const std::map<std::string, std::string>& extra, std::optional<station::Station> profile = {}) {
    make_data();
    if (profile) store_profile(*profile);
    std::map<std::string, std::string> env = {{"QUELMAR_DATA_DIR", data_}};
    env.insert(extra.begin(), extra.end());
    rest_ = {5, 5};
    launch(env);
  }
  std::string layout_file() const { return layout_; }

  // The layout once it holds `label` (at most 10 s); a failure when it never does.
  test_support::Layout layout_showing(const std::string& label) {
    if (auto layout = layout_with(label)) return *layout;
    ADD_FAILURE() << "« " << label << " » absent du relevé";
    return test_support::read_layout(layout_);
  }
  void open_sstv_page() {
    click_label("Atelier SSTV");
    for (int i = 0; i < 50 && test_support::read_layout(layout_file()).page != 2; ++i)
      std::this_thread::sleep_for(100ms);
    ASSERT_EQ(test_support::read_layout(layout_file()).page, 2);
  }
  StripGeometry strip(const test_support::Layout& layout) {
    const auto r = layout.find("##rx-strip");
    EXPECT_TRUE(r);
    if (!r) return {0, 0, 0, 0, 1};
    return {r->x0, r->y0, r->x1, r->y1, layout.zoom};
  }
  std::optional<test_support::Placed> status_item(const test_support::Layout& layout) {
    for (const auto& p : layout.items)
      if (p.label.starts_with("1000–2500 Hz") || p.label.starts_with("Spectre / waterfall")) return p;
    return std::nullopt;
  }
  // Raw mono float samples at 48 kHz played into the receive sink of the test's PulseAudio server.
  test_support::Process play(const std::string& raw) {
    return test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=1",
                                "--device=" + pulse_->sink(), raw},
                               pulse_->client_env());
  }
  // The transmit sink's monitor recorded into `raw` from now on.
  test_support::Process record_sent(const std::string& raw) {
    return test_support::spawn({"parec", "--raw", "--format=float32le", "--rate=48000", "--channels=1",
                                "--device=" + pulse_->output_sink() + ".monitor", raw},
                               pulse_->client_env());
  }
};

// The workbench's own controls on a live input: a Robot 36 picture with noise at 20 dB SNR.
class SstvWorkbenchWindow : public SstvRxWindow {
 protected:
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
  // The first received picture of "history" put on the clipboard (xclip) and pasted into the
  // compose canvas with Ctrl+V: it becomes the background photo of the picture to send. Its
  // path, or empty when there is none.
  std::string paste_received_into_canvas() {
    std::string png;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(data_) / "history", ec))
      if (e.path().extension() == ".png" && (png.empty() || e.path().string() < png)) png = e.path().string();
    if (png.empty()) return png;
    // In the foreground (-quiet), so that the test ends it.
    clipboard_owner_ = spawn_on_display({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png},
                                        {}, data_ + "/xclip.log");
    paste_from_clipboard("image/png");
    return png;
  }
  // What the transmitter makes of a picture pasted into the canvas: fitted as a photo (Crop),
  // under the composition "cq" (no element over it), then scaled to the mode.
  static sstv::RgbPicture sent_from_paste(const sstv::RgbPicture& pasted, std::size_t width, std::size_t height) {
    return sstv::resize_triangle(sstv_composer::fit_photo_to_sstv(pasted, records::ImageFit::Cover), width, height);
  }

  test_support::Process clipboard_owner_;  // xclip serving the pasted picture

  // The page scrolled by `notches` of the wheel (negative: up) with the pointer over its right
  // column, then the pointer resting again.
  void scroll_page(int notches) {
    test_support::run({"xdotool", "mousemove", "--window", std::to_string(win_), std::to_string(width_ * 3 / 4),
                       std::to_string(height_ * 3 / 4), "click", "--repeat", std::to_string(std::abs(notches)),
                       "--delay", "60", notches > 0 ? "5" : "4"},
                      {{"DISPLAY", x_->display()}}, 20s);
    settle();
    rest_pointer();
  }

  std::vector<std::filesystem::path> sidecars() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(data_) / "history", ec))
      if (e.path().extension() == ".json") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace sstv_window
