// The SSTV transmit controller without a window: preparations on their worker, transmissions and
// tunes through the fake audio host with a scripted rigctld peer for PTT, the report table, the
// progress of the picture on the air, the new PTT release and the stop at exit; and the
// identification options.
#include "workbench/sstv_tx_ui.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "platform/audio_fake.hpp"
#include "profile/station.hpp"
#include "radio/script_peer.hpp"

using namespace ui;

namespace {

using namespace std::chrono_literals;
using sstv_tx_ui::SstvTxPanel;
using Clock = std::chrono::steady_clock;

// The fixture adds the fake device under this name and writes the same name into the profile, so
// the two must stay equal for the output to be found.
constexpr const char* kDevice = "Sortie TX";

// The device's stream thread: pulls one block of 480 frames every 5 ms once the stream plays.
class Pump {
 public:
  // The thread starts in the constructor's body, once device_ and quit_ exist. Started from the
  // initialiser list, it could read quit_ before it has a value if the members were ever
  // reordered.
  explicit Pump(std::shared_ptr<audio::fake::FakeDevice> device) : device_(std::move(device)) {
    thread_ = std::thread([this] { run(); });
  }
  // quit_ must be set before the join, or run() would never leave its loop. A test declares its
  // Pump after its PttPeer, so the pump ends first and the peer outlives it.
  ~Pump() {
    quit_ = true;
    thread_.join();
  }

 private:
  // Serves the device's streams one at a time, in the order they were opened. The list is fetched
  // again each round, so a stream opened later is found, and index moves on only once the current
  // stream is dropped. This is how one Pump can serve a second transmission in the same test.
  void run() {
    std::size_t index = 0;
    std::vector<float> block;
    while (!quit_) {
      std::this_thread::sleep_for(5ms);
      auto streams = device_->streams();
      if (streams.size() <= index) continue;
      auto& stream = streams[index];
      if (stream->dropped()) {
        ++index;
        continue;
      }
      // An opened stream that doesn't play yet is left alone, so no sample is consumed before the
      // controller starts it.
      if (!stream->playing()) continue;
      // 480 frames are 10 ms of sound at 48000 Hz and are taken after a 5 ms sleep, so audio runs
      // at up to twice its real speed: 24000 samples need 50 blocks, at least 250 ms. The tests'
      // signal lengths count on this.
      block.assign(480 * stream->config().channels, 0.0f);
      audio::OutputTimestamp stamp;
      stamp.callback = Clock::now().time_since_epoch();
      // The sound is declared to be heard 20 ms after the callback, as with a device that has some
      // output latency.
      stamp.playback = stamp.callback + 20ms;
      stream->pull({audio::SampleFormat::F32, block.data(), block.size()}, stamp);
    }
  }
  std::shared_ptr<audio::fake::FakeDevice> device_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// A rigctld stand-in: "T 1" accepted, "T 0" accepted while `release_ok` holds.
struct PttPeer {
  // Must be declared before peer, whose initialiser copies this pointer into the answering
  // function. The flag is shared and atomic so that a test can change the answer to "T 0" while
  // the peer is in use.
  std::shared_ptr<std::atomic<bool>> release_ok = std::make_shared<std::atomic<bool>>(true);
  radio_test::ScriptPeer peer{[ok = release_ok](const std::string& line) {
    if (line == "T 1") return radio_test::reply("RPRT 0\n");
    // In rigctld's protocol "RPRT 0" means success and any other number an error, so this answer
    // makes the release fail while the connection itself goes on working.
    if (line == "T 0") return radio_test::reply(ok->load() ? "RPRT 0\n" : "RPRT -9\n");
    return radio_test::reply("RPRT -11\n");
  }};
  // Counts whole lines received up to now. The result is final only once the transmission or retry
  // that sends them has ended.
  int count(const std::string& line) const {
    int n = 0;
    for (const auto& l : peer.lines()) n += l == line;
    return n;
  }
};

// The base state is a transmission without CAT, without lead or tail. use_peer() switches CAT on
// and has to be called before the start, because the start functions get their link from the
// profile. gui_ is built on textures_, so textures_ must stay declared before it.
class TxController : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = host_->add(audio::fake::output_device(kDevice, {1, 48000, audio::SampleFormat::F32}));
    tx_.audio_host = host_;
    profile_.output = kDevice;
    profile_.sstv_tx_lead_ms = 0;
    profile_.sstv_tx_tail_ms = 0;
    profile_.sstv_tx_cat = false;
  }
  void use_peer(const PttPeer& p) {
    profile_.sstv_tx_cat = true;
    profile_.backend = "Hamlib / rigctld";
    profile_.host = "127.0.0.1";
    profile_.port = p.peer.port();
  }
  void poll() { sstv_tx_ui::poll_tx(tx_, gui_); }
  // Results of the workers reach tx_ only through poll_tx, so waiting without polling would never
  // see a change. The condition is tested right after each poll, on the state which that poll
  // left. False means the time ran out, so callers assert on the result.
  bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      poll();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Runs a real preparation to its end. The picture has to be taken first, since a start without
  // one is refused. A failed ASSERT leaves only this helper and not the test that called it.
  void prepare(std::uint8_t vis, sstv::RgbPicture picture) {
    profile_.sstv_tx_mode = vis;
    sstv_tx_ui::take_composition(tx_, picture);
    sstv_tx_ui::start_preparation(tx_, profile_);
    ASSERT_TRUE(tx_.preparation);
    ASSERT_TRUE(poll_until([&] { return !tx_.preparation; }));
    ASSERT_TRUE(tx_.prepared) << tx_.status;
  }
  // A short prepared signal, as a preparation would leave it.
  void short_prepared(std::size_t samples = 24000) {
    // The samples are a constant level and their count has nothing to do with the duration of the
    // mode: the default of 24000 is half a second, where a real Martin 1 signal lasts nearly two
    // minutes. Tests choose the length to suit how long they need the playback to run.
    auto signal = std::make_shared<sstv_tx::TxSignal>();
    signal->picture = sstv::RgbPicture::filled(320, 256, 10, 20, 30);
    signal->mode = *sstv_modes::mode_by_vis(44);
    signal->samples = std::make_shared<std::vector<float>>(samples, 0.1f);
    tx_.picture = signal->picture;
    tx_.prepared = signal;
    // The texture has a null handle: the controller gets a picture texture to work with although
    // nothing was uploaded.
    tx_.picture_texture = std::make_shared<const sstv_tx_ui::TxTexture>(sstv_tx_ui::TxTexture{nullptr, 320, 256});
  }

  std::shared_ptr<audio::fake::FakeHost> host_ = std::make_shared<audio::fake::FakeHost>();
  std::shared_ptr<audio::fake::FakeDevice> device_;
  ui::RecordingTextures textures_;
  ui::GuiContext gui_{ui::RepaintHandle{}, textures_, nullptr};
  station::Station profile_;
  SstvTxPanel tx_ = sstv_tx_ui::new_tx_state();
};

// The cases fix the rule: upper-case letters, digits and the slash only, with at least one letter
// and one digit. Three characters pass, as do twelve ("F4ABCDEFGHIJ"), and thirteen are refused.
// Lower case is refused here, so the profile's callsign has to be put in upper case before this
// check.
TEST(TxIdentification, FskCallsignTest) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"F/4", true},
               {"FA1", true},
               {"F4ABC", true},
               {"FA", false},
               {"F4ABCDEFGHIJK", false},
               {"F4ABCDEFGHIJ", true},
               {"ABC", false},
               {"123", false},
               {"F4-ABC", false},
               {"f4abc", false},
               {"", false},
               {"F4 AB", false}};
  for (const auto& c : cases) EXPECT_EQ(sstv_tx_ui::fsk_callsign_ok(c.text), c.ok) << c.text;
}

// Callsign and text are trimmed and put in upper case. A blank text falls back to "DE " and the
// callsign, which leaves "DE " alone when the callsign is empty. A callsign that fails the FSK
// rule drops only the FSK identification. Speed is held to 5–40 words per minute and tone to
// 300–2700 Hz, so 3 and 100 become 5 and 300, 99 and 5000 become 40 and 2700.
TEST(TxIdentification, OptionsFromTheProfile) {
  struct Case {
    std::string callsign;
    bool fsk, cw;
    std::string text;
    std::uint32_t wpm, hz;
    std::optional<std::string> fsk_out, cw_out;
    std::uint32_t wpm_out;
    double hz_out;
  } cases[] = {
      {"  f4abc ", true, false, "", 20, 800, "F4ABC", std::nullopt, 20, 800.0},
      {"f4abc", true, true, "de {call} jn18 k", 20, 800, "F4ABC", "DE F4ABC JN18 K", 20, 800.0},
      {"f4abc", false, true, "   ", 20, 800, std::nullopt, "DE F4ABC", 20, 800.0},
      {"", true, true, "", 20, 800, std::nullopt, "DE ", 20, 800.0},
      {"F4ABC", false, true, "", 3, 100, std::nullopt, "DE F4ABC", 5, 300.0},
      {"F4ABC", false, true, "", 99, 5000, std::nullopt, "DE F4ABC", 40, 2700.0},
      {"F4ABC", false, false, "", 20, 800, std::nullopt, std::nullopt, 20, 800.0},
      {"F4-AB", true, false, "", 20, 800, std::nullopt, std::nullopt, 20, 800.0},
      // Full upper case: the long s, the dotless i and the fi ligature become ASCII letters.
      {"\u00A0f4\u017Fx\u3000", true, true, "de \uFB01 {call}", 20, 800, "F4SX", "DE FI F4SX", 20, 800.0},
      {"\u0131k2a", true, false, "", 20, 800, "IK2A", std::nullopt, 20, 800.0},
  };
  for (const auto& c : cases) {
    station::Station p;
    p.callsign = c.callsign;
    p.sstv_fsk_id = c.fsk;
    p.sstv_cw_id = c.cw;
    p.sstv_cw_text = c.text;
    p.sstv_cw_wpm = c.wpm;
    p.sstv_cw_hz = c.hz;
    const auto o = sstv_tx_ui::identification_options(p);
    const std::string what = fmt::format("{} / {}", c.callsign, c.text);
    EXPECT_EQ(o.fsk_callsign, c.fsk_out) << what;
    EXPECT_EQ(o.cw_text, c.cw_out) << what;
    // Speed and tone are compared only where a CW text is expected; in the other cases the last
    // two columns are not checked.
    if (c.cw_out) {
      EXPECT_EQ(o.cw_wpm, c.wpm_out) << what;
      EXPECT_EQ(o.cw_tone_hz, c.hz_out) << what;
    }
  }
}

TEST_F(TxController, MartinOneReadyWhateverThePictureSize) {
  prepare(44, sstv::RgbPicture::filled(100, 50, 200, 10, 10));
  const double seconds = static_cast<double>(tx_.prepared->sample_count()) / 48000.0;
  EXPECT_EQ(tx_.status, fmt::format("Martin 1 prêt · {:.1f} s · 320 × 256", seconds));
  // The lines alone exceed this bound: 256 × (3 × 0.146432 + 0.002288 + 0.004862) s is about 114.3
  // s, before the header is added.
  EXPECT_GT(seconds, 114.0);
  ASSERT_TRUE(tx_.picture_texture);
  EXPECT_EQ(tx_.picture_texture->width, 320);
  EXPECT_EQ(textures_.entries.at("tx-prepared").height, 256);
  EXPECT_TRUE(textures_.entries.at("tx-prepared").linear);
}

TEST_F(TxController, TheSamePictureAgainChangesNothing) {
  const auto picture = sstv::RgbPicture::filled(320, 240, 1, 2, 3);
  prepare(8, picture);
  const auto prepared = tx_.prepared;
  const std::string status = tx_.status;
  sstv_tx_ui::take_composition(tx_, picture);
  // Comparing the pointers shows that the very same signal was kept, not an equal one made again.
  // The next picture differs by one step in one channel, so the comparison must look at the pixels
  // and not just the size.
  EXPECT_EQ(tx_.prepared, prepared);
  EXPECT_EQ(tx_.status, status);
  sstv_tx_ui::take_composition(tx_, sstv::RgbPicture::filled(320, 240, 1, 2, 4));
  EXPECT_FALSE(tx_.prepared);
  EXPECT_EQ(tx_.status, "Image chargée. Préparer le signal avant émission.");
}

TEST_F(TxController, ANewPictureDuringAPreparationDropsIt) {
  profile_.sstv_tx_mode = 94;  // PD290: long to make
  sstv_tx_ui::take_composition(tx_, sstv::RgbPicture::filled(800, 616, 5, 5, 5));
  sstv_tx_ui::start_preparation(tx_, profile_);
  EXPECT_EQ(tx_.status, "Préparation de l’audio SSTV… Cliquez sur ÉMETTRE une fois prêt.");
  // The flag is copied first so that the check below looks at the one belonging to this
  // preparation, whatever tx_.cancel holds afterwards.
  const auto flag = tx_.cancel;
  sstv_tx_ui::take_composition(tx_, sstv::RgbPicture::filled(800, 616, 6, 6, 6));
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(tx_.preparation);
  // At least 400 ms of polling give a late answer of the dropped worker the chance to arrive; it
  // must change neither the status nor the prepared signal.
  for (int i = 0; i < 40; ++i) {
    poll();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(tx_.status, "Image chargée. Préparer le signal avant émission.");
  EXPECT_FALSE(tx_.prepared);
}

TEST_F(TxController, CancelShowsTheGeneratorsText) {
  profile_.sstv_tx_mode = 94;
  sstv_tx_ui::take_composition(tx_, sstv::RgbPicture::filled(800, 616, 5, 5, 5));
  sstv_tx_ui::start_preparation(tx_, profile_);
  // Unlike a new picture, a cancel only asks the worker to stop and keeps the preparation in
  // place. The final text therefore comes with the worker's answer, through a later poll.
  sstv_tx_ui::cancel_preparation(tx_);
  EXPECT_TRUE(tx_.preparation) << "the answer still arrives";
  ASSERT_TRUE(poll_until([&] { return !tx_.preparation; }));
  EXPECT_EQ(tx_.status, "Préparation annulée");
  EXPECT_FALSE(tx_.prepared);
}

TEST_F(TxController, NoPictureOrNoModeRefuses) {
  sstv_tx_ui::start_preparation(tx_, profile_);
  EXPECT_EQ(tx_.status, "Choisir une image et un mode SSTV avant de préparer le signal.");
  sstv_tx_ui::take_composition(tx_, sstv::RgbPicture::filled(10, 10, 0, 0, 0));
  // No mode has this code, so the picture taken just before isn't enough: both conditions are
  // needed and share one message.
  profile_.sstv_tx_mode = 1;
  sstv_tx_ui::start_preparation(tx_, profile_);
  EXPECT_EQ(tx_.status, "Choisir une image et un mode SSTV avant de préparer le signal.");
  EXPECT_FALSE(tx_.preparation);
}

// A CW text above the bound, the callsign put in included, is refused before any preparation starts;
// one of exactly the bound is prepared. (A 20,000-character callsign once made hours of CW.)
TEST_F(TxController, ACwTextAboveTheBoundIsRefusedBeforeAnyPreparation) {
  // 97 characters, so that the default text "DE " plus the callsign makes exactly 100.
  const std::string call97 = "F4" + std::string(95, 'A');
  // The length counts after the callsign is put in, and in characters. The huge callsign gives 3 +
  // 20,000 = 20,003. Seventeen callsigns of 5 and 16 spaces give 85 + 16 = 101. The accented text
  // is 40 + 1 + 59 = 100 characters but 101 bytes in UTF-8, so counting bytes would refuse it.
  const struct {
    const char* name;
    std::string callsign;
    std::string text;
    std::size_t chars;  // of the CW text sent; 0: accepted
  } cases[] = {
      {"huge callsign, default text", "F4" + std::string(19'998, 'X'), "", 20'003},
      {"callsign put in many times", "F4ABC",
       "{CALL} {CALL} {CALL} {CALL} {CALL} {CALL} {CALL} {CALL} {CALL} {CALL} "
       "{CALL} {CALL} {CALL} {CALL} {CALL} {CALL} {CALL}",
       101},
      {"accented text counts characters", "F4ABC", std::string(40, 'e') + "é" + std::string(59, 'e'), 0},
      {"exactly the bound", call97, "", 0},
  };
  profile_.sstv_cw_id = true;
  profile_.sstv_tx_mode = 8;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case: taking the same picture again changes nothing, so a signal
    // prepared by an earlier case would otherwise still be there.
    tx_ = sstv_tx_ui::new_tx_state();
    profile_.callsign = c.callsign;
    profile_.sstv_cw_text = c.text;
    sstv_tx_ui::take_composition(tx_, sstv::RgbPicture::filled(320, 240, 1, 2, 3));
    sstv_tx_ui::start_preparation(tx_, profile_);
    if (c.chars > 0) {
      EXPECT_FALSE(tx_.preparation);
      EXPECT_EQ(tx_.status, fmt::format("Texte CW trop long : {} caractères, au plus 100. Raccourcir le texte CW ou "
                                        "l’indicatif dans Ma station.",
                                        c.chars));
    } else {
      ASSERT_TRUE(tx_.preparation) << tx_.status;
      ASSERT_TRUE(poll_until([&] { return !tx_.preparation; }));
      EXPECT_TRUE(tx_.prepared) << tx_.status;
    }
  }
}

TEST_F(TxController, ModeAndIdentificationChangesDiscard) {
  prepare(8, sstv::RgbPicture::filled(320, 240, 1, 2, 3));
  sstv_tx_ui::on_identification_changed(tx_);
  EXPECT_FALSE(tx_.prepared);
  EXPECT_EQ(tx_.status, "Identification modifiée : préparer à nouveau le signal.");
  // The picture is the one already taken, so this also shows that a discarded signal can be
  // prepared again without loading the picture anew.
  prepare(8, sstv::RgbPicture::filled(320, 240, 1, 2, 3));
  sstv_tx_ui::on_mode_changed(tx_);
  EXPECT_FALSE(tx_.prepared);
  EXPECT_EQ(tx_.status, "Mode TX modifié : préparer le signal dans le nouveau mode.");
}

// The mended fault: an identification change while a preparation runs must not let the picture go
// out with the old identification.
TEST_F(TxController, AnIdentificationChangeDuringAPreparationDropsIt) {
  // The slow mode keeps the worker busy long enough for the identification to change before it
  // answers.
  profile_.sstv_tx_mode = 94;
  sstv_tx_ui::take_composition(tx_, sstv::RgbPicture::filled(800, 616, 5, 5, 5));
  sstv_tx_ui::start_preparation(tx_, profile_);
  const auto flag = tx_.cancel;
  sstv_tx_ui::on_identification_changed(tx_);
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(tx_.preparation);
  EXPECT_EQ(tx_.status, "Identification modifiée : préparer à nouveau le signal.");
  for (int i = 0; i < 20; ++i) {
    poll();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(tx_.prepared);
  EXPECT_EQ(tx_.status, "Identification modifiée : préparer à nouveau le signal.");
  // Nothing prepared and nothing running: nothing to say.
  tx_.status.clear();
  // With the status emptied first, any text written by this call would show.
  sstv_tx_ui::on_identification_changed(tx_);
  EXPECT_EQ(tx_.status, "");
}

TEST_F(TxController, FramesKeepTheirPaceWhilePd290IsPrepared) {
  profile_.sstv_tx_mode = 94;
  sstv_tx_ui::take_composition(tx_, sstv::RgbPicture::filled(640, 480, 90, 30, 200));
  sstv_tx_ui::start_preparation(tx_, profile_);
  Clock::duration slowest{};
  int frames = 0;
  const auto end = Clock::now() + 120s;
  // A loop of its own instead of poll_until, because each poll is timed. Only the poll counts
  // towards slowest, not the 16 ms sleep that stands for the rest of a frame. If the deadline
  // passes, the assertion on the prepared signal fails.
  while (tx_.preparation && Clock::now() < end) {
    const auto t0 = Clock::now();
    poll();
    slowest = std::max(slowest, Clock::now() - t0);
    ++frames;
    std::this_thread::sleep_for(16ms);
  }
  ASSERT_TRUE(tx_.prepared) << tx_.status;
  EXPECT_TRUE(tx_.status.starts_with("PD290 prêt · ")) << tx_.status;
  EXPECT_TRUE(tx_.status.ends_with(" s · 800 × 616")) << tx_.status;
  EXPECT_GT(frames, 3);
  // Taking the prepared signal makes its texture; that frame too stays short.
  EXPECT_LT(slowest, 100ms) << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count();
}

TEST_F(TxController, VoxTextAlsoWhenStopped) {
  Pump pump(device_);
  // Five seconds are 500 blocks, at least 2.5 s with the pump, so the stop comes while the signal
  // is still playing. The wait below also needs this: it reads the progress through tx_.playback,
  // which a poll empties once the playback has reported.
  short_prepared(48000 * 5);
  sstv_tx_ui::start_transmission(tx_, profile_);
  EXPECT_EQ(tx_.status, "Ouverture audio et préparation du PTT…");
  ASSERT_TRUE(tx_.playback);
  ASSERT_TRUE(poll_until([&] { return tx_.playback->progress->load() > 0; }, 5s));
  sstv_tx_ui::request_stop(tx_);
  EXPECT_EQ(tx_.status, "Arrêt demandé · libération du PTT…");
  ASSERT_TRUE(poll_until([&] { return !tx_.playback; }));
  EXPECT_EQ(tx_.status, "Audio TX terminé ou arrêté · relâcher le PTT manuel si utilisé.");
  EXPECT_FALSE(tx_.pending_release);
  EXPECT_TRUE(tx_.resume_rx);
  EXPECT_TRUE(tx_.prepared) << "sent again at once";
  // The flag is lowered by hand before the second run, which plays to its end and must give the
  // same text as the stopped one.
  tx_.resume_rx = false;
  sstv_tx_ui::start_transmission(tx_, profile_);
  ASSERT_TRUE(poll_until([&] { return !tx_.playback; }));
  EXPECT_EQ(tx_.status, "Audio TX terminé ou arrêté · relâcher le PTT manuel si utilisé.");
}

// While the peer refuses "T 0", the release stays pending and reception must not resume, since the
// transmitter may still be keyed. Only an acknowledged retry clears the pending release.
TEST_F(TxController, AFailedReleaseIsRetried) {
  PttPeer peer;
  peer.release_ok->store(false);
  use_peer(peer);
  Pump pump(device_);
  short_prepared(4800);
  sstv_tx_ui::start_transmission(tx_, profile_);
  ASSERT_TRUE(poll_until([&] { return !tx_.playback; }));
  ASSERT_TRUE(tx_.pending_release) << tx_.status;
  EXPECT_TRUE(tx_.status.starts_with("Émission : ")) << tx_.status;
  EXPECT_FALSE(tx_.resume_rx) << "still engaged";
  EXPECT_TRUE(sstv_tx_ui::engaged(tx_));

  // A retry that fails again keeps the release pending.
  sstv_tx_ui::start_ptt_retry(tx_);
  ASSERT_TRUE(tx_.ptt_retry);
  ASSERT_TRUE(poll_until([&] { return !tx_.ptt_retry; }));
  EXPECT_TRUE(tx_.pending_release);
  EXPECT_FALSE(tx_.resume_rx);

  peer.release_ok->store(true);
  sstv_tx_ui::start_ptt_retry(tx_);
  bool raised_with_it = false;
  ASSERT_TRUE(poll_until([&] {
    // Read in the same poll that ends the retry: the pending release must be gone and reception
    // allowed at that moment, with no frame in between where the retry is over but the release
    // still pending.
    if (!tx_.ptt_retry) raised_with_it = tx_.resume_rx && !tx_.pending_release;
    return !tx_.ptt_retry;
  }));
  EXPECT_TRUE(raised_with_it);
  EXPECT_EQ(tx_.status, "PTT OFF acquitté.");
  EXPECT_FALSE(tx_.ptt_retry_thread);
  // At least three: the transmission's own release, the failed retry and the successful one. The
  // playback may try more than once, so the count has no upper bound.
  EXPECT_GE(peer.count("T 0"), 3);
}

TEST_F(TxController, ATuneKeepsThePreparedSignalAndHasNoProgress) {
  PttPeer peer;
  use_peer(peer);
  Pump pump(device_);
  short_prepared();
  const auto prepared = tx_.prepared;
  sstv_tx_ui::start_tune(tx_, profile_);
  EXPECT_EQ(tx_.status, "Tune 1750 Hz en cours : régler la puissance et l’ALC, puis ■ STOP.");
  ASSERT_TRUE(tx_.playback);
  EXPECT_TRUE(tx_.tuning);
  // Past 4800 samples, a tenth of a second, the tone is surely playing, so the missing progress
  // below is due to the tune and not to a playback that hasn't begun.
  ASSERT_TRUE(poll_until([&] { return tx_.playback->progress->load() > 4800; }, 5s));
  EXPECT_FALSE(sstv_tx_ui::tx_progress(tx_));
  EXPECT_EQ(tx_.prepared, prepared);
  sstv_tx_ui::request_stop(tx_);
  ASSERT_TRUE(poll_until([&] { return !tx_.playback; }));
  EXPECT_EQ(tx_.status, "Tune terminé · PTT relâché.");
  EXPECT_EQ(tx_.prepared, prepared);
  EXPECT_FALSE(tx_.tuning);
  EXPECT_EQ(peer.count("T 1"), 1);
  EXPECT_EQ(peer.count("T 0"), 1);
}

// The refusal happens at the start itself: no playback is created, and the prepared signal stays
// ready to be sent once the link is changed.
TEST_F(TxController, TheSimulationLinkIsRefused) {
  short_prepared();
  profile_.sstv_tx_cat = true;
  profile_.backend = "Simulation";
  const auto before = tx_.prepared;
  sstv_tx_ui::start_transmission(tx_, profile_);
  EXPECT_FALSE(tx_.playback);
  EXPECT_EQ(tx_.prepared, before);
  EXPECT_FALSE(tx_.status.empty());
}

TEST_F(TxController, ShutdownWaitsForThePttRelease) {
  PttPeer peer;
  use_peer(peer);
  Pump pump(device_);
  // A minute of signal takes at least 30 s with the pump, so shutdown() has to interrupt it.
  // Waiting for "T 1" first makes sure that there is a PTT to release.
  short_prepared(48000 * 60);
  sstv_tx_ui::start_transmission(tx_, profile_);
  ASSERT_TRUE(poll_until([&] { return peer.count("T 1") == 1; }, 5s));
  sstv_tx_ui::shutdown(tx_);
  // No poll comes between the shutdown and these checks, so shutdown() must itself wait for the
  // playback thread and take its report.
  EXPECT_EQ(peer.count("T 0"), 1);
  EXPECT_FALSE(tx_.playback);
  EXPECT_EQ(tx_.status, "Émission arrêtée · commande PTT terminée.");
}

// The report table, with a playback handle whose report the test sends.
TEST_F(TxController, ReportTable) {
  const rig::RigLinkConfig link{rig::RigLinkConfig::Hamlib{}};
  // On success a tune has one text whatever the link or the stop. For a picture, stopped changes
  // the text only with a link. On failure the release becomes pending only when the PTT release
  // failed too: the last row fails without it and lets reception resume.
  struct Case {
    bool ok;
    bool tuning;
    bool with_link;
    bool stopped;
    bool off_failed;
    const char* status;
    bool pending;
  } cases[] = {
      {true, true, true, false, false, "Tune terminé · PTT relâché.", false},
      {true, true, false, true, false, "Tune terminé · PTT relâché.", false},
      {true, false, false, false, false, "Audio TX terminé ou arrêté · relâcher le PTT manuel si utilisé.", false},
      {true, false, false, true, true, "Audio TX terminé ou arrêté · relâcher le PTT manuel si utilisé.", false},
      {true, false, true, false, false, "Image envoyée · commande PTT terminée.", false},
      {true, false, true, true, false, "Émission arrêtée · commande PTT terminée.", false},
      {false, false, true, false, true, "Émission : panne", true},
      {false, true, false, false, false, "Émission : panne", false},
  };
  for (const auto& c : cases) {
    SstvTxPanel tx = sstv_tx_ui::new_tx_state();
    // The sender stays alive through the first poll, so an empty channel means "not yet". A poll
    // that took it for a dead thread would fail the check that the playback is still there.
    auto [sender, receiver] = core::make_channel<sstv_tx_audio::TxReport>();
    sstv_tx_audio::TxPlayback playback;
    playback.report = std::move(receiver);
    playback.stop = std::make_shared<std::atomic<bool>>(false);
    playback.progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    tx.playback = std::move(playback);
    tx.tuning = c.tuning;
    if (c.with_link)
      tx.tx_link = link;
    else
      tx.tx_link = sstv_tx_ui::NoLink{};
    sstv_tx_ui::poll_tx(tx, gui_);
    EXPECT_TRUE(tx.playback) << "no report yet";
    sstv_tx_audio::TxReport report;
    if (!c.ok) report.result = core::fail("panne");
    report.stopped = c.stopped;
    report.ptt_off_failed = c.off_failed;
    (void)sender.send(std::move(report));
    sstv_tx_ui::poll_tx(tx, gui_);
    EXPECT_FALSE(tx.playback);
    EXPECT_EQ(tx.status, c.status);
    EXPECT_EQ(tx.pending_release.has_value(), c.pending) << c.status;
    EXPECT_EQ(tx.resume_rx, !c.pending) << c.status;
    EXPECT_FALSE(tx.tuning);
  }

  // The playback thread gone without a report.
  SstvTxPanel tx = sstv_tx_ui::new_tx_state();
  {
    // The sender is destroyed at the end of this block without having sent anything, which closes
    // the channel. Whether the PTT was released is then unknown, so the link is kept as a pending
    // release and reception stays off.
    auto [sender, receiver] = core::make_channel<sstv_tx_audio::TxReport>();
    sstv_tx_audio::TxPlayback playback;
    playback.report = std::move(receiver);
    tx.playback = std::move(playback);
  }
  tx.tx_link = link;
  sstv_tx_ui::poll_tx(tx, gui_);
  EXPECT_EQ(tx.status, "Le worker TX s’est interrompu. Vérifier le poste et utiliser PTT OFF.");
  EXPECT_EQ(tx.pending_release, link);
  EXPECT_FALSE(tx.resume_rx);
}

TEST(TxProgress, FractionPerFamily) {
  const auto scottie = *sstv_modes::mode_by_vis(60);
  EXPECT_EQ(sstv_tx_ui::picture_fraction(scottie, 0), 0.0f);
  EXPECT_EQ(sstv_tx_ui::picture_fraction(scottie, static_cast<std::uint64_t>(0.918 * 48000)), 0.0f);
  // A Scottie line has three scans, three gaps of 1.5 ms and a 9 ms sync. The picture starts at
  // 0.919 s: the 0.910 s header of the other modes plus the single 9 ms sync sent before the first
  // line.
  const double period = 3 * scottie.scan_seconds + 0.0045 + 0.009;
  const double picture = 256 * period;
  EXPECT_NEAR(sstv_tx_ui::picture_fraction(scottie, static_cast<std::uint64_t>((0.919 + picture / 2) * 48000)), 0.5,
              1e-4);
  EXPECT_EQ(sstv_tx_ui::picture_fraction(scottie, static_cast<std::uint64_t>((0.919 + picture + 5) * 48000)), 1.0f)
      << "stays 1 during the identification";
  // lines is the number of picture lines sent in one period. PD290 sends two, so its 616 lines
  // take 308 periods of 0.93728 s, about 288.7 s; a quarter of the picture is reached about 72.2 s
  // after the header.
  struct Case {
    std::uint8_t vis;
    double period;
    double lines;
  } cases[] = {{44, 3 * 0.146432 + 0.002288 + 0.004862, 1},
               {8, 0.141 + 0.009, 1},
               {12, 0.291 + 0.009, 1},
               {94, 4 * 0.2288 + 0.00208 + 0.02, 2},
               {55, 3 * 0.235 + 0.0005 + 0.0055225, 1}};
  for (const auto& c : cases) {
    const auto mode = *sstv_modes::mode_by_vis(c.vis);
    // One millisecond before the header ends, the fraction must still be exactly zero.
    EXPECT_EQ(sstv_tx_ui::picture_fraction(mode, static_cast<std::uint64_t>(0.909 * 48000)), 0.0f) << mode.name;
    const double quarter = 0.91 + mode.height * c.period / c.lines / 4;
    EXPECT_NEAR(sstv_tx_ui::picture_fraction(mode, static_cast<std::uint64_t>(quarter * 48000)), 0.25, 1e-4)
        << mode.name;
  }
}

TEST(TxProgress, OnAirTextureAndLabelledSignals) {
  SstvTxPanel tx = sstv_tx_ui::new_tx_state();
  EXPECT_FALSE(sstv_tx_ui::tx_progress(tx));
  sstv_tx_audio::TxPlayback playback;
  playback.progress = std::make_shared<std::atomic<std::uint64_t>>(48000);
  playback.mode = *sstv_modes::mode_by_vis(60);
  playback.total_samples = 96000;
  tx.playback = std::move(playback);
  // A playback alone gives no progress; the texture of the picture on the air is needed too.
  EXPECT_FALSE(sstv_tx_ui::tx_progress(tx)) << "no on-air texture";
  tx.on_air_texture = std::make_shared<const sstv_tx_ui::TxTexture>();
  auto p = sstv_tx_ui::tx_progress(tx);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->texture, tx.on_air_texture);
  // Without a label the fraction follows the mode's own line timing, so the header doesn't count
  // as picture.
  EXPECT_NEAR(p->fraction, sstv_tx_ui::picture_fraction(tx.playback->mode, 48000), 1e-6);
  // With a label that timing no longer applies and the fraction is that of the whole signal: 48000
  // of 96000 samples, 0.5.
  tx.playback->has_label = true;
  EXPECT_FLOAT_EQ(sstv_tx_ui::tx_progress(tx)->fraction, 0.5f);
}

}  // namespace
