// The receive monitor on a real sound server: a private PulseAudio with a receive sink and a
// headphone sink. Sound played into the receive sink is monitored from its monitor source and
// played into the headphone sink, whose own monitor a separate recorder (parec) keeps.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <thread>

#include "platform/audio_portaudio.hpp"
#include "radio/audio_monitor.hpp"
#include "sstv/sstv_modes.hpp"
#include "sstv/sstv_rx.hpp"
#include "sstv/sstv_tx.hpp"
#include "support/gradient_card.hpp"
#include "support/pulse.hpp"
#include "support/rated_host.hpp"
#include "support/signal.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = audio::MonitorStatus::Kind;

constexpr const char* kRxDevice = "quelmar_rx_in";
constexpr const char* kPhonesDevice = "quelmar_phones_out";
constexpr int kRxRate = 48000;

// The two sinks, and ALSA devices that reach them by name (defined in the user's ALSA
// configuration, which libasound reads from XDG_CONFIG_HOME) at the rates of their sinks.
class HeadphoneBench {
 public:
  explicit HeadphoneBench(int phones_rate) : owned_(std::in_place, "quelmar_rx", kRxRate), phones_rate_(phones_rate) {
    error_ = server_.add_alsa_pair("quelmar_phones", phones_rate, kRxDevice, kPhonesDevice);
    if (!error_.empty()) return;
    host_ = std::make_shared<test_support::RatedHost>(
        audio::portaudio_host(),
        std::map<std::string, std::uint32_t>{{kRxDevice, kRxRate}, {kPhonesDevice, phones_rate}});
  }

  const std::string& error() const { return error_; }
  std::shared_ptr<audio::Host> host() const { return host_; }
  // Stops the sound server under the running streams.
  void stop_server() {
    recorder_.terminate();
    owned_.reset();
  }
  int phones_rate() const { return phones_rate_; }

  // Starts recording the headphone sink's monitor and waits until data arrives.
  bool start_recorder() {
    recording_ = server_.folder() + "/phones.f32";
    recorder_ = server_.record_monitor("quelmar_phones", phones_rate_, recording_);
    return recorder_.pid > 0;
  }
  std::vector<float> recorded() const { return test_support::PulseServer::read_samples(recording_); }
  // Waits until the recording holds a sample above `level` and returns its index.
  std::optional<std::size_t> wait_for_sound(float level, std::chrono::seconds timeout) const {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      const auto x = recorded();
      auto it = std::find_if(x.begin(), x.end(), [&](float v) { return std::fabs(v) > level; });
      if (it != x.end()) return static_cast<std::size_t>(it - x.begin());
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  // Plays mono 48 kHz samples into the receive sink from a separate client.
  test_support::Process play(const std::vector<float>& samples, const std::string& name) const {
    const std::string raw = server_.folder() + "/" + name;
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    return test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le", fmt::format("--rate={}", kRxRate),
                                "--channels=1", "--device=quelmar_rx", raw},
                               server_.client_env());
  }

 private:
  std::optional<test_support::PulseServer> owned_;
  test_support::PulseServer& server_ = *owned_;
  int phones_rate_;
  std::string error_;
  std::shared_ptr<audio::Host> host_;
  std::string recording_;
  test_support::Process recorder_;
};

std::optional<audio::MonitorStatus> wait_status(audio::MonitorHandle& handle, std::chrono::seconds timeout) {
  auto [status, value] = handle.status.recv_timeout(timeout);
  return value;
}

double tone_amplitude(std::span<const float> x, double hz, double rate) {
  return std::sqrt(test_support::goertzel_power(x, hz, rate));
}

// Amplitudes at `hz` of the 50 ms windows in [from, to) that hold sound (RMS above `rms`). A block
// lost under load spoils a window or two; the median of whole windows still measures the level.
std::vector<double> windows(const std::vector<float>& x, std::size_t from, std::size_t to, double hz, double rate,
                            double rms) {
  std::vector<double> out;
  const auto n = static_cast<std::size_t>(rate * 0.05);
  to = std::min(to, x.size());
  for (std::size_t i = from; i + n <= to; i += n) {
    const std::span<const float> w(x.data() + i, n);
    if (std::sqrt(test_support::mean_power(w)) > rms) out.push_back(tone_amplitude(w, hz, rate));
  }
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

class MonitorPulse : public ::testing::TestWithParam<int> {};

TEST_P(MonitorPulse, HeadphonesHearTheInputAtItsPitchAndTheGainLive) {
  HeadphoneBench bench(GetParam());
  ASSERT_TRUE(bench.error().empty()) << bench.error();
  const auto inputs = audio::input_device_names(*bench.host());
  const auto outputs = audio::output_device_names(*bench.host());
  ASSERT_NE(std::find(inputs.begin(), inputs.end(), kRxDevice), inputs.end())
      << fmt::format("{}", fmt::join(inputs, " | "));
  ASSERT_NE(std::find(outputs.begin(), outputs.end(), kPhonesDevice), outputs.end());
  ASSERT_TRUE(bench.start_recorder());

  constexpr float kLevel = 0.5f;
  constexpr float kGain = 0.5f, kLaterGain = 0.25f;
  auto monitor = audio::start_monitor(kRxDevice, kPhonesDevice, kGain, bench.host());
  const auto active = wait_status(monitor, 20s);
  ASSERT_TRUE(active);
  ASSERT_EQ(*active, (audio::MonitorStatus{Kind::Active, fmt::format("Écoute RX active • entrée {} Hz → casque {} Hz",
                                                                     kRxRate, GetParam())}));

  // 14 s of 1000 Hz, long enough for the monitor's first input to arrive and both gains to be heard.
  std::vector<float> tone(14 * kRxRate);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = kLevel * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / kRxRate));
  auto player = bench.play(tone, "tone.f32");
  ASSERT_GT(player.pid, 0);

  const auto start = bench.wait_for_sound(0.05f, 20s);
  ASSERT_TRUE(start) << "nothing heard on the headphones";
  std::this_thread::sleep_for(3s);
  const std::size_t changed_at = bench.recorded().size();
  monitor.set_gain(kLaterGain);
  std::this_thread::sleep_for(3s);
  const auto heard = bench.recorded();
  EXPECT_FALSE(monitor.try_status()) << "the monitor reported while running";
  const float peak = monitor.take_peak();

  const double rate = GetParam();
  const auto margin = static_cast<std::size_t>(0.5 * rate);
  ASSERT_GT(changed_at, *start + 2 * margin);
  const auto before = windows(heard, *start + margin, changed_at - margin, 1000.0, rate, 0.03);
  const auto after = windows(heard, changed_at + 2 * margin, heard.size(), 1000.0, rate, 0.03);
  ASSERT_GE(before.size(), 20u);
  ASSERT_GE(after.size(), 20u);
  const double level_before = median(before), level_after = median(after);
  RecordProperty("level_before_db", fmt::format("{:.2f}", db(level_before / (kLevel * kGain))));
  RecordProperty("level_after_db", fmt::format("{:.2f}", db(level_after / (kLevel * kLaterGain))));
  EXPECT_NEAR(db(level_before / (kLevel * kGain)), 0.0, 0.5);
  EXPECT_NEAR(db(level_after / (kLevel * kLaterGain)), 0.0, 0.5);
  EXPECT_NEAR(peak, kLevel, 0.05);

  // The pitch: the tone, not what a missing or wrong rate conversion would make of it. A wrong
  // conversion puts the whole tone at the wrong pitch; a dropout on a loaded machine spreads a few
  // per cent of it, hence the wide margin.
  const std::span<const float> steady(heard.data() + *start + margin, changed_at - margin - (*start + margin));
  const double at_pitch = tone_amplitude(steady, 1000.0, rate);
  for (const double wrong : {1000.0 * 48000.0 / 44100.0, 1000.0 * 44100.0 / 48000.0}) {
    EXPECT_LT(tone_amplitude(steady, wrong, rate), at_pitch * 0.25) << wrong;
  }
  player.terminate();
}

// PortAudio reports no stream errors; a stream that ends by itself (here: its sound server gone)
// is what the monitor hears as one.
TEST(MonitorPulseServerLoss, AStreamThatStopsIsReportedAndTheMonitorStillWaits) {
  HeadphoneBench bench(48000);
  ASSERT_TRUE(bench.error().empty()) << bench.error();
  auto monitor = std::make_optional(audio::start_monitor(kRxDevice, kPhonesDevice, 0.5f, bench.host()));
  const auto active = wait_status(*monitor, 20s);
  ASSERT_TRUE(active && active->kind == Kind::Active) << (active ? active->text : "no status");
  std::this_thread::sleep_for(500ms);
  bench.stop_server();
  const auto failed = wait_status(*monitor, 20s);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, Kind::Failed);
  EXPECT_TRUE(failed->text.starts_with("Entrée audio : ") || failed->text.starts_with("Sortie casque : "))
      << failed->text;
  RecordProperty("failed_text", failed->text);
  // The thread (which holds the host) waits on until the handle goes, then closes and ends.
  auto host = bench.host();
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(host.use_count(), 2);
  const auto t0 = Clock::now();
  monitor.reset();
  EXPECT_LT(Clock::now() - t0, 100ms);
  const auto end = Clock::now() + 2s;
  while (host.use_count() > 2 && Clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(host.use_count(), 2);  // the bench's and this one
}

// The monitor and the SSTV receive worker each open their own stream on the same input: the
// picture decodes while it is heard on the headphones.
TEST(MonitorPulseBesideReceiver, Robot36DecodesWhileHeard) {
  HeadphoneBench bench(44100);
  ASSERT_TRUE(bench.error().empty()) << bench.error();
  ASSERT_TRUE(bench.start_recorder());

  const auto& mode = sstv_modes::MODES[5];
  ASSERT_EQ(mode.name, "Robot 36");
  std::atomic<bool> cancel{false};
  const auto card = test_support::gradient_card(mode.width, mode.height);
  auto generated = sstv_tx::generate(card, mode, kRxRate, cancel);
  ASSERT_TRUE(generated) << generated.error();
  constexpr float kLevel = 0.5f, kGain = 0.5f;
  std::vector<float> signal(*generated->samples);
  for (float& v : signal) v *= kLevel;
  signal.resize(signal.size() + kRxRate, 0.0f);

  auto monitor = audio::start_monitor(kRxDevice, kPhonesDevice, kGain, bench.host());
  const auto active = wait_status(monitor, 20s);
  ASSERT_TRUE(active && active->kind == Kind::Active) << (active ? active->text : "no status");

  sstv_rx::SstvRxParams params;
  params.device_name = kRxDevice;
  params.audio_host = bench.host();
  auto [tap_tx, tap_rx] = core::make_channel<audio::AudioChunk>(64);
  params.pass_tap->value = tap_tx;
  auto tap = params.pass_tap;
  auto reception = sstv_rx::start_reception(std::move(params));
  // A new recording on a monitor delivers nothing for a while: play only once audio flows.
  std::uint32_t rate = 0;
  const auto first_wait = Clock::now() + 20s;
  while (!rate && Clock::now() < first_wait && !reception.has_ended()) {
    auto [status, chunk] = tap_rx.recv_timeout(100ms);
    if (chunk && !chunk->samples.empty()) rate = chunk->rate;
  }
  {
    std::lock_guard lock(tap->mutex);
    tap->value.reset();
  }
  ASSERT_EQ(rate, static_cast<std::uint32_t>(kRxRate));

  auto player = bench.play(signal, "robot36.f32");
  ASSERT_GT(player.pid, 0);
  std::optional<sstv_rx::ReceivedPicture> got;
  const auto deadline = Clock::now() + 120s;
  while (!got && Clock::now() < deadline && !reception.has_ended()) {
    auto [status, picture] = reception.pictures.recv_timeout(200ms);
    if (picture) got = std::move(picture);
  }
  EXPECT_EQ(player.wait_for(30s), 0);
  (void)sstv_rx::stop_and_drain(reception);
  EXPECT_FALSE(monitor.try_status()) << "the monitor reported while running";
  ASSERT_TRUE(got) << [&] {
    std::lock_guard lock(reception.live_picture->mutex);
    return reception.live_picture->value.status;
  }();
  EXPECT_TRUE(got->picture.complete);
  EXPECT_EQ(got->picture.mode_name, "Robot 36");
  const double psnr = test_support::psnr(got->picture.rgb, card.rgb);
  RecordProperty("psnr_db", fmt::format("{:.1f}", psnr));
  EXPECT_GT(psnr, 25.0);

  // Heard meanwhile: the picture's steady tones at the input level times the gain.
  const auto heard = bench.recorded();
  const auto first = std::find_if(heard.begin(), heard.end(), [](float v) { return std::fabs(v) > 0.05f; });
  ASSERT_NE(first, heard.end());
  const auto from = static_cast<std::size_t>(first - heard.begin()) + 5 * 44100;
  ASSERT_GT(heard.size(), from + 20 * 44100);
  const double rms = std::sqrt(test_support::mean_power(std::span<const float>(heard.data() + from, 20 * 44100)));
  RecordProperty("heard_rms", fmt::format("{:.4f}", rms));
  EXPECT_NEAR(db(rms / (sstv_tx::TONE_AMPLITUDE * kLevel * kGain / std::sqrt(2.0))), 0.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P(HeadphoneRates, MonitorPulse, ::testing::Values(48000, 44100),
                         [](const auto& info) { return fmt::format("Headphones{}", info.param); });

}  // namespace
