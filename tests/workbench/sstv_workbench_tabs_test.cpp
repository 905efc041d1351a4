// The workbench's "Fréquences SSTV" and "Réglages" tabs in the application's own frames, headless:
// the frequency grid and its enabling rules, the tune request and the radio readout over scripted rig
// workers and over rigctld's dummy rig, WAV decoding from a typed path, the data folder and the
// transmit audio settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "core/file.hpp"
#include "library/gallery_storage.hpp"
#include "platform/secret_store.hpp"
#include "profile/station_write.hpp"
#include "radio/rig_connect.hpp"
#include "radio/rig_state.hpp"
#include "shell/app_harness.hpp"
#include "shell/frame.hpp"
#include "shell/radio_steps.hpp"
#include "shell/rx_fixture.hpp"
#include "shell/station_app.hpp"
#include "shell/tx_hold.hpp"
#include "support/rigctld.hpp"
#include "support/wav.hpp"
#include "workbench/sstv_frequency_tab.hpp"
#include "workbench/sstv_settings_tab.hpp"
#include "workbench/sstv_tx_panel.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;
using rx_fixture::eventually;
using sstv_workbench::WorkbenchTab;

namespace {

// A 16-bit mono WAV of the samples.
void write_wav(const fs::path& path, const std::vector<float>& samples, int rate) {
  // A failed ASSERT returns from this helper only, which is why it has to be a void function.
  ASSERT_TRUE(test_support::write_mono_wav(path, samples, static_cast<std::uint32_t>(rate)));
}

// The labels under which the probe lists a greyed item and a marked row. The plain label stays
// findable as well, so tests look for the marked one to learn the state.
std::string disabled(std::string_view label) { return fmt::format("{}{}", sstv_workbench::kDisabledMark, label); }
std::string selected(std::string_view label) { return fmt::format("{}{}", sstv_workbench::kSelectedMark, label); }

// Drives the real shell frame by frame while its surroundings are under the test's control: a fake
// audio host, a fake decoding pipeline and, after script_rig, radio workers that run only on
// demand. State is written through app_ and rx(), and results are read from the same objects or
// from the texts drawn.
class Tabs : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-tabs");
    // Tall enough for the whole frequency tab without scrolling.
    start_app(dir_ / "ui-state.ron", ImVec2(1360, 1800));
    // No polling of the radio unless a test turns it on; otherwise a reading could change the
    // readout in the middle of a check.
    app_->station.rig_follow = false;
    app_->page = Page::SstvWorkshop;
    // Gives the receiver the fake host and journal and a data folder inside the temporary one. The
    // last argument is what the fake pipeline does while decoding, here nothing; tests that need a
    // decode to last call prepare again with a wait.
    rx_fixture::prepare(rx(), app_->library, dir_ / "data", host_, journal_, {});
  }
  void TearDown() override {
    // Before the application goes, the decoders waiting on hold_ are let go and the current and
    // former workers are told to stop. A worker left waiting could otherwise hold up the end of
    // the test or still be writing when its folder is removed.
    hold_->store(true);
    if (rx().worker) rx().worker->reception.stop->store(true);
    for (auto& r : rx().stopping) r.stop->store(true);
    app_.reset();
    gui_.reset();
    fs::remove_all(dir_);
  }
  sstv_workbench::SstvRxState& rx() { return app_->sstv_rx; }

  // Rig workers that run when the test says, with scripted answers.
  void script_rig() {
    // The functions below capture the fixture, which is sound because TearDown destroys the
    // application while the fixture is still alive.
    rig_state::RigOperations ops;
    ops.now = [this] { return now_; };
    // Starting a worker only queues its job and reports success, so the application sees a command
    // in progress until finish_jobs runs it on the test's own thread.
    ops.spawn = [this](std::function<void()> job) -> core::Status {
      jobs_.push_back(std::move(job));
      return {};
    };
    ops.connect_and_test = [this](const rig::RigLinkConfig&) -> core::Result<rig::RigReading> {
      // Each poll takes the next scripted answer. With none left it fails, which is how a test
      // plays a radio that stopped answering.
      if (polls_.empty()) return core::fail("pas de réponse");
      auto answer = polls_.front();
      polls_.pop_front();
      return answer;
    };
    // Accepts every command and notes what was asked, so that tests can compare the frequency and
    // the mode, or the absence of a mode.
    ops.set_frequency = [this](const rig::RigLinkConfig&, std::uint64_t hz, std::optional<rig::RigMode> mode) {
      sets_.push_back({hz, mode});
      return core::Result<rig::FrequencySet>(rig::FrequencySet{hz, std::nullopt});
    };
    ops.query_frequency = [](const rig::RigLinkConfig&, std::optional<std::uint64_t>) {
      return core::Result<std::uint64_t>(core::fail("non"));
    };
    ops.detect_devices = [] { return rig_state::DeviceLists{}; };
    app_->rig.results = rig_state::make_rig_channel(std::move(ops));
  }
  void finish_jobs() {
    // The list is moved out before it runs, because a job may queue another one, and adding to a
    // vector while looping over it would break the loop. Such new jobs wait for the next call.
    auto jobs = std::move(jobs_);
    jobs_.clear();
    for (auto& job : jobs) job();
  }

  // Shows the tab and draws it.
  void show(WorkbenchTab tab) {
    rx().tab = tab;
    // Two frames, so that what is read back was drawn after the effects of the tab change had
    // settled.
    frames(2);
  }
  // Frames 5 ms apart until `done`; false after `timeout`.
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      // Forgetting the last refresh makes every frame read the worker's state anew, so a change is
      // seen at once and not after the refresh interval.
      rx().last_refresh.reset();
      frame();
      // Asked after the frame, so that the condition sees what this frame took in or drew.
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // One frequency command as the radio received it. No mode means that the radio was to keep its
  // own.
  struct Set {
    std::uint64_t hz;
    std::optional<rig::RigMode> mode;
    bool operator==(const Set&) const = default;
  };

  fs::path dir_;
  std::shared_ptr<audio::fake::FakeHost> host_ = std::make_shared<audio::fake::FakeHost>();
  std::shared_ptr<rx_worker_fake::Journal> journal_ = std::make_shared<rx_worker_fake::Journal>();
  // Shared because the pipeline's function keeps its own copy of the pointer, so the flag stays
  // valid for a worker thread whatever happens to the fixture. False makes a held decode wait,
  // true lets it end.
  std::shared_ptr<std::atomic<bool>> hold_ = std::make_shared<std::atomic<bool>>(false);
  // The radio side's clock after script_rig. It moves only when a test adds to it, so polls fall
  // due exactly where the test says.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  std::vector<std::function<void()>> jobs_;
  // Answers for the coming polls, used from the front, one for each poll.
  std::deque<core::Result<rig::RigReading>> polls_;
  std::vector<Set> sets_;
};

// ---- Fréquences SSTV ------------------------------------------------------------------------------

TEST_F(Tabs, TheEighteenRowsInOrder) {
  struct Row {
    const char* band;
    std::uint64_t hz;
    const char* mode;
    const char* usage;
  } rows[] = {
      {"80 m", 3735000, "LSB", "Europe (Région 1)"},
      {"80 m", 3845000, "LSB", "Amériques (Région 2)"},
      {"40 m", 7165000, "LSB", "Europe (Région 1)"},
      {"40 m", 7171000, "LSB", "Amériques et international"},
      {"20 m", 14230000, "USB", "Fréquence principale mondiale"},
      {"20 m", 14233000, "USB", "Dégagement"},
      {"20 m", 14227000, "USB", "Dégagement"},
      {"17 m", 18160000, "USB", "Mondial"},
      {"15 m", 21340000, "USB", "Mondial"},
      {"12 m", 24975000, "USB", "Mondial"},
      {"10 m", 28680000, "USB", "Mondial"},
      {"6 m", 50510000, "USB", "Europe (Région 1)"},
      {"6 m", 50680000, "USB", "Amériques (Région 2)"},
      {"2 m", 144500000, "FM", "SSTV, Europe (Région 1)"},
      {"70 cm", 437550000, "FM", "ISS · images ARISS, Robot 36 (Doppler ±10 kHz pendant les passages)"},
      {"70 cm", 437350000, "FM", "SAKHACUBE-CHOLBON (RS18S) · Robot 36 (Doppler ±10 kHz pendant les passages)"},
      {"70 cm", 433400000, "FM", "SSTV FM, Europe (Région 1)"},
      {"70 cm", 434000000, "FM", "SSTV FM, Europe (Région 1), dégagement"},
  };
  // Checked first and fatally, as the loop below indexes both tables with the same number.
  ASSERT_EQ(sstv_workbench::SSTV_FREQUENCIES.size(), std::size(rows));
  show(WorkbenchTab::Frequencies);
  EXPECT_TRUE(
      ui::probe::find("Cliquer une fréquence met le poste dessus, avec le mode habituel de la bande si la "
                      "case est cochée."));
  const auto heads = {"Fréquence (cliquer)", "Bande", "Mode", "Usage"};
  float previous_x = -1;
  for (const char* head : heads) {
    const auto r = ui::probe::find(head);
    ASSERT_TRUE(r) << head;
    // 13 and not 14 leaves one point for rounding. The start value of -1 asks the first heading
    // only to begin beyond x = 12.
    EXPECT_GT(r->min.x, previous_x + 13) << head << ": columns 14 apart at least";
    previous_x = r->max.x;
  }
  float previous_y = ui::probe::find("Fréquence (cliquer)")->max.y;
  // How often each text has been met so far. "20 m" stands in several rows, so its first row asks
  // the probe for occurrence 0, the next for 1, then 2. This works as long as the table is drawn
  // from top to bottom.
  std::map<std::string, std::size_t> drawn;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& want = rows[i];
    const auto& row = sstv_workbench::SSTV_FREQUENCIES[i];
    SCOPED_TRACE(want.hz);
    EXPECT_EQ(row.band, want.band);
    EXPECT_EQ(row.hz, want.hz);
    EXPECT_EQ(sstv_workbench::SSTV_MODE_NAMES[row.mode], want.mode);
    EXPECT_EQ(row.usage, want.usage);
    // The button's text comes from the program's own formatting: 3735000 gives "3,735000 MHz".
    const std::string text = rig::format_mhz(want.hz) + " MHz";
    const auto button = ui::probe::find(text);
    ASSERT_TRUE(button);
    EXPECT_GE(button->width(), 150);
    EXPECT_GT(button->min.y, previous_y + 5) << "rows 6 apart, in table order";
    previous_y = button->max.y;
    // Band, mode and usage on the button's line, in that order.
    float x = button->max.x;
    for (const char* cell : {want.band, want.mode, want.usage}) {
      const auto r = ui::probe::find(cell, drawn[cell]++);
      ASSERT_TRUE(r) << cell;
      EXPECT_NEAR(r->center().y, button->center().y, 6) << cell;
      // The first cell has to begin right of the button's edge, each later one right of where the
      // cell before it began.
      EXPECT_GT(r->min.x, x) << cell;
      x = r->min.x;
    }
  }
  EXPECT_TRUE(
      ui::probe::find("Fréquences d’activité habituelles (plans de bande IARU et usage courant) ; "
                      "l’activité peut se décaler de quelques kHz. Sur l’ISS, la correction Doppler "
                      "automatique prend le relais pendant les passages."));
}

// The limit is strict and the same on both sides: 14 230 999 and 14 229 001 are near 14 230 000,
// while 14 231 000 and 14 229 000 are not. Radio values below the row's matter because the
// frequencies are unsigned and a plain subtraction would wrap around. A reading of 0 counts as a
// reading, unlike no value.
TEST(FrequencyTab, NearMeansLessThan1000Hz) {
  struct Case {
    std::optional<std::uint64_t> rig;
    std::uint64_t hz;
    bool near;
  } cases[] = {{14230400, 14230000, true},
               {14230400, 14233000, false},
               {14230999, 14230000, true},
               {14231000, 14230000, false},
               {14229001, 14230000, true},
               {14229000, 14230000, false},
               {std::nullopt, 14230000, false},
               {0, 999, true},
               {0, 1000, false}};
  for (const auto& c : cases)
    EXPECT_EQ(sstv_workbench::near_frequency(c.rig, c.hz), c.near) << c.hz << " with " << c.rig.value_or(0);
  EXPECT_EQ(sstv_workbench::rig_readout_text(std::nullopt), "Poste : fréquence non lue");
  EXPECT_EQ(sstv_workbench::rig_readout_text(14230400), "Poste : 14,230400 MHz");
}

TEST_F(Tabs, ClicksAskForTheBandsModeOnlyWithTheCheckbox) {
  script_rig();
  app_->station.backend = "Hamlib / rigctld";  // no coverage known: every row can be clicked
  app_->station.host = "127.0.0.1";
  show(WorkbenchTab::Frequencies);
  // Modes as the frequency table numbers them. The last value is no mode at all but the request to
  // leave the radio's mode alone.
  const std::uint8_t lsb = 0, usb = 1, fm = 2, keep = sstv_workbench::kKeepMode;
  struct Case {
    std::uint64_t hz;
    bool qsy;
    std::uint8_t mode;
  } cases[] = {{3735000, false, keep}, {14230000, false, keep}, {437550000, false, keep},
               {3845000, true, lsb},   {7171000, true, lsb},    {14227000, true, usb},
               {50680000, true, usb},  {144500000, true, fm},   {434000000, true, fm}};
  // Each turn follows one click the whole way: the tab leaves a request, the next frame takes it
  // and queues a job, the job runs, and one more frame takes the answer so that the radio is free
  // for the next click.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    app_->station.qsy_mode = c.qsy;
    frame();
    ASSERT_TRUE(click(rig::format_mhz(c.hz) + " MHz"));
    // Left for the shell, which takes it in its next frame.
    ASSERT_TRUE(rx().tune_request);
    EXPECT_EQ(*rx().tune_request, (sstv_workbench::TuneRequest{c.hz, c.mode}));
    frame();
    EXPECT_FALSE(rx().tune_request);
    finish_jobs();
    frame();
    ASSERT_FALSE(sets_.empty());
    // The "keep" value must reach the radio as no mode, not as a number turned into one.
    const std::optional<rig::RigMode> mode =
        c.mode == keep ? std::nullopt : std::optional<rig::RigMode>(static_cast<rig::RigMode>(c.mode));
    EXPECT_EQ(sets_.back(), (Set{c.hz, mode}));
  }
  // One command for each click: none was lost and none was sent twice.
  EXPECT_EQ(sets_.size(), std::size(cases));

  // The checkbox is the profile's `qsy_mode`.
  app_->station.qsy_mode = false;
  frame();
  ASSERT_TRUE(click("Changer aussi le mode (USB / LSB / FM)"));
  EXPECT_TRUE(app_->station.qsy_mode);
}

// The tab is drawn in a bare window without the shell, so a request stays where the click put it.
// The second click has to overwrite the first: there is one place for a request, not a queue, and
// the radio goes to the row clicked last.
TEST(FrequencyTab, ANewerClickReplacesARequestNotYetTaken) {
  headless::Gui gui(std::nullopt, ImVec2(1360, 1000));
  sstv_workbench::SstvRxState rx;
  station::Station profile;
  profile.backend = "Hamlib / rigctld";
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##t", nullptr, ImGuiWindowFlags_NoDecoration);
    sstv_workbench::frequencies_tab(rx, profile, false);
    ImGui::End();
  };
  const auto one_frame = [&] { gui.frame(draw); };
  one_frame();
  // Nothing takes the requests here, as between two frames of the shell.
  ASSERT_TRUE(frames::click("14,230000 MHz", one_frame));
  ASSERT_TRUE(rx.tune_request);
  EXPECT_EQ(rx.tune_request->hz, 14230000u);
  ASSERT_TRUE(frames::click("21,340000 MHz", one_frame));
  // Mode 1 is USB, so a profile left at its defaults asks for the band's mode as well.
  EXPECT_EQ(rx.tune_request, (sstv_workbench::TuneRequest{21340000, 1}));
}

TEST_F(Tabs, TheDefaultRadioCannotTakeTwoMetresAndSeventyCentimetres) {
  const station::Station defaults;
  // The expectations below hold for this backend and model only, so a change of the defaults has
  // to stop the test here.
  ASSERT_EQ(app_->station.backend, "Icom / Win4Icom");
  ASSERT_EQ(app_->station.radio_model, "IC-7300");
  show(WorkbenchTab::Frequencies);
  std::size_t refused = 0;
  for (const auto& row : sstv_workbench::SSTV_FREQUENCIES) {
    const std::string text = rig::format_mhz(row.hz) + " MHz";
    const auto refusal = rig::model_coverage(defaults.backend, defaults.radio_model, row.hz);
    const bool vhf = row.band == std::string_view("2 m") || row.band == std::string_view("70 cm");
    SCOPED_TRACE(text);
    // The refusal is worked out from the model's coverage and must agree with the band: the 2 m
    // and 70 cm rows are refused, the others are not.
    EXPECT_EQ(refusal.has_value(), vhf);
    EXPECT_EQ(ui::probe::find(disabled(text)).has_value(), vhf);
    if (refusal) {
      ++refused;
      EXPECT_TRUE(hover_shows(text, *refusal));
      // The click itself finds the greyed button, as its plain label is still drawn, but it must
      // leave no request.
      ASSERT_TRUE(click(text));
      EXPECT_FALSE(rx().tune_request);
    }
  }
  // One row of 2 m and four of 70 cm. The count also shows that the branch with the hover texts
  // really ran.
  EXPECT_EQ(refused, 5u);
  EXPECT_TRUE(hover_shows("14,230000 MHz", "Mettre le poste sur 14,230000 MHz USB"));
  EXPECT_TRUE(hover_shows("3,735000 MHz", "Mettre le poste sur 3,735000 MHz LSB"));
}

// A change of frequency is refused while a picture is on the air or the PTT is being released,
// because it would move a radio that may still be transmitting. Preparing only computes, so it
// leaves the buttons enabled.
TEST_F(Tabs, ButtonsAreDisabledWhileTheTransmitSideIsEngaged) {
  app_->station.backend = "Hamlib / rigctld";
  struct Case {
    const char* name;
    bool preparing, playing, ptt_retry;
    bool enabled;
  } cases[] = {{"on the air", false, true, false, false},
               {"PTT release retried", false, false, true, false},
               {"only preparing", true, false, false, true},
               {"idle", false, false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All the flags are set in every case, to false as well, which undoes the case before.
    tx_hold::preparing(app_->sstv_tx, c.preparing);
    tx_hold::playing(app_->sstv_tx, c.playing);
    tx_hold::ptt_retry(app_->sstv_tx, c.ptt_retry);
    show(WorkbenchTab::Frequencies);
    for (const auto& row : sstv_workbench::SSTV_FREQUENCIES)
      EXPECT_EQ(ui::probe::find(disabled(rig::format_mhz(row.hz) + " MHz")).has_value(), !c.enabled);
    if (!c.enabled) {
      EXPECT_TRUE(hover_shows("437,550000 MHz", "Impossible pendant une émission"));
      ASSERT_TRUE(click("14,230000 MHz"));
      EXPECT_FALSE(rx().tune_request);
    }
  }
  // A model's refusal is the hover text even during a transmission.
  app_->station.backend = "Icom / Win4Icom";
  tx_hold::preparing(app_->sstv_tx, false);
  tx_hold::playing(app_->sstv_tx, true);
  show(WorkbenchTab::Frequencies);
  // Two reasons apply here at once, and the one that stays true after the transmission is the one
  // shown.
  EXPECT_TRUE(hover_shows("144,500000 MHz", *rig::model_coverage("Icom / Win4Icom", "IC-7300", 144500000)));
  tx_hold::playing(app_->sstv_tx, false);
}

TEST_F(Tabs, TheReadoutFollowsTheLastReadingAndMarksItsRow) {
  script_rig();
  app_->station.backend = "Hamlib / rigctld";
  app_->station.host = "127.0.0.1";
  app_->station.rig_follow = true;
  show(WorkbenchTab::Frequencies);
  EXPECT_TRUE(ui::probe::find("Poste : fréquence non lue")) << "before any reading";
  // A poll started by the first frame; its answer: 14 230 400 Hz.
  polls_.push_back(rig::RigReading{14230400, -20.0f});
  finish_jobs();
  frames(2);
  // 14 230 400 is 400 Hz from the 14 230 000 row, so that row is marked although the radio is not
  // exactly on it.
  EXPECT_EQ(rx().rig_frequency, std::optional<std::uint64_t>(14230400));
  EXPECT_TRUE(ui::probe::find("Poste : 14,230400 MHz"));
  EXPECT_TRUE(ui::probe::find(selected("14,230000 MHz")));
  EXPECT_FALSE(ui::probe::find(selected("14,233000 MHz"))) << "2 600 Hz away";
  std::size_t marks = 0;
  // Adds 1 for each label that begins with the mark, over all that was drawn, so a second marked
  // row anywhere would show.
  for (const auto& [label, r] : ui::probe::all_last_frame()) marks += label.starts_with(sstv_workbench::kSelectedMark);
  EXPECT_EQ(marks, 1u);

  // The next poll fails: not read any more, no row selected.
  now_ += 3s;
  frame();
  ASSERT_EQ(jobs_.size(), 1u);
  finish_jobs();
  frames(2);
  // A failed poll clears the frequency the tab uses, so that an old reading does not keep a row
  // marked.
  EXPECT_FALSE(rx().rig_frequency);
  EXPECT_TRUE(ui::probe::find("Poste : fréquence non lue"));
  for (const auto& [label, r] : ui::probe::all_last_frame())
    EXPECT_FALSE(label.starts_with(sstv_workbench::kSelectedMark)) << label;
  // The top bar still shows the last frequency known, as its own rule says.
  EXPECT_EQ(app_->rig.poll.last_frequency, std::optional<std::uint64_t>(14230400));

  // A good reading again.
  polls_.push_back(rig::RigReading{437550000, -20.0f});
  now_ += 3s;
  frame();
  finish_jobs();
  frames(2);
  EXPECT_TRUE(ui::probe::find("Poste : 437,550000 MHz"));
  EXPECT_TRUE(ui::probe::find(selected("437,550000 MHz")));
}

// rigctld's dummy rig as the link: the click sets frequency and mode, read back by a second client.
TEST_F(Tabs, AClickTunesRigctldsDummyRig) {
  auto server = test_support::RigctldServer::start();
  ASSERT_TRUE(server) << "rigctld (libhamlib-utils) did not start";
  app_->station.backend = "Hamlib / rigctld";
  app_->station.host = "127.0.0.1";
  app_->station.port = static_cast<std::uint16_t>(server->port());
  app_->station.qsy_mode = true;
  // The rig starts on another mode and another band, so the USB and 14 230 000 read back later can
  // only come from the click. "RPRT 0" is rigctld's answer for success.
  ASSERT_EQ(server->ask("M LSB 0"), "RPRT 0");
  ASSERT_EQ(server->ask("F 7000000"), "RPRT 0");
  // The application looks for devices on its own at the start. That work is over before the first
  // click, so it cannot mix with the tuning.
  ASSERT_TRUE(frames_until([&] { return !app_->rig.detected_devices.in_progress; }, 20s));
  show(WorkbenchTab::Frequencies);
  // Following the radio is still off, so nothing has been read although the server answers.
  EXPECT_TRUE(ui::probe::find("Poste : fréquence non lue"));
  ASSERT_TRUE(click("14,230000 MHz"));
  ASSERT_TRUE(frames_until([&] { return app_->status.text() == "Poste sur 14,230000 MHz"; })) << app_->status.text();
  // Asked over the test's own connection, so the answer is the rig's state and not what the
  // application believes it set.
  EXPECT_EQ(server->ask("f"), "14230000");
  EXPECT_EQ(server->ask("m"), "USB");
  // The readout follows the next poll; the row is selected.
  ASSERT_TRUE(server->wait_idle());
  app_->station.rig_follow = true;
  // With following turned on the frequency arrives by polling, which takes real time here: the
  // frames go on until the readout shows it.
  ASSERT_TRUE(frames_until([&] { return ui::probe::find("Poste : 14,230000 MHz").has_value(); }));
  EXPECT_TRUE(ui::probe::find(selected("14,230000 MHz")));

  // During a transmission the buttons are disabled, with the reason.
  tx_hold::playing(app_->sstv_tx, true);
  frames(2);
  EXPECT_TRUE(ui::probe::find(disabled("14,230000 MHz")));
  EXPECT_TRUE(hover_shows("18,160000 MHz", "Impossible pendant une émission"));
  tx_hold::playing(app_->sstv_tx, false);
}

// ---- Réglages -----------------------------------------------------------------------------------

TEST_F(Tabs, SettingsTabTextsAndCheckboxes) {
  app_->station.input = "";
  app_->station.output = "Carte TX";
  show(WorkbenchTab::Settings);
  for (const std::string& text : std::vector<std::string>{
           "Réglages de réception", "Entrée audio : à choisir dans Radio & audio",
           "Le choix du périphérique et l’écoute au casque se règlent dans Radio & audio.",
           "Bibliothèque : " + app_->library.data_dir.string(), "Décoder un enregistrement WAV", "Repères",
           "Émission · audio et PTT", "Sortie TX : Carte TX",
           "La carte son se choisit dans Radio & audio. Le bouton TX se trouve sous l’image à envoyer.",
           "Le mode Auto détecte le VIS. Les images complètes du WAV rejoignent la mosaïque si la sauvegarde "
           "automatique est activée."})
    EXPECT_TRUE(ui::probe::find(text)) << text;
  // The two devices swap roles. An empty input is replaced by an invitation to choose one, while
  // an empty output leaves just the label.
  app_->station.input = "Carte RX";
  app_->station.output = "";
  frame();
  EXPECT_TRUE(ui::probe::find("Entrée audio : Carte RX"));
  EXPECT_TRUE(ui::probe::find("Sortie TX : "));

  app_->station.sstv_auto_save = false;
  app_->station.sstv_keep_partial = false;
  // The boxes are drawn unticked before the clicks, so each click has to turn its option on in the
  // profile.
  frame();
  ASSERT_TRUE(click("Sauvegarder automatiquement chaque image terminée"));
  ASSERT_TRUE(click("Conserver l’image partielle lors d’un arrêt ou d’un redémarrage manuel"));
  EXPECT_TRUE(app_->station.sstv_auto_save);
  EXPECT_TRUE(app_->station.sstv_keep_partial);

  ASSERT_TRUE(click("Réglages de synchro"));
  EXPECT_EQ(rx().tab, WorkbenchTab::Sync);
}

TEST_F(Tabs, ReloadTakesPicturesStoredMeanwhile) {
  show(WorkbenchTab::Settings);
  // A second library object on the same folder plays another program that stores a picture. The
  // application keeps its own list in memory, so it sees nothing new until the reload reads the
  // folder again.
  auto other = sstv_library::open_library(app_->library.data_dir);
  sstv::RxPicture picture = sstv::RxPicture::waiting();
  picture.mode_name = "Robot 36";
  picture.lines = 10;
  ASSERT_TRUE(sstv_library::add_decoded_picture(other, picture));
  EXPECT_TRUE(app_->library.entries.empty());
  ASSERT_TRUE(click("Recharger les mosaïques"));
  EXPECT_EQ(app_->library.entries.size(), 1u);
}

TEST_F(Tabs, DecodeNeedsAPathNoReceptionAndAFreeTransmitSide) {
  const fs::path wav = dir_ / "enregistrement SSTV.wav";
  write_wav(wav, std::vector<float>(8000, 0.1f), 8000);
  show(WorkbenchTab::Settings);
  ASSERT_TRUE(ui::probe::find("##wav-path"));
  using namespace sstv_workbench;
  // Each case gives one reason to refuse, or none. A path of blanks counts as no path, while
  // blanks and quotes around a real path do not matter.
  struct Case {
    const char* name;
    std::string path;
    bool playing, ptt_retry, preparing, running;
    bool enabled;
    std::string_view why;  // the hover text of the greyed button
  } cases[] = {{"empty", "", false, false, false, false, false, kDecodeWithoutPath},
               {"blanks only", " \t  ", false, false, false, false, false, kDecodeWithoutPath},
               {"on the air", wav.string(), true, false, false, false, false, kDecodeWhileTransmitting},
               {"PTT release retried", wav.string(), false, true, false, false, false, kDecodeWhileTransmitting},
               {"receiving", wav.string(), false, false, false, true, false, kDecodeWhileListening},
               {"only preparing", wav.string(), false, false, true, false, true, {}},
               {"blanks and quotes around", "  \"" + wav.string() + "\" ", false, false, false, false, true, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rx().wav_path = c.path;
    tx_hold::playing(app_->sstv_tx, c.playing);
    tx_hold::ptt_retry(app_->sstv_tx, c.ptt_retry);
    tx_hold::preparing(app_->sstv_tx, c.preparing);
    // A real start of the live reception on a fake input device, so that the receiver is running
    // and not just flagged as such.
    if (c.running) {
      host_->add(audio::fake::input_device("RX"));
      app_->station.input = "RX";
      sstv_reception::start_sstv_rx(rx(), app_->library, app_->station, std::nullopt, std::nullopt);
    }
    // Back to the settings each time, because an accepted decode has moved the view to the
    // reception tab.
    show(WorkbenchTab::Settings);
    // The button, the yes-or-no rule and the reason given have to agree, as a greyed button
    // without a reason would leave the user guessing.
    EXPECT_EQ(!ui::probe::find(disabled("Décoder le WAV")), c.enabled);
    EXPECT_EQ(sstv_workbench::can_decode_wav(rx(), app_->sstv_tx), c.enabled);
    EXPECT_EQ(sstv_workbench::decode_wav_refusal(rx(), app_->sstv_tx).value_or(""), c.why);
    if (!c.enabled) {
      EXPECT_TRUE(hover_shows("Décoder le WAV", c.why));
    }
    ASSERT_TRUE(click("Décoder le WAV"));
    // The change of tab is the visible sign that the decode was accepted. A click on the greyed
    // button must stay on the settings.
    EXPECT_EQ(rx().tab == WorkbenchTab::Receive, c.enabled);
    if (c.enabled) {
      // The decode has to end before the next case, which would otherwise be refused for a running
      // receiver.
      ASSERT_TRUE(frames_until([&] { return rx().worker && !rx().running(); })) << "a decode ran";
    }
    if (c.running) {
      // The live reception ends here; the cases after this one expect a free receiver.
      sstv_reception::save_pending_receptions(rx(), app_->library, app_->station);
      app_->station.input.clear();  // nothing listens again when the transmit side goes idle
    }
  }
  tx_hold::preparing(app_->sstv_tx, false);
}

TEST_F(Tabs, ADecodeFromATypedPathShowsARunningReceiverThatIsNotLive) {
  // The decoder waits on hold_, so the decode lasts until the test sets the flag and its running
  // state can be looked at without a race.
  rx_fixture::prepare(rx(), app_->library, dir_ / "data", host_, journal_,
                      [hold = hold_](rx_worker_fake::FakePipeline&, std::size_t) { rx_worker_fake::wait_flag(*hold); });
  // The file's own name holds quotes, so only those around the whole text may be removed. Taking
  // out every quote would look for a file that does not exist.
  const fs::path wav = dir_ / "un dossier" / "pass \"1\".wav";
  fs::create_directories(wav.parent_path());
  write_wav(wav, std::vector<float>(16000, 0.1f), 8000);
  const std::string typed = " \t\"" + wav.string() + "\"  ";
  rx().wav_path = typed;
  show(WorkbenchTab::Settings);
  ASSERT_TRUE(click("Décoder le WAV"));
  EXPECT_EQ(rx().tab, WorkbenchTab::Receive);
  EXPECT_EQ(rx().wav_path, typed) << "kept as typed";
  ASSERT_TRUE(rx().worker);
  // A decode uses the same worker as the reception but is not live: running() is true while
  // listens_live() stays false.
  EXPECT_FALSE(rx().worker->live);
  // The worker opened the file without the blanks and quotes around it: the decoder runs.
  ASSERT_TRUE(journal_->wait_decodes(1));
  frames(2);
  EXPECT_TRUE(rx().running());
  EXPECT_TRUE(ui::probe::find("● Réception active"));
  EXPECT_FALSE(rx().listens_live());
  // While it runs, a second decode waits and the greyed button says why.
  show(WorkbenchTab::Settings);
  EXPECT_TRUE(hover_shows("Décoder le WAV", sstv_workbench::kDecodeWhileDecoding));
  rx().tab = WorkbenchTab::Receive;
  frames(2);
  // The click falls on a locked list, so no list opens and its first choice does not appear.
  ASSERT_TRUE(click("##rx-mode"));
  EXPECT_FALSE(ui::probe::find("Auto · VIS")) << "the mode list is locked";
  hold_->store(true);
  ASSERT_TRUE(frames_until([&] { return !rx().running(); }));
  // The worker may have ended while that frame drew the row as running: the next frame shows the end.
  frame();
  EXPECT_TRUE(ui::probe::find("● Réception arrêtée"));
}

TEST_F(Tabs, AFileThatCannotBeDecodedLeavesTheWorkersTextAndNothingElse) {
  // An empty pipeline replaces the fake one from SetUp, so these files go through the actual
  // reading and decoding.
  rx().pipeline = {};  // the real decoder
  const fs::path damaged = dir_ / "abime.wav";
  // The length of 16 is needed because the header holds zero bytes: built from the literal alone,
  // the string would end after "RIFF" and one byte. The few bytes after it are far too short for a
  // format block.
  std::ofstream(damaged, std::ios::binary) << std::string("RIFF\x10\0\0\0WAVEfmt ", 16) + "\x01\x02 abîmé";
  const fs::path text = dir_ / "notes.wav";
  std::ofstream(text) << "pas un enregistrement\n";
  const fs::path tone = dir_ / "tonalite.wav";
  // Three seconds of a steady 1000 Hz tone: a valid WAV in which no picture starts, so the decoder
  // reaches the end with 0 lines.
  std::vector<float> samples(48000 * 3);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.4f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0));
  write_wav(tone, samples, 48000);
  struct Case {
    fs::path path;
    const char* starts;
  } cases[] = {{dir_ / "absent.wav", "Erreur SSTV : Lecture WAV impossible : fichier ou dossier introuvable"},
               {damaged, "Erreur SSTV : WAV invalide ou supérieur à 30 minutes"},
               {text, "Erreur SSTV : Lecture WAV impossible : le fichier n’est pas un WAV lisible ("},
               {tone, "Fin WAV : image incomplète (0 lignes), ou aucun mode reconnu"}};
  // Both kinds of saving are on, so an empty library afterwards means there was nothing to keep,
  // not that keeping was switched off.
  app_->station.sstv_auto_save = true;
  app_->station.sstv_keep_partial = true;
  // The whole profile as text, compared after each file to show that a failed decode changes no
  // setting.
  const std::string profile_before = station::station_json(app_->station);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    // Emptied first, so that any text found there afterwards was written by this decode.
    rx().status.clear();
    rx().wav_path = c.path.string();
    show(WorkbenchTab::Settings);
    ASSERT_TRUE(click("Décoder le WAV"));
    ASSERT_TRUE(frames_until([&] { return !rx().running(); }));
    rx().last_refresh.reset();
    frames(2);
    // The worker's text belongs to the picture's state and is shown in the state row. The
    // receiver's own status is the message line, which has to stay empty.
    EXPECT_TRUE(rx().picture.status.starts_with(c.starts)) << rx().picture.status;
    EXPECT_TRUE(ui::probe::find(rx().picture.status)) << "in the state row";
    EXPECT_TRUE(ui::probe::find("● Réception arrêtée"));
    EXPECT_EQ(rx().status, "") << "no message line";
    EXPECT_TRUE(app_->library.entries.empty());
    // The folder may be missing or empty, but it must hold no file.
    EXPECT_FALSE(fs::exists(app_->library.data_dir / "history") && !fs::is_empty(app_->library.data_dir / "history"));
    EXPECT_EQ(station::station_json(app_->station), profile_before);
  }
}

TEST_F(Tabs, AnotherPageAsksForAWavDecode) {
  rx_fixture::prepare(rx(), app_->library, dir_ / "data", host_, journal_,
                      [hold = hold_](rx_worker_fake::FakePipeline&, std::size_t) { rx_worker_fake::wait_flag(*hold); });
  const fs::path wav = dir_ / "passage.wav";
  write_wav(wav, std::vector<float>(8000, 0.1f), 8000);
  // The view starts on another tab and another page, so both moves can be seen.
  rx().tab = WorkbenchTab::Fusion;
  app_->page = Page::Satellites;
  rx().wav_decode_request = wav.string();
  // One frame is enough for the shell to take the request, fill in the path, change the view and
  // start the worker.
  frame();
  EXPECT_FALSE(rx().wav_decode_request);
  EXPECT_EQ(rx().wav_path, wav.string());
  EXPECT_EQ(rx().tab, WorkbenchTab::Receive);
  EXPECT_EQ(app_->page, Page::SstvWorkshop) << "the decode is shown where it runs";
  EXPECT_EQ(rx().source_label, wav.string());
  ASSERT_TRUE(rx().worker);
  EXPECT_FALSE(rx().worker->live);
  EXPECT_TRUE(journal_->wait_decodes(1));
}

// The same rule as for the frequency buttons: the audio level and the PTT method must not change
// under a running transmission or release, but may while a signal is only being prepared.
TEST_F(Tabs, AudioSettingsAreLockedWhileEngagedNotWhilePreparing) {
  struct Case {
    const char* name;
    bool preparing, playing, ptt_retry;
    bool enabled;
  } cases[] = {{"idle", false, false, false, true},
               {"only preparing", true, false, false, true},
               {"on the air", false, true, false, false},
               {"PTT release retried", false, false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tx_hold::preparing(app_->sstv_tx, c.preparing);
    tx_hold::playing(app_->sstv_tx, c.playing);
    tx_hold::ptt_retry(app_->sstv_tx, c.ptt_retry);
    show(WorkbenchTab::Settings);
    ASSERT_TRUE(ui::probe::find("Niveau audio TX"));
    EXPECT_EQ(!ui::probe::find(disabled("##tx-audio-settings")), c.enabled);
    const bool cat = app_->station.sstv_tx_cat;
    // Clicks whichever PTT choice is not set at the moment, so an accepted click always changes
    // the value, even though earlier cases have already flipped it.
    ASSERT_TRUE(click(cat ? "PTT VOX / manuel" : "PTT par CAT"));
    EXPECT_EQ(app_->station.sstv_tx_cat != cat, c.enabled);
  }
  tx_hold::preparing(app_->sstv_tx, false);
  tx_hold::playing(app_->sstv_tx, false);
  tx_hold::ptt_retry(app_->sstv_tx, false);
}

// A fake xdg-open first on PATH records its arguments, one per line.
class Opener {
 public:
  // Writes the script, makes it executable and puts its folder in front of PATH. The script
  // appends the number of its arguments and then each one on a line, so a path with a blank that
  // was split would show as a count above 1.
  explicit Opener(const fs::path& dir) : bin_(dir / "bin"), log_(dir / "ouvert.txt") {
    fs::create_directories(bin_);
    const auto script = bin_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> \"" << log_.string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_ = path ? path : "";
    use(bin_.string() + ":" + saved_);
  }
  // PATH belongs to the whole process, so it is put back for the tests that follow.
  ~Opener() { use(saved_); }
  void use(const std::string& path) { setenv("PATH", path.c_str(), 1); }
  // The recorded lines once `count` are there (or after 5 s).
  std::vector<std::string> lines(std::size_t count) const {
    std::vector<std::string> out;
    // The opener is another process and writes when it gets there, so the file is read again from
    // its start every 10 ms, up to 500 times. A file that does not exist yet counts as empty.
    for (int i = 0; i < 500; ++i) {
      out.clear();
      std::istringstream in(core::read_file(log_).value_or(""));
      for (std::string line; std::getline(in, line);) out.push_back(line);
      if (out.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return out;
  }
  const fs::path& log() const { return log_; }

 private:
  fs::path bin_, log_;
  std::string saved_;
};

TEST_F(Tabs, OpenTheFolderMakesItAndStartsTheOpenerOnIt) {
  Opener opener(dir_);
  // Neither of the two folders exists, so the button has to make both, and the blanks and accents
  // show that the path arrives whole.
  app_->library.data_dir = dir_ / "pas encore" / "données SSTV";
  show(WorkbenchTab::Settings);
  rx().status = "avant";
  ASSERT_TRUE(click("Ouvrir le dossier"));
  EXPECT_TRUE(fs::is_directory(app_->library.data_dir));
  // "1" is the number of arguments, followed by the absolute path.
  EXPECT_EQ(opener.lines(2), (std::vector<std::string>{"1", fs::absolute(app_->library.data_dir).string()}));
  EXPECT_EQ(rx().status, "avant") << "a success says nothing";

  // Without xdg-open: a French text alone on the message line.
  fs::remove(opener.log());
  const fs::path nothing = dir_ / "vide";
  fs::create_directories(nothing);
  // PATH now names just an empty folder, so no opener can be found, not even one installed on the
  // machine.
  opener.use(nothing.string());
  ASSERT_TRUE(click("Ouvrir le dossier"));
  EXPECT_EQ(rx().status, "xdg-open introuvable : impossible d’ouvrir " + fs::absolute(app_->library.data_dir).string());
  frame();
  EXPECT_TRUE(ui::probe::find(rx().status));

  // A folder that cannot be made: the system's text, nothing started.
  std::ofstream(dir_ / "fichier") << "x";
  // The parent is a plain file, so the folder cannot be made, whatever rights the user has.
  app_->library.data_dir = dir_ / "fichier" / "données";
  rx().status.clear();
  // The recording opener is back on PATH. Without it, a missing record would prove nothing, as no
  // opener could have run.
  opener.use((dir_ / "bin").string() + ":" + nothing.string());
  ASSERT_TRUE(click("Ouvrir le dossier"));
  std::error_code ec;
  // The test makes the same attempt to get the system's own error, then expects the button to have
  // shown its text.
  fs::create_directories(app_->library.data_dir, ec);
  ASSERT_TRUE(ec);
  EXPECT_EQ(rx().status, sstv_library::error_text(ec));
  // A wrongly started opener would need a moment to write its record, so the check waits before it
  // looks.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(opener.log()));
}

}  // namespace
