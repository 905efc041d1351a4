// An armed pass against rigctld's dummy rig, headless, on the test's clocks: the pass's retune and
// its end-of-pass return, each met while an automatic poll is in flight, reach the rig after the
// poll's report; and no PTT keys during the pass.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app_harness.hpp"
#include "shell/frame.hpp"
#include "shell/radio_steps.hpp"
#include "shell/station_app.hpp"
#include "sstv/sstv_modes.hpp"
#include "sstv/sstv_tx.hpp"
#include "support/elements.hpp"
#include "support/process.hpp"
#include "support/rigctld.hpp"
#include "tracking/arming.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/locator_frequency.hpp"
#include "workbench/sstv_tx_panel.hpp"

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kPassHz = 437'550'000;

struct Times {
  tracking::MonoInstant mono = tracking::MonoInstant{} + 1000h;
  core::TimePoint utc{};
};

class ArmingRigPeer : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-arming-rig");
    start_app(dir_ / "ui-state.ron", window());
    app_->station.rig_follow = false;
    ASSERT_TRUE(frames_until([&] { return !app_->rig.detected_devices.in_progress; }, 20s));
    server_ = test_support::RigctldServer::start();
    ASSERT_TRUE(server_) << "rigctld (libhamlib-utils) did not start";
    auto& profile = app_->station;
    profile.backend = "Hamlib / rigctld";
    profile.host = "127.0.0.1";
    profile.port = static_cast<std::uint16_t>(server_->port());
    profile.alerts = false;
    profile.input.clear();
  }
  // Tall enough for the SSTV page's transmit buttons.
  virtual ImVec2 window() const { return {1360, 900}; }
  void TearDown() override {
    app_->sstv_tx = sstv_tx_ui::new_tx_state();
    stop_app();
    fs::remove_all(dir_);
  }
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 8s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // An automatic poll started now: its report is taken by a later frame's last rig step.
  void poll_now() {
    app_->station.rig_follow = true;
    app_->rig.poll.last_poll.reset();
    main::poll_rig(*app_, gui_->gui->repaint());
    app_->station.rig_follow = false;
    ASSERT_TRUE(app_->rig.poll.poll_in_flight);
  }
  std::uint64_t rig_hz() { return std::stoull("0" + server_->ask("f")); }

  fs::path dir_;
  std::optional<test_support::RigctldServer> server_;
};

TEST_F(ArmingRigPeer, RetuneAndReturnMetDuringAPollReachTheRigAfterItsReport) {
  const auto epoch = *core::from_date_time({2026, 3, 7, 0, 0, 0});
  auto& profile = app_->station;
  profile.locator = "JN18DU";
  profile.orbital_data = test_support::iss_catalogue(epoch);
  profile.satellite_id = 40069;
  profile.doppler_nominal = 137'100'000;
  profile.doppler_auto = false;
  profile.arm_satellites = {{25544, "ISS (ZARYA)", kPassHz, true}};
  const auto satellite = tracking::parse_catalogue(profile.orbital_data)->front();
  const auto paris = *tracking::locator_to_lat_lon("JN18DU");
  const auto found = orbit::predict_passes(satellite, epoch, paris.first, paris.second, 10.0);
  ASSERT_TRUE(found);
  std::optional<orbit::PredictedPass> pass;
  for (const auto& p : *found)
    if (!p.started_above && p.los && p.max_elevation > 20) {
      pass = p;
      break;
    }
  ASSERT_TRUE(pass);
  ASSERT_EQ(server_->ask("F 145800000"), "RPRT 0");  // where the user left the rig

  auto times = std::make_shared<Times>();
  times->utc = pass->aos - 10min;
  const tracking::TrackingClock clock{[times] { return times->mono; }, [times] { return times->utc; }};
  app_->tracking = tracking::new_tracking_state(profile, clock);
  app_->tracking.start_pass_worker = [](tracking::PassJob) { return core::Status{}; };
  app_->arming = arming::new_arming_state(clock);
  ASSERT_TRUE(frames_until([&] { return !app_->arming.receiver && !app_->arming.armed_passes.empty(); }));
  auto second = [&](core::TimePoint utc) {
    times->mono += 1s;
    times->utc = utc;
    frame();
  };
  // Frames a second apart (on the test's clocks) until `done`, a few milliseconds of real time each.
  auto seconds_until = [&](core::TimePoint from, const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
      second(from + std::chrono::seconds(i / 20));
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };

  // The pass opens while a poll is in flight: its retune waits, the rig has not moved.
  poll_now();
  second(pass->aos - 30s);
  ASSERT_TRUE(app_->arming.running);
  ASSERT_TRUE(app_->arming.pending_retune_hz);
  const std::uint64_t start_hz = *app_->arming.pending_retune_hz;
  EXPECT_NE(start_hz, kPassHz) << "corrigée du Doppler";
  EXPECT_LT(start_hz > kPassHz ? start_hz - kPassHz : kPassHz - start_hz, 15'000u);
  EXPECT_EQ(rig_hz(), 145'800'000u);
  // After the poll's report the rig reads the pass's frequency (then the Doppler steps follow it).
  ASSERT_TRUE(seconds_until(pass->aos - 29s, [&] {
    return !app_->arming.pending_retune_hz && app_->rig.poll.last_frequency &&
           *app_->rig.poll.last_frequency != 145'800'000u;
  }));
  ASSERT_TRUE(server_->wait_idle());
  const std::uint64_t tuned = rig_hz();
  EXPECT_NE(tuned, 145'800'000u);
  EXPECT_LT(tuned > kPassHz ? tuned - kPassHz : kPassHz - tuned, 15'000u);

  // The pass ends while a poll is in flight: the return waits for the report, then the rig reads
  // the pass's own frequency without Doppler.
  ASSERT_TRUE(frames_until([&] { return app_->rig.poll.command_busy == false && !app_->rig.poll.poll_in_flight; }));
  ASSERT_TRUE(server_->wait_idle());
  poll_now();
  second(*pass->los);
  EXPECT_FALSE(app_->arming.running);
  EXPECT_EQ(app_->tracking.pending_return_hz, kPassHz);
  ASSERT_TRUE(seconds_until(*pass->los + 1s, [&] {
    return !app_->tracking.pending_return_hz && !app_->rig.poll.command_busy && !app_->rig.poll.poll_in_flight;
  }));
  ASSERT_TRUE(server_->wait_idle());
  EXPECT_EQ(rig_hz(), kPassHz);
  EXPECT_EQ(profile.satellite_id, 40069u);
  EXPECT_EQ(server_->ask("t"), "0");
}

class ArmingRigPeerTall : public ArmingRigPeer {
 protected:
  ImVec2 window() const override { return {1360, 1900}; }
};

// During an armed pass the transmit side says why it is blocked, and neither the picture nor the
// tune tone goes out: PTT stays released on the rig, as a second rigctld client reads it throughout.
TEST_F(ArmingRigPeerTall, NoTransmissionDuringAPass) {
  auto& profile = app_->station;
  profile.locator = "JN18DU";
  profile.output = "Sortie TX";
  profile.sstv_tx_cat = true;
  profile.arm_satellites = {{25544, "ISS (ZARYA)", kPassHz, true}};
  auto times = std::make_shared<Times>();
  times->utc = *core::from_date_time({2026, 3, 7, 11, 59, 0});
  app_->arming = arming::new_arming_state({[times] { return times->mono; }, [times] { return times->utc; }});
  app_->arming.start_worker = [](arming::ArmedPassJob job) {
    const auto aos = *core::from_date_time({2026, 3, 7, 12, 0, 0});
    job.sender.send(
        {job.inputs, std::vector<arming::ArmedPass>{{"ISS (ZARYA)", {40.0, aos, aos + 600s, false}, 25544, kPassHz}}});
    return core::Status{};
  };
  frame();
  times->mono += 1s;
  frame();
  ASSERT_TRUE(app_->arming.running);

  // A picture ready to go, on the SSTV page.
  app_->page = ui::Page::SstvWorkshop;
  app_->composer.background_photo = sstv::RgbPicture::filled(320, 240, 30, 60, 90);
  app_->composer.preview_stamp.clear();
  frames(2);
  auto signal = std::make_shared<sstv_tx::TxSignal>();
  signal->picture = sstv::RgbPicture::filled(320, 240, 30, 60, 90);
  signal->mode = *sstv_modes::mode_by_vis(8);
  signal->samples = std::make_shared<std::vector<float>>(48000 * 36, 0.0f);
  app_->sstv_tx.prepared = signal;
  frame();

  test_support::RigctldClient watcher(server_->port());
  ASSERT_TRUE(watcher.connected());
  const std::string notice = "Passage armé ISS (ZARYA) : réception uniquement, émission et PTT bloqués.";
  EXPECT_EQ(app_->sstv_tx.tx_lock, notice);
  EXPECT_TRUE(ui::probe::find(notice)) << "shown under the transmit buttons";
  for (const std::string_view control : {"▶ TX · Émettre l’image", "🎵 Tune 1750 Hz"}) {
    SCOPED_TRACE(control);
    ASSERT_TRUE(ui::probe::find(control));
    EXPECT_TRUE(ui::probe::find(fmt::format("{}{}", sstv_workbench::kDisabledMark, control)));
    click(control);
    for (int i = 0; i < 20; ++i) {
      frame();
      EXPECT_EQ(watcher.ask("t"), "0");
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(app_->sstv_tx.playback);
    EXPECT_FALSE(main::transmission_running(*app_));
  }
}

}  // namespace
