// A voice message through a real sound server: a private PulseAudio with a microphone sink and a
// speaker sink. Syllables played into the microphone sink are recorded from its monitor, encoded,
// decoded and played into the speaker sink (at 44.1 kHz, so resampled), whose own monitor a
// separate recorder (parec) keeps.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <thread>

#include "platform/audio_portaudio.hpp"
#include "radio/voice.hpp"
#include "support/pulse.hpp"
#include "support/rated_host.hpp"
#include "support/signal.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kMicDevice = "quelmar_mic_in";
constexpr const char* kSpeakerDevice = "quelmar_speaker_out";
constexpr int kMicRate = 48000;
constexpr int kSpeakerRate = 44100;
constexpr double kPitch = 300.0;

// The two sinks, and ALSA devices that reach them by name at the rates of their sinks.
class VoiceBench {
 public:
  VoiceBench() {
    error_ = server_.add_alsa_pair("quelmar_speaker", kSpeakerRate, kMicDevice, kSpeakerDevice);
    if (!error_.empty()) return;
    host_ = std::make_shared<test_support::RatedHost>(
        audio::portaudio_host(),
        std::map<std::string, std::uint32_t>{{kMicDevice, kMicRate}, {kSpeakerDevice, kSpeakerRate}});
  }
  ~VoiceBench() { recorder_.terminate(); }

  const std::string& error() const { return error_; }
  std::shared_ptr<audio::Host> host() const { return host_; }

  // Plays mono 48 kHz samples into the microphone sink from a separate client.
  test_support::Process play(const std::vector<float>& samples) const {
    const std::string raw = server_.folder() + "/spoken.f32";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    return test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le",
                                fmt::format("--rate={}", kMicRate), "--channels=1", "--device=quelmar_mic", raw},
                               server_.client_env());
  }

  // Starts recording the speaker sink's monitor and waits until data arrives.
  bool start_speaker_recorder() {
    recording_ = server_.folder() + "/speaker.f32";
    recorder_ = server_.record_monitor("quelmar_speaker", kSpeakerRate, recording_);
    return recorder_.pid > 0;
  }
  std::vector<float> speaker_recording() const { return test_support::PulseServer::read_samples(recording_); }

 private:
  test_support::PulseServer server_{"quelmar_mic", kMicRate};
  std::string error_;
  std::shared_ptr<audio::Host> host_;
  std::string recording_;
  test_support::Process recorder_;
};

// Four syllables of a 300 Hz buzz with a few harmonics, 0.4 s each with 0.2 s gaps, peak 0.9.
std::vector<float> syllables() {
  std::vector<float> x(static_cast<std::size_t>(2.6 * kMicRate), 0.0f);
  double peak = 0.0;
  for (int s = 0; s < 4; ++s) {
    const auto start = static_cast<std::size_t>((0.2 + 0.6 * s) * kMicRate);
    const auto length = static_cast<std::size_t>(0.4 * kMicRate);
    for (std::size_t i = 0; i < length; ++i) {
      const double t = static_cast<double>(i) / kMicRate;
      const double envelope = std::sin(std::numbers::pi * t / 0.4);
      double v = 0.0;
      for (int h = 1; h <= 4; ++h) v += std::sin(2 * std::numbers::pi * kPitch * h * t) / (h * h);
      x[start + i] = static_cast<float>(envelope * v);
      peak = std::max(peak, std::fabs(envelope * v));
    }
  }
  for (float& v : x) v = static_cast<float>(v * 0.9 / peak);
  return x;
}

std::size_t onset(std::span<const float> x, float level) {
  const auto it = std::find_if(x.begin(), x.end(), [&](float v) { return std::fabs(v) > level; });
  return static_cast<std::size_t>(it - x.begin());
}

double rms(std::span<const float> x) { return std::sqrt(test_support::mean_power(x)); }
double db(double ratio) { return 20.0 * std::log10(ratio); }

TEST(VoicePulse, ARecordedMessageIsHeardAtItsLevelAndPitch) {
  VoiceBench bench;
  ASSERT_TRUE(bench.error().empty()) << bench.error();
  const auto microphones = voice::list_microphones(bench.host());
  ASSERT_NE(std::find(microphones.begin(), microphones.end(), kMicDevice), microphones.end());

  auto recorder = voice::start_recorder(kMicDevice, bench.host());
  auto [received, started] = recorder.status.recv_timeout(20s);
  ASSERT_TRUE(started && *started) << (started ? started->error() : "no status");
  // A new recording on a monitor delivers nothing for a while: play only once audio flows.
  const auto first = Clock::now() + 20s;
  while (voice::recorded_seconds(recorder) == 0.0f && Clock::now() < first) std::this_thread::sleep_for(20ms);
  ASSERT_GT(voice::recorded_seconds(recorder), 0.0f);

  const auto spoken = syllables();
  auto player = bench.play(spoken);
  ASSERT_GT(player.pid, 0);
  ASSERT_EQ(player.wait_for(20s), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_NEAR(recorder.take_peak(), 0.9f, 0.02f);
  auto [recording, rate] = voice::take_recording(std::move(recorder));
  ASSERT_EQ(rate, static_cast<std::uint32_t>(kMicRate));
  const std::size_t start = onset(recording, 0.01f);
  ASSERT_LT(start, recording.size());
  RecordProperty("recorded_seconds", fmt::format("{:.2f}", recording.size() / double(kMicRate)));

  const auto message = voice::encode_message(recording, rate, 8000);
  ASSERT_TRUE(message) << message.error();
  const auto decoded = voice::decode_message(*message);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->size(), recording.size() / 3 * 3);
  RecordProperty("message_bytes", static_cast<int>(message->size()));

  ASSERT_TRUE(bench.start_speaker_recorder());
  auto speaker = voice::start_player(*decoded, kSpeakerDevice, bench.host());
  const auto end = Clock::now() + 30s;
  while (!speaker.is_finished() && Clock::now() < end) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(speaker.is_finished());
  EXPECT_FALSE(speaker.take_error());
  std::this_thread::sleep_for(300ms);

  // The syllables, as sent, and as heard on the speaker sink (from their onsets on).
  const auto heard = bench.speaker_recording();
  const std::size_t heard_start = onset(heard, 0.01f);
  const auto sent_length = static_cast<std::size_t>(2.2 * kMicRate);
  const auto heard_length = static_cast<std::size_t>(2.2 * kSpeakerRate);
  ASSERT_GE(heard.size(), heard_start + heard_length) << "the message was not heard whole";
  const std::span<const float> sent(spoken.data() + onset(spoken, 0.01f), sent_length);
  const std::span<const float> got(heard.data() + heard_start, heard_length);

  const double level = db(rms(got) / rms(sent));
  RecordProperty("level_db", fmt::format("{:.2f}", level));
  EXPECT_NEAR(level, 0.0, 1.5);

  // The pitch: the buzz's fundamental, not where a missing or wrong rate conversion would put it.
  const double at_pitch = std::sqrt(test_support::goertzel_power(got, kPitch, kSpeakerRate));
  const double sent_pitch = std::sqrt(test_support::goertzel_power(sent, kPitch, kMicRate));
  RecordProperty("pitch_db", fmt::format("{:.2f}", db(at_pitch / sent_pitch)));
  EXPECT_NEAR(db(at_pitch / sent_pitch), 0.0, 2.0);
  for (const double wrong : {kPitch * 48000.0 / 44100.0, kPitch * 44100.0 / 48000.0}) {
    EXPECT_LT(std::sqrt(test_support::goertzel_power(got, wrong, kSpeakerRate)), at_pitch * 0.25) << wrong;
  }
  // Between syllables the speaker is quiet, as the microphone was.
  const auto gap = static_cast<std::size_t>(0.45 * kSpeakerRate);
  EXPECT_LT(rms(std::span<const float>(heard.data() + heard_start + gap, kSpeakerRate / 10)), 0.1 * rms(got));
}

}  // namespace
