// One transmission at a time in the application's frame, against a private PulseAudio sink and
// Hamlib's rigctld: while a DRM emission plays, the SSTV tune, a Turbo emission and an SSTV
// picture are refused; while an SSTV picture plays, a DRM emission is; PTT is keyed once per
// transmission that went out.
#include <gtest/gtest.h>

#include "platform/audio_portaudio.hpp"
#include "ptt_watch.hpp"
#include "radio/rig.hpp"
#include "rx_fakes.hpp"
#include "shell/app_harness.hpp"
#include "shell/frame.hpp"
#include "support/pulse.hpp"
#include "support/rigctld.hpp"
#include "tx_fakes.hpp"
#include "workshop/tx_prepare.hpp"

namespace {

using namespace workshop_test;
using namespace std::chrono_literals;

constexpr std::string_view kRefused = "Une émission est déjà en cours.";

class TxAirFrame : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.ok()) << pulse_.error();
    pulse_.export_client_env();
    rigctld_ = test_support::RigctldServer::start();
    ASSERT_TRUE(rigctld_) << "rigctld (libhamlib-utils) did not start";
    open_app();
  }
  void TearDown() override { stop_app(); }

  // The application keyed through rigctld, playing on the private sink, over the fake modem.
  void open_app() {
    start_app(dir_.path / "ui-state.ron");
    auto& s = app_->station;
    s.callsign = "F4ABC";
    s.output = "pulse";
    s.sstv_tx_cat = true;
    s.backend = std::string(rig::kHamlib);
    s.host = "127.0.0.1";
    s.port = static_cast<std::uint16_t>(rigctld_->port());
    const auto host = audio::portaudio_host();
    app_->sstv_tx.audio_host = host;
    for (auto* w : {&app_->drm_workshop, &app_->turbo_workshop}) {
      w->tx_seams.build_signal = fake_builder(modem_);
      w->tx_seams.audio_host = host;
    }
    frames(2);
  }

  void prepare(drm_workshop::DrmWorkshop& w) {
    drm_workshop::start_preparation(w, app_->station, "essai.txt", {1, 2, 3}, std::nullopt);
    for (int i = 0; i < 2000 && w.tx_ready; ++i) {
      frame();
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(w.prepared_signal) << w.tx_text;
  }
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      frame();
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }
  std::shared_ptr<const sstv_tx::TxSignal> sstv_picture() {
    auto signal = std::make_shared<sstv_tx::TxSignal>();
    signal->samples = std::make_shared<std::vector<float>>(48000 * 3, 0.1f);
    return signal;
  }

  test_support::PulseServer pulse_{"quelmar_tx", 48000};
  std::optional<test_support::RigctldServer> rigctld_;
  std::shared_ptr<FakeModem> modem_ = std::make_shared<FakeModem>();
  TempFolder dir_;
};

TEST_F(TxAirFrame, OneTransmissionAtATime) {
  auto& app = *app_;
  PttWatch watch(rigctld_->port());
  ASSERT_TRUE(watch.connected());
  prepare(app.drm_workshop);
  prepare(app.turbo_workshop);

  // A DRM emission on the air.
  drm_workshop::start_emission(app.drm_workshop, app.station);
  ASSERT_TRUE(app.drm_workshop.playback) << app.drm_workshop.tx_text;
  ASSERT_TRUE(until([&] { return !watch.changes().empty(); })) << "PTT never keyed";
  frame();
  EXPECT_TRUE(quelmar::main::transmission_running(app));

  sstv_tx_ui::start_tune(app.sstv_tx, app.station);
  EXPECT_EQ(app.sstv_tx.status, kRefused);
  EXPECT_FALSE(app.sstv_tx.playback);
  drm_workshop::start_emission(app.turbo_workshop, app.station);
  EXPECT_EQ(app.turbo_workshop.tx_text, kRefused);
  drm_workshop::start_tune(app.turbo_workshop, app.station);
  EXPECT_EQ(app.turbo_workshop.tx_text, kRefused);
  EXPECT_FALSE(app.turbo_workshop.playback);
  app.sstv_tx.prepared = sstv_picture();
  sstv_tx_ui::start_transmission(app.sstv_tx, app.station);
  EXPECT_EQ(app.sstv_tx.status, kRefused);
  EXPECT_FALSE(app.sstv_tx.playback);

  ASSERT_TRUE(until([&] { return !app.drm_workshop.playback; }));
  EXPECT_EQ(app.drm_workshop.tx_text, "Émission DRM terminée.");
  ASSERT_TRUE(until([&] { return watch.changes().size() >= 2; }));
  ASSERT_TRUE(rigctld_->wait_idle(1));

  // An SSTV picture on the air refuses a DRM emission.
  sstv_tx_ui::start_transmission(app.sstv_tx, app.station);
  ASSERT_TRUE(app.sstv_tx.playback) << app.sstv_tx.status;
  frame();
  drm_workshop::start_emission(app.drm_workshop, app.station);
  EXPECT_EQ(app.drm_workshop.tx_text, kRefused);
  EXPECT_FALSE(app.drm_workshop.playback);
  ASSERT_TRUE(until([&] { return !sstv_tx_ui::engaged(app.sstv_tx); }));
  ASSERT_TRUE(until([&] { return watch.changes().size() >= 4; }));
  for (int i = 0; i < 20; ++i) frame();
  watch.finish();

  // Keyed once and released once per transmission that went out, nothing for the refused ones.
  const auto changes = watch.changes();
  ASSERT_EQ(changes.size(), 4u);
  for (std::size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(changes[i].on, i % 2 == 0) << i;
  EXPECT_FALSE(watch.failed());
}

}  // namespace

// Closing the window while a digital tune or emission is on the air stops it and releases PTT
// before the program ends; the playback thread is not left keying the rig.
TEST_F(TxAirFrame, ClosingReleasesPtt) {
  struct Case {
    const char* what;
    bool turbo;
    bool tune;
  };
  const Case cases[] = {{"DRM tune", false, true}, {"Turbo emission", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!app_) open_app();
    auto& app = *app_;
    auto& w = c.turbo ? app.turbo_workshop : app.drm_workshop;
    PttWatch watch(rigctld_->port());
    ASSERT_TRUE(watch.connected());
    if (c.tune) {
      drm_workshop::start_tune(w, app.station);
    } else {
      prepare(w);
      drm_workshop::start_emission(w, app.station);
    }
    ASSERT_TRUE(w.playback) << w.tx_text;
    ASSERT_TRUE(until([&] { return !watch.changes().empty(); })) << "PTT never keyed";

    app.on_exit();
    EXPECT_FALSE(w.playback->thread.joinable());
    for (int i = 0; i < 400 && watch.changes().size() < 2; ++i) std::this_thread::sleep_for(5ms);
    watch.finish();
    const auto changes = watch.changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].on);
    EXPECT_FALSE(changes[1].on);
    stop_app();
  }
}
