// The satellites page in the application's own frames, headless: its three cards, a stop asked in
// the armed passes card ending the running pass as the frame ends a pass that is over, and a
// recorded pass chosen in the recording card decoded by the SSTV workshop from the next frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app_harness.hpp"
#include "shell/station_app.hpp"
#include "support/process.hpp"
#include "support/wav.hpp"
#include "tracking/armed_passes_panel.hpp"
#include "tracking/passes.hpp"
#include "tracking/recording_panel.hpp"

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;

namespace {

// Each test writes into the application's state, lets whole frames run, then reads what the probe
// recorded as drawn and what changed in the state. SetUp selects the satellites page and runs
// three frames, so a test starts with the page already laid out. Two of the tests then play a
// whole action: they prepare a pass or a recording by hand, click its button, and check the state
// before and after the following frames.
class SatellitePage : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-satellite-page");
    start_app(dir_ / "ui-state.ron", ImVec2(1360, 4000));  // the whole page without scrolling
    app_->page = ui::Page::Satellites;
    frames(3);
  }
  void TearDown() override {
    // The application goes first, as its state file lies in the folder removed next.
    stop_app();
    fs::remove_all(dir_);
  }
  // Answers from drawn frames, so a frame has to run between a change in the state and the
  // question.
  bool shows(std::string_view label) const { return ui::probe::find(label).has_value(); }

  fs::path dir_;
};

TEST_F(SatellitePage, TheThreeCardsShowWithAnEmptyCatalogue) {
  // Emptied after the start, so that the result does not depend on what the application loaded.
  // The card of the followed satellite has to be absent then, while the other headings stay.
  app_->tracking.catalogue.clear();
  frames(2);
  for (const char* shown : {"Catalogue orbital", "Importer un catalogue TLE ou OMM/JSON",
                            "Passages armés (réception automatique)", "Enregistrement des passages"})
    EXPECT_TRUE(shows(shown)) << shown;
  EXPECT_FALSE(shows("Satellite suivi"));
}

TEST_F(SatellitePage, StoppingTheRunningPassEndsItAsAtItsEnd) {
  auto& profile = app_->station;
  const core::TimePoint now = core::now();
  // Now lies two minutes after AOS and eight before LOS, so the pass cannot run out during the
  // test and the click is what ends it.
  arming::ArmedPass pass{.name = "ISS (ZARYA)",
                         .pass = {.max_elevation = 41.6, .aos = now - 2min, .los = now + 8min, .started_above = false},
                         .norad = 25544,
                         .frequency = 437'550'000};
  app_->arming.armed_passes = {pass};
  // The saved values differ from the ones given to the profile below (7530 against 25544, 145.95
  // MHz against 437.55 MHz, false against true), so a field that is not restored shows up.
  app_->arming.running = arming::RunningPass{.pass = pass,
                                             .pictures = {},
                                             .saved_satellite_id = 7530,
                                             .saved_doppler_nominal = 145'950'000,
                                             .saved_doppler_auto = false,
                                             .saved_pass_record = false,
                                             .max_elevation = 41.6,
                                             .receiver_started = false};
  profile.satellite_id = 25544;
  profile.doppler_nominal = 437'550'000;
  profile.doppler_auto = true;
  profile.pass_record = true;
  frames(2);
  ASSERT_TRUE(shows(arming::kStopPass));
  // The journal may already hold lines; the search below starts after them and sees just what the
  // stop added.
  const std::size_t journal_before = app_->journal.size();

  ASSERT_TRUE(click(arming::kStopPass));
  EXPECT_FALSE(app_->arming.running);
  // The frequency to return is the one used during the pass, 437.55 MHz, and not the restored
  // nominal of 145.95 MHz.
  EXPECT_EQ(app_->tracking.pending_return_hz, 437'550'000u);
  EXPECT_EQ(profile.satellite_id, 7530u);
  EXPECT_EQ(profile.doppler_nominal, 145'950'000u);
  EXPECT_FALSE(profile.doppler_auto);
  EXPECT_FALSE(profile.pass_record);
  ASSERT_EQ(app_->arming.done.size(), 1u);
  EXPECT_TRUE(arming::same_pass(app_->arming.done[0], pass.identity()));
  const auto& lines = app_->journal.lines();
  // The running pass held no pictures, hence both zeros, and its maximum of 41.6 is rounded to
  // 42°.
  EXPECT_TRUE(std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(journal_before), lines.end(), [](const auto& l) {
    return l == "Fin de passage ISS (ZARYA) : 0 image(s) reçue(s) dont 0 complète(s), élévation max 42°.";
  }));
  // LOS is still ahead, so two more frames give the arming a chance to start the same pass again.
  frames(2);
  EXPECT_FALSE(shows(arming::kStopPass));
  EXPECT_FALSE(app_->arming.running) << "a stopped pass is not started again";
}

TEST_F(SatellitePage, AChosenRecordingIsDecodedFromTheNextFrame) {
  auto& recorder = app_->passes;
  recorder.folder = dir_ / "Passages";
  fs::create_directories(recorder.folder);
  const std::string name = "20250307-184205_ISS-ZARYA_el43.wav";
  // One second of silence: the test looks at how the request travels, not at a decoded picture.
  ASSERT_TRUE(test_support::write_mono_wav(recorder.folder / name, std::vector<float>(8000, 0.0f), 8000));
  records::PassRecord sheet;
  sheet.satellite = "ISS (ZARYA)";
  sheet.norad = 25544;
  sheet.aos = "2025-03-07T18:42:05Z";
  sheet.wav = name;
  sheet.audio_start = "2025-03-07T18:42:07Z";
  recorder.sheets = {sheet};
  frames(2);
  // The row is named by the AOS of the sheet, 18:42:05, and not by the start of the audio two
  // seconds later.
  ASSERT_TRUE(shows("07/03 18:42:05"));

  // The click's own frame: the status at once; the workshop takes the request in the next frame.
  ASSERT_TRUE(frames::click(passes::kRedecodeButton, one_frame()));
  EXPECT_EQ(recorder.status, "Redécodage de " + name + " dans l’Atelier SSTV.");
  ASSERT_TRUE(recorder.redecode_request);
  EXPECT_NE(app_->sstv_rx.wav_path, (recorder.folder / name).string());
  frames::away();
  frame();
  EXPECT_FALSE(recorder.redecode_request);
  EXPECT_EQ(app_->sstv_rx.wav_path, (recorder.folder / name).string());
  // The worker exists but is not live: it reads the file and not a capture device.
  ASSERT_TRUE(app_->sstv_rx.worker);
  EXPECT_FALSE(app_->sstv_rx.worker->live);
  EXPECT_EQ(app_->page, ui::Page::SstvWorkshop);
  // The sheet of the pass outlives the request that was just consumed, so the decoding stays tied
  // to its recording.
  ASSERT_TRUE(recorder.redecode_pass);
  EXPECT_EQ(recorder.redecode_pass->wav, name);
}

}  // namespace
