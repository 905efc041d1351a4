// The SSTV workbench on the SSTV page of the application, headless, clicked by label: the receive
// controls and their enabling rules, the state row and progress, the tabs, keeping and exporting the
// current picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/file.hpp"
#include "image/image_export.hpp"
#include "platform/secret_store.hpp"
#include "shell/app_harness.hpp"
#include "shell/frame.hpp"
#include "shell/rx_fixture.hpp"
#include "shell/station_app.hpp"
#include "shell/tx_hold.hpp"
#include "support/wav.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;
using rx_fixture::eventually;
using rx_worker_fake::FakePipeline;
using sstv_workbench::WorkbenchTab;

namespace {

// A 16-bit mono WAV of `seconds` of a quiet tone.
void write_wav(const fs::path& path, int rate, double seconds) {
  // The product is cut to whole samples: 8000 Hz for 2 s gives 16000.
  std::vector<float> samples(static_cast<std::size_t>(rate * seconds));
  // The sign flips on every sample, so the tone sits at half the sample rate, with a peak near 3 %
  // of full scale.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 2 ? 1000.0f : -1000.0f) / 32767.0f;
  // A failed ASSERT returns only from this helper, not from the test that called it; the macro
  // also requires the helper to return void.
  ASSERT_TRUE(test_support::write_mono_wav(path, samples, static_cast<std::uint32_t>(rate)));
}

// Fixture that runs the real application on a fake audio host and a scripted decoder. The decoder
// runs on worker threads while the test draws frames, so whatever both sides touch is shared
// through atomics, a mutex or the journal, and tests wait with `eventually` or a timeout instead
// of assuming that a worker has already acted.
class Workbench : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-workbench");
    // Tall enough for the whole first tab without scrolling.
    start_app(dir_ / "ui-state.ron", ImVec2(1360, 1900));
    // One more frame is drawn after each click, so its effects are on screen when click() returns.
    // Tests that must see the state of the click's own frame set this to 0 for a while.
    frames_after_click = 1;
    device_ = host_->add(audio::fake::input_device("RX"));
    // The same name as the device added above; without it the start button refuses to start, as
    // the first test shows.
    app_->station.input = "RX";
    app_->station.sstv_auto_save = true;
    app_->page = Page::SstvWorkshop;
    use_pipeline();
    frames(3);
  }
  void TearDown() override {
    // Released before the stop flags are set: a decoder parked on this flag could not otherwise
    // get as far as noticing its stop.
    hold_->store(true);
    if (rx().worker) rx().worker->reception.stop->store(true);
    // Receptions in this list have stop flags of their own, which the flag of the current worker
    // does not reach.
    for (auto& r : rx().stopping) r.stop->store(true);
    // The application goes before the interface it draws with, and the directory last, once
    // nothing owned by the application can still write into it.
    app_.reset();
    gui_.reset();
    fs::remove_all(dir_);
  }
  sstv_workbench::SstvRxState& rx() { return app_->sstv_rx; }
  // The fake pipeline; every pipeline built records the forced mode it was given.
  void use_pipeline(rx_worker_fake::DecodeHook hook = {}) {
    // prepare() installs the fake pipeline factory, which is then wrapped. Calling this again
    // replaces the factory for later starts, so a test must choose its hook before it starts the
    // reception that is to use it.
    rx_fixture::prepare(rx(), app_->library, dir_ / "data", host_, journal_, hook);
    // Copied before the member is overwritten: a wrapper that read rx().pipeline when called would
    // find itself there and recurse without end.
    auto inner = rx().pipeline;
    rx().pipeline = [this, inner](std::uint32_t rate, double ppm, bool auto_clock,
                                  std::optional<sstv_modes::SstvMode> forced) {
      // Decoders are built on a worker thread while the test may be reading the list.
      std::lock_guard lock(forced_mutex_);
      forced_.push_back(forced ? std::string(forced->name) : std::string("Auto"));
      return inner(rate, ppm, auto_clock, forced);
    };
  }
  // A decoder holding a partial Martin 1 picture of 120 lines from its first step.
  void use_partial_picture() {
    use_pipeline([](FakePipeline& p, std::size_t step) {
      // Filled in once only, so later blocks leave the picture at 120 lines and a test can wait
      // for that exact count.
      if (step != 1) return;
      p.shown().mode_name = "Martin 1";
      p.shown().lines = 120;
      p.shown().revision += 1;
    });
  }
  // Live reception on the scripted device, its stream open.
  void start_live() {
    ASSERT_TRUE(click("▶ Démarrer RX"));
    ASSERT_TRUE(rx().worker);
    // Streams are numbered in the order they are opened on the device, and `starts_` is the number
    // of the next one. A test that starts reception by another route must advance it too, or a
    // later wait would return an older stream.
    stream_ = device_->wait_for_stream(starts_++, 10s);
    ASSERT_TRUE(stream_);
  }
  void feed() {
    // Offered again until the stream accepts it. The sample values carry no picture: what the
    // decoder shows is set by the hook.
    ASSERT_TRUE(eventually([&] { return stream_->feed(std::vector<float>{0.1f, 0.2f}); }));
  }
  // Frames until the displayed picture has `lines` lines.
  void show_lines(std::size_t lines) {
    ASSERT_TRUE(eventually([&] {
      // Cleared on every try, so that the next frame takes up the worker's picture at once instead
      // of waiting for the next refresh to fall due.
      rx().last_refresh.reset();
      frame();
      return rx().picture.lines == lines;
    }));
  }

  fs::path dir_;
  std::shared_ptr<audio::fake::FakeHost> host_ = std::make_shared<audio::fake::FakeHost>();
  std::shared_ptr<audio::fake::FakeDevice> device_;
  std::shared_ptr<rx_worker_fake::Journal> journal_ = std::make_shared<rx_worker_fake::Journal>();
  // The stream opened last, once a test has waited for it; a restart opens another, and this must
  // then be replaced before feeding.
  std::shared_ptr<audio::fake::StreamControl> stream_;
  // While false, a decoder whose hook waits on it stays parked. It is shared so that a hook can
  // keep its own reference, and only TearDown sets it.
  std::shared_ptr<std::atomic<bool>> hold_ = std::make_shared<std::atomic<bool>>(false);
  // Guards `forced_`.
  std::mutex forced_mutex_;
  std::vector<std::string> forced_;  // written by the workers
  std::size_t starts_ = 0;
};

// Of the transmit states, playing and a pending PTT release each block reception, while preparing
// alone does not. The label can be clicked in every case, since a disabled button is still drawn,
// so the proof of a refusal is that no worker exists afterwards.
TEST_F(Workbench, StartNeedsAnInputAndAFreeTransmitSide) {
  struct Case {
    const char* name;
    std::string input;
    bool preparing, playing, ptt_retry;
    bool starts;
  } cases[] = {{"no input", "", false, false, false, false},
               {"on the air", "RX", false, true, false, false},
               {"PTT release pending", "RX", false, false, true, false},
               {"only preparing", "RX", true, false, false, true},
               {"free", "RX", false, false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->station.input = c.input;
    tx_hold::preparing(app_->sstv_tx, c.preparing);
    tx_hold::playing(app_->sstv_tx, c.playing);
    tx_hold::ptt_retry(app_->sstv_tx, c.ptt_retry);
    // Draws the button under the new conditions before it is clicked.
    frame();
    ASSERT_TRUE(click("▶ Démarrer RX"));
    EXPECT_EQ(rx().worker.has_value(), c.starts);
    if (rx().worker) {
      EXPECT_TRUE(rx().worker->live);
      // Waited for even though nothing is fed, which keeps `starts_` in step: the two cases that
      // start take streams 0 and 1.
      ASSERT_TRUE(device_->wait_for_stream(starts_++, 10s));
      ASSERT_TRUE(click("■ Arrêter RX"));
      // A stop by hand drops the handle at once, unlike a reception that ends by itself, whose
      // handle stays.
      EXPECT_FALSE(rx().worker);
      EXPECT_EQ(rx().picture.status, "Réception arrêtée");
    }
  }
  // Clears what the table left in the transmit state, so that only the absence of a worker can
  // explain the disabled stop button.
  app_->sstv_tx = sstv_tx_ui::new_tx_state();
  EXPECT_TRUE(click("■ Arrêter RX")) << "drawn, disabled";
  EXPECT_FALSE(rx().worker);
}

// Goes through the three situations in turn: a mode without reception, reception without a mode,
// then both. Keep-partial is on from the beginning, so the empty library after the first two also
// proves that a disabled button stores nothing.
TEST_F(Workbench, StartWithoutVisNeedsLiveReceptionInAChosenMode) {
  const std::string disabled_text =
      "Choisir d’abord un mode (pas Auto) et démarrer RX. En Auto, une image prise en cours est reconnue seule "
      "par ses synchros.";
  const std::string enabled_text = "Rejoindre une image déjà commencée dans le mode choisi";
  use_partial_picture();
  app_->station.sstv_keep_partial = true;

  // Idle with a mode chosen, then live in Auto: disabled, with the reason.
  app_->station.sstv_mode_vis = 44;
  frame();
  EXPECT_TRUE(hover_shows("Démarrer sans VIS", disabled_text));
  ASSERT_TRUE(click("Démarrer sans VIS"));
  app_->station.sstv_mode_vis.reset();
  start_live();
  // The flag belongs to one reception. It is read again after the restart below, because the new
  // worker has another one.
  const auto force = rx().worker->reception.force_start;
  EXPECT_TRUE(hover_shows("Démarrer sans VIS", disabled_text));
  ASSERT_TRUE(click("Démarrer sans VIS"));
  EXPECT_FALSE(force->load());
  EXPECT_TRUE(app_->library.entries.empty());

  // Live in Martin 1 (a restart), with a partial picture on screen: kept first, then forced.
  app_->station.sstv_mode_vis = 44;
  // The mode was written straight into the settings, which does not go through the list, so the
  // restart that the list would do is made here.
  sstv_reception::start_sstv_rx(rx(), app_->library, app_->station, std::nullopt, std::nullopt);
  stream_ = device_->wait_for_stream(starts_++, 10s);
  ASSERT_TRUE(stream_);
  feed();
  // The partial picture must be on display before the click, since the displayed one is what gets
  // kept.
  show_lines(120);
  EXPECT_TRUE(hover_shows("Démarrer sans VIS", enabled_text));
  const auto forced = rx().worker->reception.force_start;
  // Read in the click's own frame: the next frame hands the stored pictures to the pass links.
  frames_after_click = 0;
  ASSERT_TRUE(click("Démarrer sans VIS"));
  ASSERT_EQ(app_->library.entries.size(), 1u);
  EXPECT_EQ(app_->library.entries[0].title, "Martin 1 · Partielle");
  ASSERT_EQ(rx().awaiting_pass_link.size(), 1u);
  EXPECT_TRUE(rx().awaiting_pass_link[0].start_utc) << "kept while listening live";
  frames_after_click = 1;
  // The worker takes the flag before its next block and begins a picture at once.
  feed();
  ASSERT_TRUE(eventually([&] {
    const auto events = journal_->snapshot();
    return std::find(events.begin(), events.end(), "manual") != events.end();
  }));
  EXPECT_FALSE(forced->load()) << "taken by the worker";

  // Without keep-partial, only the forced start.
  app_->station.sstv_keep_partial = false;
  // The library count stays at 1, the entry stored by the earlier click.
  ASSERT_TRUE(click("Démarrer sans VIS"));
  EXPECT_EQ(app_->library.entries.size(), 1u);
}

TEST_F(Workbench, ModeListRestartsALiveReceptionAndIsLockedDuringAWavDecode) {
  start_live();
  frame();
  EXPECT_TRUE(hover_shows("##rx-mode",
                          "Auto : mode lu dans le VIS, ou reconnu par ses synchros si le VIS est "
                          "manqué. Un mode choisi est imposé."));
  // Each reception has its own stop flag, so comparing these pointers tells a replaced worker from
  // one left alone.
  const auto first_stop = rx().worker->reception.stop;

  // Another mode: the worker is replaced in the frame of the click, in that mode.
  ASSERT_TRUE(click("##rx-mode"));
  ASSERT_TRUE(ui::probe::find("Robot 36")) << "the list is open";
  ASSERT_TRUE(ui::probe::find("Auto · VIS", 0));
  // Clicked with a single frame, so the checks below see what that frame did and not a later one.
  frames::click(ui::probe::find("Robot 36")->center(), one_frame());
  EXPECT_EQ(app_->station.sstv_mode_vis, std::optional<std::uint8_t>(8));
  EXPECT_TRUE(first_stop->load()) << "the old worker was stopped in that very frame";
  ASSERT_TRUE(rx().worker);
  EXPECT_NE(rx().worker->reception.stop, first_stop);
  EXPECT_TRUE(rx().worker->live);
  stream_ = device_->wait_for_stream(starts_++, 10s);
  ASSERT_TRUE(stream_);
  feed();
  // The decoder is built on the first block, in the chosen mode.
  const auto forced_modes = [&] {
    std::lock_guard lock(forced_mutex_);
    return forced_;
  };
  ASSERT_TRUE(eventually([&] { return !forced_modes().empty(); }));
  // Exactly one name: the first reception, in Auto, was never fed a block and so never built a
  // decoder. Feeding it earlier would put "Auto" at the front of the list.
  EXPECT_EQ(forced_modes(), std::vector<std::string>{"Robot 36"});

  // The same mode again: nothing happens.
  frames::away();
  frame();
  const auto second_stop = rx().worker->reception.stop;
  ASSERT_TRUE(click("##rx-mode"));
  const auto again = ui::probe::find("Robot 36");
  ASSERT_TRUE(again);
  frames::click(again->center(), one_frame());
  EXPECT_EQ(app_->station.sstv_mode_vis, std::optional<std::uint8_t>(8));
  // The same flag, still unset: choosing the current mode neither replaces nor stops the
  // reception.
  EXPECT_EQ(rx().worker->reception.stop, second_stop);
  EXPECT_FALSE(second_stop->load());

  // A WAV decode: the list does not open.
  frames::away();
  frame();
  // The decoder parks on its first step, so the WAV decode is still running when the list is
  // clicked. The hook holds its own reference to the flag, as a worker may outlive this scope.
  use_pipeline([hold = hold_](FakePipeline&, std::size_t) { rx_worker_fake::wait_flag(*hold); });
  const fs::path wav = dir_ / "pass.wav";
  write_wav(wav, 8000, 2);
  // Counted before the start: the worker may take its first step before the count is read.
  const std::size_t decodes = journal_->calls();
  sstv_reception::start_sstv_rx(rx(), app_->library, app_->station, wav.string(), std::nullopt);
  ASSERT_TRUE(journal_->wait_decodes(decodes + 1));
  frame();
  // Running but not live is the state that locks the list; if the decode had already finished, the
  // check below would prove nothing.
  ASSERT_TRUE(rx().running());
  ASSERT_FALSE(rx().listens_live());
  ASSERT_TRUE(click("##rx-mode"));
  EXPECT_FALSE(ui::probe::find("Auto · VIS")) << "locked";
  EXPECT_FALSE(ui::probe::find("PD120"));
}

// Percentages are rounded to the nearest whole number, so 1 of 3 gives 33 and 2 of 3 gives 67.
// They are not capped: 5 lines over a height of 0 are divided by 1 and give 500 %, while the text
// still shows the real height.
TEST_F(Workbench, StateRowAndProgress) {
  // The progress text, with a height of 0 counted as 1.
  struct Case {
    std::size_t lines, height;
    const char* text;
  } cases[] = {{0, 0, "0 / 0 lignes · 0 %"},  {0, 496, "0 / 496 lignes · 0 %"}, {120, 240, "120 / 240 lignes · 50 %"},
               {1, 3, "1 / 3 lignes · 33 %"}, {2, 3, "2 / 3 lignes · 67 %"},    {256, 256, "256 / 256 lignes · 100 %"},
               {5, 0, "5 / 0 lignes · 500 %"}};
  for (const auto& c : cases) EXPECT_EQ(sstv_workbench::progress_text(c.lines, c.height), c.text);

  rx().picture.lines = 0;
  rx().picture.height = 0;
  frame();
  EXPECT_TRUE(ui::probe::find("0 / 0 lignes · 0 %"));
  EXPECT_TRUE(ui::probe::find("● Réception arrêtée"));

  // Running, then ended by itself: stopped again, and the start button works again.
  start_live();
  frame();
  EXPECT_TRUE(ui::probe::find("● Réception active"));
  EXPECT_FALSE(ui::probe::find("● Réception arrêtée"));
  // Ends the reception from the device side, without the stop button or the stop flag.
  ASSERT_TRUE(stream_->raise_error("flux perdu"));
  // The worker notices the error on its own thread, so the end has to be waited for before the
  // frame that should show it.
  ASSERT_TRUE(eventually([&] { return rx().worker->reception.has_ended(); }));
  frame();
  EXPECT_TRUE(ui::probe::find("● Réception arrêtée"));
  EXPECT_TRUE(rx().worker) << "the handle stays until the next start or stop";
  ASSERT_TRUE(click("▶ Démarrer RX"));
  EXPECT_TRUE(rx().running());
}

// The first frame measures the page with an empty status, the second adds a message and compares
// its position with those measurements.
TEST_F(Workbench, MessageLineOnlyWithAStatus) {
  rx().status = "";
  frame();
  const auto note =
      ui::probe::find("La réception continue lorsque vous consultez les images, les templates et les réglages.");
  ASSERT_TRUE(note);
  const auto right_column = ui::probe::find("Image à envoyer");
  ASSERT_TRUE(right_column);
  float lowest_left = 0, lowest = 0;
  for (const auto& [label, r] : ui::probe::all_last_frame()) {
    // Labels starting with ## are identifiers that are not displayed, and items starting at x 218
    // or further left are not counted in either column.
    if (label.starts_with("##") || r.min.x <= 218) continue;
    lowest = std::max(lowest, r.max.y);
    // Whatever starts left of the heading of the right column belongs to the left one; `lowest`
    // covers both.
    if (r.min.x < right_column->min.x) lowest_left = std::max(lowest_left, r.max.y);
  }
  // The note must be the last item of its column: a line reserved for an empty message would push
  // the lowest edge past it.
  EXPECT_NEAR(lowest_left, note->max.y, 0.5) << "nothing below the note in its column";

  rx().status = "Un message";
  frame();
  const auto line = ui::probe::find("Un message");
  ASSERT_TRUE(line);
  EXPECT_GT(line->min.y, lowest) << "below both columns";
}

TEST_F(Workbench, NineTabsInOrder) {
  const std::vector<std::string> labels = {
      "RX + image à envoyer",  "Synchro",          "Signal audio",          "Galerie RX",     "Réglages",
      "Rejouer une réception", "Répondre à un OM", "Fusion multi-passages", "Fréquences SSTV"};
  for (std::size_t i = 0; i < labels.size(); ++i)
    EXPECT_EQ(sstv_workbench::tab_label(sstv_workbench::kTabs[i]), labels[i]);
  // "Galerie RX" is also a button of the control row, drawn before the tab bar.
  std::optional<ui::probe::Rect> previous;
  for (const auto& text : labels) {
    // The index picks among items with the same text, in drawing order: 1 is the second "Galerie
    // RX", the tab.
    const auto r = ui::probe::find(text, text == "Galerie RX" ? 1 : 0);
    ASSERT_TRUE(r) << text;
    if (previous) {
      const bool same_line = std::abs(r->min.y - previous->min.y) < 1;
      // The tab bar may wrap. On the same row a tab must start after the end of the one before,
      // with 8 pixels of overlap allowed; otherwise it must lie lower.
      EXPECT_TRUE(same_line ? r->center().x > previous->max.x - 8 : r->min.y > previous->min.y)
          << text << " comes after the tab before it";
    }
    previous = r;
  }
  // Another tab: its content, and the picture to send is rendered again when the first comes back.
  app_->composer.preview_stamp = "rendu";
  frames::click(ui::probe::find("Signal audio")->center(), one_frame());
  EXPECT_EQ(rx().tab, WorkbenchTab::Signal);
  EXPECT_TRUE(ui::probe::find("Signal reçu · spectre et cascade"));
  EXPECT_TRUE(ui::probe::find("Démarrer la réception pour afficher la cascade."));
  EXPECT_TRUE(ui::probe::find("Fréquence d’échantillonnage : 0 Hz"));
  EXPECT_EQ(app_->composer.preview_stamp, "");
  // A button of the first tab: only the content of the selected tab is drawn.
  EXPECT_FALSE(ui::probe::find("Conserver cette image"));
  frames::click(ui::probe::find("Fusion multi-passages")->center(), one_frame());
  EXPECT_EQ(rx().tab, WorkbenchTab::Fusion);
  EXPECT_EQ(ui::probe::count("Fusion multi-passages"), 2u) << "its heading below the tab bar";
}

// ---- The current picture: keep, to the templates, export --------------------------------------

TEST_F(Workbench, PictureButtonsNeedALine) {
  rx().picture = sstv::RxPicture::waiting();
  frame();
  EXPECT_TRUE(ui::probe::find("En attente d’une image SSTV"));
  EXPECT_TRUE(ui::probe::find("Choisir l’entrée audio puis démarrer RX"));
  EXPECT_TRUE(ui::probe::find("Image en cours"));
  // A usable path is given so that the missing line is the only thing that can hold the export
  // back.
  rx().export_path = (dir_ / "x.png").string();
  for (const char* text : {"Conserver cette image", "Vers les templates", "Exporter RX"}) ASSERT_TRUE(click(text));
  EXPECT_TRUE(app_->library.entries.empty());
  EXPECT_FALSE(app_->composer.editor_background);
  EXPECT_FALSE(fs::exists(dir_ / "x.png"));
}

TEST_F(Workbench, KeepTwiceStoresTwoEntriesWithTheTimeOnlyWhileListening) {
  rx().picture.mode_name = "Scottie 1";
  rx().picture.lines = 100;
  frame();
  EXPECT_TRUE(ui::probe::find("Scottie 1"));
  EXPECT_TRUE(ui::probe::find("640 × 496"));
  // Each summary read in its click's own frame: the next frame hands it to the pass links.
  frames_after_click = 0;
  std::vector<sstv_library::StoredPicture> stored;
  // Moves the waiting summaries out and leaves the list empty, so each keep adds only its own to
  // `stored`.
  const auto keep = [&] {
    ASSERT_TRUE(click("Conserver cette image"));
    for (auto& s : std::exchange(rx().awaiting_pass_link, {})) stored.push_back(std::move(s));
  };
  keep();
  keep();
  ASSERT_EQ(app_->library.entries.size(), 2u);
  EXPECT_NE(app_->library.entries[0].id, app_->library.entries[1].id);
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& s : stored) {
    EXPECT_EQ(s.mode, "Scottie 1");
    EXPECT_EQ(s.lines, 100u);
    EXPECT_FALSE(s.complete);
    EXPECT_FALSE(s.start_utc) << "not listening";
    EXPECT_TRUE(fs::is_regular_file(app_->library.data_dir / "history" / (s.id + ".png")));
    EXPECT_TRUE(fs::is_regular_file(app_->library.data_dir / "history" / (s.id + ".json")));
  }
  // The library puts the newest first, so the first picture kept is now at index 1.
  EXPECT_EQ(stored[0].id, app_->library.entries[1].id);
  EXPECT_EQ(rx().status, "Image conservée dans la mosaïque RX.");

  frames_after_click = 1;
  // Chosen before the start, so that the new worker builds its decoder with this hook.
  use_partial_picture();
  start_live();
  feed();
  show_lines(120);
  // Taken after reception began and before the keep, so the check below shows that the recorded
  // time is that of keeping the picture, not that of starting the receiver.
  const auto before = core::now();
  frames_after_click = 0;
  keep();
  ASSERT_EQ(stored.size(), 3u);
  const auto& live = stored.back();
  ASSERT_TRUE(live.start_utc);
  EXPECT_GE(*live.start_utc, before);
  EXPECT_EQ(live.lines, 120u);
}

TEST_F(Workbench, FailedKeepDisturbsNeitherPictureNorReceiver) {
  use_partial_picture();
  start_live();
  feed();
  show_lines(120);
  const sstv::RxPicture shown = rx().picture;
  const auto stop = rx().worker->reception.stop;
  // A regular file takes the place of the data folder, so nothing can be created beneath it and
  // the store has to fail.
  const auto blocked = dir_ / "fichier";
  std::ofstream(blocked) << "x";
  app_->library.data_dir = blocked;
  sstv::RxPicture probe = sstv::RxPicture::waiting();
  probe.lines = 1;
  // The same failure is provoked directly, to get the error text that the button should report
  // without writing it into the test.
  const auto refused = sstv_library::add_decoded_picture(app_->library, probe);
  ASSERT_FALSE(refused);

  ASSERT_TRUE(click("Conserver cette image"));
  EXPECT_EQ(rx().status, "Enregistrement impossible : " + refused.error());
  EXPECT_TRUE(rx().awaiting_pass_link.empty());
  EXPECT_TRUE(app_->library.entries.empty());
  EXPECT_EQ(rx().picture.lines, shown.lines);
  EXPECT_EQ(rx().picture.rgb, shown.rgb);
  EXPECT_TRUE(rx().listens_live());
  // The same flag as before the click means the same reception: the failure caused no restart.
  EXPECT_EQ(rx().worker->reception.stop, stop);
  EXPECT_FALSE(stop->load());
  EXPECT_TRUE(ui::probe::find("Enregistrement impossible : " + refused.error())) << "on the message line";
}

TEST_F(Workbench, ToTheTemplatesSetsThePictureToSend) {
  rx().picture.mode_name = "PD120";
  rx().picture.lines = 10;
  frame();
  EXPECT_FALSE(ui::probe::find("##send-picture"));
  // The upload count of the composition texture stands for the number of renderings: it must grow
  // after the click and stay put on an idle frame.
  const int before = gui_->textures.entries.at("composition").uploads;
  const auto sent_before = app_->sstv_tx.picture;
  ASSERT_TRUE(sent_before);
  ASSERT_TRUE(click("Vers les templates"));
  ASSERT_TRUE(app_->composer.editor_background);
  EXPECT_EQ(app_->composer.background_photo, app_->composer.editor_background) << "under the picture to send";
  EXPECT_EQ(app_->composer.editor_background->width, 640u);
  EXPECT_EQ(app_->composer.editor_background->rgb, rx().picture.rgb);
  EXPECT_TRUE(app_->gallery_view.template_editor_open);
  EXPECT_TRUE(app_->composer.editor_changed);
  // The right column is the compose canvas, rendered again over the new background photo.
  frame();
  EXPECT_GT(gui_->textures.entries.at("composition").uploads, before);
  EXPECT_NE(app_->sstv_tx.picture, sent_before) << "the transmit side takes the new rendering";
  const auto canvas = ui::probe::find("##composition-canvas");
  const auto waiting = ui::probe::find("En attente d’une image SSTV");  // centred in the left column
  ASSERT_TRUE(canvas && waiting);
  // The canvas starts to the right of the text centred in the left column, which places it in the
  // right one.
  EXPECT_GT(canvas->min.x, waiting->max.x);
  EXPECT_FALSE(ui::probe::find("##send-picture"));
  const int uploads = gui_->textures.entries.at("composition").uploads;
  frame();
  EXPECT_EQ(gui_->textures.entries.at("composition").uploads, uploads) << "no change, no render";
}

// Cleaning strips blanks and quotes in any mix from both ends, so a lone quote between blanks
// leaves nothing. The folder test compares whole path components after resolving dots: "/d/datax"
// is not in "/d/data", "/d/data/../x.png" is outside, the folder is not inside itself, and an
// empty folder contains nothing.
TEST(ExportPath, CleaningAndTheDataFolder) {
  EXPECT_EQ(sstv_workbench::clean_export_path("  \"/tmp/a b.png\"  "), "/tmp/a b.png");
  EXPECT_EQ(sstv_workbench::clean_export_path("\t\"\"x.png\"\n"), "x.png");
  EXPECT_EQ(sstv_workbench::clean_export_path(" \" "), "");
  EXPECT_EQ(sstv_workbench::clean_export_path("a\"b.png"), "a\"b.png") << "only at both ends";

  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  } cases[] = {{"/d/data/x.png", "/d/data", true},     {"/d/data/sub/deeper/x.png", "/d/data/", true},
               {"/d/data", "/d/data", false},          {"/d/data/", "/d/data", false},
               {"/d/datax/y.png", "/d/data", false},   {"/d/data/../x.png", "/d/data", false},
               {"/d/./data/x.png", "/d/data", true},   {"data/x.png", "/d/data", false},
               {"/elsewhere/x.png", "/d/data", false}, {"/d/data/x.png", "", false}};
  for (const auto& c : cases)
    EXPECT_EQ(sstv_workbench::lies_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

// A data folder given relative to the working directory (as the environment may name it) and a path
// typed in the other form still name the same place.
TEST(ExportPath, RelativeAndAbsoluteFormsOfTheDataFolder) {
  const fs::path dir = test_support::make_temp_dir("quelmar-export-relative");
  // The working directory belongs to the whole process, so it is put back at the end, before the
  // directory is removed and other tests run.
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  // Read back rather than reusing `dir`, because the system may report the directory in another
  // form, for example with symbolic links resolved.
  const fs::path here = fs::current_path();
  EXPECT_TRUE(sstv_workbench::lies_inside(here / "donnees" / "sub" / "x.png", "donnees"));
  EXPECT_TRUE(sstv_workbench::lies_inside("donnees/sub/x.png", here / "donnees"));
  EXPECT_FALSE(sstv_workbench::lies_inside(here / "donnees2" / "x.png", "donnees"));
  EXPECT_FALSE(sstv_workbench::lies_inside(here / "donnees" / ".." / "x.png", "donnees"));

  sstv_workbench::SstvRxState rx;
  sstv_library::Library library;
  library.data_dir = "donnees";
  rx.export_path = (here / "donnees" / "exports" / "a.png").string();
  // Neither "donnees" nor "exports" exists yet. The absolute path is recognised as lying in the
  // relative data folder, and so the missing folders are made.
  sstv_workbench::export_picture(rx, library, sstv::RgbPicture::filled(8, 4, 200, 40, 10));
  EXPECT_EQ(rx.status, "Image exportée : " + rx.export_path);
  EXPECT_TRUE(fs::is_regular_file(here / "donnees" / "exports" / "a.png"));
  fs::current_path(before);
  fs::remove_all(dir);
}

TEST(ExportPicture, WritesWhatTheExtensionSaysAndReportsThePathAsTyped) {
  const fs::path dir = test_support::make_temp_dir("quelmar-export");
  sstv_workbench::SstvRxState rx;
  sstv_library::Library library;
  library.data_dir = dir / "absent" / "data";
  const auto picture = sstv::RgbPicture::filled(8, 4, 200, 40, 10);
  // A file that cannot be read gives an empty string, so a missing export fails the comparison of
  // its first bytes.
  const auto read = [](const fs::path& p) { return core::read_file(p).value_or(""); };

  // Blanks and quotes around a path; a path below the missing data folder.
  rx.export_path = fmt::format("  \"{}\"  ", (library.data_dir / "exports" / "jour" / "a.png").string());
  sstv_workbench::export_picture(rx, library, picture);
  // The message repeats the path with its blanks and quotes, although the file is written under
  // the cleaned one.
  EXPECT_EQ(rx.status, "Image exportée : " + rx.export_path);
  EXPECT_TRUE(read(library.data_dir / "exports" / "jour" / "a.png").starts_with("\x89PNG"));

  // JPEG under both spellings, BMP; GIF refused.
  struct Case {
    const char* name;
    // The first bytes of each format, which show that the content follows the extension and not
    // just the name; "c.JPG" also shows that case does not matter.
    const char* magic;
  } cases[] = {{"b.jpeg", "\xFF\xD8"}, {"c.JPG", "\xFF\xD8"}, {"d.bmp", "BM"}};
  for (const auto& c : cases) {
    rx.export_path = (dir / c.name).string();
    sstv_workbench::export_picture(rx, library, picture);
    EXPECT_EQ(rx.status, "Image exportée : " + rx.export_path) << c.name;
    EXPECT_TRUE(read(dir / c.name).starts_with(c.magic)) << c.name;
  }
  rx.export_path = (dir / "e.gif").string();
  sstv_workbench::export_picture(rx, library, picture);
  EXPECT_EQ(rx.status, "Export : Utiliser une extension .png, .bmp ou .jpg");
  EXPECT_FALSE(fs::exists(dir / "e.gif"));

  // Elsewhere, a missing folder is not made: the writer's own text.
  const fs::path elsewhere = dir / "manque" / "f.png";
  // Called directly for its error text; this also shows that the writer makes no folder, so the
  // last check of this step covers both calls.
  const auto writer = image::save_image_by_extension(elsewhere, 8, 4, picture.rgb);
  ASSERT_FALSE(writer);
  rx.export_path = elsewhere.string();
  sstv_workbench::export_picture(rx, library, picture);
  EXPECT_EQ(rx.status, "Export : " + writer.error());
  EXPECT_FALSE(fs::exists(dir / "manque"));

  // A data folder that cannot be made: the folder's error text alone.
  std::ofstream(dir / "fichier") << "x";
  // The parent is a regular file, so the folder cannot be created.
  library.data_dir = dir / "fichier" / "data";
  rx.export_path = (library.data_dir / "g.png").string();
  sstv_workbench::export_picture(rx, library, picture);
  EXPECT_FALSE(rx.status.empty());
  // The text comes from the system and varies, so the test checks only that it carries neither the
  // prefix of a writer error nor the success message.
  EXPECT_FALSE(rx.status.starts_with("Export")) << rx.status;
  EXPECT_FALSE(rx.status.starts_with("Image exportée")) << rx.status;
  fs::remove_all(dir);
}

TEST_F(Workbench, ExportButtonWritesThePictureCopy) {
  // Three lines are enough to enable the button, yet the whole picture is written, as the size
  // below shows.
  rx().picture.lines = 3;
  rx().export_path = (dir_ / "rx.bmp").string();
  frame();
  ASSERT_TRUE(ui::probe::find("##rx-export"));
  ASSERT_TRUE(click("Exporter RX"));
  EXPECT_EQ(rx().status, "Image exportée : " + rx().export_path);
  const auto bytes = core::read_file(dir_ / "rx.bmp");
  ASSERT_TRUE(bytes);
  // A BMP has 54 bytes of headers, then 3 bytes per pixel. A row of 640 pixels takes 1920 bytes,
  // already a multiple of 4, so no padding is added: 54 + 952320 = 952374.
  EXPECT_EQ(bytes->size(), 54u + 640u * 496u * 3u);
}

}  // namespace
