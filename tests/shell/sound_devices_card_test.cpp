// The "Cartes son" card and the frame's monitor steps on the application itself, headless, over the
// fake audio host installed as the default one: the pickers, the monitor's start, stop and restart,
// a device change during a reception, the controls greyed during a transmission, the refresh, the
// level bar, and the monitor's messages and gain from a handle the test holds.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <latch>
#include <limits>

#include "app_harness.hpp"
#include "platform/secret_store.hpp"
#include "radio/monitor_state.hpp"
#include "radio/rig_workers.hpp"
#include "radio/sound_devices_card.hpp"
#include "rx_fixture.hpp"
#include "shell/frame.hpp"
#include "shell/station_app.hpp"
#include "sstv/sstv_tx.hpp"
#include "tx_hold.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;
using rx_fixture::eventually;
using Kind = audio::MonitorStatus::Kind;

namespace {

// Put in as a peak, as a kept level and as a drawn level. It never compares equal to itself, so a
// result that should be NaN is checked with `std::isnan`.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A monitor handle whose other ends the test holds, as the monitor thread would.
struct FakeMonitor {
  // Empty until `handle()` is called, like `stop`: both are the near ends of channels made there.
  core::Sender<audio::MonitorStatus> status;
  core::Receiver<audio::MonitorStop> stop;
  std::shared_ptr<audio::PeakCell> peak = std::make_shared<audio::PeakCell>(0u);
  // Starts at a value that differs from the first gain expected of it, 0.7, so a gain step that
  // wrote nothing would be noticed.
  std::shared_ptr<std::atomic<float>> gain = std::make_shared<std::atomic<float>>(0.5f);

  // Makes two fresh channels, keeps the status sender and the stop receiver, and gives the
  // opposite ends away. `peak` and `gain` are shared by pointer, so the application and the test
  // work on the same cells. A second call would replace the kept ends and so cut off the handle
  // given out before.
  audio::MonitorHandle handle() {
    auto [stop_tx, stop_rx] = core::make_channel<audio::MonitorStop>();
    auto [status_tx, status_rx] = core::make_channel<audio::MonitorStatus>();
    status = std::move(status_tx);
    stop = std::move(stop_rx);
    return audio::MonitorHandle{std::move(stop_tx), std::move(status_rx), peak, gain};
  }
  // The cell holds the float's bit pattern, not a converted number: 1.0f goes in as 0x3F800000,
  // and the initial 0u reads back as 0.0f. Both directions have to use `bit_cast`.
  void set_peak(float v) { peak->store(std::bit_cast<std::uint32_t>(v)); }
  float peak_now() const { return std::bit_cast<float>(peak->load()); }
  // The handle is gone once its stop sender is.
  bool dropped() { return stop.recv_timeout(0ms).first == core::RecvStatus::Disconnected; }
};

// Runs the real application over fake devices. Tests change the profile directly or through
// clicks, then draw frames so that the application takes in what its threads have sent.
class SoundCard : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    for (const char* name : {"Entrée A", "Entrée B", "Entrée C"})
      inputs_[name] = host_->add(audio::fake::input_device(name, {2, 48000, audio::SampleFormat::F32}));
    for (const char* name : {"Casque A", "Casque B", "Émission"})
      outputs_[name] = host_->add(audio::fake::output_device(name, {2, 48000, audio::SampleFormat::F32}));
    // Has to come before `start_app`: the detection made at start-up lists the devices of the
    // default host, and the tests count on finding these there.
    audio::install_default_host(host_);
    dir_ = test_support::make_temp_dir("quelmar-sound-card");
    start_app(dir_ / "ui-state.ron", ImVec2(1360, 1600));
    // The detection's result is taken in by a frame, so waiting without drawing would not end. A
    // test that edits the device lists also needs this first result out of the way, or it would
    // overwrite the edit.
    ASSERT_TRUE(eventually([&] {
      frame();
      return !app_->rig.detected_devices.in_progress;
    }));
    app_->station.input = "Entrée A";
    app_->station.monitor_output = "Casque A";
    app_->station.output = "Émission";
    app_->page = Page::RadioAudio;
    // The labels have to be drawn on this page before a probe can give their places to click on.
    for (int i = 0; i < 3; ++i) frame();
  }
  // Tells the current reception and the replaced ones still winding down to stop, then destroys
  // the application. The default host and the folder go after it, so that they still exist while
  // it shuts down.
  void TearDown() override {
    if (app_->sstv_rx.worker) app_->sstv_rx.worker->reception.stop->store(true);
    for (auto& r : app_->sstv_rx.stopping) r.stop->store(true);
    app_.reset();
    gui_.reset();
    audio::install_default_host(nullptr);
    fs::remove_all(dir_);
  }

  // A picker opens from its box, left of its label.
  bool click_picker(std::string_view label) {
    // The label's rectangle is the only anchor: 12 pixels left of it falls inside the box. True
    // means that the label was on screen and the click was sent, not that a list opened, since a
    // greyed picker gives true as well.
    const auto r = ui::probe::find(label);
    if (!r) return false;
    click(ImVec2(r->min.x - 12, r->center().y));
    return true;
  }
  // Counts popups of whatever kind, so it says that some list is open, not which one.
  bool list_open() const { return GImGui->OpenPopupStack.Size > 0; }
  // Opens a picker's list; its entries have their places from the frame after it appeared.
  bool open(std::string_view picker) {
    if (!click_picker(picker) || !list_open()) return false;
    frame();
    return list_open();
  }
  // Opens the picker and takes the entry; false when either cannot be clicked.
  bool choose(std::string_view picker, std::string_view entry, std::size_t index = 0) {
    // `index` tells apart entries that carry the same text. True says the entry was clicked;
    // callers check the profile themselves.
    if (!open(picker)) return false;
    return click(entry, index);
  }
  bool shows(std::string_view text) {
    // The prefix marks the text shown in a closed box, so an entry of an open list or a plain
    // label with the same words does not match.
    return ui::probe::find(fmt::format("{}{}", sound_devices_card::kComboShows, text)).has_value();
  }
  // To be called before a reception is started, which then uses the fake host and writes below the
  // test's own folder.
  void use_fake_pipeline() { rx_fixture::prepare(app_->sstv_rx, app_->library, dir_ / "data", host_, journal_, {}); }
  // Frames until the monitor has reported that it runs.
  bool monitor_active() {
    // The monitor's message waits in a channel until a frame reads it, hence the frame in each
    // try. Just the start of the text is compared because the sample rates follow it.
    return eventually([&] {
      frame();
      return app_->monitor.status.starts_with("Écoute RX active");
    });
  }
  // Measures how soon a settled application asks to be drawn again. Deadlines up to an hour ahead
  // are cleared first, so what remains was asked for by the one frame that follows.
  std::chrono::milliseconds repaint_wait() {
    for (int i = 0; i < 3; ++i) frame();
    gui_->repaint.clear_due(SteadyClock::now() + 1h);
    const auto before = SteadyClock::now();
    frame();
    const auto d = gui_->repaint.deadline();
    // No deadline at all counts as an hour, so a check for "more than 900 ms" also holds when
    // nothing was asked.
    return d ? std::chrono::duration_cast<std::chrono::milliseconds>(*d - before) : 1h;
  }
  // The running stream of a device, once there is one.
  std::shared_ptr<audio::fake::StreamControl> playing_stream(const std::shared_ptr<audio::fake::FakeDevice>& d) {
    // Null when the wait runs out, so callers assert on the result. No frame is drawn meanwhile:
    // the stream has to start on the worker threads alone. With several streams playing, the last
    // in the device's list is returned.
    std::shared_ptr<audio::fake::StreamControl> found;
    eventually([&] {
      for (const auto& s : d->streams())
        if (s->playing()) found = s;
      return found != nullptr;
    });
    return found;
  }

  std::shared_ptr<audio::fake::FakeHost> host_ = std::make_shared<audio::fake::FakeHost>();
  std::map<std::string, std::shared_ptr<audio::fake::FakeDevice>> inputs_, outputs_;
  std::shared_ptr<rx_worker_fake::Journal> journal_ = std::make_shared<rx_worker_fake::Journal>();
  fs::path dir_;
};

TEST_F(SoundCard, PickersListTheDetectedDevicesAndKeepAnUnlistedName) {
  EXPECT_EQ(app_->rig.detected_devices.lists.inputs, (std::vector<std::string>{"Entrée A", "Entrée B", "Entrée C"}));
  EXPECT_TRUE(shows("Entrée A"));
  EXPECT_TRUE(shows("Casque A"));
  EXPECT_EQ(app_->monitor.status, "Écoute RX arrêtée");

  // No input detected and none chosen: the prompt, and an empty list.
  app_->rig.detected_devices.lists.inputs.clear();
  app_->station.input.clear();
  frame();
  EXPECT_TRUE(shows("Choisir un périphérique"));
  ASSERT_TRUE(click_picker("Entrée / réception"));
  EXPECT_TRUE(list_open());
  EXPECT_FALSE(ui::probe::find("Entrée B"));
  // A point near the lower right corner of the 1360 x 1600 window, away from the list.
  click(ImVec2(1300, 1500));  // a click elsewhere closes it
  EXPECT_FALSE(list_open());
  EXPECT_EQ(app_->station.input, "");

  // A stored output that is not listed: the yellow line under its picker, the name kept.
  app_->station.output = "Ancienne carte";
  frame();
  const auto picker = ui::probe::find("Sortie / émission SSTV");
  const auto warning = ui::probe::find("Périphérique mémorisé actuellement indisponible");
  ASSERT_TRUE(picker && warning);
  // One line and not two: the emptied input is a choice not made, which gets no warning, and
  // "Casque A" is still listed.
  EXPECT_EQ(ui::probe::count("Périphérique mémorisé actuellement indisponible"), 1u);
  // The count does not say which picker the line belongs to; its place within 30 pixels below this
  // one does.
  EXPECT_GE(warning->min.y, picker->max.y);
  EXPECT_LT(warning->min.y, picker->max.y + 30);
  EXPECT_TRUE(frames::Harness::drew_colour(sound_devices_card::kUnavailableText));
  EXPECT_TRUE(shows("Ancienne carte"));
  EXPECT_EQ(app_->station.output, "Ancienne carte");
  ASSERT_TRUE(choose("Sortie / émission SSTV", "Casque B"));
  frame();
  EXPECT_EQ(app_->station.output, "Casque B");
  EXPECT_FALSE(ui::probe::find("Périphérique mémorisé actuellement indisponible"));
}

TEST_F(SoundCard, DevicesOfOneNameKeepSeparateWidgets) {
  // ImGui derives a widget's ID from its label, so two equal names would share one ID unless
  // something else, such as their index, goes into it.
  app_->rig.detected_devices.lists.outputs = {"USB Audio CODEC", "USB Audio CODEC"};
  frame();
  ASSERT_TRUE(open("Casque / écoute RX"));
  ASSERT_EQ(ui::probe::count("USB Audio CODEC"), 2u);
  ImGuiID hovered[2] = {};
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(hover("USB Audio CODEC", i));
    hovered[i] = GImGui->HoveredId;
  }
  // Zero means that nothing was hovered. Without these two checks, one missed entry would still
  // make the pair look different.
  EXPECT_NE(hovered[0], 0u);
  EXPECT_NE(hovered[1], 0u);
  EXPECT_NE(hovered[0], hovered[1]);
  ASSERT_TRUE(click("USB Audio CODEC", 1));
  EXPECT_EQ(app_->station.monitor_output, "USB Audio CODEC");
  EXPECT_FALSE(list_open());
}

TEST_F(SoundCard, InputChangedWhileNothingRunsChangesOnlyTheProfile) {
  app_->station.sstv_clock_device = "Entrée A";
  // The new input has a calibration on purpose: the 0.0 ppm expected below then shows that it was
  // not applied, rather than that there was none.
  app_->station.sstv_clock_calibrations = {{"Entrée B", 12.5}};
  ASSERT_TRUE(choose("Entrée / réception", "Entrée B"));
  EXPECT_EQ(app_->station.input, "Entrée B");
  EXPECT_EQ(app_->monitor.status, "Écoute RX arrêtée");
  EXPECT_FALSE(app_->monitor.handle);
  EXPECT_FALSE(app_->sstv_rx.worker);
  EXPECT_EQ(app_->station.sstv_clock_device, "Entrée A");
  EXPECT_EQ(app_->station.sstv_clock_ppm, 0.0);
  // Stopped streams would be listed too, so an empty list shows that no input was opened even
  // briefly.
  for (const auto& [name, device] : inputs_) EXPECT_TRUE(device->streams().empty()) << name;
}

TEST_F(SoundCard, InputChangedDuringAWavDecodeLeavesItAlone) {
  use_fake_pipeline();
  sstv_tx::TxSignal signal;
  signal.rate = 8000;
  // A minute of silence, 480000 samples. No picture is needed, just a file for a reception that is
  // not live.
  signal.samples->assign(8000 * 60, 0.0f);
  const fs::path wav = dir_ / "passage.wav";
  ASSERT_TRUE(sstv_tx::write_wav(wav, signal, 1.0f));
  app_->station.sstv_clock_ppm = 3.0;
  app_->station.sstv_clock_calibrations = {{"Entrée B", 12.5}};
  // The path makes this a file decode; the live reception in the next test passes `std::nullopt`
  // in its place.
  sstv_reception::start_sstv_rx(app_->sstv_rx, app_->library, app_->station, wav.string(), std::nullopt);
  const auto stop = app_->sstv_rx.worker->reception.stop;
  ASSERT_TRUE(choose("Entrée / réception", "Entrée B"));
  ASSERT_TRUE(app_->sstv_rx.worker);
  // Each reception has a stop flag of its own, so the same pointer means the same worker: it was
  // neither stopped nor replaced.
  EXPECT_EQ(app_->sstv_rx.worker->reception.stop, stop);
  EXPECT_FALSE(stop->load());
  // Neither the 12.5 ppm stored for "Entrée B" nor a reset to zero: the clock values belong to the
  // decode in progress.
  EXPECT_EQ(app_->station.sstv_clock_ppm, 3.0);
  EXPECT_EQ(app_->station.sstv_clock_device, "");
  EXPECT_EQ(app_->monitor.status, "Écoute RX arrêtée");
}

TEST_F(SoundCard, InputChangedDuringALiveReceptionRestartsItWithThatInputsCalibration) {
  use_fake_pipeline();
  app_->station.sstv_clock_calibrations = {{"Entrée B", 12.5}};
  sstv_reception::start_sstv_rx(app_->sstv_rx, app_->library, app_->station, std::nullopt, std::nullopt);
  // The receiver's stream must be open before the monitor is started on the same input, so that
  // both are running when the input changes.
  ASSERT_TRUE(inputs_["Entrée A"]->wait_for_stream(0, 10s));
  ASSERT_TRUE(click("Démarrer l’écoute RX"));
  ASSERT_TRUE(monitor_active());
  struct Case {
    const char* input;
    // "Entrée C" has no calibration and comes second, so the 12.5 ppm applied for "Entrée B" has
    // to go back to 0.0 instead of being carried over.
    double ppm;
  } cases[] = {{"Entrée B", 12.5}, {"Entrée C", 0.0}};
  for (const auto& c : cases) {
    // Kept from before the choice, because the worker that holds it is replaced. The old flag must
    // be raised and the new worker must have another one, or stopping the old reception would stop
    // the new one too.
    const auto stop = app_->sstv_rx.worker->reception.stop;
    ASSERT_TRUE(choose("Entrée / réception", c.input)) << c.input;
    EXPECT_TRUE(stop->load()) << c.input;
    ASSERT_TRUE(app_->sstv_rx.worker) << c.input;
    EXPECT_TRUE(app_->sstv_rx.worker->live) << c.input;
    EXPECT_NE(app_->sstv_rx.worker->reception.stop, stop) << c.input;
    EXPECT_EQ(app_->station.sstv_clock_device, c.input);
    EXPECT_EQ(app_->station.sstv_clock_ppm, c.ppm) << c.input;
    // The monitor restarted too; the reception's text is the one shown.
    EXPECT_EQ(app_->monitor.status, "Carte son changée : écoute SSTV relancée sur la nouvelle entrée") << c.input;
    EXPECT_TRUE(playing_stream(inputs_[c.input])) << c.input;  // the receiver's or the monitor's
    // Two streams, the receiver's and the monitor's. The count starts from zero for each case, as
    // neither input was used before its turn.
    EXPECT_TRUE(eventually([&] { return inputs_[c.input]->streams().size() >= 2; })) << c.input;
  }
}

TEST_F(SoundCard, MonitorStartsStopsAndMovesToTheNewPair) {
  ASSERT_TRUE(click("Démarrer l’écoute RX"));
  ASSERT_TRUE(app_->monitor.handle);
  // Set by the click itself. The text with the rates replaces it later, once the monitor thread
  // has opened both devices and a frame has read its message.
  EXPECT_EQ(app_->monitor.status, "Ouverture des périphériques audio…");
  ASSERT_TRUE(monitor_active());
  EXPECT_EQ(app_->monitor.status, "Écoute RX active • entrée 48000 Hz → casque 48000 Hz");
  EXPECT_EQ(app_->journal.lines().back(), app_->monitor.status);
  // Held across the restart, so that the old stream can still be asked whether it was dropped.
  const auto first_out = playing_stream(outputs_["Casque A"]);
  ASSERT_TRUE(first_out);

  ASSERT_TRUE(choose("Casque / écoute RX", "Casque B"));
  EXPECT_EQ(app_->monitor.status, "Carte son changée : écoute casque relancée");
  ASSERT_TRUE(playing_stream(outputs_["Casque B"]));
  EXPECT_TRUE(first_out->dropped());
  ASSERT_TRUE(monitor_active()) << "the new monitor's own message follows";

  ASSERT_TRUE(click("Arrêter l’écoute RX"));
  EXPECT_FALSE(app_->monitor.handle);
  EXPECT_EQ(app_->monitor.status, "Écoute RX arrêtée");
  EXPECT_EQ(app_->monitor.level, 0.0f);
  // The handle is gone at once, but the stream is closed on the monitor's thread, so this has to
  // be waited for.
  EXPECT_TRUE(eventually([&] { return !outputs_["Casque B"]->streams().back()->playing(); }));

  // Stopped: a device change starts nothing.
  ASSERT_TRUE(choose("Casque / écoute RX", "Casque A"));
  EXPECT_FALSE(app_->monitor.handle);
  EXPECT_EQ(app_->monitor.status, "Écoute RX arrêtée");
}

TEST_F(SoundCard, DuringATransmissionOnlyTheTransmitPathIsGreyed) {
  ASSERT_TRUE(click("Démarrer l’écoute RX"));
  ASSERT_TRUE(monitor_active());
  // Holds the application in a transmission that is playing, without running one, until it is
  // called again with false.
  tx_hold::playing(app_->sstv_tx, true);
  frame();
  frame();  // the top bar has grown by the transmit status row
  // The output picker does not open; the receive pickers do.
  EXPECT_FALSE(click_picker("Sortie / émission SSTV") && list_open());
  EXPECT_EQ(app_->station.output, "Émission");
  ASSERT_TRUE(choose("Casque / écoute RX", "Casque B"));
  EXPECT_EQ(app_->station.monitor_output, "Casque B");
  ASSERT_TRUE(choose("Entrée / réception", "Entrée B"));
  EXPECT_EQ(app_->station.input, "Entrée B");
  // The stop button stays usable; the start button is greyed.
  ASSERT_TRUE(click("Arrêter l’écoute RX"));
  EXPECT_FALSE(app_->monitor.handle);
  frame();
  // The click reports success because the greyed button is still on screen. The missing handle is
  // what shows that it did nothing.
  ASSERT_TRUE(click("Démarrer l’écoute RX"));
  EXPECT_FALSE(app_->monitor.handle);
  EXPECT_EQ(app_->monitor.status, "Écoute RX arrêtée");

  tx_hold::playing(app_->sstv_tx, false);
  frame();
  frame();  // the top bar has lost the transmit status row
  ASSERT_TRUE(click("Démarrer l’écoute RX"));
  EXPECT_TRUE(app_->monitor.handle);
}

// Raw devices open once at a time and take a while to close: a device change while the monitor runs
// releases it before the new one opens them, which then runs instead of finding them busy.
TEST_F(SoundCard, DeviceChangeOnDevicesThatOpenOnceRestartsTheMonitor) {
  // Wraps a device so that it can be opened once at a time and needs 150 ms to close, long enough
  // for a new monitor that did not wait to find it busy.
  const auto exclusive = [](audio::fake::DeviceSetup setup) {
    setup.exclusive = true;
    setup.close_time = 150ms;
    return setup;
  };
  host_->add(exclusive(audio::fake::input_device("Carte X", {2, 48000, audio::SampleFormat::F32})));
  for (const char* name : {"Casque X", "Casque Y"})
    outputs_[name] = host_->add(exclusive(audio::fake::output_device(name, {2, 48000, audio::SampleFormat::F32})));
  // These devices were added after the start-up detection, so their names are entered by hand for
  // the pickers to offer them.
  app_->rig.detected_devices.lists.inputs.push_back("Carte X");
  auto& outputs = app_->rig.detected_devices.lists.outputs;
  outputs.insert(outputs.end(), {"Casque X", "Casque Y"});
  app_->station.input = "Carte X";
  app_->station.monitor_output = "Casque X";
  frame();
  ASSERT_TRUE(click("Démarrer l’écoute RX"));
  ASSERT_TRUE(monitor_active());
  ASSERT_TRUE(choose("Casque / écoute RX", "Casque Y"));
  EXPECT_EQ(app_->monitor.status, "Carte son changée : écoute casque relancée");
  ASSERT_TRUE(monitor_active()) << app_->monitor.status;
  EXPECT_TRUE(playing_stream(outputs_["Casque Y"]));
  EXPECT_TRUE(outputs_["Casque X"]->streams().back()->dropped());
}

// A device change during a transmission restarts the monitor already silent, not at the volume
// until the next frame's gain step.
TEST_F(SoundCard, MonitorRestartedDuringATransmissionStartsSilent) {
  // Full volume, so that a restart at the volume would give 1.0 where 0.0 is expected.
  app_->station.monitor_volume = 1.0f;
  ASSERT_TRUE(click("Démarrer l’écoute RX"));
  ASSERT_TRUE(monitor_active());
  tx_hold::playing(app_->sstv_tx, true);
  frame();
  frame();  // the top bar has grown by the transmit status row
  // Both ends of the pair are changed in turn, since each picker has to restart the monitor
  // silent.
  for (const auto& [picker, device] :
       {std::pair{"Casque / écoute RX", "Casque B"}, std::pair{"Entrée / réception", "Entrée B"}}) {
    ASSERT_TRUE(choose(picker, device)) << device;
    // Proves that a restart took place. Without it, the zero gain below could be that of the old
    // monitor, already silenced by the frames before.
    ASSERT_EQ(app_->monitor.status, "Carte son changée : écoute casque relancée") << device;
    ASSERT_TRUE(app_->monitor.handle);
    EXPECT_EQ(app_->monitor.handle->gain->load(), 0.0f) << device;
  }
  tx_hold::playing(app_->sstv_tx, false);
  frame();
  EXPECT_EQ(app_->monitor.handle->gain->load(), 1.0f);
}

TEST_F(SoundCard, TwoQuickRefreshClicksStartOneDetection) {
  auto ops = rig_workers::real_rig_operations();
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto release = std::make_shared<std::latch>(1);
  // The latch keeps the first detection unfinished, so the second click surely falls during it.
  // Captured by value as shared pointers, the counter and the latch stay valid on whichever thread
  // runs this. Once released, a latch stays open, so the later detection passes straight through.
  ops.detect_devices = [calls, release] {
    ++*calls;
    release->wait();
    return rig_state::DeviceLists{{"Nouvelle entrée"}, {"Nouveau casque"}, {}, {}};
  };
  // The operations are handed over before the first click, which would otherwise start a real
  // detection.
  app_->rig.results = rig_state::make_rig_channel(ops);
  ASSERT_TRUE(click("Actualiser audio et ports COM"));
  EXPECT_TRUE(app_->rig.detected_devices.in_progress);
  ASSERT_TRUE(click("Actualiser audio et ports COM"));
  release->count_down();
  ASSERT_TRUE(eventually([&] {
    frame();
    return !app_->rig.detected_devices.in_progress;
  }));
  EXPECT_EQ(calls->load(), 1);
  EXPECT_EQ(app_->rig.detected_devices.lists.inputs, std::vector<std::string>{"Nouvelle entrée"});
  // The stored names stay, now unlisted.
  frame();
  // One for each stored name: "Entrée A", "Casque A" and "Émission" are all absent from the new
  // lists.
  EXPECT_EQ(ui::probe::count("Périphérique mémorisé actuellement indisponible"), 3u);
  EXPECT_EQ(app_->station.input, "Entrée A");
  // Once the result is in, the button works again.
  ASSERT_TRUE(click("Actualiser audio et ports COM"));
  EXPECT_TRUE(app_->rig.detected_devices.in_progress);
  ASSERT_TRUE(eventually([&] {
    frame();
    return !app_->rig.detected_devices.in_progress;
  }));
  EXPECT_EQ(calls->load(), 2);
}

TEST(LevelBar, ReadsTheLinearPeakInDbfs) {
  struct Case {
    float level;
    const char* text;
    // The share of a scale from -60 to 0 dBFS, held between 0 and 1: -23.4 dBFS gives 36.6 / 60 =
    // 0.61, while 1.5, about 3.5 dBFS, fills the bar. The text has its own floor of -100, which
    // also takes in zero, NaN and 1e-9, whose real value is -180.
    float fill;
    // Chosen by the level and not by the rounded text: 0.98 and 0.99 both read 0 dBFS, but the
    // second is already an overload.
    ImU32 colour;
  } cases[] = {
      {std::pow(10.0f, -23.4f / 20.0f), "Niveau RX : -23 dBFS", (60.0f - 23.4f) / 60.0f,
       sound_devices_card::kLevelNormal},
      {0.0f, "Niveau RX : -100 dBFS", 0.0f, sound_devices_card::kLevelNormal},
      {1e-9f, "Niveau RX : -100 dBFS", 0.0f, sound_devices_card::kLevelNormal},
      {kNaN, "Niveau RX : -100 dBFS", 0.0f, sound_devices_card::kLevelNormal},
      {0.001f, "Niveau RX : -60 dBFS", 0.0f, sound_devices_card::kLevelNormal},
      {0.5f, "Niveau RX : -6 dBFS", (60.0f - 6.0206f) / 60.0f, sound_devices_card::kLevelNormal},
      {0.98f, "Niveau RX : 0 dBFS", (60.0f - 0.1755f) / 60.0f, sound_devices_card::kLevelNormal},
      {0.99f, "Niveau RX : 0 dBFS", (60.0f - 0.0873f) / 60.0f, sound_devices_card::kLevelOverload},
      {1.0f, "Niveau RX : 0 dBFS", 1.0f, sound_devices_card::kLevelOverload},
      {1.5f, "Niveau RX : 4 dBFS", 1.0f, sound_devices_card::kLevelOverload},
  };
  for (const auto& c : cases) {
    const auto bar = sound_devices_card::level_bar(c.level);
    EXPECT_EQ(bar.text, c.text) << c.level;
    // The expected fills are worked out from decibels rounded to four places, so they are not
    // exact floats.
    EXPECT_NEAR(bar.fill, c.fill, 1e-4) << c.level;
    EXPECT_EQ(bar.colour, c.colour) << c.level;
  }
}

TEST(MonitorLevel, FallsBy15PercentAFrameAndIgnoresANaN) {
  struct Case {
    // The greater of the peak and 85 % of the previous level: 0.1 after 0.4 gives 0.34, while 0.5
    // after 0.2 is taken at once. A NaN on one side leaves the other side's value.
    float peak, previous, level;
  } cases[] = {
      {0.5f, 0.2f, 0.5f}, {0.1f, 0.4f, 0.34f}, {0.0f, 0.0f, 0.0f}, {0.3f, kNaN, 0.3f}, {kNaN, 0.4f, 0.34f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(monitor_state::next_monitor_level(c.peak, c.previous), c.level) << c.peak;
  // With no number on either side the result stays NaN, which the bar shows as -100 dBFS.
  EXPECT_TRUE(std::isnan(monitor_state::next_monitor_level(kNaN, kNaN)));
}

TEST_F(SoundCard, AFullScaleLevelDrawsTheBarRed) {
  FakeMonitor fake;
  app_->monitor.handle = fake.handle();
  fake.set_peak(1.0f);
  frame();
  EXPECT_EQ(app_->monitor.level, 1.0f);
  EXPECT_TRUE(frames::Harness::drew_colour(sound_devices_card::kLevelOverload));
  fake.set_peak(0.5f);
  // Cleared so that the new peak is what gets drawn; from 1.0 the level would fall to 0.85 and
  // hide the 0.5.
  app_->monitor.level = 0.0f;
  frame();
  EXPECT_FALSE(frames::Harness::drew_colour(sound_devices_card::kLevelOverload));
}

TEST_F(SoundCard, MonitorMessagesLevelAndRepaints) {
  // The idle pace, with no monitor: the value that the last check of this test must find again.
  EXPECT_GT(repaint_wait(), 900ms);
  FakeMonitor fake;
  app_->monitor.handle = fake.handle();
  app_->monitor.level = 0.2f;
  fake.set_peak(0.5f);
  ASSERT_TRUE(fake.status.send({Kind::Active, "Écoute RX active • entrée 48000 Hz → casque 44100 Hz"}));
  main::FrameValues values;
  // Runs this one step alone, so the peak is read exactly once and the level can be followed from
  // frame to frame. The peak of 0.5 beats what is left of the 0.2, which is 0.17.
  gui_->frame([&] { main::frame_steps::receive_monitor_status(*app_, *gui_->gui, values); });
  EXPECT_EQ(app_->monitor.status, "Écoute RX active • entrée 48000 Hz → casque 44100 Hz");
  EXPECT_EQ(app_->journal.lines().back(), app_->monitor.status);
  EXPECT_FLOAT_EQ(app_->monitor.level, 0.5f);
  EXPECT_EQ(fake.peak_now(), 0.0f) << "read and reset in one exchange";
  gui_->frame([&] { main::frame_steps::receive_monitor_status(*app_, *gui_->gui, values); });
  // The cell was emptied by the frame before, so the level just falls: 0.5 x 0.85 = 0.425.
  EXPECT_FLOAT_EQ(app_->monitor.level, 0.425f);
  EXPECT_LE(repaint_wait(), 50ms);

  const auto lines = app_->journal.lines().size();
  // A fresh peak is waiting when the failure arrives, so the zero level below shows a reset and
  // not a slow fall.
  fake.set_peak(0.7f);
  ASSERT_TRUE(fake.status.send({Kind::Failed, "Entrée audio : flux perdu"}));
  frame();
  EXPECT_EQ(app_->monitor.status, "Audio arrêté : Entrée audio : flux perdu");
  ASSERT_EQ(app_->journal.lines().size(), lines + 1);
  EXPECT_EQ(app_->journal.lines().back(), "Audio arrêté : Entrée audio : flux perdu");
  EXPECT_FALSE(app_->monitor.handle);
  EXPECT_EQ(app_->monitor.level, 0.0f);
  // Dropping the handle closes the stop channel, which is how a real monitor thread would learn
  // that it is no longer wanted.
  EXPECT_TRUE(fake.dropped());
  EXPECT_GT(repaint_wait(), 900ms);
}

TEST_F(SoundCard, MonitorGainFollowsTheVolumeAndIsSilentDuringATransmission) {
  FakeMonitor fake;
  app_->monitor.handle = fake.handle();
  struct Case {
    float volume;
    bool transmitting;
    float gain;
  } cases[] = {{0.7f, false, 0.7f}, {1.0f, true, 0.0f}, {1.5f, false, 1.0f}, {-0.2f, false, 0.0f}, {0.3f, false, 0.3f}};
  for (const auto& c : cases) {
    app_->station.monitor_volume = c.volume;
    // The preparation of a transmission must silence the headphones too, not just its playing.
    tx_hold::preparing(app_->sstv_tx, c.transmitting);
    main::FrameValues values;
    gui_->frame([&] { main::frame_steps::monitor_gain(*app_, *gui_->gui, values); });
    EXPECT_FLOAT_EQ(fake.gain->load(), c.gain) << c.volume << " " << c.transmitting;
  }
  tx_hold::preparing(app_->sstv_tx, false);

  // The slider sets the gain in the frame it moves, after that frame's gain step.
  frame();
  const auto slider = ui::probe::find("Volume casque");
  ASSERT_TRUE(slider);
  // 218 pixels from the left edge is the right end of the slider, hence exactly 1.0.
  click(ImVec2(slider->min.x + 218, slider->center().y));
  EXPECT_FLOAT_EQ(app_->station.monitor_volume, 1.0f);
  EXPECT_FLOAT_EQ(fake.gain->load(), 1.0f);
  // Another phase that counts as a transmission, here met by the slider instead of the gain step.
  tx_hold::ptt_retry(app_->sstv_tx, true);
  click(ImVec2(slider->min.x + 1, slider->center().y));
  click(ImVec2(slider->min.x + 110, slider->center().y));
  // 110 pixels is about half of the 218 that gave 1.0; the tolerance leaves room for the pixels at
  // the ends.
  EXPECT_NEAR(app_->station.monitor_volume, 0.5f, 0.05f);
  // The volume moves but the gain does not. The slider writes after the gain step, so it has to
  // heed the transmission itself, or the headphones would sound until the next frame.
  EXPECT_EQ(fake.gain->load(), 0.0f);
}

}  // namespace
