// A whole armed pass with real peers, headless: rigctld's dummy rig and a private PulseAudio server,
// the tracking and arming on a clock the test can move forward. The pass opens a few seconds ahead:
// live reception starts, the rig is tuned and follows the Doppler, a Robot 36 played into the null
// sink is stored and tied to the pass; at the end the rig returns to the pass's frequency, the
// reception stops, the sheet holds the picture and the journal the summary. PTT never keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app_harness.hpp"
#include "core/file.hpp"
#include "library/gallery_storage.hpp"
#include "platform/audio_portaudio.hpp"
#include "shell/station_app.hpp"
#include "sstv/rx_fixtures.hpp"
#include "support/elements.hpp"
#include "support/iss_over_paris.hpp"
#include "support/process.hpp"
#include "support/pulse.hpp"
#include "support/rigctld.hpp"
#include "tracking/arming.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/locator_frequency.hpp"
#include "tracking/passes.hpp"
#include "workbench/sstv_reception.hpp"

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kPassHz = 437'550'000;
constexpr std::uint64_t kUserHz = 145'800'000;

// The system's clocks moved forward by `ahead`.
struct MovedClock {
  std::atomic<std::int64_t> ahead_ms{0};
  tracking::TrackingClock clock(const std::shared_ptr<MovedClock>& self) const {
    return {[self] { return tracking::MonoClock::now() + std::chrono::milliseconds(self->ahead_ms.load()); },
            [self] { return core::now() + std::chrono::milliseconds(self->ahead_ms.load()); }};
  }
};

class ArmedPassLive : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-armed-live");
    start_app(dir_ / "ui-state.ron");
    app_->library = sstv_library::open_library(dir_ / "data");
  }
  void TearDown() override {
    sstv_reception::save_pending_receptions(app_->sstv_rx, app_->library, app_->station);
    passes::shutdown_pass_recording(app_->passes);
    stop_app();
    fs::remove_all(dir_);
  }
  // Frames about 20 a second until `done`; PTT is read from the rig at every frame.
  template <class F>
  bool frames_until(F done, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      frame();
      if (watcher_) ptt_.insert(watcher_->ask("t"));
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  fs::path dir_;
  std::unique_ptr<test_support::RigctldClient> watcher_;
  std::set<std::string> ptt_;
};

TEST_F(ArmedPassLive, ArmedPassWithRigAndSoundServer) {
  test_support::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.export_client_env();
  ASSERT_TRUE(frames_until([&] { return !app_->rig.detected_devices.in_progress; }, 20s));
  audio::install_default_host(nullptr);
  auto rigctld = test_support::RigctldServer::start();
  ASSERT_TRUE(rigctld) << "rigctld (libhamlib-utils) did not start";
  ASSERT_EQ(rigctld->ask(fmt::format("F {}", kUserHz)), "RPRT 0");
  watcher_ = std::make_unique<test_support::RigctldClient>(rigctld->port());
  ASSERT_TRUE(watcher_->connected());

  const core::TimePoint now = core::now();
  auto& profile = app_->station;
  profile.backend = "Hamlib / rigctld";
  profile.host = "127.0.0.1";
  profile.port = static_cast<std::uint16_t>(rigctld->port());
  profile.rig_follow = false;
  profile.alerts = false;
  profile.locator = "JN18DU";
  profile.orbital_data = test_support::iss_over_paris(now, 180);
  ASSERT_FALSE(profile.orbital_data.empty());
  profile.min_elevation = 10.0f;
  profile.satellite_id = 40069;
  profile.doppler_nominal = 137'100'000;
  profile.doppler_auto = false;
  profile.pass_record = false;
  profile.input = "pulse";
  profile.sstv_auto_save = true;
  profile.sstv_auto_clock = true;
  profile.arm_lead_s = 10;
  profile.arm_satellites = {{25544, "ISS (ZARYA)", kPassHz, true}};

  auto [notifier, notifications] = core::make_channel<notify::NotificationJob>();
  app_->notifier = std::move(notifier);
  auto moved = std::make_shared<MovedClock>();
  const auto clock = moved->clock(moved);
  const core::TimePoint aos = now + 15s;  // opens at AOS − 10 s: a few seconds ahead
  const core::TimePoint los = now + 170s;
  app_->tracking = tracking::new_tracking_state(profile, clock);
  app_->tracking.start_pass_worker = [](tracking::PassJob) { return core::Status{}; };
  app_->arming = arming::new_arming_state(clock);
  app_->arming.start_worker = [aos, los](arming::ArmedPassJob job) {
    job.sender.send(
        {job.inputs, std::vector<arming::ArmedPass>{{"ISS (ZARYA)", {52.0, aos, los, false}, 25544, kPassHz}}});
    return core::Status{};
  };
  app_->passes = passes::new_pass_recorder(app_->sstv_rx.shared.pass_tap, dir_ / "data", {clock.now, clock.now_utc});
  auto& rx = app_->sstv_rx;
  rx.audio_host = audio::portaudio_host();
  auto& recorder = app_->passes;

  // Not yet: then the pass opens on its own, reception starts live and the rig is tuned.
  frames(3);
  EXPECT_FALSE(app_->arming.running);
  EXPECT_FALSE(rx.exists());
  ASSERT_TRUE(frames_until([&] { return app_->arming.running.has_value(); }, 20s));
  EXPECT_TRUE(rx.listens_live()) << rx.status;
  ASSERT_TRUE(
      frames_until([&] { return app_->rig.poll.last_frequency && *app_->rig.poll.last_frequency != kUserHz; }, 10s));
  ASSERT_TRUE(frames_until([&] { return !app_->rig.poll.command_busy; }, 10s));
  std::set<std::uint64_t> tuned{std::stoull(rigctld->ask("f"))};
  EXPECT_LT(std::max(*tuned.begin(), kPassHz) - std::min(*tuned.begin(), kPassHz), 15'000u) << *tuned.begin();
  ASSERT_TRUE(frames_until([&] { return recorder.current.has_value(); }, 10s)) << recorder.status;
  const std::string wav = recorder.current->record.wav;
  const std::string stem = passes::wav_stem(wav);

  // Robot 36 into the null sink: stored, tied to the pass; the Doppler steps follow meanwhile.
  const auto& mode = rx_fixtures::mode_named("Robot 36");
  const auto card = rx_fixtures::smooth_card(mode.width, mode.height);
  auto signal = rx_fixtures::transmit(card, mode);
  ASSERT_FALSE(signal.empty());
  signal.resize(signal.size() + 48000, 0.0f);
  const std::string raw = pulse.folder() + "/robot36.f32";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(signal.data()), static_cast<std::streamsize>(signal.size() * sizeof(float)));
  auto player = test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                                     "--channels=1", "--device=" + pulse.sink(), raw},
                                    pulse.client_env());
  ASSERT_GT(player.pid, 0);
  EXPECT_TRUE(frames_until(
      [&] {
        if (app_->rig.poll.last_frequency) tuned.insert(*app_->rig.poll.last_frequency);
        return !app_->library.entries.empty() || !rx.running();
      },
      120s))
      << rx.status;
  EXPECT_EQ(player.wait_for(30s), 0);
  ASSERT_EQ(app_->library.entries.size(), 1u) << rx.picture.status;
  const auto entry = app_->library.entries[0];
  ASSERT_TRUE(entry.pass);
  EXPECT_EQ(entry.pass->recording, stem);
  EXPECT_EQ(entry.pass->norad, 25544u);
  const auto sidecar = core::read_file(app_->library.data_dir / "history" / (entry.id + ".json"));
  ASSERT_TRUE(sidecar);
  EXPECT_NE(sidecar->find(stem), std::string::npos) << *sidecar;
  ASSERT_TRUE(recorder.current);
  ASSERT_EQ(recorder.current->record.images.size(), 1u);
  EXPECT_EQ(recorder.current->record.images[0].id, entry.id);
  ASSERT_EQ(app_->arming.running->pictures.size(), 1u);
  EXPECT_GE(tuned.size(), 2u) << "the Doppler steps retune the rig during the pass";
  for (const auto hz : tuned) EXPECT_LT(std::max(hz, kPassHz) - std::min(hz, kPassHz), 15'000u) << hz;

  // The pass is over: reception stops, the rig goes back to the pass's own frequency, the journal
  // holds the summary, the sheet the picture.
  const std::size_t before = app_->journal.size();
  moved->ahead_ms = std::chrono::duration_cast<std::chrono::milliseconds>(los - core::now()).count() + 1000;
  ASSERT_TRUE(frames_until([&] { return !app_->arming.running; }, 10s));
  EXPECT_FALSE(rx.listens_live());
  EXPECT_EQ(profile.satellite_id, 40069u);
  EXPECT_FALSE(profile.pass_record);
  ASSERT_TRUE(frames_until([&] { return !app_->tracking.pending_return_hz && !app_->rig.poll.command_busy; }, 10s));
  ASSERT_TRUE(rigctld->wait_idle(1));
  EXPECT_EQ(rigctld->ask("f"), std::to_string(kPassHz));
  const auto& lines = app_->journal.lines();
  const auto summary =
      std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                   [](const std::string& l) { return l.starts_with("Fin de passage ISS (ZARYA) : "); });
  ASSERT_NE(summary, lines.end());
  EXPECT_TRUE(
      summary->starts_with("Fin de passage ISS (ZARYA) : 1 image(s) reçue(s) dont 1 complète(s), élévation max "))
      << *summary;
  // The summary's notification carries the pass's picture.
  auto job = notifications.try_recv();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->title, "Fin de passage ISS (ZARYA)");
  ASSERT_TRUE(job->picture);
  EXPECT_EQ(fs::path(*job->picture), *sstv_library::find_picture_path(app_->library, entry.id));
  ASSERT_TRUE(frames_until([&] { return !recorder.current && recorder.finishing.empty(); }, 20s)) << recorder.status;
  const auto sheet = passes::read_pass_sheet(recorder.folder / passes::sheet_name(wav));
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->images.size(), 1u);
  EXPECT_EQ(sheet->images[0].id, entry.id);
  EXPECT_EQ(ptt_, (std::set<std::string>{"0"})) << "PTT never keyed";
}

}  // namespace
