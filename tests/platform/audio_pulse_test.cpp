// The PortAudio layer against a real sound server: a private PulseAudio with a null sink, reached
// through ALSA's pulse plugin by device name; capture from the sink's monitor, playback into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/audio.hpp"
#include "platform/audio_portaudio.hpp"
#include "support/capture.hpp"
#include "support/pulse.hpp"

namespace {

using namespace std::chrono_literals;
using audio::AudioChunk;
using audio::Direction;

// Amplitude of the component at `hz` in x (a tone of amplitude a reads about a).
double tone_amplitude(const std::vector<float>& x, double hz, double rate) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double ph = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    re += x[i] * std::cos(ph);
    im -= x[i] * std::sin(ph);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(x.size());
}

// The samples between the first and last loud ones, with `margin` s cut at both ends.
std::vector<float> loud_part(const std::vector<float>& x, double rate, double margin) {
  const auto loud = [](float v) { return std::fabs(v) > 0.05f; };
  auto first = std::find_if(x.begin(), x.end(), loud);
  auto last = std::find_if(x.rbegin(), x.rend(), loud).base();
  const auto cut = static_cast<std::ptrdiff_t>(margin * rate);
  if (first == x.end() || last - first <= 2 * cut) return {};
  return {first + cut, last - cut};
}

// Amplitudes at `hz` of the 50 ms windows that hold a steady tone (RMS above `rms`). A playback
// that misses a deadline under load loses a block or two; whole windows still measure the level.
std::vector<double> tone_windows(const std::vector<float>& x, double hz, double rate, double rms) {
  std::vector<double> out;
  const auto n = static_cast<std::size_t>(rate * 0.05);
  for (std::size_t i = 0; i + n <= x.size(); i += n) {
    std::vector<float> w(x.begin() + static_cast<std::ptrdiff_t>(i), x.begin() + static_cast<std::ptrdiff_t>(i + n));
    double power = 0;
    for (float v : w) power += static_cast<double>(v) * v;
    if (std::sqrt(power / static_cast<double>(n)) > rms) out.push_back(tone_amplitude(w, hz, rate));
  }
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

using test_support::Capture;

class PulseAudioLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    server_.export_client_env();
    host_ = audio::portaudio_host();
  }
  test_support::PulseServer server_;
  std::shared_ptr<audio::Host> host_;
};

TEST_F(PulseAudioLayer, CapturesTheSinkMonitorByDeviceName) {
  const auto names = audio::input_device_names(*host_);
  ASSERT_NE(std::find(names.begin(), names.end(), "pulse"), names.end()) << "pas de périphérique « pulse »";
  EXPECT_FALSE(audio::find_device(*host_, "Pulse", Direction::Input));

  Capture capture(*host_, "pulse", true, 1024);
  ASSERT_TRUE(capture.error().empty()) << capture.error();
  // A new recording on a monitor delivers nothing for a while: wait for its first data.
  ASSERT_TRUE(capture.take(15s, [](const Capture& c) { return !c.samples().empty(); })) << capture.error();

  // 1.5 s of 1 kHz at half scale, played by a separate client into the sink.
  std::vector<float> tone(72000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0));
  const std::string raw = server_.folder() + "/tone.f32";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(tone.data()), static_cast<std::streamsize>(tone.size() * sizeof(float)));
  auto player = test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                                     "--channels=1", "--device=" + server_.sink(), raw},
                                    server_.client_env());
  ASSERT_GT(player.pid, 0);
  const std::size_t before = capture.samples().size();
  // Until the tone has come and gone (0.5 s of quiet after something loud).
  const bool done = capture.take(20s, [&](const Capture& c) {
    const auto& s = c.samples();
    auto loud = std::find_if(s.rbegin(), s.rend(), [](float v) { return std::fabs(v) > 0.05f; });
    if (loud == s.rend() || static_cast<std::size_t>(s.rend() - loud) <= before) return false;
    return static_cast<double>(loud - s.rbegin()) > 0.5 * c.rate();
  });
  ASSERT_TRUE(done) << capture.error();
  EXPECT_EQ(player.wait_for(5s), 0);

  const double rate = capture.rate();
  const auto part = loud_part(capture.samples(), rate, 0.2);
  ASSERT_GT(part.size(), rate * 0.8);
  EXPECT_NEAR(tone_amplitude(part, 1000.0, rate), 0.5, 0.05);
  EXPECT_LT(tone_amplitude(part, 1100.0, rate), 0.02);
  RecordProperty("capture_rate", static_cast<int>(rate));
}

TEST_F(PulseAudioLayer, OutputStreamPlaysIntoTheSinkWithTimestamps) {
  auto out_device = audio::find_device(*host_, "pulse", Direction::Output);
  ASSERT_TRUE(out_device) << out_device.error();
  auto config = (*out_device)->default_config(Direction::Output);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->format, audio::SampleFormat::F32);

  Capture capture(*host_, "pulse", true, 1024);
  ASSERT_TRUE(capture.error().empty()) << capture.error();
  ASSERT_TRUE(capture.take(15s, [](const Capture& c) { return !c.samples().empty(); })) << capture.error();

  // Silence until the stream clock has run 1.5 s, then 1 s of 700 Hz at 0.4 on every channel,
  // then silence. A new playback into a running sink first swallows a burst of blocks (the ALSA
  // plugin recovers from underruns by flushing), which a transmission's lead time absorbs too.
  struct Shared {
    std::atomic<std::int64_t> first_callback{-1};
    std::atomic<std::int64_t> last_callback{0};
    std::atomic<std::uint64_t> tone_frames{0};
    std::atomic<int> blocks{0};
    std::atomic<bool> ordered{true};
    std::atomic<bool> heard_later{true};  // every playback instant at or after its callback instant
  };
  auto shared = std::make_shared<Shared>();
  const std::uint32_t rate = config->sample_rate;
  const std::size_t channels = config->channels;
  auto stream =
      (*out_device)
          ->build_output_stream(
              *config,
              [shared, rate, channels](const audio::OutputBuffer& block, const audio::OutputTimestamp& stamp) {
                const std::int64_t now = stamp.callback.count();
                if (shared->first_callback.load() < 0) shared->first_callback = now;
                if (now < shared->last_callback.load()) shared->ordered = false;
                shared->last_callback = now;
                if (stamp.playback < stamp.callback) shared->heard_later = false;
                ++shared->blocks;
                const bool lead_over = now - shared->first_callback.load() >= 1'500'000'000;
                auto out = block.as<float>();
                std::uint64_t n = shared->tone_frames.load();
                for (std::size_t i = 0; i + channels <= out.size(); i += channels) {
                  float v = 0.0f;
                  if (lead_over && n < rate) {
                    v = 0.4f *
                        static_cast<float>(std::sin(2 * std::numbers::pi * 700.0 * static_cast<double>(n) / rate));
                    ++n;
                  }
                  for (std::size_t c = 0; c < channels; ++c) out[i + c] = v;
                }
                shared->tone_frames = n;
              },
              [](const std::string&) {});
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());

  const std::size_t before = capture.samples().size();
  const bool done = capture.take(20s, [&](const Capture& c) {
    const auto& s = c.samples();
    auto loud = std::find_if(s.rbegin(), s.rend(), [](float v) { return std::fabs(v) > 0.05f; });
    if (loud == s.rend() || static_cast<std::size_t>(s.rend() - loud) <= before) return false;
    return static_cast<double>(loud - s.rbegin()) > 0.5 * c.rate();
  });
  stream->reset();
  ASSERT_TRUE(done) << capture.error();
  EXPECT_GT(shared->blocks.load(), 5);
  EXPECT_TRUE(shared->ordered.load());
  EXPECT_TRUE(shared->heard_later.load());

  const double capture_rate = capture.rate();
  const auto windows = tone_windows(capture.samples(), 700.0, capture_rate, 0.2);
  ASSERT_GE(windows.size(), 8u);  // of the 20 the second of tone fills
  EXPECT_NEAR(median(windows), 0.4, 0.04);
  EXPECT_LT(median(tone_windows(capture.samples(), 1000.0, capture_rate, 0.2)), 0.05);
}

}  // namespace
