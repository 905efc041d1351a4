// The voice card through a real sound server: a private PulseAudio with a microphone sink and a
// headphone sink. A known signal played into the microphone sink is recorded from its monitor for
// 3 s by the card, the message is checked with the Opus tools, and "▶ Écouter" plays it into the
// headphone sink, whose monitor a separate recorder (parec) keeps.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <regex>
#include <thread>

#include "platform/audio_portaudio.hpp"
#include "radio/voice.hpp"
#include "rx_fakes.hpp"
#include "support/process.hpp"
#include "support/pulse.hpp"
#include "support/rated_host.hpp"
#include "support/signal.hpp"
#include "workshop/voice_card.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The card is given these device names, while pacat and the monitor recorder address the sinks
// themselves as quelmar_mic and quelmar_phones; both sets must match what the server is set up
// with in the test.
constexpr const char* kMicDevice = "quelmar_mic_in";
constexpr const char* kHeadphoneDevice = "quelmar_phones_out";
// The signal, the server, the decoded WAV and the heard recording share this rate, so sample
// indexes can be compared directly without resampling.
constexpr int kRate = 48000;

// A 350 Hz buzz with two harmonics, swelling and fading twice a second, peak 0.8.
std::vector<float> known_signal(double seconds) {
  std::vector<float> x(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The envelope runs from 1.0 at t = 0.125 s down to 0.10 at t = 0.375 s, so the signal's
    // loudness never falls to zero.
    const double envelope = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 2.0 * t);
    const double v = std::sin(2 * std::numbers::pi * 350 * t) + 0.5 * std::sin(2 * std::numbers::pi * 700 * t) +
                     0.25 * std::sin(2 * std::numbers::pi * 1050 * t);
    // The three amplitudes 1 + 0.5 + 0.25 sum to at most 1.75, so dividing by it keeps every
    // sample within ±0.8 and clear of clipping.
    x[i] = static_cast<float>(0.8 / 1.75 * envelope * v);
  }
  return x;
}

// Returns the first channel only. If the file can't be opened the result is empty and `rate` keeps
// the caller's value, so the caller must initialise it.
std::vector<float> read_wav(const std::string& path, int& rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  // libsndfile interleaves channels, so the buffer holds frames × channels values and frame i of
  // the first channel sits at i × channels.
  std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  rate = info.samplerate;
  std::vector<float> mono(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = frames[i * static_cast<std::size_t>(info.channels)];
  return mono;
}

// The lag of `b` against `a` (within ±max_lag) with the largest normalised correlation.
std::pair<long, double> best_alignment(std::span<const float> a, std::span<const float> b, long max_lag,
                                       std::size_t length) {
  // Starting below any score the loop can give means even silence, which scores 0, sets a result:
  // the lag is then -max_lag. On a tie the earliest lag stays.
  std::pair<long, double> best{0, -1.0};
  for (long lag = -max_lag; lag <= max_lag; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const long j = static_cast<long>(i) + lag;
      // A positive lag means `b` is late: a[i] is matched with b[i + lag]. Pairs outside either
      // span are left out of all three sums, so the score is normalised over the overlap alone.
      if (j < 0 || static_cast<std::size_t>(j) >= b.size() || i >= a.size()) continue;
      ab += a[i] * b[static_cast<std::size_t>(j)];
      aa += a[i] * a[i];
      bb += b[static_cast<std::size_t>(j)] * b[static_cast<std::size_t>(j)];
    }
    const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
    if (c > best.second) best = {lag, c};
  }
  return best;
}

// Index of the first sample whose magnitude exceeds `level`, or x.size() when there is none;
// callers must check for that before using it as an offset.
std::size_t onset(std::span<const float> x, float level) {
  return static_cast<std::size_t>(std::find_if(x.begin(), x.end(), [&](float v) { return std::fabs(v) > level; }) -
                                  x.begin());
}

TEST(VoiceCardPulse, RecordedMessageReadsWithTheOpusToolsAndIsHeardAsDecoded) {
  if (!test_support::on_path("opusinfo") || !test_support::on_path("opusdec")) GTEST_SKIP() << "opus-tools missing";
  test_support::PulseServer server{"quelmar_mic", kRate};
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string pair = server.add_alsa_pair("quelmar_phones", kRate, kMicDevice, kHeadphoneDevice);
  ASSERT_TRUE(pair.empty()) << pair;
  auto host = std::make_shared<test_support::RatedHost>(
      audio::portaudio_host(), std::map<std::string, std::uint32_t>{{kMicDevice, kRate}, {kHeadphoneDevice, kRate}});

  workshop_test::TempFolder dir;
  auto w = drm_workshop::DrmWorkshop::new_drm(dir.path);
  w.tx_seams.audio_host = host;
  w.monitor_output = kHeadphoneDevice;
  station::Station station;
  station.callsign = "F4ABC";
  station.voice_input = kMicDevice;
  station.voice_bitrate = 12000;

  drm_workshop::start_voice_recording(w, station);
  ASSERT_TRUE(w.voice_recorder);
  // A new recording on a monitor delivers nothing for a while: play only once audio flows.
  const auto flowing = Clock::now() + 20s;
  while (w.voice_recorder && voice::recorded_seconds(*w.voice_recorder) == 0.0f && Clock::now() < flowing) {
    drm_workshop::check_recorder(w);
    std::this_thread::sleep_for(20ms);
  }
  // The wait ends when audio flows, when the recorder is gone or after 20 s; these two checks tell
  // the cases apart.
  ASSERT_TRUE(w.voice_recorder) << w.tx_text;
  ASSERT_GT(voice::recorded_seconds(*w.voice_recorder), 0.0f);

  // Four seconds outlast the three to be recorded, so the signal doesn't run out before the stop.
  const auto spoken = known_signal(4.0);
  const std::string raw = server.folder() + "/spoken.f32";
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // pacat opens it. Each float takes 4 bytes: 192000 samples make 768000.
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(spoken.data()), static_cast<std::streamsize>(spoken.size() * 4));
  auto player = test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le",
                                     fmt::format("--rate={}", kRate), "--channels=1", "--device=quelmar_mic", raw},
                                    server.client_env());
  ASSERT_GT(player.pid, 0);
  // Three seconds recorded, then the card's stop.
  const auto three = Clock::now() + 20s;
  while (voice::recorded_seconds(*w.voice_recorder) < 3.0f && Clock::now() < three) {
    drm_workshop::check_recorder(w);
    // The loop condition dereferences the recorder, so its presence must be confirmed after every
    // check_recorder call.
    ASSERT_TRUE(w.voice_recorder) << w.tx_text;
    std::this_thread::sleep_for(5ms);
  }
  drm_workshop::finish_voice(w, station, true);
  player.terminate();
  ASSERT_TRUE(w.voice_message) << w.tx_text;
  ASSERT_TRUE(w.tx_file);
  const auto& message = *w.voice_message;
  const double recorded = static_cast<double>(message.samples.size()) / message.rate;
  EXPECT_NEAR(recorded, 3.0, 0.1);
  EXPECT_EQ(message.bitrate, 12000);
  // A length that can't be read becomes 0 and fails the comparison with about 3 s.
  const float seconds = voice::message_seconds(message.ogg).value_or(0);
  EXPECT_NEAR(seconds, recorded, 0.001);
  RecordProperty("message_bytes", static_cast<int>(message.ogg.size()));

  // The file to send, as a correspondent's tools read it.
  const std::string ogg = dir.path / w.tx_file->first;
  std::ofstream(ogg, std::ios::binary)
      .write(reinterpret_cast<const char*>(w.tx_file->second.data()),
             static_cast<std::streamsize>(w.tx_file->second.size()));
  const auto info = test_support::run({"opusinfo", ogg});
  ASSERT_EQ(info.status, 0) << info.out;
  std::smatch length;
  ASSERT_TRUE(std::regex_search(info.out, length, std::regex(R"(Playback length: (\d+)m:(\d+\.\d+)s)"))) << info.out;
  // For example, "0m:03.012s" gives 0 × 60 + 3.012 = 3.012 s.
  EXPECT_NEAR(std::stod(length[1]) * 60 + std::stod(length[2]), seconds, 0.002) << info.out;
  EXPECT_NE(info.out.find("Channels: 1"), std::string::npos) << info.out;

  const std::string wav = dir.path / "decoded.wav";
  const auto decoded_by_tool = test_support::run({"opusdec", "--quiet", "--rate", "48000", ogg, wav});
  ASSERT_EQ(decoded_by_tool.status, 0) << decoded_by_tool.out;
  int wav_rate = 0;
  const auto tool_samples = read_wav(wav, wav_rate);
  EXPECT_EQ(wav_rate, kRate);
  EXPECT_NEAR(static_cast<double>(tool_samples.size()) / kRate, seconds, 0.001);
  EXPECT_NEAR(static_cast<double>(tool_samples.size()), static_cast<double>(message.decoded.size()), 1.0);
  // Opus is lossy, so the tool's output is compared with the card's own decoding rather than the
  // signal played. Searching ±8 samples lets a small offset show up as a lag, which must be 0.
  const auto [tool_lag, tool_match] = best_alignment(message.decoded, tool_samples, 8, message.decoded.size());
  RecordProperty("opusdec_correlation", fmt::format("{:.4f}", tool_match));
  EXPECT_EQ(tool_lag, 0);
  EXPECT_GT(tool_match, 0.99);

  // "▶ Écouter": the decoded message on the headphone sink.
  const std::string heard_path = server.folder() + "/phones.f32";
  // The recorder starts before playback so that the beginning of the message is captured.
  auto phones = server.record_monitor("quelmar_phones", kRate, heard_path);
  ASSERT_GT(phones.pid, 0);
  drm_workshop::listen_voice_message(w);
  ASSERT_TRUE(w.voice_player);
  const auto end = Clock::now() + 30s;
  while (w.voice_player && Clock::now() < end) {
    drm_workshop::collect_voice_player(w);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(w.voice_player);
  EXPECT_EQ(w.rx_text, "");
  // Leaves time for the last audio to pass through the sink to the recorder before it is stopped.
  std::this_thread::sleep_for(300ms);
  phones.terminate();
  const auto heard = test_support::PulseServer::read_samples(heard_path);
  // Both recordings may open with silence of different lengths; cutting each at its first sample
  // above 0.05 brings them roughly into line.
  const std::size_t sent_start = onset(message.decoded, 0.05f);
  const std::size_t heard_start = onset(heard, 0.05f);
  ASSERT_LT(sent_start, message.decoded.size());
  ASSERT_LT(heard_start, heard.size());
  // Two seconds, 96000 samples, leave room for the silence before the onset in a message of about
  // three.
  const auto length_compared = static_cast<std::size_t>(2.0 * kRate);
  ASSERT_GE(heard.size(), heard_start + length_compared) << "the message was not heard whole";
  ASSERT_GE(message.decoded.size(), sent_start + length_compared);
  const std::span<const float> sent(message.decoded.data() + sent_start, length_compared);
  const std::span<const float> got(heard.data() + heard_start, heard.size() - heard_start);
  // The onsets are only approximate, so the search covers ±200 samples, about 4.2 ms.
  const auto [lag, match] = best_alignment(sent, got, 200, length_compared);
  RecordProperty("heard_correlation", fmt::format("{:.4f}", match));
  EXPECT_GT(match, 0.98);
  // Correlation ignores gain, so loudness is checked separately as a power ratio in dB. A negative
  // lag is clamped to 0 because converting it to an unsigned offset would give a huge value.
  const double level =
      10 *
      std::log10(test_support::mean_power(got.subspan(static_cast<std::size_t>(std::max(lag, 0L)), length_compared)) /
                 test_support::mean_power(sent));
  RecordProperty("heard_level_db", fmt::format("{:.2f}", level));
  EXPECT_NEAR(level, 0.0, 1.0);
}

}  // namespace
