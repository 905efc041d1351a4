// The pass recorder in the application's own frames, headless, on the test's clocks: within one
// frame the tracking step, the arming step and its actions, the transmit notice, the recording, the
// picture links, the recorder's journal lines and the re-decode request follow each other in this
// order, so that a picture stored in that frame is tied to the recording the frame started.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "app_harness.hpp"
#include "library/gallery_storage.hpp"
#include "shell/station_app.hpp"
#include "shell/working_frequency.hpp"
#include "support/elements.hpp"
#include "support/process.hpp"
#include "support/wav.hpp"
#include "tracking/arming.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/locator_frequency.hpp"
#include "tracking/passes.hpp"

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;

namespace {

struct Times {
  tracking::MonoInstant mono = tracking::MonoInstant{} + 1000h;
  core::TimePoint utc{};
};

class PassRecordingFrames : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-pass-frames");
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
  std::size_t journal_index(std::string_view start) const {
    const auto& lines = app_->journal.lines();
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(start); });
    return static_cast<std::size_t>(it - lines.begin());
  }

  fs::path dir_;
  std::shared_ptr<Times> times_ = std::make_shared<Times>();
};

TEST_F(PassRecordingFrames, StepsOfAPassInTheirOrder) {
  const auto epoch = *core::from_date_time({2026, 3, 7, 0, 0, 0});
  auto& profile = app_->station;
  profile.rig_follow = false;
  profile.alerts = false;
  profile.locator = "JN18DU";
  profile.orbital_data = test_support::iss_catalogue(epoch);
  profile.satellite_id = 25544;
  profile.doppler_nominal = 145'800'000;
  profile.pass_record = false;  // switched on by the armed pass
  profile.arm_satellites = {{25544, "ISS (ZARYA)", 437'550'000, true}};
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

  times_->utc = pass->aos - 10min;
  auto t = times_;
  const tracking::TrackingClock clock{[t] { return t->mono; }, [t] { return t->utc; }};
  app_->tracking = tracking::new_tracking_state(profile, clock);
  app_->tracking.start_pass_worker = [](tracking::PassJob) { return core::Status{}; };
  app_->arming = arming::new_arming_state(clock);
  app_->passes = passes::new_pass_recorder(app_->sstv_rx.shared.pass_tap, dir_ / "data", {clock.now, clock.now_utc});
  ASSERT_TRUE(frames_until([&] { return !app_->arming.receiver && !app_->arming.armed_passes.empty(); }))
      << app_->arming.status;
  EXPECT_FALSE(app_->passes.current);
  EXPECT_EQ(main::working_frequency(*app_), profile.frequency) << "no pass yet";

  // What is waiting when the frame begins: a picture stored (ending now, inside the pass) and a
  // recording asked to be decoded again.
  const core::TimePoint now = pass->aos + 30s;
  auto& library = app_->library;
  records::Entry entry;
  entry.id = "20260307-000000-000000000-0001";
  entry.mode = "Robot 36";
  entry.lines = 240;
  ASSERT_TRUE(sstv_library::store_entry(library, entry, image::RgbPicture{4, 3, std::vector<std::uint8_t>(36, 90)}));
  app_->sstv_rx.awaiting_pass_link.push_back({entry.id, "Robot 36", 240, now - 36s, now, true});
  const fs::path wav = dir_ / "earlier.wav";
  ASSERT_TRUE(test_support::write_mono_wav(wav, std::vector<float>(8000, 0.0f), 8000));
  app_->passes.redecode_request = passes::RedecodeRequest{wav.string(), now - 1h};
  const std::size_t journal_before = app_->journal.size();

  times_->mono += 1s;
  times_->utc = now;
  frame();

  // The tracking step saw the satellite, the arming step switched recording on, and the recording
  // step started in this same frame.
  ASSERT_TRUE(app_->arming.running);
  EXPECT_EQ(app_->sstv_tx.tx_lock, "Passage armé ISS (ZARYA) : réception uniquement, émission et PTT bloqués.");
  ASSERT_TRUE(app_->passes.current) << app_->passes.status;
  const std::string stem = passes::wav_stem(app_->passes.current->record.wav);
  EXPECT_TRUE(stem.ends_with(fmt::format("_el{}", static_cast<int>(std::round(app_->tracking.look_angles->elevation)))))
      << stem;
  ASSERT_TRUE(app_->passes.pass_context);
  EXPECT_EQ(main::working_frequency(*app_), profile.doppler_nominal);
  // The links of the same frame (step 17) found the recording of this frame: the picture joined the
  // new recording's sheet, the armed pass and its entry.
  ASSERT_EQ(app_->passes.current->record.images.size(), 1u);
  EXPECT_EQ(app_->passes.current->record.images[0].id, entry.id);
  ASSERT_EQ(app_->arming.running->pictures.size(), 1u);
  EXPECT_EQ(app_->arming.running->pictures[0].id, entry.id);
  ASSERT_TRUE(library.entries.front().pass);
  EXPECT_EQ(library.entries.front().pass->recording, stem);
  EXPECT_TRUE(app_->sstv_rx.awaiting_pass_link.empty());
  // The journal: the arming's lines, then the recorder's.
  const std::size_t armed = journal_index("Passage armé ISS (ZARYA) : AOS");
  const std::size_t started = journal_index("Passage ISS (ZARYA) (orbite ");
  EXPECT_GE(armed, journal_before);
  EXPECT_LT(armed, started);
  EXPECT_LT(started, app_->journal.size());
  EXPECT_TRUE(app_->passes.events.empty());
  // Last, the re-decode: the recording is decoded in the SSTV workshop.
  EXPECT_FALSE(app_->passes.redecode_request);
  EXPECT_EQ(app_->sstv_rx.wav_path, wav.string());
  EXPECT_EQ(app_->page, ui::Page::SstvWorkshop);
  ASSERT_TRUE(app_->sstv_rx.worker);
  EXPECT_FALSE(app_->sstv_rx.worker->live);

  // Exit during the pass: the recording is finished (nothing was heard, so its files go).
  app_->on_exit();
  EXPECT_FALSE(app_->passes.current);
  EXPECT_TRUE(app_->passes.finishing.empty());
  EXPECT_FALSE(fs::exists(app_->passes.folder / (stem + ".json")));
}

}  // namespace
