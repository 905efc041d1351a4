// The card "Cartes son" in the real program under a private X server, on a private PulseAudio with a
// receive sink and a headphone sink reached by name through the user's ALSA configuration: the
// headphone monitor started from its button while a tone plays, the window drawing on while the
// devices open, and the level bar photographed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>
#include <thread>

#include "app_window.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

int red(std::uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); }
int green(std::uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
int blue(std::uint32_t c) { return static_cast<int>(c & 0xFF); }
// The bar's fill, rgb(70, 211, 211).
bool teal(std::uint32_t c) {
  return std::abs(red(c) - 70) < 12 && std::abs(green(c) - 211) < 12 && std::abs(blue(c) - 211) < 12;
}

class SoundDevicesWindow : public app_window::AppWindow {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(use_pulse());
    const auto loaded =
        pulse_->pactl({"load-module", "module-null-sink", "sink_name=quelmar_phones", "rate=48000", "channels=1"});
    ASSERT_EQ(loaded.status, 0) << loaded.out;
    make_data();
    const std::string config = data_ + "/config";
    fs::create_directories(config + "/alsa");
    std::ofstream(config + "/alsa/asoundrc") << "pcm.quelmar_rx_in { type pulse device \"quelmar_rx.monitor\" }\n"
                                                "pcm.quelmar_phones_out { type pulse device \"quelmar_phones\" }\n";
    station::Station profile;
    profile.input = "quelmar_rx_in";
    profile.monitor_output = "quelmar_phones_out";
    profile.monitor_volume = 0.5f;
    store_profile(profile);
    rest_ = {5, 5};
    // Tall enough for the sound card under the SDR receiver card and its guide.
    launch({{"QUELMAR_DATA_DIR", data_}, {"XDG_CONFIG_HOME", config}}, 1360, 1200);
  }
  void TearDown() override {
    player_.terminate();
    app_window::AppWindow::TearDown();
  }
  std::string layout_file() const { return layout_; }
  // The layout once one of its labels starts with `prefix` (at most 20 s).
  std::optional<test_support::Layout> layout_starting(const std::string& prefix) {
    return layout_when(
        [&](const test_support::Layout& l) {
          for (const auto& p : l.items)
            if (p.label.starts_with(prefix)) return true;
          return false;
        },
        200);
  }
  void play_tone() {
    std::vector<float> tone(120 * 48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000));
    const std::string raw = data_ + "/tone.f32";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(tone.data()), static_cast<std::streamsize>(tone.size() * 4));
    player_ = test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=1",
                                   "--device=quelmar_rx", raw},
                                  pulse_->client_env());
  }

  test_support::Process player_;
};

TEST_F(SoundDevicesWindow, MonitorStartedFromTheCardShowsTheToneOnTheLevelBar) {
  ASSERT_TRUE(layout_starting("Radio & audio"));
  // Once the first frames have settled the zoom and the top bar.
  const auto pill = settled_place([](const test_support::Layout& l) { return l.find("Radio & audio"); });
  ASSERT_TRUE(pill);
  click(*pill);
  auto page = layout_starting("Démarrer l’écoute RX");
  ASSERT_TRUE(page) << [&] {
    std::string items;
    const auto now = test_support::read_layout(layout_file());
    for (const auto& p : now.items) items += p.label + " | ";
    return fmt::format("page {}: {}", now.page, items);
  }();
  ASSERT_EQ(page->page, 4);
  ASSERT_TRUE(page->find("Cartes son"));
  play_tone();
  ASSERT_GT(player_.pid, 0);

  // The window keeps drawing while the devices open: the layout is rewritten frame after frame.
  press(*page->find("Démarrer l’écoute RX"));
  std::set<fs::file_time_type> frames;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    frames.insert(fs::last_write_time(layout_file(), ec));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(frames.size(), 3u);  // a window that waited on the devices would show one or two
  auto running = layout_starting("Écoute RX active");
  ASSERT_TRUE(running) << "the monitor did not start: " << [&] {
    std::string items;
    for (const auto& p : test_support::read_layout(layout_file()).items) items += p.label + " | ";
    return items;
  }();
  ASSERT_TRUE(running->find("Arrêter l’écoute RX"));

  // The tone peaks at −6 dBFS (9/10 of the bar); between two input blocks the shown level falls by
  // 15 % a frame, so a picture may catch it a few dB lower, never near full scale.
  const auto bar = running->find("##niveau-rx");
  ASSERT_TRUE(bar);
  test_support::Image img;
  const int y = static_cast<int>(bar->y0 + (bar->y1 - bar->y0) * 0.25f);
  const auto at = [&](float share) { return img.pixel(static_cast<int>(bar->x0 + (bar->x1 - bar->x0) * share), y); };
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_for(250ms);
    if (auto shot = conn_->capture(win_)) img = *shot;
    if (img.width && teal(at(0.5f))) break;
  }
  test_support::write_png(std::string(QUELMAR_BINARY_DIR) + "/sound-devices-card.png", img);
  EXPECT_TRUE(teal(at(0.1f))) << std::hex << at(0.1f);
  EXPECT_TRUE(teal(at(0.5f))) << std::hex << at(0.5f);
  EXPECT_FALSE(teal(at(0.97f))) << std::hex << at(0.97f);
}

}  // namespace
