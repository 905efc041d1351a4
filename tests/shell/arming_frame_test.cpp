// Armed passes in the application's own frames, headless, on the test's clocks, with the real profile
// store in a temporary folder: the pass takes over the profile's four fields, a save during it stores
// the user's own values, a restart mid-pass leaves nothing taken over, and the frame ends a pass that
// is over.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app_harness.hpp"
#include "profile/station_json.hpp"
#include "radio/rig_workers.hpp"
#include "shell/station_app.hpp"
#include "support/elements.hpp"
#include "support/process.hpp"
#include "tracking/arming.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/locator_frequency.hpp"

namespace fs = std::filesystem;
using namespace quelmar;
using ui::Storage;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kUserSatellite = 40069;
constexpr std::uint64_t kUserNominal = 137'100'000;

struct Times {
  tracking::MonoInstant mono = tracking::MonoInstant{} + 1000h;
  core::TimePoint utc{};
};

class ArmingFrames : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-arming");
    start_app(dir_ / "ui-state.ron");
    ASSERT_TRUE(frames_until([&] { return !app_->rig.detected_devices.in_progress; }, 20s));
  }
  void TearDown() override {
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

  std::optional<station::Station> stored_on_disk() {
    gui_->storage->wait_idle();
    Storage reread(gui_->storage->file());
    auto text = reread.get_string(kStationKey);
    if (!text) return std::nullopt;
    auto read = station::read_station_json(*text);
    if (!read) return std::nullopt;
    return *read;
  }

  fs::path dir_;
  std::shared_ptr<Times> times_ = std::make_shared<Times>();
};

TEST_F(ArmingFrames, SaveDuringAPassAndRestartMidPass) {
  // An element set made here; its first good pass over Paris rises 70 s after the test's "now".
  const auto epoch = *core::from_date_time({2026, 3, 7, 0, 0, 0});
  auto& profile = app_->station;
  profile.rig_follow = false;
  profile.alerts = false;
  profile.locator = "JN18DU";
  profile.orbital_data = test_support::iss_catalogue(epoch);
  profile.callsign = "F4ABC";
  profile.satellite_id = kUserSatellite;
  profile.doppler_nominal = kUserNominal;
  profile.doppler_auto = false;
  profile.pass_record = false;
  profile.arm_satellites = {{25544, "ISS (ZARYA)", 437'550'000, true}};
  const auto satellite = tracking::parse_catalogue(profile.orbital_data)->front();
  const auto paris = *tracking::locator_to_lat_lon("JN18DU");
  const auto passes = orbit::predict_passes(satellite, epoch, paris.first, paris.second, 10.0);
  ASSERT_TRUE(passes);
  std::optional<orbit::PredictedPass> pass;
  for (const auto& p : *passes)
    if (!p.started_above && p.los && p.max_elevation > 20) {
      pass = p;
      break;
    }
  ASSERT_TRUE(pass);

  times_->utc = pass->aos - 70s;
  auto t = times_;
  const tracking::TrackingClock clock{[t] { return t->mono; }, [t] { return t->utc; }};
  app_->tracking = tracking::new_tracking_state(profile, clock);
  app_->tracking.start_pass_worker = [](tracking::PassJob) { return core::Status{}; };
  app_->arming = arming::new_arming_state(clock);

  ASSERT_TRUE(frames_until([&] { return !app_->arming.receiver && !app_->arming.armed_passes.empty(); }))
      << app_->arming.status;
  EXPECT_FALSE(app_->arming.running);
  times_->mono += 1s;
  times_->utc = pass->aos - 60s;
  frame();
  ASSERT_TRUE(app_->arming.running);
  EXPECT_EQ(app_->arming.status, "En cours : ISS (ZARYA)");
  EXPECT_EQ(profile.satellite_id, 25544u);
  EXPECT_EQ(profile.doppler_nominal, 437'550'000u);
  EXPECT_TRUE(profile.doppler_auto);
  EXPECT_TRUE(profile.pass_record);
  EXPECT_EQ(app_->sstv_tx.tx_lock, "Passage armé ISS (ZARYA) : réception uniquement, émission et PTT bloqués.");

  // The shell's save during the pass: the user's own four values, every other field as it is.
  const auto live = profile;
  app_->save(*gui_->storage);
  gui_->storage->flush();
  auto stored = stored_on_disk();
  ASSERT_TRUE(stored);
  auto expected = live;
  expected.satellite_id = kUserSatellite;
  expected.doppler_nominal = kUserNominal;
  expected.doppler_auto = false;
  expected.pass_record = false;
  EXPECT_EQ(*stored, expected);
  EXPECT_EQ(app_->station, live) << "le profil en cours n’est pas touché";

  // The program stops without its exit steps (killed mid-pass) and starts again: nothing taken over.
  const fs::path file = gui_->storage->file();
  stop_app();
  start_app(file);
  EXPECT_EQ(app_->station.satellite_id, kUserSatellite);
  EXPECT_EQ(app_->station.doppler_nominal, kUserNominal);
  EXPECT_FALSE(app_->station.doppler_auto);
  EXPECT_FALSE(app_->station.pass_record);
  EXPECT_EQ(app_->station.callsign, "F4ABC");
  EXPECT_FALSE(app_->arming.running);
  EXPECT_FALSE(arming::held_values(app_->arming));
  frame();
  EXPECT_FALSE(app_->sstv_tx.tx_lock);
}

TEST_F(ArmingFrames, ExitMidPassPutsTheUsersValuesBack) {
  auto& profile = app_->station;
  profile.locator = "JN18DU";
  profile.alerts = false;
  profile.satellite_id = kUserSatellite;
  profile.doppler_nominal = kUserNominal;
  profile.arm_satellites = {{25544, "ISS (ZARYA)", 437'550'000, true}};
  times_->utc = *core::from_date_time({2026, 3, 7, 11, 59, 0});
  auto t = times_;
  app_->arming = arming::new_arming_state({[t] { return t->mono; }, [t] { return t->utc; }});
  app_->arming.start_worker = [](arming::ArmedPassJob job) {
    const auto aos = *core::from_date_time({2026, 3, 7, 12, 0, 0});
    job.sender.send({job.inputs, std::vector<arming::ArmedPass>{
                                     {"ISS (ZARYA)", {40.0, aos, aos + 600s, false}, 25544, 437'550'000}}});
    return core::Status{};
  };
  frame();  // computed; the answer is there for the next frame
  times_->mono += 1s;
  frame();
  ASSERT_TRUE(app_->arming.running);
  EXPECT_EQ(profile.satellite_id, 25544u);

  app_->on_exit();
  EXPECT_FALSE(app_->arming.running);
  EXPECT_EQ(profile.satellite_id, kUserSatellite);
  EXPECT_EQ(profile.doppler_nominal, kUserNominal);
  EXPECT_FALSE(profile.doppler_auto);
  EXPECT_FALSE(profile.pass_record);
  EXPECT_EQ(app_->arming.status, "Dernier passage armé : ISS (ZARYA)");
}

// What the pass asks of the journal lands there, and the frame ends the pass at its LOS: the user's
// values come back, transmission is free again, the rig goes back to the pass's frequency.
TEST_F(ArmingFrames, TheFrameEndsThePassAtItsLos) {
  // Scripted rig workers: the jobs run when the test says.
  std::vector<std::function<void()>> jobs;
  std::vector<std::optional<std::uint64_t>> sets;
  rig_state::RigOperations ops = rig_workers::real_rig_operations();
  ops.spawn = [&](std::function<void()> job) -> core::Status {
    jobs.push_back(std::move(job));
    return {};
  };
  ops.connect_and_test = [](const rig::RigLinkConfig&) -> core::Result<rig::RigReading> {
    return rig::RigReading{kUserNominal, 0.0f};
  };
  ops.query_frequency = [&](const rig::RigLinkConfig&, std::optional<std::uint64_t> hz) -> core::Result<std::uint64_t> {
    sets.push_back(hz);
    return hz.value_or(0);
  };
  app_->rig.results = rig_state::make_rig_channel(std::move(ops));

  auto& profile = app_->station;
  profile.backend = "Hamlib / rigctld";
  profile.rig_follow = false;
  profile.locator = "JN18DU";
  profile.alerts = true;
  profile.lead_minutes = 5;
  profile.input.clear();
  profile.satellite_id = kUserSatellite;
  profile.doppler_nominal = kUserNominal;
  profile.doppler_auto = false;
  profile.pass_record = false;
  profile.arm_satellites = {{25544, "ISS (ZARYA)", 437'550'000, true}};
  times_->utc = *core::from_date_time({2026, 3, 7, 11, 54, 0});
  auto t = times_;
  const tracking::TrackingClock clock{[t] { return t->mono; }, [t] { return t->utc; }};
  app_->tracking = tracking::new_tracking_state(profile, clock);
  app_->tracking.start_pass_worker = [](tracking::PassJob) { return core::Status{}; };
  app_->arming = arming::new_arming_state(clock);
  app_->arming.start_worker = [](arming::ArmedPassJob job) {
    const auto aos = *core::from_date_time({2026, 3, 7, 12, 0, 0});
    job.sender.send({job.inputs, std::vector<arming::ArmedPass>{
                                     {"ISS (ZARYA)", {43.6, aos, aos + 600s, false}, 25544, 437'550'000}}});
    return core::Status{};
  };
  auto [notifier, notifications] = core::make_channel<notify::NotificationJob>();
  app_->notifier = std::move(notifier);
  const std::size_t before = app_->journal.size();
  auto at = [&](int h, int m, int s) {
    times_->mono += 1s;
    times_->utc = *core::from_date_time({2026, 3, 7, h, m, s});
    frame();
  };
  auto new_lines = [&] {
    const auto& lines = app_->journal.lines();
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
  };

  frame();  // computed; the answer is there for the next frame
  at(11, 55, 0);
  at(11, 59, 0);
  ASSERT_TRUE(app_->arming.running);
  EXPECT_EQ(profile.satellite_id, 25544u);
  EXPECT_TRUE(app_->sstv_tx.tx_lock);
  // The pass's start tunes the rig (without a catalogue, to the pass's own frequency).
  ASSERT_EQ(jobs.size(), 1u);
  std::exchange(jobs, {}).front()();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0], 437'550'000u);
  at(12, 9, 59);
  ASSERT_TRUE(app_->arming.running);
  EXPECT_TRUE(jobs.empty()) << "aucun autre réglage du poste pendant le passage sans catalogue";

  at(12, 10, 0);
  EXPECT_FALSE(app_->arming.running);
  EXPECT_FALSE(app_->sstv_tx.tx_lock) << "l’émission n’est plus bloquée";
  EXPECT_EQ(profile.satellite_id, kUserSatellite);
  EXPECT_EQ(profile.doppler_nominal, kUserNominal);
  EXPECT_FALSE(profile.doppler_auto);
  EXPECT_FALSE(profile.pass_record);
  EXPECT_EQ(app_->arming.status, "Dernier passage armé : ISS (ZARYA)");
  const std::vector<std::string> expected = {
      "ISS (ZARYA) dans 5 min : AOS 12:00:00 UTC, élévation max 44°, 437.550 MHz. Passage armé : réception "
      "automatique.",
      "Passage armé ISS (ZARYA) : AOS 12:00:00 UTC, élévation max 44°, poste réglé à 437.550000 MHz, réception "
      "seule.",
      "Passage armé : aucune entrée audio RX choisie dans Radio & audio.",
      "Fin de passage ISS (ZARYA) : 0 image(s) reçue(s) dont 0 complète(s), élévation max 44°.",
  };
  EXPECT_EQ(new_lines(), expected);
  // The alert and the summary also go to the notification worker.
  std::vector<std::string> titles;
  while (auto job = notifications.try_recv()) titles.push_back(job->title);
  EXPECT_EQ(titles, (std::vector<std::string>{"ISS (ZARYA) dans 5 min", "Fin de passage ISS (ZARYA)"}));

  // The Doppler step of the same frame sends the rig back to the pass's frequency.
  ASSERT_EQ(jobs.size(), 1u);
  auto job = std::move(jobs.front());
  jobs.clear();
  job();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[1], 437'550'000u);

  // Ended once: the next frames add nothing.
  for (int s = 1; s <= 5; ++s) at(12, 10, s);
  EXPECT_FALSE(app_->arming.running);
  EXPECT_EQ(new_lines(), expected);
}

}  // namespace
