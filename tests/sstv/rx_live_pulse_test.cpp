// End to end on a real sound server: Robot 36 from the transmit chain, with noise at 20 dB SNR,
// played into a private PulseAudio null sink and received live from its monitor through PortAudio.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/audio_portaudio.hpp"
#include "sstv/rx_fixtures.hpp"
#include "sstv/sstv_rx.hpp"
#include "support/pulse.hpp"
#include "support/signal.hpp"

namespace {

using namespace std::chrono_literals;

// The receiver runs inside the test process and the player as a child process; they meet only at
// the null sink. Reception starts first, and playback waits until captured audio has been seen, so
// that the VIS header is not lost.
TEST(RxWorkerPulse, ReceivesRobot36FromTheSinkMonitor) {
  test_support::PulseServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  // The environment is set before reception starts, since the receiver uses this process's own;
  // the player gets its copy through spawn.
  server.export_client_env();

  const auto& mode = rx_fixtures::mode_named("Robot 36");
  const auto card = rx_fixtures::smooth_card(mode.width, mode.height);
  auto signal = rx_fixtures::transmit(card, mode);
  ASSERT_FALSE(signal.empty());
  // Measured before the second of silence is appended, which would lower the mean and with it the
  // noise added for 20 dB.
  const double power = test_support::mean_power(signal);
  signal.resize(signal.size() + 48000, 0.0f);
  const auto noisy = test_support::add_noise(signal, 20.0, 48000.0, 11, power);
  const std::string raw = server.folder() + "/robot36.f32";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // player opens it.
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(noisy.data()), static_cast<std::streamsize>(noisy.size() * sizeof(float)));

  sstv_rx::SstvRxParams params;
  params.device_name = "pulse";
  params.audio_host = audio::portaudio_host();
  params.auto_clock = true;
  auto [tap_tx, tap_rx] = core::make_channel<audio::AudioChunk>(64);
  params.pass_tap->value = tap_tx;
  // Keeps a handle on the shared tap, because params is moved into the reception on the next line.
  auto tap = params.pass_tap;
  auto reception = sstv_rx::start_reception(std::move(params));

  // A new recording on a monitor delivers nothing for a while: play only once audio flows.
  std::uint32_t rate = 0;
  const auto first_wait = std::chrono::steady_clock::now() + 20s;
  // Ends at the first chunk with samples, after 20 s, or when the worker stops by itself; rate
  // stays 0 in the last two cases.
  while (!rate && std::chrono::steady_clock::now() < first_wait && !reception.has_ended()) {
    auto [status, chunk] = tap_rx.recv_timeout(100ms);
    if (chunk && !chunk->samples.empty()) rate = chunk->rate;
  }
  {
    // The tap has done its work and tap_rx is not read again, so the sender is taken out under the
    // lock.
    std::lock_guard lock(tap->mutex);
    tap->value.reset();
  }
  ASSERT_NE(rate, 0u) << [&] {
    std::lock_guard lock(reception.live_picture->mutex);
    return reception.live_picture->value.status;
  }();

  auto player = test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                                     "--channels=1", "--device=" + server.sink(), raw},
                                    server.client_env());
  ASSERT_GT(player.pid, 0);

  std::optional<sstv_rx::ReceivedPicture> got;
  // Playback takes real time: 240 lines of 150 ms are 36 s, plus the header and the trailing
  // second.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!got && std::chrono::steady_clock::now() < deadline && !reception.has_ended()) {
    auto [status, picture] = reception.pictures.recv_timeout(200ms);
    if (picture) got = std::move(picture);
  }
  EXPECT_EQ(player.wait_for(30s), 0);
  const auto rest = sstv_rx::stop_and_drain(reception);
  EXPECT_TRUE(reception.has_ended());
  ASSERT_TRUE(got) << [&] {
    std::lock_guard lock(reception.live_picture->mutex);
    return reception.live_picture->value.status;
  }();
  // The one picture was already taken above, so anything left here would be a second, false
  // reception.
  EXPECT_TRUE(rest.empty());

  const auto& pic = got->picture;
  EXPECT_TRUE(pic.complete);
  EXPECT_EQ(pic.mode_name, "Robot 36");
  // The capture rate may differ from the 48000 Hz played, so the picture is held to the rate the
  // tap reported.
  EXPECT_EQ(pic.sample_rate, rate);
  EXPECT_TRUE(got->start_utc && got->end_utc && *got->start_utc < *got->end_utc);
  ASSERT_EQ(pic.rgb.size(), card.rgb.size());
  const double psnr = test_support::psnr(pic.rgb, card.rgb);
  RecordProperty("psnr_db", std::to_string(psnr));
  RecordProperty("capture_rate", static_cast<int>(rate));
  std::printf("Robot 36 live through PulseAudio at %u Hz: PSNR %.2f dB\n", rate, psnr);
  EXPECT_GT(psnr, 20.0);
}

}  // namespace
