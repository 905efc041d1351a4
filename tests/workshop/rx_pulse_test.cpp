// Real audio: a picture transmission of the modem's transmit chain played into a private PulseAudio
// null sink and received live from its monitor ("pulse", the sound input by name), and the same
// signal decoded from a WAV recording, each through the real receiver.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "modem/drm_tx_picture.hpp"
#include "modem/drm_tx_signal.hpp"
#include "platform/audio_portaudio.hpp"
#include "support/process.hpp"
#include "support/pulse.hpp"
#include "ui/frame_harness.hpp"
#include "workshop/drm_workshop.hpp"
#include "workshop/rx_status_card.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Sent {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::vector<float> samples;
};

// A small picture sent as the workshop sends it, with the callsign F4ABC and 1 s of silence after.
Sent transmission() {
  sstv::RgbPicture picture = sstv::RgbPicture::filled(96, 64, 0, 0, 0);
  for (std::size_t y = 0; y < picture.height; ++y)
    for (std::size_t x = 0; x < picture.width; ++x) {
      auto* p = picture.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 2);
      p[1] = static_cast<std::uint8_t>(y * 3);
      p[2] = 128;
    }
  station::Choice choice;
  auto file = drm_tx::encode_picture_jpeg(picture, choice, "F4ABC", core::now());
  EXPECT_TRUE(file);
  auto signal = drm_tx::build_tx_signal(picture, file->name, std::nullopt, file->bytes, choice, "F4ABC", std::nullopt);
  EXPECT_TRUE(signal) << signal.error();
  Sent sent{file->name, file->bytes, *signal->samples};
  sent.samples.resize(sent.samples.size() + 48000, 0.0f);
  return sent;
}

void expect_delivered(core::Receiver<drm_workshop::DrmRxMessage>& messages, const Sent& sent,
                      std::chrono::seconds timeout) {
  auto [status, message] = messages.recv_timeout(timeout);
  ASSERT_EQ(status, core::RecvStatus::Value);
  EXPECT_EQ(message->object.name, sent.name);
  EXPECT_EQ(message->object.bytes, sent.bytes);
  EXPECT_EQ(message->status.label, "F4ABC");  // the status copy taken with the object
  EXPECT_TRUE(message->status.synced);
  EXPECT_GT(message->status.fac_ok, 0u);
}

TEST(RxPulse, LiveFromTheSinkMonitor) {
  test_support::PulseServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.export_client_env();
  const Sent sent = transmission();
  const std::string raw = server.folder() + "/drm.f32";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(sent.samples.data()),
             static_cast<std::streamsize>(sent.samples.size() * sizeof(float)));

  // One thread of our own for the objects, and the workshop's own for its card; both on "pulse".
  const auto host = audio::portaudio_host();
  auto [link, input] = drm_workshop::new_rx_link("pulse", std::nullopt);
  input.audio_host = host;
  std::thread own(drm_workshop::rx_worker, std::move(input));

  frames::Harness gui;
  station::Station station;
  station.input = "pulse";
  auto w = drm_workshop::DrmWorkshop::new_drm(server.folder());
  w.rx_seams.audio_host = host;
  drm_workshop::start_rx(w, station, std::nullopt);
  ASSERT_TRUE(w.rx);
  const auto frame = [&] {
    gui.window_frame([&] {
      drm_workshop::update(w, gui.context(), station, {});
      drm_workshop::rx_status_card(w, station);
    });
  };
  // A new recording on a monitor delivers nothing for a while: wait for the first spectrum.
  for (int i = 0; i < 400 && w.spectrum.bins_db.empty() && w.rx; ++i) {
    frame();
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(w.rx) << w.rx_text;
  ASSERT_FALSE(w.spectrum.bins_db.empty());

  auto player = test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                                     "--channels=1", "--device=" + server.sink(), raw},
                                    server.client_env());
  ASSERT_GT(player.pid, 0);
  bool locked_shown = false;
  for (int i = 0; i < 1200 && !locked_shown; ++i) {
    frame();
    locked_shown = w.status.synced && ui::probe::find("Signal DRM accroché").has_value();
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(locked_shown);
  EXPECT_TRUE(frames::Harness::drew_colour(drm_workshop::kLockedColour));
  expect_delivered(link.messages, sent, 90s);
  EXPECT_EQ(player.wait_for(60s), 0);
  EXPECT_FALSE(w.waterfall.rows.empty());

  link.shared.stop->store(true);
  own.join();
  EXPECT_TRUE(link.is_done());
  drm_workshop::stop_rx(w, station);
}

TEST(RxPulse, TheSameSignalFromAWav) {
  const fs::path dir = test_support::make_temp_dir("quelmar-drm-wav");
  const Sent sent = transmission();
  const fs::path wav = dir / "drm.wav";
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f);
  sf_write_float(f, sent.samples.data(), static_cast<sf_count_t>(sent.samples.size()));
  sf_close(f);

  auto [link, input] = drm_workshop::new_rx_link("", wav.string());
  drm_workshop::rx_worker(std::move(input));
  EXPECT_TRUE(link.is_done());
  expect_delivered(link.messages, sent, 1s);

  // Through the workshop: the end text with the frames of the last snapshot.
  frames::Harness gui;
  station::Station station;
  auto w = drm_workshop::DrmWorkshop::new_drm(dir);
  drm_workshop::start_rx_from_file(w, station, wav.string());
  for (int i = 0; i < 1200 && w.rx; ++i) {
    gui.window_frame([&] { drm_workshop::update(w, gui.context(), station, {}); });
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(w.rx);
  EXPECT_TRUE(w.status.synced);
  EXPECT_EQ(w.rx_text,
            fmt::format("Fin du fichier WAV : {} trame(s) décodée(s), 0 image(s) reçue(s).", w.status.fac_ok));
  EXPECT_GT(w.status.fac_ok, 5u);
  fs::remove_all(dir);
}

}  // namespace
