// Real audio: a picture transmission of the modem's transmit chain played into a private PulseAudio
// null sink and received live from its monitor ("pulse", the sound input by name), and the same
// signal decoded from a WAV recording, each through the real receiver.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/file.hpp"
#include "modem/drm_tx_picture.hpp"
#include "modem/drm_tx_signal.hpp"
#include "platform/audio_portaudio.hpp"
#include "radio/voice.hpp"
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
  // The workshop's own thread delivers it too: saved with its preview and its history line.
  for (int i = 0; i < 400 && w.pictures_received == 0 && w.rx; ++i) {
    frame();
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(w.pictures_received, 1u) << w.rx_text;
  EXPECT_TRUE(w.rx_text.starts_with("Image DRM reçue : " + sent.name)) << w.rx_text;
  ASSERT_TRUE(w.folders.received.current);
  EXPECT_TRUE(fs::exists(*w.folders.received.current));
  const auto lines = drm_workshop::read_history(w.folders.received.folder);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].call, "F4ABC");
  EXPECT_EQ(lines[0].png, w.folders.received.current->filename().string());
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
            fmt::format("Fin du fichier WAV : {} trame(s) décodée(s), 1 image(s) reçue(s).", w.status.fac_ok));
  // Saved with its preview; a recording logs no frequency.
  const auto lines = drm_workshop::read_history(w.folders.received.folder);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(lines[0].hz);
  EXPECT_TRUE(fs::exists(w.folders.received.folder / lines[0].png));
  EXPECT_GT(w.status.fac_ok, 5u);
  fs::remove_all(dir);
}

// A file, a voice message and a file in 3 parts through the modem's chain (one WAV), received and
// handled by the workshop: the same bytes come out, the parts joined.
TEST(RxPulse, FilesVoiceAndPartsFromAWav) {
  const fs::path dir = test_support::make_temp_dir("quelmar-drm-objects");
  station::Choice choice;
  const sstv::RgbPicture placeholder = sstv::RgbPicture::filled(32, 24, 30, 40, 60);
  std::vector<std::uint8_t> whole(5000);
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  std::vector<float> tone(48000 * 2);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
  const auto voice_bytes = voice::encode_message(tone, 48000, 6000);
  ASSERT_TRUE(voice_bytes) << voice_bytes.error();
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> objects = {
      {"notes.txt", {'b', 'o', 'n', 'j', 'o', 'u', 'r'}},
      {"message.ogg", *voice_bytes},
      {"data.bin.001", {whole.begin(), whole.begin() + 2000}},
      {"data.bin.002", {whole.begin() + 2000, whole.begin() + 4000}},
      {"data.bin.003", {whole.begin() + 4000, whole.end()}},
  };
  std::vector<float> samples;
  for (const auto& [name, bytes] : objects) {
    auto signal = drm_tx::build_tx_signal(placeholder, name, std::nullopt, bytes, choice, "F4ABC/P", std::nullopt);
    ASSERT_TRUE(signal) << signal.error();
    samples.insert(samples.end(), signal->samples->begin(), signal->samples->end());
    samples.resize(samples.size() + 48000, 0.0f);
  }
  const fs::path wav = dir / "objets.wav";
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(wav.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(f);
  sf_write_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);

  auto [link, input] = drm_workshop::new_rx_link("", wav.string());
  input.speed = 1000.0;
  drm_workshop::rx_worker(std::move(input));
  frames::Harness gui;
  auto w = drm_workshop::DrmWorkshop::new_drm(dir);
  std::vector<std::string> names;
  while (auto message = link.messages.try_recv()) {
    names.push_back(message->object.name);
    gui.window_frame([&] { drm_workshop::take_rx_message(w, gui.context(), std::move(*message)); });
  }
  ASSERT_EQ(names.size(), objects.size());
  EXPECT_EQ(w.rx_text, "📦 Fichier recollé : data.bin (5 Ko, 3 parties) dans le dossier des réceptions.");
  const auto lines = drm_workshop::read_history(w.folders.received.folder);
  ASSERT_EQ(lines.size(), 6u);  // the file, the voice message, three parts and the joined file
  const auto saved = [&](std::size_t i) { return core::read_file(w.folders.received.folder / lines[i].png).value(); };
  EXPECT_EQ(saved(0), "bonjour");
  EXPECT_EQ(saved(1), std::string(voice_bytes->begin(), voice_bytes->end()));
  ASSERT_TRUE(w.last_voice_message);
  EXPECT_EQ(saved(5), std::string(whole.begin(), whole.end()));
  EXPECT_EQ(lines[5].file, "data.bin");
  EXPECT_EQ(lines[0].call, "F4ABC/P");
  fs::remove_all(dir);
}

}  // namespace
