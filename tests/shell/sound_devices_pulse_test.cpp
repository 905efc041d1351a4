// The "Cartes son" card on a real sound server: a private PulseAudio with two receive sinks and two
// headphone sinks, reached by name through ALSA devices of the user's ALSA configuration. A tone
// played into a receive sink is heard on the chosen headphone sink (recorded from its monitor by
// parec) at the card's volume, while the level bar reads it; a transmission silences it, and a
// device change moves it to the new pair.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <thread>

#include "app_harness.hpp"
#include "platform/audio_portaudio.hpp"
#include "platform/secret_store.hpp"
#include "radio/sound_devices_card.hpp"
#include "rx_fixture.hpp"
#include "shell/station_app.hpp"
#include "support/pulse.hpp"
#include "support/rated_host.hpp"
#include "support/signal.hpp"
#include "tx_hold.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 48000;
constexpr float kToneLevel = 0.5f;

double db(double ratio) { return 20.0 * std::log10(ratio); }

// A headphone sink's monitor, recorded by parec into a file of raw floats.
class Recorder {
 public:
  Recorder(const test_support::PulseServer& server, const std::string& sink)
      : path_(server.folder() + "/" + sink + ".f32") {
    process_ = test_support::spawn({"parec", "--device=" + sink + ".monitor", "--raw", "--format=float32le",
                                    fmt::format("--rate={}", kRate), "--channels=1", "--latency-msec=20", path_},
                                   server.client_env());
  }
  ~Recorder() { process_.terminate(); }
  // A new recording on a monitor delivers nothing for a while: wait for its first data.
  bool started() const {
    const auto end = Clock::now() + 20s;
    while (Clock::now() < end) {
      std::error_code ec;
      if (fs::file_size(path_, ec) > 0 && !ec) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::vector<float> samples() const {
    std::ifstream in(path_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
  }
  std::size_t size() const { return samples().size(); }

 private:
  std::string path_;
  test_support::Process process_;
};

// Median RMS of the 50 ms windows recorded from `from` on; a block lost under load spoils a
// window or two, not the median.
double rms_from(const std::vector<float>& x, std::size_t from) {
  std::vector<double> rms;
  const std::size_t n = kRate / 20;
  for (std::size_t i = from; i + n <= x.size(); i += n)
    rms.push_back(std::sqrt(test_support::mean_power(std::span<const float>(x.data() + i, n))));
  if (rms.empty()) return 0.0;
  std::nth_element(rms.begin(), rms.begin() + static_cast<std::ptrdiff_t>(rms.size() / 2), rms.end());
  return rms[rms.size() / 2];
}

class SoundCardPulse : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    for (const char* sink : {"quelmar_rx2", "quelmar_phones", "quelmar_phones2"}) {
      const auto loaded = server_.pactl({"load-module", "module-null-sink", fmt::format("sink_name={}", sink),
                                         fmt::format("rate={}", kRate), "channels=1"});
      ASSERT_EQ(loaded.status, 0) << loaded.out;
    }
    const std::string config = server_.folder() + "/config";
    fs::create_directories(config + "/alsa");
    std::ofstream(config + "/alsa/asoundrc") << "pcm.quelmar_rx_in { type pulse device \"quelmar_rx.monitor\" }\n"
                                                "pcm.quelmar_rx2_in { type pulse device \"quelmar_rx2.monitor\" }\n"
                                                "pcm.quelmar_phones_out { type pulse device \"quelmar_phones\" }\n"
                                                "pcm.quelmar_phones2_out { type pulse device \"quelmar_phones2\" }\n";
    server_.export_client_env();
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::map<std::string, std::uint32_t> rates;
    for (const char* name : {"quelmar_rx_in", "quelmar_rx2_in", "quelmar_phones_out", "quelmar_phones2_out"})
      rates[name] = kRate;
    audio::install_default_host(std::make_shared<test_support::RatedHost>(audio::portaudio_host(), rates));

    dir_ = test_support::make_temp_dir("quelmar-sound-pulse");
    start_app(dir_ / "ui-state.ron", ImVec2(1360, 1600));
    ASSERT_TRUE(frames_until([&] { return !app_->rig.detected_devices.in_progress; }, 20s));
    app_->station.input = "quelmar_rx_in";
    app_->station.monitor_output = "quelmar_phones_out";
    app_->station.monitor_volume = 0.5f;
    app_->page = Page::RadioAudio;
    frames_for(100ms);
  }
  void TearDown() override {
    if (app_) app_->monitor.handle.reset();
    for (auto& p : players_) p.terminate();
    app_.reset();
    gui_.reset();
    audio::install_default_host(nullptr);
    fs::remove_all(dir_);
  }

  template <class F>
  bool frames_until(F done, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void frames_for(std::chrono::milliseconds span) {
    frames_until([] { return false; }, span);
  }
  // A picker opens from its box, left of its label.
  bool click_picker(std::string_view label) {
    const auto r = ui::probe::find(label);
    if (!r) return false;
    click(ImVec2(r->min.x - 12, r->center().y));
    return true;
  }
  bool choose(std::string_view picker, std::string_view entry) {
    if (!click_picker(picker)) return false;
    frame();
    return click(entry);
  }
  // A long 1 kHz tone into a receive sink, from a separate client.
  void play_tone(const std::string& sink) {
    std::vector<float> tone(60 * kRate);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] =
          kToneLevel * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRate));
    const std::string raw = server_.folder() + "/" + sink + "-tone.f32";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(tone.data()), static_cast<std::streamsize>(tone.size() * 4));
    players_.push_back(test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le",
                                            fmt::format("--rate={}", kRate), "--channels=1", "--device=" + sink, raw},
                                           server_.client_env()));
    ASSERT_GT(players_.back().pid, 0);
  }
  // The tone's RMS heard over the next `span`, after `settle`.
  double heard(const Recorder& r, std::chrono::milliseconds settle, std::chrono::milliseconds span) {
    frames_for(settle);
    const std::size_t from = r.size();
    frames_for(span);
    return rms_from(r.samples(), from);
  }
  static double expected_rms(float volume) { return kToneLevel * volume / std::sqrt(2.0); }

  test_support::PulseServer server_{"quelmar_rx", kRate};
  std::vector<test_support::Process> players_;
  fs::path dir_;
};

TEST_F(SoundCardPulse, TheToneIsHeardAtTheVolumeReadOnTheBarSilencedByATransmissionAndMoved) {
  const auto& lists = app_->rig.detected_devices.lists;
  for (const char* name : {"quelmar_rx_in", "quelmar_rx2_in"})
    ASSERT_NE(std::find(lists.inputs.begin(), lists.inputs.end(), name), lists.inputs.end()) << name;
  for (const char* name : {"quelmar_phones_out", "quelmar_phones2_out"})
    ASSERT_NE(std::find(lists.outputs.begin(), lists.outputs.end(), name), lists.outputs.end()) << name;
  Recorder phones(server_, "quelmar_phones"), phones2(server_, "quelmar_phones2");
  ASSERT_TRUE(phones.started());
  ASSERT_TRUE(phones2.started());

  ASSERT_TRUE(click("Démarrer l’écoute RX"));
  ASSERT_TRUE(frames_until([&] { return app_->monitor.status.starts_with("Écoute RX active"); }, 20s))
      << app_->monitor.status;
  play_tone("quelmar_rx");
  ASSERT_TRUE(frames_until(
      [&] {
        const auto x = phones.samples();
        return std::any_of(x.end() - std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(x.size()), kRate), x.end(),
                           [](float v) { return std::fabs(v) > 0.1f; });
      },
      20s))
      << "nothing heard on the headphones";

  // At the volume, and on the bar at the tone's level.
  const double at_half = heard(phones, 500ms, 2s);
  RecordProperty("heard_db", fmt::format("{:.2f}", db(at_half / expected_rms(0.5f))));
  EXPECT_NEAR(db(at_half / expected_rms(0.5f)), 0.0, 1.0);
  // The shown level falls by 15 % in a frame that no input block reached; its top is the reading.
  float top = 0.0f;
  frames_until(
      [&] {
        top = std::max(top, app_->monitor.level);
        return false;
      },
      1s);
  const auto bar = sound_devices_card::level_bar(top);
  RecordProperty("bar_dbfs", fmt::format("{:.2f}", bar.dbfs));
  EXPECT_NEAR(bar.dbfs, db(kToneLevel), 1.0);
  EXPECT_EQ(rms_from(phones2.samples(), 0), 0.0) << "the other headphones stay silent";

  // The slider, about a quarter of its way: heard at once at its new value.
  const auto slider = ui::probe::find("Volume casque");
  ASSERT_TRUE(slider);
  click(ImVec2(slider->min.x + 55, slider->center().y));
  const float volume = app_->station.monitor_volume;
  ASSERT_GT(volume, 0.1f);
  ASSERT_LT(volume, 0.4f);
  const double at_slider = heard(phones, 700ms, 2s);
  RecordProperty("slider_volume", fmt::format("{:.3f}", volume));
  EXPECT_NEAR(db(at_slider / expected_rms(volume)), 0.0, 1.0);

  // A transmission silences the headphones; they come back after it.
  tx_hold::playing(app_->sstv_tx, true);
  EXPECT_LT(heard(phones, 700ms, 1s), 0.001);
  tx_hold::playing(app_->sstv_tx, false);
  EXPECT_NEAR(db(heard(phones, 700ms, 1s) / expected_rms(volume)), 0.0, 1.0);

  // The new pair, while running: each change restarts the monitor.
  play_tone("quelmar_rx2");
  ASSERT_TRUE(choose("Entrée / réception", "quelmar_rx2_in"));
  EXPECT_EQ(app_->station.input, "quelmar_rx2_in");
  EXPECT_EQ(app_->monitor.status, "Carte son changée : écoute casque relancée");
  ASSERT_TRUE(choose("Casque / écoute RX", "quelmar_phones2_out"));
  EXPECT_EQ(app_->station.monitor_output, "quelmar_phones2_out");
  EXPECT_EQ(app_->monitor.status, "Carte son changée : écoute casque relancée");
  ASSERT_TRUE(frames_until([&] { return app_->monitor.status.starts_with("Écoute RX active"); }, 20s))
      << app_->monitor.status;
  const double moved = heard(phones2, 1500ms, 2s);
  RecordProperty("moved_db", fmt::format("{:.2f}", db(moved / expected_rms(volume))));
  EXPECT_NEAR(db(moved / expected_rms(volume)), 0.0, 1.0);
  EXPECT_LT(heard(phones, 0ms, 1s), 0.001) << "the first headphones are released";
  for (const auto& line : app_->journal.lines()) EXPECT_FALSE(line.starts_with("Audio arrêté")) << line;
}

}  // namespace
