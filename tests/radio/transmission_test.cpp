// Whole transmissions with real peers: an SSTV picture played through PortAudio into a private
// PulseAudio null sink with PTT over Hamlib's rigctld, captured back from the sink's monitor; and
// one with PTT over a Kenwood serial link on a pseudo-terminal.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/audio.hpp"
#include "platform/audio_portaudio.hpp"
#include "radio/sstv_tx_audio.hpp"
#include "sstv/sstv.hpp"
#include "sstv/sstv_modes.hpp"
#include "sstv/sstv_tx.hpp"
#include "support/capture.hpp"
#include "support/gradient_card.hpp"
#include "support/pulse.hpp"
#include "support/rig_emulator.hpp"
#include "support/rigctld.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the program handed to the output device, seen from inside its callback.
struct OutputLog {
  std::mutex mutex;
  std::optional<Clock::time_point> first_block;       // first callback of the stream
  std::optional<Clock::time_point> last_silent;       // the last callback before the signal
  std::optional<Clock::time_point> first_signal;      // first callback that carried signal
  std::optional<Clock::time_point> signal_heard_end;  // when its last signal frame is heard, from the timestamps
  std::chrono::nanoseconds latency{0};                // playback − callback of the last signal block
  std::uint32_t rate = 0;
};

class LoggedDevice final : public audio::Device {
 public:
  LoggedDevice(audio::DevicePtr inner, std::shared_ptr<OutputLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  core::Result<std::string> name() const override { return inner_->name(); }
  core::Result<std::vector<audio::SupportedConfig>> supported_configs(audio::Direction d) const override {
    return inner_->supported_configs(d);
  }
  core::Result<audio::StreamConfig> default_config(audio::Direction d) const override {
    return inner_->default_config(d);
  }
  core::Result<audio::StreamPtr> build_input_stream(const audio::StreamConfig& c, audio::InputCallback data,
                                                    audio::ErrorCallback error) override {
    return inner_->build_input_stream(c, std::move(data), std::move(error));
  }
  core::Result<audio::StreamPtr> build_output_stream(const audio::StreamConfig& c, audio::OutputCallback data,
                                                     audio::ErrorCallback error) override {
    log_->rate = c.sample_rate;
    const std::size_t channels = c.channels;
    auto wrapped = [data = std::move(data), log = log_, channels, rate = c.sample_rate](
                       const audio::OutputBuffer& b, const audio::OutputTimestamp& t) {
      data(b, t);
      const auto now = Clock::now();
      std::size_t last = 0;  // frames up to the last non-zero one
      if (b.format == audio::SampleFormat::F32) {
        const auto s = b.as<float>();
        for (std::size_t i = 0; i < s.size(); ++i) {
          if (s[i] != 0.0f) last = i / channels + 1;
        }
      }
      std::lock_guard lock(log->mutex);
      if (!log->first_block) log->first_block = now;
      if (last == 0 && !log->first_signal) log->last_silent = now;
      if (last > 0) {
        if (!log->first_signal) log->first_signal = now;
        log->latency = t.playback >= t.callback ? t.playback - t.callback : 250ms;
        log->signal_heard_end = now + std::chrono::duration_cast<Clock::duration>(log->latency) +
                                std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(static_cast<double>(last) / rate));
      }
    };
    return inner_->build_output_stream(c, std::move(wrapped), std::move(error));
  }

 private:
  audio::DevicePtr inner_;
  std::shared_ptr<OutputLog> log_;
};

class LoggedHost final : public audio::Host {
 public:
  LoggedHost(std::shared_ptr<audio::Host> inner, std::shared_ptr<OutputLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  core::Result<std::vector<audio::DevicePtr>> devices() override {
    auto list = inner_->devices();
    if (!list) return list;
    std::vector<audio::DevicePtr> out;
    for (auto& d : *list) out.push_back(std::make_shared<LoggedDevice>(d, log_));
    return out;
  }
  audio::DevicePtr default_device(audio::Direction d) override { return inner_->default_device(d); }

 private:
  std::shared_ptr<audio::Host> inner_;
  std::shared_ptr<OutputLog> log_;
};

// Polls rigctld for the PTT state on a connection of its own and notes when it changed.
class PttPoller {
 public:
  explicit PttPoller(const test_support::RigctldServer& server) : server_(server) {
    thread_ = std::thread([this] {
      bool was_on = false;
      while (!quit_) {
        const std::string state = server_.ask("t");
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        if (state == "1" && !was_on) {
          if (!on_) on_ = now;
          was_on = true;
        } else if (state == "0" && was_on) {
          if (!off_) off_ = now;
          was_on = false;
        }
        if (state.empty()) failed_ = true;
      }
    });
  }
  ~PttPoller() { finish(); }
  void finish() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::optional<Clock::time_point> on() {
    std::lock_guard l(mutex_);
    return on_;
  }
  std::optional<Clock::time_point> off() {
    std::lock_guard l(mutex_);
    return off_;
  }
  bool failed() {
    std::lock_guard l(mutex_);
    return failed_;
  }

 private:
  const test_support::RigctldServer& server_;
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  std::optional<Clock::time_point> on_, off_;
  bool failed_ = false;
  std::thread thread_;
};

double psnr_db(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::size_t width,
               std::size_t margin) {
  double sum = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const std::size_t x = (i / 3) % width;
    if (x < margin || x + margin >= width) continue;
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
    ++n;
  }
  const double mse = n ? sum / static_cast<double>(n) : 1e9;
  return mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

using test_support::Capture;

TEST(Transmission, Robot36ThroughPulseAudioWithRigctldPtt) {
  test_support::PulseServer pulse("quelmar_tx", 48000);
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.export_client_env();
  auto rigctld = test_support::RigctldServer::start();
  ASSERT_TRUE(rigctld) << "rigctld (libhamlib-utils) did not start";
  const rig::RigLinkConfig link{
      rig::RigLinkConfig::Hamlib{{net::ipv4_loopback(), static_cast<std::uint16_t>(rigctld->port())}}};

  const auto& robot36 = sstv_modes::MODES[5];
  ASSERT_EQ(robot36.name, "Robot 36");
  std::atomic<bool> cancel{false};
  auto generated =
      sstv_tx::generate(test_support::gradient_card(robot36.width, robot36.height), robot36, 48000, cancel);
  ASSERT_TRUE(generated) << generated.error();
  auto signal = std::make_shared<const sstv_tx::TxSignal>(std::move(*generated));

  auto log = std::make_shared<OutputLog>();
  auto host = std::make_shared<LoggedHost>(audio::portaudio_host(), log);
  Capture capture(*host, "pulse", false);
  ASSERT_TRUE(capture.error().empty()) << capture.error();
  // A new recording on a monitor delivers nothing for a while: wait for its first data.
  ASSERT_TRUE(capture.take(15s, [](const Capture& c) { return !c.samples().empty(); })) << capture.error();

  constexpr float kLevel = 0.3f;
  constexpr std::uint32_t kLeadMs = 300, kTailMs = 200;
  // rigctld's dummy rig takes a while to answer PTT OFF (about 50 ms with Hamlib 4.5); the PTT
  // state it reports changes at the end of that. Measured here, on the test's own connection.
  ASSERT_EQ(rigctld->ask("T 1"), "RPRT 0");
  const auto off_asked = Clock::now();
  ASSERT_EQ(rigctld->ask("T 0"), "RPRT 0");
  const auto daemon_off_time = Clock::now() - off_asked;

  PttPoller poller(*rigctld);
  auto playback = sstv_tx_audio::start_playback(signal, "pulse", kLevel, link, kLeadMs, kTailMs, host);
  EXPECT_EQ(playback.mode, robot36);
  EXPECT_EQ(playback.total_samples, signal->sample_count());

  std::optional<sstv_tx_audio::TxReport> report;
  const std::size_t before = capture.samples().size();
  const bool heard = capture.take(90s, [&](const Capture& c) {
    if (!report) report = playback.report.try_recv();
    if (!report) return false;
    // Until 0.5 s of quiet after the sound.
    const auto& s = c.samples();
    auto loud = std::find_if(s.rbegin(), s.rend(), [](float v) { return std::fabs(v) > 0.02f; });
    if (loud == s.rend() || static_cast<std::size_t>(s.rend() - loud) <= before) return false;
    return static_cast<double>(loud - s.rbegin()) > 0.5 * c.rate();
  });
  capture.close();
  poller.finish();
  playback.join();
  ASSERT_TRUE(report) << "no report";
  ASSERT_TRUE(report->result.has_value()) << report->result.error();
  EXPECT_FALSE(report->stopped);
  EXPECT_FALSE(report->ptt_off_failed);
  EXPECT_EQ(playback.progress->load(), signal->sample_count());
  ASSERT_TRUE(heard) << capture.error();
  EXPECT_FALSE(poller.failed());

  // PTT: on after the first block, before the sound; off the tail after the sound's end.
  const auto on = poller.on(), off = poller.off();
  ASSERT_TRUE(on && off);
  std::lock_guard lock(log->mutex);
  ASSERT_TRUE(log->first_block && log->first_signal && log->signal_heard_end);
  EXPECT_LT(*log->first_block, *on);
  EXPECT_LT(*on, *log->first_signal);
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  // The audio starts at a block boundary: the gate opened after the last silent callback and
  // by the first one that carried signal.
  ASSERT_TRUE(log->last_silent);
  const double lead_from = ms(*log->last_silent - *on), lead_to = ms(*log->first_signal - *on);
  const double tail = ms(*off - *log->signal_heard_end - daemon_off_time);
  RecordProperty("lead_ms", fmt::format("{:.1f}..{:.1f}", lead_from, lead_to));
  RecordProperty("tail_ms", fmt::format("{:.1f}", tail));
  RecordProperty("daemon_ptt_off_ms", fmt::format("{:.1f}", ms(daemon_off_time)));
  RecordProperty("latency_ms", fmt::format("{:.1f}", ms(std::chrono::duration_cast<Clock::duration>(log->latency))));
  // Every instant here is taken by a thread woken by the sound server or the poller; on a loaded
  // machine each wake-up may come late by a few tens of milliseconds.
  constexpr double kWakeSlackMs = 30.0;
  EXPECT_LE(lead_from, kLeadMs + kWakeSlackMs);
  EXPECT_GE(lead_to, kLeadMs - kWakeSlackMs);
  EXPECT_LE(lead_to - lead_from, 60.0 + kWakeSlackMs);  // one block period
  EXPECT_GE(ms(*off - *log->signal_heard_end), kTailMs);
  EXPECT_NEAR(tail, kTailMs, kWakeSlackMs);

  // The captured sound: the level asked for, and the picture again through our own decoder.
  const auto& s = capture.samples();
  EXPECT_FALSE(capture.gaps());
  const auto first = std::find_if(s.begin() + static_cast<std::ptrdiff_t>(before), s.end(),
                                  [](float v) { return std::fabs(v) > 0.02f; });
  ASSERT_NE(first, s.end());
  const double rate = capture.rate();
  // The tones have amplitude 0.8 × level: RMS over 2 s in the middle of the picture.
  const auto mid = first + static_cast<std::ptrdiff_t>(10 * rate);
  double sum = 0.0;
  const std::size_t n = static_cast<std::size_t>(2 * rate);
  for (std::size_t i = 0; i < n; ++i)
    sum += static_cast<double>(mid[static_cast<std::ptrdiff_t>(i)]) * mid[static_cast<std::ptrdiff_t>(i)];
  const double rms = std::sqrt(sum / static_cast<double>(n));
  EXPECT_NEAR(rms, sstv_tx::TONE_AMPLITUDE * kLevel / std::sqrt(2.0), 0.01);
  RecordProperty("captured_rms", fmt::format("{:.4f}", rms));

  auto decoder = sstv::SstvDecoder::create(capture.rate(), 0.0, true, std::nullopt);
  ASSERT_TRUE(decoder) << decoder.error();
  std::vector<float> audio(s.begin() + static_cast<std::ptrdiff_t>(before), s.end());
  audio.resize(audio.size() + 24000, 0.0f);
  decoder->process(audio);
  const auto pictures = decoder->take_finished();
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_TRUE(pictures[0].complete);
  EXPECT_EQ(pictures[0].mode_name, "Robot 36");
  ASSERT_EQ(pictures[0].rgb.size(), signal->picture.rgb.size());
  const double psnr = psnr_db(pictures[0].rgb, signal->picture.rgb, robot36.width, 4);
  RecordProperty("psnr_db", fmt::format("{:.1f}", psnr));

  // The same decoder on the signal itself, as it left the program: the sound card path loses little.
  auto clean = sstv::SstvDecoder::create(48000, 0.0, true, std::nullopt);
  std::vector<float> direct(*signal->samples);
  direct.resize(direct.size() + 24000, 0.0f);
  clean->process(direct);
  const auto reference = clean->take_finished();
  ASSERT_EQ(reference.size(), 1u);
  const double clean_psnr = psnr_db(reference[0].rgb, signal->picture.rgb, robot36.width, 4);
  RecordProperty("clean_psnr_db", fmt::format("{:.1f}", clean_psnr));
  EXPECT_GT(psnr, 30.0);
  EXPECT_GT(psnr, clean_psnr - 3.0);
}

TEST(Transmission, Robot36ThroughPulseAudioWithKenwoodSerialPtt) {
  test_support::PulseServer pulse("quelmar_tx", 48000);
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.export_client_env();
  auto pair = test_support::PtyPair::start();
  ASSERT_TRUE(pair) << "socat did not start";
  test_support::RigEmulator radio(pair->rig_side(), test_support::Dialect::Kenwood);
  ASSERT_TRUE(radio.error().empty()) << radio.error();
  const rig::RigLinkConfig link{rig::RigLinkConfig::Serial{pair->radio_side(), 9600, rig::CatProtocol::Kenwood, 0, 0}};

  const auto& robot36 = sstv_modes::MODES[5];
  std::atomic<bool> cancel{false};
  auto generated =
      sstv_tx::generate(test_support::gradient_card(robot36.width, robot36.height), robot36, 48000, cancel);
  ASSERT_TRUE(generated) << generated.error();
  auto signal = std::make_shared<const sstv_tx::TxSignal>(std::move(*generated));

  auto log = std::make_shared<OutputLog>();
  auto host = std::make_shared<LoggedHost>(audio::portaudio_host(), log);
  constexpr std::uint32_t kLeadMs = 300, kTailMs = 200;
  auto playback = sstv_tx_audio::start_playback(signal, "pulse", 0.3f, link, kLeadMs, kTailMs, host);
  auto [status, report] = playback.report.recv_timeout(90s);
  playback.join();
  ASSERT_EQ(status, core::RecvStatus::Value) << "no report";
  ASSERT_TRUE(report->result.has_value()) << report->result.error();
  EXPECT_FALSE(report->ptt_off_failed);
  EXPECT_FALSE(report->stopped);

  const auto commands = radio.state().commands;
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].text, "TX");
  EXPECT_EQ(commands[1].text, "RX");
  EXPECT_FALSE(radio.state().ptt);
  std::lock_guard lock(log->mutex);
  ASSERT_TRUE(log->first_block && log->first_signal && log->signal_heard_end);
  // Keyed after the first block and before the sound; released the tail after the sound's end.
  EXPECT_LT(*log->first_block, commands[0].at);
  EXPECT_LT(commands[0].at, *log->first_signal);
  const double tail = std::chrono::duration<double, std::milli>(commands[1].at - *log->signal_heard_end).count();
  RecordProperty("tail_ms", fmt::format("{:.1f}", tail));
  EXPECT_GE(tail, kTailMs);
  EXPECT_LT(tail, kTailMs + 50.0);
}

}  // namespace
