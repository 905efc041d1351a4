// Reception into the gallery with real audio: Robot 36 from the transmit chain played into a private
// PulseAudio null sink and received from its monitor through the frame, and a WAV recording of two
// pictures with a start time decoded into dated gallery entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app_harness.hpp"
#include "core/file.hpp"
#include "image/image_load.hpp"
#include "library/gallery_storage.hpp"
#include "platform/audio_portaudio.hpp"
#include "platform/secret_store.hpp"
#include "records/entry.hpp"
#include "shell/frame.hpp"
#include "shell/station_app.hpp"
#include "sstv/rx_fixtures.hpp"
#include "sstv/sstv_tx.hpp"
#include "support/process.hpp"
#include "support/pulse.hpp"
#include "support/signal.hpp"
#include "workbench/sstv_reception.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;

namespace {

class RxAudio : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-rx-audio");
    start_app(dir_ / "ui-state.ron");
    app_->library = sstv_library::open_library(dir_ / "data");
    app_->station.sstv_auto_save = true;
    app_->station.sstv_auto_clock = true;
  }
  void TearDown() override {
    sstv_reception::save_pending_receptions(app_->sstv_rx, app_->library, app_->station);
    app_.reset();
    gui_.reset();
    fs::remove_all(dir_);
  }
  // Frames at about 20 a second until `done` or the time is up.
  template <class F>
  bool frames_until(F done, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      frame();
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  // The frame's SSTV intake (step 8) alone, at the same pace: the summaries of the stored pictures
  // stay for the test to read, where a whole frame hands them to the pass links at once.
  template <class F>
  bool intake_until(F done, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      intake();
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  void intake() {
    main::FrameValues values;
    gui_->frame([&] { main::frame_steps::sstv_receive_intake(*app_, *gui_->gui, values); });
  }
  // The stored entry's sidecar and picture as read back from the disk.
  void check_stored(const sstv_library::StoredPicture& stored, const sstv::RgbPicture* sent) {
    const auto& lib = app_->library;
    const fs::path folder = lib.data_dir / "history";
    auto text = core::read_file(folder / (stored.id + ".json"));
    ASSERT_TRUE(text) << text.error();
    auto entry = records::read_entry_map(*text);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->id, stored.id);
    EXPECT_EQ(entry->mode, "Robot 36");
    EXPECT_EQ(entry->title, "Robot 36 · Complète");
    EXPECT_TRUE(entry->complete);
    EXPECT_EQ(entry->width, 320u);
    EXPECT_EQ(entry->height, 240u);
    EXPECT_EQ(entry->lines, 240u);
    auto png = image::load_image_rgb(folder / (stored.id + ".png"));
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->width, 320u);
    EXPECT_EQ(png->height, 240u);
    if (sent) {
      const double psnr = test_support::psnr(png->rgb, sent->rgb);
      std::printf("stored picture PSNR %.2f dB\n", psnr);
      EXPECT_GT(psnr, 20.0);
    }
  }

  fs::path dir_;
};

TEST_F(RxAudio, LiveReceptionFromTheSinkMonitorIsStoredInTheGallery) {
  test_support::PulseServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.export_client_env();
  // The start-up device detection initialised PortAudio before this server ran, and the default host
  // keeps it so; once the detection is over the layer starts afresh and finds the server's devices.
  ASSERT_TRUE(frames_until([&] { return !app_->rig.detected_devices.in_progress; }, 20s));
  audio::install_default_host(nullptr);

  const auto& mode = rx_fixtures::mode_named("Robot 36");
  const auto card = rx_fixtures::smooth_card(mode.width, mode.height);
  auto signal = rx_fixtures::transmit(card, mode);
  ASSERT_FALSE(signal.empty());
  signal.resize(signal.size() + 48000, 0.0f);
  const std::string raw = server.folder() + "/robot36.f32";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(signal.data()), static_cast<std::streamsize>(signal.size() * sizeof(float)));

  auto& rx = app_->sstv_rx;
  rx.audio_host = audio::portaudio_host();
  app_->station.input = "pulse";
  // The pass recorder's tap shows when the monitor delivers audio.
  auto [tap_tx, tap_rx] = core::make_channel<audio::AudioChunk>(64);
  rx.shared.pass_tap->value = tap_tx;
  sstv_reception::start_sstv_rx(rx, app_->library, app_->station, std::nullopt, std::nullopt);
  ASSERT_TRUE(rx.listens_live());
  bool flowing = false;
  ASSERT_TRUE(frames_until(
      [&] {
        while (auto chunk = tap_rx.try_recv()) flowing = flowing || !chunk->samples.empty();
        return flowing || !rx.running();
      },
      20s));
  {
    std::lock_guard lock(rx.shared.pass_tap->mutex);
    rx.shared.pass_tap->value.reset();
  }
  ASSERT_TRUE(flowing) << rx.picture.status;

  auto player = test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                                     "--channels=1", "--device=" + server.sink(), raw},
                                    server.client_env());
  ASSERT_GT(player.pid, 0);
  EXPECT_TRUE(intake_until([&] { return !rx.awaiting_pass_link.empty() || !rx.running(); }, 120s)) << rx.status;
  EXPECT_EQ(player.wait_for(30s), 0);
  ASSERT_EQ(rx.awaiting_pass_link.size(), 1u) << rx.picture.status;
  EXPECT_EQ(rx.status, "Réception Robot 36 ajoutée à la mosaïque.");
  EXPECT_FALSE(rx.bins.empty()) << "the strip's spectrum came from the receiver";
  EXPECT_FALSE(rx.waterfall.empty());
  ASSERT_EQ(app_->library.entries.size(), 1u);
  check_stored(rx.awaiting_pass_link[0], &card);
}

TEST_F(RxAudio, WavOfTwoPicturesGivesTheirDatedEntries) {
  const auto& mode = rx_fixtures::mode_named("Robot 36");
  const auto first = rx_fixtures::smooth_card(mode.width, mode.height);
  const auto second = rx_fixtures::bar_card(mode.width, mode.height, 100, 140);
  sstv_tx::TxSignal both;
  auto a = rx_fixtures::transmit(first, mode);
  auto b = rx_fixtures::transmit(second, mode);
  ASSERT_FALSE(a.empty() || b.empty());
  const std::size_t gap = 48000 * 2;
  both.samples->assign(a.begin(), a.end());
  both.samples->resize(a.size() + gap, 0.0f);
  both.samples->insert(both.samples->end(), b.begin(), b.end());
  both.samples->resize(both.samples->size() + 48000, 0.0f);
  const fs::path wav = dir_ / "passage.wav";
  ASSERT_TRUE(sstv_tx::write_wav(wav, both, 1.0f));

  const core::TimePoint start = core::now() - std::chrono::hours(3);
  auto& rx = app_->sstv_rx;
  sstv_reception::start_sstv_rx(rx, app_->library, app_->station, wav.string(), start);
  EXPECT_FALSE(rx.worker->live);
  EXPECT_FALSE(rx.listens_live());
  ASSERT_TRUE(intake_until([&] { return rx.awaiting_pass_link.size() == 2 || !rx.running(); }, 120s));
  intake();
  ASSERT_EQ(rx.awaiting_pass_link.size(), 2u) << rx.picture.status;
  const auto at = [&](double seconds) { return start + std::chrono::microseconds(std::int64_t(seconds * 1e6)); };
  const double a_end = static_cast<double>(a.size()) / 48000;
  const double b_end = static_cast<double>(a.size() + gap + b.size()) / 48000;
  const auto& p1 = rx.awaiting_pass_link[0];
  const auto& p2 = rx.awaiting_pass_link[1];
  ASSERT_TRUE(p1.start_utc && p1.end_utc && p2.start_utc && p2.end_utc);
  // Times are the start plus the place in the file (to within a block of 4096 samples and the last line).
  EXPECT_GE(*p1.start_utc, start);
  EXPECT_LT(*p1.start_utc, at(2.0));
  EXPECT_NEAR(std::chrono::duration<double>(*p1.end_utc - start).count(), a_end, 0.6);
  EXPECT_GT(*p2.start_utc, at(a_end + 1.5));
  EXPECT_LT(*p2.start_utc, at(a_end + 4.0));
  EXPECT_NEAR(std::chrono::duration<double>(*p2.end_utc - start).count(), b_end, 0.6);
  EXPECT_TRUE(p1.complete && p2.complete);
  check_stored(p1, &first);
  check_stored(p2, &second);
  // Newest first in the gallery.
  ASSERT_EQ(app_->library.entries.size(), 2u);
  EXPECT_EQ(app_->library.entries[0].id, p2.id);
}

}  // namespace
