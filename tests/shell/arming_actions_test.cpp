// The armed-pass actions carried out on the application's own states, headless: scripted rig
// workers, a scripted sound device, the notification jobs taken from a channel of the test. Then the
// picture links of the frame's step 17 during a recorded armed pass, and the exit's order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app_harness.hpp"
#include "library/gallery_storage.hpp"
#include "profile/station_json.hpp"
#include "radio/rig_workers.hpp"
#include "rx_fixture.hpp"
#include "shell/arming_actions.hpp"
#include "shell/station_app.hpp"
#include "support/elements.hpp"
#include "support/process.hpp"
#include "support/wav.hpp"
#include "tracking/arming.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/locator_frequency.hpp"
#include "tracking/passes.hpp"
#include "tx_hold.hpp"

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;
using rx_fixture::eventually;

namespace {

constexpr std::uint64_t kUserSatellite = 40069;
constexpr std::uint64_t kUserNominal = 137'100'000;
constexpr std::uint64_t kPassHz = 437'550'000;

struct Times {
  tracking::MonoInstant mono = tracking::MonoInstant{} + 1000h;
  core::TimePoint utc{};
};

class ArmingActions : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-arming-actions");
    start_app(dir_ / "ui-state.ron");
    ASSERT_TRUE(frames_until([&] { return !app_->rig.detected_devices.in_progress; }, 20s));
    // The rig's jobs wait for the test; each query records the frequency it set.
    rig_state::RigOperations ops = rig_workers::real_rig_operations();
    ops.spawn = [this](std::function<void()> job) -> core::Status {
      jobs_.push_back(std::move(job));
      return {};
    };
    ops.query_frequency = [this](const rig::RigLinkConfig&, std::optional<std::uint64_t> hz) {
      sets_.push_back(hz);
      return core::Result<std::uint64_t>(hz.value_or(0));
    };
    app_->rig.results = rig_state::make_rig_channel(std::move(ops));
    std::tie(app_->notifier, jobs_out_) = core::make_channel<notify::NotificationJob>();
    device_ = host_->add(audio::fake::input_device("RX"));
    // A WAV decode holds in its decoder while `hold_` is set, so that it is still running when looked at.
    rx_fixture::prepare(app_->sstv_rx, app_->library, dir_ / "data", host_, rx_journal_,
                        [hold = hold_](rx_worker_fake::FakePipeline&, std::size_t) {
                          while (hold->load()) std::this_thread::sleep_for(1ms);
                        });

    auto& profile = app_->station;
    profile.backend = "Hamlib / rigctld";
    profile.rig_follow = false;
    profile.alerts = false;
    profile.input.clear();
    profile.sstv_auto_save = true;
    profile.satellite_id = kUserSatellite;
    profile.doppler_nominal = kUserNominal;
  }
  void TearDown() override {
    hold_->store(false);
    tx_hold::preparing(app_->sstv_tx, false);
    tx_hold::playing(app_->sstv_tx, false);
    if (app_->sstv_rx.worker) app_->sstv_rx.worker->reception.stop->store(true);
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
  void apply(std::vector<arming::ArmingEvent> actions) {
    main::apply_arming_actions(*app_, gui_->gui->repaint(), std::move(actions));
  }
  std::vector<notify::NotificationJob> notifications() {
    std::vector<notify::NotificationJob> out;
    while (auto job = jobs_out_.try_recv()) out.push_back(std::move(*job));
    return out;
  }
  std::vector<std::string> lines_since(std::size_t before) const {
    const auto& lines = app_->journal.lines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()};
  }
  // An armed pass of the ISS running since a minute, the user's values put aside.
  void running_pass(bool receiver_started = false) {
    auto& profile = app_->station;
    const auto aos = *core::from_date_time({2026, 3, 7, 12, 0, 0});
    arming::RunningPass running;
    running.pass = {"ISS (ZARYA)", {40.2, aos, aos + 600s, false}, 25544, kPassHz};
    running.saved_satellite_id = profile.satellite_id;
    running.saved_doppler_nominal = profile.doppler_nominal;
    running.saved_doppler_auto = profile.doppler_auto;
    running.saved_pass_record = profile.pass_record;
    running.max_elevation = 40.2;
    running.receiver_started = receiver_started;
    app_->arming.running = std::move(running);
    profile.satellite_id = 25544;
    profile.doppler_nominal = kPassHz;
    profile.doppler_auto = true;
    profile.pass_record = true;
  }
  // A picture in the gallery, its PNG and sidecar written.
  std::string stored_picture(const std::string& id) {
    records::Entry entry;
    entry.id = id;
    entry.mode = "Robot 36";
    entry.lines = 240;
    entry.complete = true;
    EXPECT_TRUE(
        sstv_library::store_entry(app_->library, entry, image::RgbPicture{4, 3, std::vector<std::uint8_t>(36, 90)}));
    return id;
  }
  void start_live() {
    app_->station.input = "RX";
    sstv_reception::start_sstv_rx(app_->sstv_rx, app_->library, app_->station, std::nullopt, std::nullopt);
    ASSERT_TRUE(device_->wait_for_stream(streams_++, 10s));
    ASSERT_TRUE(app_->sstv_rx.listens_live());
  }

  fs::path dir_;
  std::vector<std::function<void()>> jobs_;
  std::vector<std::optional<std::uint64_t>> sets_;
  core::Receiver<notify::NotificationJob> jobs_out_;
  std::shared_ptr<audio::fake::FakeHost> host_ = std::make_shared<audio::fake::FakeHost>();
  std::shared_ptr<audio::fake::FakeDevice> device_;
  std::shared_ptr<rx_worker_fake::Journal> rx_journal_ = std::make_shared<rx_worker_fake::Journal>();
  std::size_t streams_ = 0;
  std::shared_ptr<std::atomic<bool>> hold_ = std::make_shared<std::atomic<bool>>(false);
};

// A retune reaches the rig only when no command, no poll and no transmission is under way; otherwise
// it waits in the arming state, and nothing else of the rig state changes.
TEST_F(ArmingActions, RetuneGoesToAFreeRigOrWaits) {
  struct Case {
    const char* name;
    std::function<void(StationApp&)> hold;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"poste libre", [](StationApp&) {}, true},
      {"commande en cours", [](StationApp& a) { a.rig.poll.command_busy = true; }, false},
      {"interrogation automatique en cours", [](StationApp& a) { a.rig.poll.poll_in_flight = true; }, false},
      {"émission en préparation", [](StationApp& a) { tx_hold::preparing(a.sstv_tx, true); }, false},
      {"émission en cours", [](StationApp& a) { tx_hold::playing(a.sstv_tx, true); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jobs_.clear();
    sets_.clear();
    app_->arming.pending_retune_hz.reset();
    app_->rig.poll = {};
    c.hold(*app_);
    const bool poll_before = app_->rig.poll.poll_in_flight;
    apply({arming::Retune{437'560'120}});
    if (c.sent) {
      EXPECT_FALSE(app_->arming.pending_retune_hz);
      EXPECT_TRUE(app_->rig.poll.command_busy);
      ASSERT_EQ(jobs_.size(), 1u);
      jobs_.front()();
      ASSERT_EQ(sets_.size(), 1u);
      EXPECT_EQ(sets_[0], 437'560'120u);
    } else {
      EXPECT_TRUE(jobs_.empty()) << "aucun travail pour le poste";
      EXPECT_EQ(app_->arming.pending_retune_hz, 437'560'120u);
      EXPECT_EQ(app_->rig.poll.poll_in_flight, poll_before);
    }
    tx_hold::preparing(app_->sstv_tx, false);
    tx_hold::playing(app_->sstv_tx, false);
    while (app_->rig.results.receiver.try_recv()) {
    }
  }
}

// The reception starts on the live input only when an input is chosen and nothing listens live yet.
TEST_F(ArmingActions, StartReceiverNeedsAnInputAndNoLiveReception) {
  apply({arming::StartReceiver{}});
  EXPECT_FALSE(app_->sstv_rx.exists()) << "sans entrée : rien";

  start_live();
  const auto* worker = &*app_->sstv_rx.worker;
  const auto stop = worker->reception.stop;
  apply({arming::StartReceiver{}});
  EXPECT_FALSE(stop->load()) << "l’écoute en cours n’est pas relancée";
  EXPECT_EQ(device_->wait_for_stream(streams_, 200ms), nullptr);

  // A WAV decode is not live listening: the live input takes over.
  hold_->store(true);
  const fs::path wav = dir_ / "long.wav";
  ASSERT_TRUE(test_support::write_mono_wav(wav, std::vector<float>(48000 * 30, 0.0f), 48000));
  sstv_reception::start_sstv_rx(app_->sstv_rx, app_->library, app_->station, wav.string(), std::nullopt);
  ASSERT_FALSE(app_->sstv_rx.listens_live());
  apply({arming::StartReceiver{}});
  EXPECT_TRUE(app_->sstv_rx.listens_live());
  EXPECT_TRUE(device_->wait_for_stream(streams_++, 10s));
}

// Notices and journal lines in their order, the notices also as jobs for every enabled channel.
TEST_F(ArmingActions, NoticesAndJournalLines) {
  struct Case {
    const char* name;
    std::function<void(station::Station&)> channels;
  };
  const std::vector<Case> cases = {{"aucun canal", [](station::Station&) {}},
                                   {"les trois canaux",
                                    [](station::Station& p) {
                                      p.notify_toast = true;
                                      p.notify_discord = true;
                                      p.discord_webhook = "  http://127.0.0.1:9/api/webhooks/1/abc  ";
                                      p.notify_telegram = true;
                                      p.telegram_token = "123:abc";
                                      p.telegram_chat = "42";
                                    }},
                                   {"Telegram sans chat", [](station::Station& p) {
                                      p.notify_toast = true;
                                      p.notify_telegram = true;
                                      p.telegram_token = "123:abc";
                                      p.telegram_chat.clear();
                                    }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.channels(app_->station);
    const std::size_t before = app_->journal.size();
    apply({arming::Journal{"Passage armé : aucune entrée audio RX choisie dans Radio & audio."},
           arming::Notify{"ISS (ZARYA) dans 5 min", "AOS 12:00:00 UTC, élévation max 40°, 437.550 MHz.", {}},
           arming::Journal{"dernière"}});
    EXPECT_EQ(lines_since(before),
              (std::vector<std::string>{"Passage armé : aucune entrée audio RX choisie dans Radio & audio.",
                                        "ISS (ZARYA) dans 5 min : AOS 12:00:00 UTC, élévation max 40°, 437.550 MHz.",
                                        "dernière"}));
    const auto jobs = notifications();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].title, "ISS (ZARYA) dans 5 min");
    EXPECT_EQ(jobs[0].body, "AOS 12:00:00 UTC, élévation max 40°, 437.550 MHz.");
    EXPECT_FALSE(jobs[0].picture);
    const auto expected = notify::channels_for_event(app_->station, notify::kEveryChannel);
    EXPECT_EQ(jobs[0].channels.toast, expected.toast);
    EXPECT_EQ(jobs[0].channels.discord_webhook, expected.discord_webhook);
    EXPECT_EQ(jobs[0].channels.telegram, expected.telegram);
  }
  EXPECT_TRUE(notify::channels_for_event(app_->station, notify::kEveryChannel).toast);
}

// The end of a pass: the user's values back, the rig's return asked of the Doppler step, the summary
// in the journal and as a job with the best picture's file.
TEST_F(ArmingActions, PassEndedWithAndWithoutPictures) {
  app_->station.notify_toast = true;
  for (const bool with_picture : {false, true}) {
    SCOPED_TRACE(with_picture ? "avec image" : "sans image");
    running_pass();
    if (with_picture) {
      arming::record_pass_image(app_->arming, 25544, {stored_picture("20260307-120100-000000000-0001"), 120, false});
      arming::record_pass_image(app_->arming, 25544, {stored_picture("20260307-120300-000000000-0002"), 240, true});
    }
    app_->tracking.pending_return_hz.reset();
    const std::size_t before = app_->journal.size();
    apply({arming::PassEnded{kPassHz, false}});

    EXPECT_FALSE(app_->arming.running);
    EXPECT_EQ(app_->station.satellite_id, kUserSatellite);
    EXPECT_EQ(app_->station.doppler_nominal, kUserNominal);
    EXPECT_EQ(app_->tracking.pending_return_hz, kPassHz);
    const std::string body = with_picture ? "2 image(s) reçue(s) dont 1 complète(s), élévation max 40°."
                                          : "0 image(s) reçue(s) dont 0 complète(s), élévation max 40°.";
    EXPECT_EQ(lines_since(before), std::vector<std::string>{"Fin de passage ISS (ZARYA) : " + body});
    const auto jobs = notifications();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].title, "Fin de passage ISS (ZARYA)");
    EXPECT_EQ(jobs[0].body, body);
    EXPECT_TRUE(jobs[0].channels.toast);
    if (with_picture) {
      ASSERT_TRUE(jobs[0].picture);
      EXPECT_EQ(fs::path(*jobs[0].picture),
                *sstv_library::find_picture_path(app_->library, "20260307-120300-000000000-0002"));
      EXPECT_TRUE(fs::exists(*jobs[0].picture));
    } else {
      EXPECT_FALSE(jobs[0].picture);
    }
  }

  // A second end with nothing running says nothing.
  const std::size_t before = app_->journal.size();
  apply({arming::PassEnded{kPassHz, false}});
  EXPECT_EQ(app_->journal.size(), before);
  EXPECT_TRUE(notifications().empty());
}

// The pass's own live reception stops with its pictures stored; a WAV decode, or a reception the pass
// did not start, goes on; the other steps run in every case.
TEST_F(ArmingActions, PassEndedStopsOnlyTheLiveReceptionItStarted) {
  struct Case {
    const char* name;
    bool live;
    bool started_by_pass;
    bool stopped;
  };
  const std::vector<Case> cases = {
      {"écoute directe lancée par le passage", true, true, true},
      {"écoute directe lancée par l’utilisateur", true, false, false},
      {"décodage d’un WAV", false, true, false},
  };
  const fs::path wav = dir_ / "long.wav";
  ASSERT_TRUE(test_support::write_mono_wav(wav, std::vector<float>(48000 * 60, 0.0f), 48000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hold_->store(!c.live);
    if (c.live)
      start_live();
    else
      sstv_reception::start_sstv_rx(app_->sstv_rx, app_->library, app_->station, wav.string(), std::nullopt);
    ASSERT_TRUE(app_->sstv_rx.running());
    const auto stop = app_->sstv_rx.worker->reception.stop;
    running_pass(c.started_by_pass);
    apply({arming::PassEnded{kPassHz, c.started_by_pass}});
    EXPECT_EQ(stop->load(), c.stopped);
    EXPECT_EQ(app_->sstv_rx.exists(), !c.stopped);
    EXPECT_FALSE(app_->arming.running);
    EXPECT_EQ(app_->tracking.pending_return_hz, kPassHz);
    EXPECT_EQ(notifications().size(), 1u);
    hold_->store(false);
    if (app_->sstv_rx.exists()) sstv_reception::save_pending_receptions(app_->sstv_rx, app_->library, app_->station);
  }
}

// The fault this mends: a poll in flight made the rig query drop the pass's retune and its return.
// Both now reach the rig after the poll's report, in their order.
TEST_F(ArmingActions, RetuneAndReturnMetDuringAPollReachTheRigAfterIt) {
  auto& profile = app_->station;
  profile.locator = "JN18DU";
  profile.arm_satellites = {{25544, "ISS (ZARYA)", kPassHz, true}};
  auto times = std::make_shared<Times>();
  times->utc = *core::from_date_time({2026, 3, 7, 11, 59, 0});
  const tracking::TrackingClock clock{[times] { return times->mono; }, [times] { return times->utc; }};
  app_->tracking = tracking::new_tracking_state(profile, clock);
  app_->tracking.start_pass_worker = [](tracking::PassJob) { return core::Status{}; };
  app_->arming = arming::new_arming_state(clock);
  app_->arming.start_worker = [](arming::ArmedPassJob job) {
    const auto aos = *core::from_date_time({2026, 3, 7, 12, 0, 0});
    job.sender.send(
        {job.inputs, std::vector<arming::ArmedPass>{{"ISS (ZARYA)", {40.0, aos, aos + 600s, false}, 25544, kPassHz}}});
    return core::Status{};
  };
  auto at = [&](int h, int m, int s) {
    times->mono += 1s;
    times->utc = *core::from_date_time({2026, 3, 7, h, m, s});
    frame();
  };
  auto run_jobs = [&] {
    auto pending = std::exchange(jobs_, {});
    for (auto& job : pending) job();
  };
  // The automatic poll is in flight when the pass opens.
  app_->rig.poll.poll_in_flight = true;
  frame();
  at(11, 59, 30);
  ASSERT_TRUE(app_->arming.running);
  EXPECT_TRUE(jobs_.empty());
  EXPECT_EQ(app_->arming.pending_retune_hz, kPassHz) << "gardé, pas perdu";

  // The poll's report comes; the next check sends the waiting retune.
  app_->rig.poll.poll_in_flight = false;
  at(11, 59, 31);
  ASSERT_EQ(jobs_.size(), 1u);
  run_jobs();
  frame();  // the retune's report
  EXPECT_FALSE(app_->arming.pending_retune_hz);
  EXPECT_FALSE(app_->rig.poll.command_busy);

  // The pass ends while a poll is in flight: its return waits for the report too.
  app_->rig.poll.poll_in_flight = true;
  at(12, 10, 0);
  EXPECT_FALSE(app_->arming.running);
  EXPECT_TRUE(jobs_.empty());
  EXPECT_EQ(app_->tracking.pending_return_hz, kPassHz);
  app_->rig.poll.poll_in_flight = false;
  at(12, 10, 1);
  ASSERT_EQ(jobs_.size(), 1u);
  run_jobs();
  EXPECT_EQ(sets_, (std::vector<std::optional<std::uint64_t>>{kPassHz, kPassHz}));
  EXPECT_FALSE(app_->tracking.pending_return_hz);
}

// Step 17 of every frame during a recorded armed pass: the pictures stored in the frame join the
// pass's sheet, the armed pass and their entries, in storage order; a picture from outside the pass
// is left alone; a sidecar that cannot be rewritten is journaled and costs no other picture. Then
// the exit ends the pass, and the profile saved after it holds the user's own values.
TEST_F(ArmingActions, PicturesLinkedEveryFrameAndTheExitOrder) {
  const auto epoch = *core::from_date_time({2026, 3, 7, 0, 0, 0});
  auto& profile = app_->station;
  profile.locator = "JN18DU";
  profile.orbital_data = test_support::iss_catalogue(epoch);
  profile.doppler_auto = false;
  profile.pass_record = false;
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
  auto times = std::make_shared<Times>();
  times->utc = pass->aos - 10min;
  const tracking::TrackingClock clock{[times] { return times->mono; }, [times] { return times->utc; }};
  app_->tracking = tracking::new_tracking_state(profile, clock);
  app_->tracking.start_pass_worker = [](tracking::PassJob) { return core::Status{}; };
  app_->arming = arming::new_arming_state(clock);
  app_->passes = passes::new_pass_recorder(app_->sstv_rx.shared.pass_tap, dir_ / "data", {clock.now, clock.now_utc});
  ASSERT_TRUE(frames_until([&] { return !app_->arming.receiver && !app_->arming.armed_passes.empty(); }));
  times->mono += 1s;
  times->utc = pass->aos + 29s;
  frame();
  ASSERT_TRUE(app_->arming.running);
  // The tracking follows the armed satellite from the next frame on, and the recording with it.
  times->mono += 1s;
  times->utc = pass->aos + 30s;
  frame();
  ASSERT_TRUE(app_->passes.current) << app_->passes.status;
  const std::string stem = passes::wav_stem(app_->passes.current->record.wav);

  // Two pictures stored in one frame, and one received long before the pass.
  const core::TimePoint now = pass->aos + 31s;
  const std::string first = stored_picture("20260307-000000-000000000-0001");
  const std::string second = stored_picture("20260307-000000-000000000-0002");
  const std::string earlier = stored_picture("20260306-000000-000000000-0003");
  auto& awaiting = app_->sstv_rx.awaiting_pass_link;
  awaiting.push_back({first, "Robot 36", 240, now - 36s, now - 1s, true});
  awaiting.push_back({earlier, "Robot 36", 240, now - 1h - 36s, now - 1h, true});
  awaiting.push_back({second, "Robot 36", 120, now - 20s, now, false});
  std::size_t before = app_->journal.size();
  times->mono += 1s;
  times->utc = now;
  frame();
  EXPECT_TRUE(awaiting.empty());
  const auto& images = app_->passes.current->record.images;
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].id, first);
  EXPECT_EQ(images[1].id, second);
  ASSERT_EQ(app_->arming.running->pictures.size(), 2u);
  EXPECT_EQ(app_->arming.running->pictures[0], (arming::PassPicture{first, 240, true}));
  EXPECT_EQ(app_->arming.running->pictures[1], (arming::PassPicture{second, 120, false}));
  auto entry = [&](const std::string& id) {
    return *std::ranges::find(app_->library.entries, id, &records::Entry::id);
  };
  ASSERT_TRUE(entry(first).pass);
  EXPECT_EQ(entry(first).pass->recording, stem);
  ASSERT_TRUE(entry(second).pass);
  EXPECT_FALSE(entry(earlier).pass);
  for (const auto& line : lines_since(before)) EXPECT_FALSE(line.starts_with("Lien image")) << line;
  // The sidecars on disk hold the link.
  auto sidecar = [&](const std::string& id) {
    return *core::read_file(app_->library.data_dir / "history" / (id + ".json"));
  };
  EXPECT_NE(sidecar(first).find(stem), std::string::npos);
  EXPECT_EQ(sidecar(earlier).find(stem), std::string::npos);

  // A sidecar that cannot be rewritten: its text in the journal; the other picture is linked.
  const std::string blocked = stored_picture("20260307-000000-000000000-0004");
  const std::string fine = stored_picture("20260307-000000-000000000-0005");
  fs::create_directories(app_->library.data_dir / "history" / (blocked + ".json.new"));
  awaiting.push_back({blocked, "Robot 36", 240, now - 10s, now, true});
  awaiting.push_back({fine, "Robot 36", 240, now - 10s, now, true});
  before = app_->journal.size();
  times->mono += 1s;
  times->utc = now + 1s;
  frame();
  const auto lines = lines_since(before);
  ASSERT_EQ(std::ranges::count_if(lines, [](const auto& l) { return l.starts_with("Lien image / passage : "); }), 1)
      << ::testing::PrintToString(lines);
  EXPECT_NE(sidecar(fine).find(stem), std::string::npos);
  EXPECT_EQ(app_->arming.running->pictures.size(), 4u);
  for (const auto& id : {first, second, earlier, blocked, fine})
    EXPECT_TRUE(fs::exists(*sstv_library::find_picture_path(app_->library, id))) << id;

  // The exit: the pass ends with the user's values back, the recording is finished, and the profile
  // stored after it holds the user's own values. A picture the receiver hands over at exit is still
  // tied to the pass, although the user's own satellite is back by then.
  const std::string last = stored_picture("20260307-000000-000000000-0006");
  awaiting.push_back({last, "Robot 36", 240, now - 5s, now + 1s, true});
  app_->on_exit();
  EXPECT_TRUE(awaiting.empty());
  ASSERT_TRUE(entry(last).pass);
  EXPECT_EQ(entry(last).pass->recording, stem);
  EXPECT_EQ(entry(last).pass->norad, 25544u);
  EXPECT_NE(sidecar(last).find(stem), std::string::npos);
  EXPECT_FALSE(app_->arming.running);
  EXPECT_EQ(app_->arming.status, "Dernier passage armé : ISS (ZARYA)");
  EXPECT_FALSE(app_->passes.current);
  EXPECT_EQ(profile.satellite_id, kUserSatellite);
  EXPECT_EQ(profile.doppler_nominal, kUserNominal);
  EXPECT_FALSE(profile.doppler_auto);
  EXPECT_FALSE(profile.pass_record);
  app_->save(*gui_->storage);
  gui_->storage->flush();
  gui_->storage->wait_idle();
  ui::Storage reread(gui_->storage->file());
  const auto stored = station::read_station_json(*reread.get_string(kStationKey));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->satellite_id, kUserSatellite);
  EXPECT_EQ(stored->doppler_nominal, kUserNominal);
  EXPECT_FALSE(stored->pass_record);
}

}  // namespace
