// The tracking state in the application's own frames, headless: the overview's next-pass tile and the
// top bar's alert, the Doppler trigger against scripted rig workers and against rigctld with the dummy
// rig, and a long pass search that the frames do not wait for. The tracking state's clocks are the
// test's; the rig workers' are real unless scripted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "app_harness.hpp"
#include "platform/secret_store.hpp"
#include "profile/station_write.hpp"
#include "radio/rig_workers.hpp"
#include "shell/frame.hpp"
#include "shell/radio_steps.hpp"
#include "shell/station_app.hpp"
#include "support/elements.hpp"
#include "support/process.hpp"
#include "support/rigctld.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/locator_frequency.hpp"
#include "tx_hold.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;

namespace {

constexpr const char* kIss =
    "ISS (ZARYA)\n"
    "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927\n"
    "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537\n";
constexpr const char* kMolniya =
    "MOLNIYA 1-36\n"
    "1 09880U 77021A   06176.56157475  .00000421  00000-0  10000-3 0  9814\n"
    "2 09880  64.5968 349.3786 7069051 270.0229  16.3320  2.00813614112380\n";

struct Times {
  tracking::MonoInstant mono = tracking::MonoInstant{} + 1000h;
  core::TimePoint utc{};
};

class TrackingFrames : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-tracking");
    start_app(dir_ / "ui-state.ron");
    app_->station.rig_follow = false;
    ui::probe::enable(true);
    ui::probe::clear();
    ASSERT_TRUE(frames_until([&] { return !app_->rig.detected_devices.in_progress; }, 20s));
  }
  void TearDown() override {
    ui::probe::enable(false);
    ui::probe::clear();
    app_.reset();
    gui_.reset();
    fs::remove_all(dir_);
  }

  // The profile's locator and catalogue, and a tracking state built from them on the test's clocks
  // at `utc`.
  void track(const char* catalogue, std::uint64_t norad, core::TimePoint utc) {
    app_->station.locator = "JN18DU";
    app_->station.orbital_data = catalogue;
    app_->station.satellite_id = norad;
    times_->utc = utc;
    auto t = times_;
    app_->tracking = tracking::new_tracking_state(app_->station, {[t] { return t->mono; }, [t] { return t->utc; }});
    ASSERT_EQ(app_->tracking.status, "Catalogue local chargé");
  }
  // Both tracking clocks one second on (the next frame refreshes), the UTC one set to `utc`.
  void at(core::TimePoint utc) {
    times_->mono += 1s;
    times_->utc = utc;
  }

  // Frames 5 ms apart until `done`; false after `timeout`.
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 8s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // The first predicted pass that rises during the list and goes above 20°.
  orbit::PredictedPass rising_pass() {
    EXPECT_TRUE(frames_until([&] { return !app_->tracking.passes.empty(); })) << app_->tracking.status;
    for (const auto& p : app_->tracking.passes)
      if (!p.started_above && p.los && p.max_elevation > 20) return p;
    ADD_FAILURE() << "no pass above 20°";
    return {};
  }
  const orbit::CatalogueSatellite& satellite() const {
    return *tracking::tracked_satellite(app_->tracking, app_->station);
  }
  // The UTC instant before AOS at which the satellite stands 0.1° under the geometric horizon.
  core::TimePoint just_under_horizon(core::TimePoint aos) const {
    const auto paris = *tracking::locator_to_lat_lon("JN18DU");
    const auto elevation = [&](core::TimePoint t) {
      return orbit::look_angles(satellite(), t, paris.first, paris.second)->elevation;
    };
    core::TimePoint lo = aos - 120s, hi = aos;
    for (int i = 0; i < 40; ++i) {
      const auto mid = lo + (hi - lo) / 2;
      (elevation(mid) < -0.1 ? lo : hi) = mid;
    }
    return lo;
  }

  fs::path dir_;
  std::shared_ptr<Times> times_ = std::make_shared<Times>();
};

TEST_F(TrackingFrames, StartUpReadsTheStoredCatalogue) {
  struct Case {
    std::string stored;
    std::string status;
    std::size_t satellites;
  } cases[] = {
      {kIss, "Catalogue local chargé", 1},
      {"1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927\n",
       "TLE incomplet : deux lignes orbitales sont nécessaires", 0},
  };
  for (const auto& c : cases) {
    station::Station profile;
    profile.orbital_data = c.stored;
    profile.doppler_nominal = 145'800'000;  // moved to 437.55 MHz by the start-up migration
    gui_->storage->set_string("station-v1", station::station_json(profile));
    CreationContext creation{*gui_->gui, gui_->storage.get()};
    app_ = main::app_new(creation, {std::make_unique<secret_store::MemoryStore>(), {}});
    EXPECT_EQ(app_->tracking.status, c.status);
    EXPECT_EQ(app_->tracking.catalogue.size(), c.satellites);
    EXPECT_EQ(app_->tracking.nominal_hz, 437'550'000u);
    EXPECT_EQ(app_->station.orbital_data, c.stored);  // kept for the next save
    ASSERT_TRUE(frames_until([&] { return !app_->rig.detected_devices.in_progress; }, 20s));
  }
}

TEST_F(TrackingFrames, OverviewTileAndTopBarAlertShowTheTrackedPasses) {
  // No catalogue: the tile's own texts, no alert.
  EXPECT_EQ(app_->tracking.status, "Charger un catalogue pour commencer");
  frame();
  EXPECT_TRUE(ui::probe::find("Aucun passage calculé"));
  EXPECT_TRUE(ui::probe::find("Charger les orbites et renseigner le QTH"));

  const auto epoch = tracking::parse_catalogue(kIss)->front().elements.epoch;
  track(kIss, 25544, epoch + 1h);
  const auto pass = rising_pass();
  const std::string start = core::format_time(core::to_utc(pass.aos), "%H:%M UTC");
  const std::string maximum = fmt::format("Maximum ≈ {:.0f}°", pass.max_elevation);

  at(pass.aos - 270s);
  frame();
  EXPECT_TRUE(ui::probe::find("ISS (ZARYA) approche du QTH : passage dans 4 min 30 s"));
  EXPECT_TRUE(ui::probe::find(start)) << start;
  EXPECT_TRUE(ui::probe::find(maximum)) << maximum;
  EXPECT_FALSE(ui::probe::find("Aucun passage calculé"));

  at(pass.aos - 301s);
  frame();
  EXPECT_EQ(app_->tracking.alert, "");
  EXPECT_FALSE(ui::probe::find("ISS (ZARYA) approche du QTH : passage dans 5 min 1 s"));

  at(pass.aos + 30s);
  frame();
  EXPECT_TRUE(ui::probe::find("ISS (ZARYA) : passage en cours au-dessus de 10°"));
  EXPECT_TRUE(ui::probe::find("En cours"));
  EXPECT_TRUE(ui::probe::find(maximum));
}

TEST_F(TrackingFrames, DopplerRetuneWaitsForThePollAndTheTransmission) {
  // Scripted rig workers: the jobs run when the test says.
  std::vector<std::function<void()>> jobs;
  std::vector<std::optional<std::uint64_t>> sets;
  rig_state::RigOperations ops = rig_workers::real_rig_operations();
  ops.now = [] { return std::chrono::steady_clock::time_point() + 1000s; };
  ops.spawn = [&](std::function<void()> job) -> core::Status {
    jobs.push_back(std::move(job));
    return {};
  };
  ops.connect_and_test = [](const rig::RigLinkConfig&) -> core::Result<rig::RigReading> {
    return rig::RigReading{437'550'000, 0.0f};
  };
  ops.query_frequency = [&](const rig::RigLinkConfig&, std::optional<std::uint64_t> hz) -> core::Result<std::uint64_t> {
    sets.push_back(hz);
    return hz.value_or(0);
  };
  app_->rig.results = rig_state::make_rig_channel(std::move(ops));
  app_->station.backend = "Hamlib / rigctld";
  const auto run_jobs = [&] {
    auto started = std::move(jobs);
    jobs.clear();
    for (auto& job : started) job();
  };

  const auto epoch = tracking::parse_catalogue(kIss)->front().elements.epoch;
  track(kIss, 25544, epoch + 1h);
  const auto pass = rising_pass();

  // An automatic poll is in flight when the satellite is up and a retune falls due.
  app_->station.rig_follow = true;
  frame();
  ASSERT_TRUE(app_->rig.poll.poll_in_flight);
  app_->station.doppler_auto = true;
  at(pass.aos + 60s);
  frame();
  frame();
  ASSERT_TRUE(tracking::doppler_frequency(app_->tracking, app_->station));
  EXPECT_FALSE(app_->tracking.last_commanded_hz);  // the Doppler step did not run
  EXPECT_EQ(app_->tracking.doppler_status, "");
  EXPECT_EQ(jobs.size(), 1u);

  // The poll's report is taken after the trigger's place in the frame: the retune comes in the next.
  run_jobs();
  frame();
  EXPECT_FALSE(app_->rig.poll.poll_in_flight);
  EXPECT_TRUE(jobs.empty());
  frame();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(app_->rig.poll.command_busy);
  const auto f = tracking::doppler_frequency(app_->tracking, app_->station);
  EXPECT_EQ(app_->tracking.last_commanded_hz, f);
  run_jobs();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0], f);
  frame();
  EXPECT_EQ(app_->tracking.doppler_status,
            fmt::format("Poste réglé à {:.6f} MHz (Doppler +{} Hz)", *f / 1e6, *f - 437'550'000));
  EXPECT_EQ(app_->rig.poll.last_frequency, f);

  // While a transmission runs, neither the Doppler step nor the poll; once it ends, the retune.
  tx_hold::playing(app_->sstv_tx, true);
  at(pass.aos + 120s);
  frame();
  frame();
  EXPECT_EQ(app_->tracking.last_commanded_hz, f);
  EXPECT_TRUE(jobs.empty());
  tx_hold::playing(app_->sstv_tx, false);
  frame();
  ASSERT_EQ(jobs.size(), 1u);
  const auto later = tracking::doppler_frequency(app_->tracking, app_->station);
  EXPECT_NE(later, f);
  EXPECT_EQ(app_->tracking.last_commanded_hz, later);
  run_jobs();
  EXPECT_EQ(sets.back(), later);
  frame();
}

TEST_F(TrackingFrames, RetuneSequenceAgainstRigctld) {
  auto server = test_support::RigctldServer::start();
  ASSERT_TRUE(server) << "rigctld (libhamlib-utils) did not start";
  app_->station.backend = "Hamlib / rigctld";
  app_->station.host = "127.0.0.1";
  app_->station.port = static_cast<std::uint16_t>(server->port());
  ASSERT_EQ(server->ask("F 437550000"), "RPRT 0");

  // Passes from the geometric horizon, where the Doppler correction starts.
  app_->station.min_elevation = 0.0f;
  const auto epoch = tracking::parse_catalogue(kIss)->front().elements.epoch;
  track(kIss, 25544, epoch + 1h);
  const auto pass = rising_pass();
  app_->station.doppler_auto = true;
  app_->station.doppler_step = 500;
  // One frame; when it starts a retune, frames until the rig's answer has been taken (and the
  // daemon is done with that link).
  const auto retune_frame = [&](bool rig_up = true) {
    // A retune moves the next check on; an answer may already be taken in the same frame.
    const auto check = app_->tracking.next_doppler_check;
    frame();
    const bool started = app_->tracking.next_doppler_check != check;
    if (started) {
      EXPECT_TRUE(frames_until([&] { return !app_->rig.poll.command_busy; }));
    }
    if (rig_up) {
      EXPECT_TRUE(server->wait_idle());
    }
    return started;
  };
  const auto rig = [&] { return server->ask("f"); };

  // 0.1° under the horizon: nothing to correct.
  at(just_under_horizon(pass.aos));
  EXPECT_FALSE(retune_frame());
  ASSERT_LT(app_->tracking.look_angles->elevation, 0.0);
  EXPECT_EQ(app_->tracking.doppler_status, "En attente du prochain passage");
  EXPECT_EQ(rig(), "437550000");

  // Risen: the first check retunes at once, and the rig reads back the corrected frequency.
  at(pass.aos + 2s);
  ASSERT_TRUE(retune_frame());
  const auto risen = *tracking::doppler_frequency(app_->tracking, app_->station);
  EXPECT_GT(risen, 437'550'000u);
  EXPECT_EQ(rig(), std::to_string(risen));
  EXPECT_EQ(app_->tracking.doppler_status,
            fmt::format("Poste réglé à {:.6f} MHz (Doppler +{} Hz)", risen / 1e6, risen - 437'550'000));

  // Ten seconds later the shift has moved by less than the 500 Hz step: nothing is sent.
  at(pass.aos + 12s);
  EXPECT_FALSE(retune_frame());
  const auto moved = *tracking::doppler_frequency(app_->tracking, app_->station);
  EXPECT_NE(moved, risen);
  EXPECT_LT(risen - moved, 500u);
  EXPECT_EQ(rig(), std::to_string(risen));

  // With a 5 Hz step (acting as 10 Hz) the move is sent.
  app_->station.doppler_step = 5;
  at(pass.aos + 13s);
  ASSERT_TRUE(retune_frame());
  const auto stepped = *tracking::doppler_frequency(app_->tracking, app_->station);
  EXPECT_GE(risen - stepped, 10u);
  EXPECT_EQ(rig(), std::to_string(stepped));

  // The rig goes away: "Correction impossible : …", then a new attempt 5 s later whatever the step.
  server->stop();
  at(pass.aos + 30s);
  ASSERT_TRUE(retune_frame(false));
  EXPECT_TRUE(app_->tracking.doppler_status.starts_with("Correction impossible : ")) << app_->tracking.doppler_status;
  EXPECT_TRUE(app_->journal.lines().back().starts_with("Doppler : ")) << app_->journal.lines().back();
  app_->station.doppler_step = 100'000;
  server = test_support::RigctldServer::start();
  ASSERT_TRUE(server);
  app_->station.port = static_cast<std::uint16_t>(server->port());
  times_->mono += 4900ms;
  EXPECT_FALSE(retune_frame());
  times_->mono += 100ms;
  ASSERT_TRUE(retune_frame());
  const auto retried = *tracking::doppler_frequency(app_->tracking, app_->station);
  EXPECT_EQ(rig(), std::to_string(retried));
  EXPECT_TRUE(app_->tracking.doppler_status.starts_with("Poste réglé à ")) << app_->tracking.doppler_status;

  // The pass ends: back to the nominal frequency.
  at(*pass.los + 30s);
  ASSERT_TRUE(retune_frame());
  EXPECT_EQ(rig(), "437550000");
  EXPECT_EQ(app_->tracking.doppler_status, "Fin de passage : poste remis à 437.550000 MHz");
  at(*pass.los + 31s);
  EXPECT_FALSE(retune_frame());

  // The return the shell asks for when an armed pass ends.
  app_->tracking.pending_return_hz = 145'800'000;
  at(*pass.los + 32s);
  ASSERT_TRUE(retune_frame());
  EXPECT_EQ(rig(), "145800000");
  EXPECT_EQ(app_->tracking.doppler_status, "Fin de passage : poste remis à 145.800000 MHz");
  EXPECT_FALSE(app_->tracking.pending_return_hz);
}

TEST_F(TrackingFrames, LongPassSearchRunsOnTheWorkerWhileFramesGoOn) {
  // The Molniya set's 48-hour search waits for the test's word on its worker thread.
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  auto worker_thread = std::make_shared<std::atomic<std::thread::id>>();
  const auto gui_thread = std::this_thread::get_id();
  const auto epoch = tracking::parse_catalogue(kMolniya)->front().elements.epoch;
  track(kMolniya, 9880, epoch + 24h);
  app_->tracking.start_pass_worker = [gate, worker_thread](tracking::PassJob job) -> core::Status {
    std::thread([gate, worker_thread, job = std::move(job)]() mutable {
      gate.wait();
      worker_thread->store(std::this_thread::get_id());
      tracking::predict_passes_worker(std::move(job));
    }).detach();
    return {};
  };

  for (int i = 0; i < 20; ++i) {
    at(times_->utc + 1s);
    frame();
  }
  EXPECT_TRUE(app_->tracking.predicting);
  EXPECT_TRUE(app_->tracking.passes.empty());
  ASSERT_TRUE(app_->tracking.look_angles);
  EXPECT_EQ(app_->tracking.ground_track.size(), 106u);

  go.set_value();
  ASSERT_TRUE(frames_until([&] { return !app_->tracking.passes.empty(); }, 20s)) << app_->tracking.status;
  EXPECT_FALSE(app_->tracking.predicting);
  EXPECT_NE(worker_thread->load(), gui_thread);
  EXPECT_NE(worker_thread->load(), std::thread::id());
}

}  // namespace
