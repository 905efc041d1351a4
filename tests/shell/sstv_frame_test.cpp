// The frame's SSTV receive steps on the application itself, headless: callsigns and pictures taken
// from the worker, the live copy and its textures, the repaint requests, and reception after a
// transmission.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_harness.hpp"
#include "platform/secret_store.hpp"
#include "rx_fixture.hpp"
#include "shell/frame.hpp"
#include "shell/station_app.hpp"
#include "tx_hold.hpp"
#include "workbench/rx_strip.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;
using rx_fixture::eventually;
using rx_worker_fake::FakePipeline;

namespace {

// A pipeline whose spectrum and picture revision the test chooses.
struct Script {
  // Guards `spectrum`, which the test writes and the pipeline copies out. `bump` is atomic and
  // stays outside the lock.
  std::mutex mutex;
  spectrum::SpectrumFrame spectrum;
  std::atomic<bool> bump{false};
};

// Produces no finished pictures and no callsigns, so the sole things that can change in a frame
// are the spectrum and the picture revision. The other overrides are empty because the interface
// demands them.
class ScriptedPipeline final : public sstv_rx::Pipeline {
 public:
  explicit ScriptedPipeline(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  void decode(std::span<const float>, bool) override {
    // `exchange` consumes the request: one `bump = true` raises the revision by exactly one on the
    // next block, however many blocks follow.
    if (s_->bump.exchange(false)) picture_.revision += 1;
  }
  void start_manually() override {}
  void reset_after_sample_loss() override {}
  const sstv::RxPicture& picture() const override { return picture_; }
  sstv::RxPicture release_picture() override { return std::move(picture_); }
  std::vector<sstv::RxPicture> take_finished() override { return {}; }
  std::vector<std::string> find_callsigns(std::span<const float>) override { return {}; }
  void reset_callsigns() override {}
  void push_ring(std::span<const float>) override {}
  // Returns a copy made under the lock, so the caller keeps no reference into the script that the
  // test may rewrite.
  spectrum::SpectrumFrame spectrum() const override {
    std::lock_guard lock(s_->mutex);
    return s_->spectrum;
  }

 private:
  std::shared_ptr<Script> s_;
  sstv::RxPicture picture_ = sstv::RxPicture::waiting();
};

// Runs the whole application on a fake audio host with one input device, "RX". A test first
// chooses its pipeline, then calls `start()`, then feeds blocks. The helpers that touch `stream_`
// or the worker rely on that order.
class SstvFrame : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-sstv-frame");
    start_app(dir_ / "ui-state.ron");
    device_ = host_->add(audio::fake::input_device("RX"));
    app_->station.input = "RX";
    app_->station.sstv_auto_save = true;
    frame();
  }
  void TearDown() override {
    // The stop flag is raised while the worker is still reachable through `app_`. The application
    // goes before the GUI it was built on, and the directory goes last.
    if (app_->sstv_rx.worker) app_->sstv_rx.worker->reception.stop->store(true);
    app_.reset();
    gui_.reset();
    fs::remove_all(dir_);
  }
  // Must come before `start()`. The hook is given the pipeline and the step number, counted from
  // 1, so a test can decide what a given block of input yields.
  void use_fake_pipeline(rx_worker_fake::DecodeHook hook = {}) {
    rx_fixture::prepare(app_->sstv_rx, app_->library, dir_ / "data", host_, journal_, std::move(hook));
  }
  void start() {
    sstv_reception::start_sstv_rx(app_->sstv_rx, app_->library, app_->station, std::nullopt, std::nullopt);
    // `starts_` is the index of the next stream the device opens. Counting up makes a second start
    // wait for its own stream instead of finding the first one again.
    stream_ = device_->wait_for_stream(starts_++, 10s);
    ASSERT_TRUE(stream_);
  }
  void feed() {
    // The stream may refuse a block at first, so the call is repeated until it accepts one. A
    // single sample is enough to make the worker take a step. A failed assertion here leaves this
    // helper, not the test that called it.
    ASSERT_TRUE(eventually([&] { return stream_->feed(std::vector<float>{0.1f}); }));
  }
  // Step 8 alone, with the frame's values.
  main::FrameValues intake() {
    main::FrameValues values;
    // Running the step by itself keeps its results visible: a whole frame has its own values and
    // also runs the later step that empties `awaiting_pass_link`.
    gui_->frame([&] { main::frame_steps::sstv_receive_intake(*app_, *gui_->gui, values); });
    return values;
  }
  int uploads(const std::string& name) {
    auto it = gui_->textures.entries.find(name);
    // A texture that was never uploaded counts as 0, so tests can compare counts without checking
    // that the name exists.
    return it == gui_->textures.entries.end() ? 0 : it->second.uploads;
  }
  // Valid only while a worker exists, that is after `start()` and before the reception is stopped
  // or the application exits.
  sstv_rx::Reception& reception() { return app_->sstv_rx.worker->reception; }
  // Time until the earliest repaint that one frame asks for.
  std::chrono::milliseconds repaint_wait() {
    for (int i = 0; i < 3; ++i) frame();  // the top bar has its height: no immediate repaint
    // Drops the requests due within the next hour, so the deadline read below comes from the one
    // frame that follows and not from the warm-up frames.
    gui_->repaint.clear_due(SteadyClock::now() + 1h);
    const auto before = SteadyClock::now();
    frame();
    const auto d = gui_->repaint.deadline();
    // With no request at all the answer is one hour, which fails the upper bounds in the tests.
    return d ? std::chrono::duration_cast<std::chrono::milliseconds>(*d - before) : 1h;
  }

  fs::path dir_;
  std::shared_ptr<audio::fake::FakeHost> host_ = std::make_shared<audio::fake::FakeHost>();
  std::shared_ptr<audio::fake::FakeDevice> device_;
  std::shared_ptr<rx_worker_fake::Journal> journal_ = std::make_shared<rx_worker_fake::Journal>();
  std::shared_ptr<audio::fake::StreamControl> stream_;
  std::size_t starts_ = 0;
};

TEST_F(SstvFrame, CallsignsReachTheCorrespondentOnlyOutsideATransmission) {
  // Step 1 falls in the transmission and step 3 is the first block fed after it. Different
  // callsigns show which of the two reached the contact.
  use_fake_pipeline([](FakePipeline& p, std::size_t step) {
    if (step == 1) p.callsigns = {"F4ABC"};
    if (step == 3) p.callsigns = {"ON4XYZ"};
  });
  start();
  auto& contact = app_->qso.current_contact;
  tx_hold::playing(app_->sstv_tx, true, true);  // a transmission's progress is present
  for (int i = 0; i < 2; ++i) feed();
  // The callsign has to be waiting in the reception before the frame runs. Otherwise the frame
  // would find nothing to drop and the checks below would prove nothing.
  ASSERT_TRUE(eventually([&] { return reception().callsigns.size() == 1; }));
  frame();
  EXPECT_EQ(contact.other, "");
  EXPECT_EQ(reception().callsigns.size(), 0u) << "dropped, not kept for later";

  tx_hold::playing(app_->sstv_tx, false);
  for (int i = 0; i < 2; ++i) feed();
  ASSERT_TRUE(eventually([&] { return reception().callsigns.size() == 1; }));
  frame();
  EXPECT_EQ(contact.other, "ON4XYZ");
  EXPECT_EQ(app_->library.status, "FSK-ID reçu : ON4XYZ");
}

TEST_F(SstvFrame, DecodedPicturesAndTheirStatus) {
  // Every step finishes one picture of 240 lines, and the second one is marked incomplete. The
  // three feeds below are therefore a complete picture, an incomplete one and another complete
  // one.
  use_fake_pipeline([](FakePipeline& p, std::size_t step) {
    p.shown().mode_name = "Robot 36";
    p.shown().complete = step != 2;
    p.finish_one(240);
  });
  start();
  auto& rx = app_->sstv_rx;
  rx.status = "avant";

  app_->station.sstv_auto_save = false;
  feed();
  ASSERT_TRUE(eventually([&] { return reception().pictures.size() == 1; }));
  auto values = intake();
  // The value follows the picture's `complete` flag: true for step 1 here, false for step 2 below.
  // It is set even though nothing is saved.
  EXPECT_EQ(values.sstv_reception, std::optional<bool>(true));
  EXPECT_EQ(rx.status, "avant") << "automatic saving off shows nothing";
  EXPECT_TRUE(app_->library.entries.empty());

  app_->station.sstv_auto_save = true;
  feed();
  ASSERT_TRUE(eventually([&] { return reception().pictures.size() == 1; }));
  values = intake();
  EXPECT_EQ(values.sstv_reception, std::optional<bool>(false));
  EXPECT_EQ(rx.status, "Réception Robot 36 ajoutée à la mosaïque.");
  // An incomplete picture is stored like a complete one. The entry from step 1 is absent because
  // it was taken while automatic saving was off, and it is not caught up later.
  ASSERT_EQ(app_->library.entries.size(), 1u);
  ASSERT_EQ(rx.awaiting_pass_link.size(), 1u);
  EXPECT_EQ(rx.awaiting_pass_link[0].lines, 240u);

  // An ordinary file stands where the data directory should be, so storing under that path fails
  // whatever rights the test runs with.
  const auto blocked = dir_ / "fichier";
  std::ofstream(blocked) << "x";
  app_->library.data_dir = blocked;
  feed();
  ASSERT_TRUE(eventually([&] { return reception().pictures.size() == 1; }));
  intake();
  sstv::RxPicture probe = sstv::RxPicture::waiting();
  probe.lines = 1;
  // Provokes the same refusal directly to learn its text, since the wording may depend on the
  // system. The status must then be the fixed prefix followed by that text.
  const auto refused = sstv_library::add_decoded_picture(app_->library, probe);
  ASSERT_FALSE(refused);
  ASSERT_FALSE(refused.error().empty());
  EXPECT_EQ(rx.status, "Sauvegarde automatique impossible : " + refused.error());
  // Still the link from step 2: a picture that could not be stored adds none.
  EXPECT_EQ(rx.awaiting_pass_link.size(), 1u);
}

TEST_F(SstvFrame, TexturesAreUploadedOnlyWhenSomethingNewCame) {
  auto script = std::make_shared<Script>();
  app_->sstv_rx.audio_host = host_;
  // The factory ignores its arguments and hands the worker a pipeline tied to `script`, which the
  // test keeps in order to steer it while the worker runs.
  app_->sstv_rx.pipeline =
      [script](std::uint32_t, double, bool,
               std::optional<sstv_modes::SstvMode>) -> core::Result<std::unique_ptr<sstv_rx::Pipeline>> {
    return std::unique_ptr<sstv_rx::Pipeline>(std::make_unique<ScriptedPipeline>(script));
  };
  {
    // The braces release the lock before the worker starts and asks for the spectrum.
    std::lock_guard lock(script->mutex);
    script->spectrum.bins_db.assign(300, -60.0f);
    script->spectrum.bin_hz = 11.71875f;
    script->spectrum.rms_dbfs = -30;
  }
  start();
  // The worker publishes its spectrum at its own period, on a block of input.
  ASSERT_TRUE(eventually([&] {
    feed();
    std::lock_guard lock(reception().live_spectrum->mutex);
    return !reception().live_spectrum->value.bins_db.empty();
  }));
  frame();
  EXPECT_EQ(uploads("sstv-rx"), 1);
  EXPECT_EQ(uploads("sstv-waterfall"), 1);
  // One refresh adds one row to the waterfall, so the row count tells how many refreshes took
  // place.
  EXPECT_EQ(app_->sstv_rx.waterfall.size(), 1u);
  const auto& rx_tex = gui_->textures.entries.at("sstv-rx");
  EXPECT_EQ(rx_tex.width, 640);
  EXPECT_EQ(rx_tex.height, 496);
  EXPECT_TRUE(rx_tex.linear);
  EXPECT_EQ(gui_->textures.entries.at("sstv-waterfall").width, 350);

  // Within 100 ms of the last refresh nothing is copied; the same version is not uploaded again.
  // (A refresh instant ahead of the clock stands for one just made, however slow the frame.)
  const auto just_refreshed = [&] { app_->sstv_rx.last_refresh = std::chrono::steady_clock::now() + 1h; };
  // 101 ms is just past the 100 ms interval, so the next frame has to refresh.
  const auto refresh_due = [&] { app_->sstv_rx.last_refresh = std::chrono::steady_clock::now() - 101ms; };
  just_refreshed();
  frame();
  EXPECT_EQ(uploads("sstv-rx"), 1);
  EXPECT_EQ(uploads("sstv-waterfall"), 1);
  EXPECT_EQ(app_->sstv_rx.waterfall.size(), 1u);

  refresh_due();
  frame();
  // The two textures differ here: the picture is uploaded when its revision changes, while the
  // waterfall gains a row at each refresh from a running worker. After two refreshes the counts
  // are 1 and 2, and the waterfall is 2 pixels high.
  EXPECT_EQ(uploads("sstv-rx"), 1) << "same picture version";
  EXPECT_EQ(uploads("sstv-waterfall"), 2) << "a new row";
  EXPECT_EQ(gui_->textures.entries.at("sstv-waterfall").height, 2);

  script->bump = true;
  feed();
  // Waits until the worker has published revision 1. From here on, a missing upload can only come
  // from the refresh interval, not from a slow worker.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(reception().live_picture->mutex);
    return reception().live_picture->value.revision == 1;
  }));
  just_refreshed();
  frame();
  EXPECT_EQ(uploads("sstv-rx"), 1) << "not copied yet";
  refresh_due();
  frame();
  EXPECT_EQ(uploads("sstv-rx"), 2);

  // Once the worker has ended, refreshes add no rows.
  ASSERT_TRUE(stream_->raise_error("flux perdu"));
  ASSERT_TRUE(eventually([&] { return reception().has_ended(); }));
  // Makes a refresh due, so that the unchanged upload count below is explained by the ended worker
  // and not by the interval.
  refresh_due();
  const int before = uploads("sstv-waterfall");
  frame();
  EXPECT_FALSE(app_->sstv_rx.running());
  EXPECT_EQ(uploads("sstv-waterfall"), before);
}

// Calls the upload function directly with hand-made pictures. RGB needs width × height × 3 bytes,
// so 320 × 240 needs 230400: one byte less or three more is refused. A zero side is refused too,
// although 0 bytes would match the product.
TEST_F(SstvFrame, PictureUploadNeedsAMatchingBuffer) {
  struct Case {
    std::size_t w, h, bytes;
    bool uploaded;
  } cases[] = {{320, 240, 320 * 240 * 3, true},
               {320, 240, 320 * 240 * 3 - 1, false},
               {320, 240, 320 * 240 * 3 + 3, false},
               {0, 240, 0, false},
               {320, 0, 0, false}};
  int version = 10;
  for (const auto& c : cases) {
    // Fresh textures and state in each case, so that no earlier upload or remembered revision
    // influences the result.
    ui::RecordingTextures textures;
    sstv_workbench::SstvRxState rx;
    rx.picture.width = c.w;
    rx.picture.height = c.h;
    rx.picture.rgb.assign(c.bytes, 7);
    rx.picture.revision = static_cast<std::uint64_t>(++version);
    rx_strip::upload_picture(rx, textures);
    EXPECT_EQ(textures.entries.count("sstv-rx"), c.uploaded ? 1u : 0u) << c.w << "×" << c.h << " " << c.bytes;
    // The same revision a second time must not upload again, so the count stays at 1.
    rx_strip::upload_picture(rx, textures);
    if (c.uploaded) {
      EXPECT_EQ(textures.entries.at("sstv-rx").uploads, 1);
    }
  }
}

TEST_F(SstvFrame, RepaintsEverySecondAndEvery100msWhileAReceiverExists) {
  frame();
  auto wait = repaint_wait();
  // Without a receiver the next repaint is about a second away. The lower bound shows that no
  // faster request is left over.
  EXPECT_GT(wait, 900ms);
  EXPECT_LE(wait, 1000ms);
  use_fake_pipeline();
  start();
  wait = repaint_wait();
  EXPECT_LE(wait, 100ms);
  // Stopped: no receiver, and once the stopping worker has ended, a second again.
  sstv_reception::save_pending_receptions(app_->sstv_rx, app_->library, app_->station);
  // Stopping moves the worker to `stopping`, and it is the frames that clear that list once the
  // worker has ended. The loop therefore has to draw frames, not merely wait.
  ASSERT_TRUE(eventually([&] {
    frame();
    return app_->sstv_rx.stopping.empty();
  }));
  EXPECT_GT(repaint_wait(), 900ms);
}

TEST_F(SstvFrame, ReceptionAfterATransmission) {
  use_fake_pipeline();
  auto& rx = app_->sstv_rx;
  // No receiver, an input device: the page switches and live reception starts.
  rx.tab = sstv_workbench::WorkbenchTab::Fusion;
  auto& view = app_->gallery_view;
  // All three galleries are opened and another tab and page are chosen beforehand, so each check
  // below observes a real change.
  view.rx_gallery_open = view.template_gallery_open = view.photos_gallery_open = true;
  app_->page = Page::Journal;
  app_->sstv_tx.resume_rx = true;
  main::FrameValues values;
  gui_->frame([&] { main::frame_steps::reception_after_transmission(*app_, *gui_->gui, values); });
  EXPECT_TRUE(values.sstv_jump);
  EXPECT_EQ(app_->page, Page::SstvWorkshop);
  EXPECT_FALSE(app_->sstv_tx.resume_rx) << "taken once";
  EXPECT_EQ(rx.tab, sstv_workbench::WorkbenchTab::Receive);
  EXPECT_FALSE(view.rx_gallery_open || view.template_gallery_open || view.photos_gallery_open);
  ASSERT_TRUE(rx.worker);
  EXPECT_TRUE(rx.worker->live);
  // Waits for the stream of the reception the step started, and moves `starts_` on as `start()`
  // would.
  stream_ = device_->wait_for_stream(starts_++, 10s);
  ASSERT_TRUE(stream_);

  // A running receiver: only the page switches.
  const auto stop = rx.worker->reception.stop;
  app_->page = Page::Overview;
  app_->sstv_tx.resume_rx = true;
  frame();
  EXPECT_EQ(app_->page, Page::SstvWorkshop);
  // The same flag object means the same worker was kept, as the copy held in `stop` prevents its
  // address from being reused. A flag that is still false means it was not asked to stop either.
  EXPECT_EQ(rx.worker->reception.stop, stop);
  EXPECT_FALSE(stop->load());

  // No receiver and no input device: the page switches, nothing starts.
  sstv_reception::save_pending_receptions(rx, app_->library, app_->station);
  app_->station.input.clear();
  app_->page = Page::Overview;
  app_->sstv_tx.resume_rx = true;
  frame();
  EXPECT_EQ(app_->page, Page::SstvWorkshop);
  EXPECT_FALSE(rx.worker);

  // Without the request nothing happens.
  app_->page = Page::Overview;
  // `resume_rx` was taken by the previous frame and is not set again, so the page has to stay
  // where it is.
  frame();
  EXPECT_EQ(app_->page, Page::Overview);
}

TEST_F(SstvFrame, TransmitNotice) {
  app_->station.receiver_only = true;
  frame();
  EXPECT_TRUE(
      app_->sstv_tx.tx_lock.value_or("").starts_with("Récepteur SDR (réception seule) : émission et PTT désactivés."));
  // `receiver_only` is still true here, so the next check also shows that an armed pass takes
  // precedence over the receiver notice.
  app_->arming.running.emplace().pass.name = "ISS 14:05";
  frame();
  EXPECT_EQ(app_->sstv_tx.tx_lock, "Passage armé ISS 14:05 : réception uniquement, émission et PTT bloqués.");
  app_->arming.running.reset();
  app_->station.receiver_only = false;
  frame();
  // With both reasons gone the lock is cleared, not left at its last text.
  EXPECT_FALSE(app_->sstv_tx.tx_lock);
}

TEST_F(SstvFrame, FramesAfterAStopStoreThePictureTheWorkerStillFinished) {
  std::shared_ptr<std::atomic<bool>> stop_flag;
  // `stop_flag` is captured by reference because the flag does not exist until `start()` has run.
  // The hook first reads it in step 1, which needs the `feed()` that comes after the assignment.
  use_fake_pipeline([&](FakePipeline& p, std::size_t step) {
    if (step != 1) return;
    rx_worker_fake::wait_flag(*stop_flag);
    std::this_thread::sleep_for(150ms);
    p.shown().mode_name = "Martin 2";
    p.finish_one(256);
  });
  start();
  stop_flag = reception().stop;
  feed();
  // The worker must already be inside its first step when the stop comes. Otherwise it could end
  // without touching the block and there would be no late picture.
  ASSERT_TRUE(journal_->wait_decodes(1));
  sstv_reception::save_pending_receptions(app_->sstv_rx, app_->library, app_->station);
  // Nothing is stored yet: the stop returns without waiting for the worker, whose picture comes
  // 150 ms after the flag. The later intakes have to collect it.
  EXPECT_TRUE(app_->library.entries.empty());
  ASSERT_TRUE(eventually([&] {
    intake();
    return app_->sstv_rx.stopping.empty();
  }));
  ASSERT_EQ(app_->library.entries.size(), 1u);
  EXPECT_EQ(app_->library.entries[0].mode, "Martin 2");
  ASSERT_EQ(app_->sstv_rx.awaiting_pass_link.size(), 1u);
  EXPECT_EQ(app_->sstv_rx.awaiting_pass_link[0].id, app_->library.entries[0].id);
  // A whole frame hands it to the pass links (outside any pass: dropped, nothing journaled).
  frame();
  EXPECT_TRUE(app_->sstv_rx.awaiting_pass_link.empty());
  for (const auto& line : app_->journal.lines()) EXPECT_FALSE(line.starts_with("Lien image")) << line;
}

TEST_F(SstvFrame, ExitStoresWhatTheReceiverFinished) {
  use_fake_pipeline([](FakePipeline& p, std::size_t step) {
    if (step != 1) return;
    p.shown().mode_name = "PD 90";
    p.finish_one(256);
  });
  start();
  feed();
  // The picture is waiting in the reception and no frame runs before the exit, so `on_exit` itself
  // has to store it.
  ASSERT_TRUE(eventually([&] { return reception().pictures.size() == 1; }));
  app_->on_exit();
  EXPECT_FALSE(app_->sstv_rx.worker);
  ASSERT_EQ(app_->library.entries.size(), 1u);
  EXPECT_EQ(app_->library.entries[0].mode, "PD 90");
}

// At exit a picture the worker finishes after the stop is still stored; a worker that does not end
// holds the exit for 2 s at most.
class SstvExit : public SstvFrame {
 protected:
  // The worker's first step waits for the stop, then takes `delay` to finish its picture.
  std::chrono::steady_clock::duration exit_with_last_step_of(std::chrono::milliseconds delay) {
    // The hook gets a pointer to `stop_flag_`, which is filled after `start()`, and its own share
    // of `done_`. It sets `done_` as its last action.
    use_fake_pipeline([stop = &stop_flag_, done = done_, delay](FakePipeline& p, std::size_t step) {
      if (step != 1) return;
      rx_worker_fake::wait_flag(**stop);
      std::this_thread::sleep_for(delay);
      p.shown().mode_name = "PD 120";
      p.finish_one(496);
      *done = true;
    });
    start();
    stop_flag_ = reception().stop;
    feed();
    // An `EXPECT`, because gtest's `ASSERT` macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(journal_->wait_decodes(1));
    // The clock starts after the worker has entered its step, so the result covers `on_exit` alone
    // and not the start of reception.
    const auto begun = std::chrono::steady_clock::now();
    app_->on_exit();
    return std::chrono::steady_clock::now() - begun;
  }
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(SstvExit, ThePictureOfTheLastStepIsStored) {
  const auto took = exit_with_last_step_of(150ms);
  ASSERT_EQ(app_->library.entries.size(), 1u);
  EXPECT_EQ(app_->library.entries[0].mode, "PD 120");
  // Well below the 2 s limit: the exit goes on as soon as the worker has ended instead of sitting
  // out the full time.
  EXPECT_LT(took, 1s);
}

TEST_F(SstvExit, AWorkerThatDoesNotEndHoldsTheExitTwoSecondsAtMost) {
  const auto took = exit_with_last_step_of(4000ms);
  EXPECT_TRUE(app_->library.entries.empty());
  // The worker needs 4 s after the stop, twice the limit. The bounds leave room around 2 s for
  // timer precision and a slow machine.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(eventually([&] { return done_->load(); }));  // the worker ends before the test's state goes
}

}  // namespace

namespace {

// The receive strip in the SSTV header: over the full width below 1100 points of central width, in
// the left column of clamp(W × 0.42, 420, 680) from 1100 on.
TEST(SstvHeader, StripFollowsTheWideAndNarrowRule) {
  // 218 + 22 points lie left of the strip and 22 right of it. A central width of 1100 thus needs a
  // window of 1362, and the strip starts at x = 240.
  const float margins = 218 + 22 + 22;
  for (const float w : {1098.0f, 1100.0f, 1400.0f, 1700.0f}) {
    const fs::path dir = test_support::make_temp_dir("quelmar-sstv-header");
    frames::AppHarness a;
    a.start_app(dir / "ui-state.ron", ImVec2(w + margins, 900));
    a.app_->page = Page::SstvWorkshop;
    a.frames(3);
    const auto strip = ui::probe::find("##rx-strip");
    ASSERT_TRUE(strip) << w;
    // Expected widths: 1098 keeps its full width, 1100 gives 462, 1400 gives 588, and 1700 gives
    // 714, which is cut to 680.
    const float expected = w >= 1100 ? std::clamp(w * 0.42f, 420.0f, 680.0f) : w;
    EXPECT_NEAR(strip->width(), expected, 0.5) << w;
    EXPECT_NEAR(strip->min.x, 218 + 22, 0.5) << w;
    const auto gain = ui::probe::find("Auto");
    ASSERT_TRUE(gain);
    EXPECT_GT(gain->min.y, strip->max.y) << "the gain row under the strip";
    // The application is closed before its storage directory is removed, and before the next width
    // starts a new one.
    a.stop_app();
    fs::remove_all(dir);
  }
}

}  // namespace
