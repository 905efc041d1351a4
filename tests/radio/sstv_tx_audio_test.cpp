// Transmit playback against the fake audio host: what reaches the device, when PTT is keyed and
// released, and the one report of every ending.
#include "radio/sstv_tx_audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/audio_fake.hpp"
#include "script_peer.hpp"

namespace {

using namespace std::chrono_literals;
using audio::SampleFormat;
using audio::StreamConfig;
using radio_test::ScriptPeer;
using rig::RigLinkConfig;
using sstv_tx_audio::Clock;
using sstv_tx_audio::TxReport;

// The name under which the devices are registered and then looked up, so both sides must use the
// same one.
constexpr const char* kDevice = "Sortie TX";

// Wraps samples as the playback expects them, one value per frame; the device's channels are
// filled from it. With looped set, the end joins the beginning and only the time limit or a stop
// ends the sound.
std::shared_ptr<const sstv_tx::TxSignal> signal_of(std::vector<float> samples, bool looped = false,
                                                   std::uint32_t rate = 48000) {
  auto signal = std::make_shared<sstv_tx::TxSignal>();
  signal->samples = std::make_shared<std::vector<float>>(std::move(samples));
  signal->rate = rate;
  signal->looped = looped;
  return signal;
}

// Plays the part of the device's stream thread: asks for one block every `period`, with the
// device's timestamps, and keeps what the callback wrote (as floats, per frame, first channel).
class Pump {
 public:
  // The stream must not be null, as run() uses it at once. The thread is started in the body,
  // after every member has been built.
  Pump(std::shared_ptr<audio::fake::StreamControl> stream, std::size_t frames, std::chrono::milliseconds period,
       std::chrono::nanoseconds latency = 20ms)
      : stream_(std::move(stream)), frames_(frames), period_(period), latency_(latency) {
    thread_ = std::thread([this] { run(); });
  }
  ~Pump() { finish(); }
  // May be called more than once, as the destructor calls it too: joinable() guards the second
  // join. Tests call it before they read the output, so that no further block is added.
  void finish() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Paused, the pump asks for nothing at all, as a dead device would; with empty_blocks() it keeps
  // asking, but for zero samples. Playback treats the two differently: the first is a stall, the
  // second only misses the overall deadline.
  void pause(bool paused) { paused_ = paused; }
  void empty_blocks(bool empty) { empty_ = empty; }

  std::vector<float> first_channel() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  // The outer index is the channel and the inner one the frame, so [1][0] is the first frame of
  // the second channel.
  std::vector<std::vector<float>> frames_by_channel() const {
    std::lock_guard lock(mutex_);
    return channels_;
  }
  std::vector<std::uint16_t> raw() const {
    std::lock_guard lock(mutex_);
    return raw_;
  }
  // Instant of the last block that carried a non-zero sample.
  std::optional<Clock::time_point> last_loud_block() const {
    std::lock_guard lock(mutex_);
    return last_loud_;
  }
  std::optional<Clock::time_point> first_block() const {
    std::lock_guard lock(mutex_);
    return first_;
  }
  std::optional<Clock::time_point> first_loud_block() const {
    std::lock_guard lock(mutex_);
    return first_loud_;
  }

 private:
  // Each turn sleeps, asks the playback for a block in the device's format, turns it into floats
  // and files it. With 480 frames every 5 ms at 48 kHz, 10 ms of sound pass in about 5 ms, so
  // tests run faster than real time.
  void run() {
    const auto config = stream_->config();
    const std::size_t ch = config.channels;
    std::vector<float> f(frames_ * ch);
    std::vector<std::int16_t> i16(frames_ * ch);
    std::vector<std::uint16_t> u16(frames_ * ch);
    while (!quit_) {
      std::this_thread::sleep_for(period_);
      if (paused_ || !stream_->playing()) continue;
      // Counts samples, not frames: 480 stereo frames make 960.
      const std::size_t n = empty_ ? 0 : frames_ * ch;
      const auto now = Clock::now();
      audio::OutputTimestamp stamp;
      stamp.callback = now.time_since_epoch();
      stamp.playback = stamp.callback + latency_;  // a negative latency: the layer cannot tell
      bool pulled = false;
      switch (config.format) {
        case SampleFormat::F32: pulled = stream_->pull({SampleFormat::F32, f.data(), n}, stamp); break;
        case SampleFormat::I16: pulled = stream_->pull({SampleFormat::I16, i16.data(), n}, stamp); break;
        default: pulled = stream_->pull({SampleFormat::U16, u16.data(), n}, stamp); break;
      }
      // A block the stream did not serve is not recorded, so the recorded instants belong to
      // blocks that the callback really filled.
      if (!pulled) continue;
      std::lock_guard lock(mutex_);
      // Set for an empty block as well, since it too shows that the device has begun to ask.
      if (!first_) first_ = now;
      if (channels_.size() < ch) channels_.resize(ch);
      bool loud = false;
      // Steps by whole frames; with n at 0 the loop does nothing.
      for (std::size_t k = 0; k + ch <= n; k += ch) {
        float v0 = 0.0f;
        for (std::size_t c = 0; c < ch; ++c) {
          float v = 0.0f;
          if (config.format == SampleFormat::F32) v = f[k + c];
          if (config.format == SampleFormat::I16) v = i16[k + c] / 32768.0f;
          if (config.format == SampleFormat::U16) {
            // Unsigned samples have their zero at 32768: 32768 gives 0.0 and 40960 gives 0.25. The
            // cast to int comes first so that values under the middle become negative.
            v = (static_cast<int>(u16[k + c]) - 32768) / 32768.0f;
            raw_.push_back(u16[k + c]);
          }
          channels_[c].push_back(v);
          if (c == 0) v0 = v;
        }
        out_.push_back(v0);
        // Loudness is judged on the first channel alone. The ramp test starts with a sample of
        // value 0, yet its first block still counts as loud through the samples that follow.
        loud = loud || v0 != 0.0f;
      }
      // The instant is when the block was asked for, not when its sound would be heard; tests add
      // the latency and the block's frames themselves.
      if (loud) last_loud_ = now;
      if (loud && !first_loud_) first_loud_ = now;
    }
  }

  std::shared_ptr<audio::fake::StreamControl> stream_;
  const std::size_t frames_;
  const std::chrono::milliseconds period_;
  const std::chrono::nanoseconds latency_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> empty_{false};
  mutable std::mutex mutex_;
  std::vector<float> out_;
  std::vector<std::vector<float>> channels_;
  std::vector<std::uint16_t> raw_;
  std::optional<Clock::time_point> last_loud_;
  std::optional<Clock::time_point> first_;
  std::optional<Clock::time_point> first_loud_;
  std::thread thread_;
};

// A rigctld stand-in that notes when PTT went on and off.
struct PttWatch {
  // The mutex and the event list are held by shared pointers because script() copies the whole
  // struct into its closure. The copy used by the peer's thread and the original in the test then
  // see one list.
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::pair<std::string, Clock::time_point>>> events =
      std::make_shared<std::vector<std::pair<std::string, Clock::time_point>>>();
  // Copied by value into the closure, so the replies must be set before script() is called; a
  // later change would not reach the peer.
  std::string on_reply = "RPRT 0\n";
  std::string off_reply = "RPRT 0\n";

  ScriptPeer::Script script() const {
    return [copy = *this](const std::string& line) {
      {
        std::lock_guard lock(*copy.mutex);
        // Recorded before the reply goes out, so once the playback has its answer the event is
        // already in the list.
        copy.events->emplace_back(line, Clock::now());
      }
      // Only the two PTT commands are known; any other line gets an error code, which would show
      // up in the report.
      return radio_test::reply(line == "T 0" ? copy.off_reply : line == "T 1" ? copy.on_reply : "RPRT -11\n");
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(*mutex);
    std::vector<std::string> out;
    for (const auto& e : *events) out.push_back(e.first);
    return out;
  }
  // Gives the first time the line came in. When "T 0" is tried three times, this is the first
  // attempt.
  std::optional<Clock::time_point> when(const std::string& line) const {
    std::lock_guard lock(*mutex);
    for (const auto& e : *events) {
      if (e.first == line) return e.second;
    }
    return std::nullopt;
  }
};

// Each test gets a fresh fake host. The helpers start a playback on it with no lead, no tail and
// half level unless told otherwise; a link of nullopt means that no PTT is commanded.
class Playback : public ::testing::Test {
 protected:
  std::shared_ptr<audio::fake::FakeDevice> add_device(StreamConfig config = {2, 48000, SampleFormat::F32}) {
    return host_->add(audio::fake::output_device(kDevice, config));
  }
  sstv_tx_audio::TxPlayback start(std::shared_ptr<const sstv_tx::TxSignal> signal, std::optional<RigLinkConfig> link,
                                  std::uint32_t lead_ms = 0, std::uint32_t tail_ms = 0, float level = 0.5f,
                                  sstv_tx_audio::Timing timing = {}) {
    return sstv_tx_audio::start_playback(std::move(signal), kDevice, level, std::move(link), lead_ms, tail_ms, host_,
                                         timing);
  }
  // Waits for the single report, then joins the playback. Without a report it returns a failed
  // one, so the caller's checks can go on without reading an empty optional.
  static TxReport report_of(sstv_tx_audio::TxPlayback& p, std::chrono::seconds within = 20s) {
    auto [status, report] = p.report.recv_timeout(within);
    EXPECT_EQ(status, core::RecvStatus::Value) << "no report";
    p.join();
    return report.value_or(TxReport{core::fail("pas de rapport"), false, false});
  }
  static RigLinkConfig hamlib_at(const ScriptPeer& peer) {
    return RigLinkConfig{RigLinkConfig::Hamlib{{net::ipv4_loopback(), peer.port()}}};
  }

  std::shared_ptr<audio::fake::FakeHost> host_ = std::make_shared<audio::fake::FakeHost>();
};

std::vector<float> constant(std::size_t n, float v) { return std::vector<float>(n, v); }

// No Pump runs here, so the device never asks for sound and the playback stays in its wait for a
// first block. A stop at that point is a clean ending: no error, no link opened, and the stream
// let go.
TEST_F(Playback, StopBeforeTheFirstBlockOpensNoLink) {
  auto device = add_device();
  PttWatch watch;
  ScriptPeer peer(watch.script());
  auto p = start(signal_of(constant(4800, 0.5f)), hamlib_at(peer));
  ASSERT_NE(device->wait_for_stream(0, 2s), nullptr);
  p.stop->store(true);
  const TxReport r = report_of(p);
  EXPECT_TRUE(r.result.has_value());
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.ptt_off_failed);
  EXPECT_EQ(peer.connections(), 0);
  EXPECT_TRUE(device->streams()[0]->dropped());

  // A stop raised before the thread even looks: nothing is opened at all.
  auto host = std::make_shared<audio::fake::FakeHost>();
  auto only = host->add(audio::fake::output_device(kDevice));
  auto signal = signal_of(constant(10, 0.1f));
  auto [tx, rx] = core::make_channel<TxReport>();
  auto stop = std::make_shared<std::atomic<bool>>(true);
  // Called directly on this thread with the stop flag already up. The call returns only when the
  // run is over, so the report must be in the channel and try_recv() needs no wait.
  sstv_tx_audio::run_playback(signal, kDevice, 0.5f, hamlib_at(peer), 0, 0, host, {}, stop,
                              std::make_shared<std::atomic<std::uint64_t>>(0), std::move(tx));
  const auto early = rx.try_recv();
  ASSERT_TRUE(early.has_value());
  EXPECT_TRUE(early->result.has_value());
  EXPECT_TRUE(early->stopped);
  EXPECT_TRUE(only->streams().empty());
}

// The stop arrives after PTT is on but before the sound starts. The transmitter must be released
// at once and the signal must stay untouched: the device got silence only, and progress stands at
// 0.
TEST_F(Playback, StopDuringTheLeadReleasesPttAndPlaysNothing) {
  auto device = add_device();
  PttWatch watch;
  ScriptPeer peer(watch.script());
  auto p = start(signal_of(constant(4800, 0.5f)), hamlib_at(peer), /*lead_ms=*/3000);
  Pump pump(device->wait_for_stream(0, 2s), 480, 5ms);
  // The loop waits for PTT to be seen by the peer; the 5 s limit keeps a playback that never keys
  // from hanging the test.
  const auto deadline = Clock::now() + 5s;
  while (!watch.when("T 1") && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(watch.when("T 1"));
  p.stop->store(true);
  const TxReport r = report_of(p);
  pump.finish();
  EXPECT_TRUE(r.result.has_value());
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(watch.lines(), (std::vector<std::string>{"T 1", "T 0"}));
  EXPECT_LT(*watch.when("T 0") - *watch.when("T 1"), 1s);  // obeyed well before the lead ended
  const auto out = pump.first_channel();
  // Checked first because all_of is true for an empty range: without a block, the next check would
  // prove nothing.
  EXPECT_FALSE(out.empty());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(p.progress->load(), 0u);
}

// The stream opens, but nobody pulls from it. The playback has to give up after 3 s and leave the
// radio alone; the upper bound of 5 s shows that it does not wait for some longer deadline.
TEST_F(Playback, NoFirstBlockWithinThreeSeconds) {
  auto device = add_device();
  PttWatch watch;
  ScriptPeer peer(watch.script());
  const auto begun = Clock::now();
  auto p = start(signal_of(constant(4800, 0.5f)), hamlib_at(peer));
  const TxReport r = report_of(p);
  const auto waited = Clock::now() - begun;
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error(), "La sortie TX ne fournit aucun bloc audio");
  EXPECT_FALSE(r.ptt_off_failed);
  EXPECT_GE(waited, 3s);
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(peer.connections(), 0);  // PTT is keyed only once the device consumes audio
}

TEST_F(Playback, StalledStreamEndsTheTransmissionAndReleases) {
  auto device = add_device();
  PttWatch watch;
  ScriptPeer peer(watch.script());
  // Five seconds of sound, so the signal cannot come to its own end before the pump is paused.
  auto p = start(signal_of(constant(48000 * 5, 0.5f)), hamlib_at(peer));
  Pump pump(device->wait_for_stream(0, 2s), 480, 5ms);
  const auto deadline = Clock::now() + 5s;
  while (p.progress->load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
  // Paused only once progress has moved: the stall then falls within the sound, not in the wait
  // for the first block, which has another message.
  pump.pause(true);
  const auto stalled = Clock::now();
  const TxReport r = report_of(p);
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error(), "Flux audio TX interrompu");
  EXPECT_FALSE(r.ptt_off_failed);
  EXPECT_GE(Clock::now() - stalled, 2s);
  // A failed audio stream must still lead to one release, and to one only when it is accepted.
  EXPECT_EQ(watch.lines(), (std::vector<std::string>{"T 1", "T 0"}));
}

TEST_F(Playback, LoopedSignalWrapsAndEndsAtItsLimit) {
  // The real limit is checked here, because the test then shortens it to 1 s and would not notice
  // a change of the default.
  EXPECT_EQ(sstv_tx_audio::Timing{}.loop_limit, 300s);
  auto device = add_device({1, 48000, SampleFormat::F32});
  // Four samples 0.1, 0.2, 0.3, 0.4 repeated; the device runs at 32 kHz so positions fall between
  // samples, and the neighbour of the last sample is the first.
  sstv_tx_audio::Timing timing;
  timing.loop_limit = 1s;
  // Replaces the 48 kHz default given above, before the playback starts and asks for it.
  device->set_default(audio::Direction::Output, StreamConfig{1, 32000, SampleFormat::F32});
  auto p = start(signal_of({0.1f, 0.2f, 0.3f, 0.4f}, /*looped=*/true), std::nullopt, 0, 0, 1.0f, timing);
  Pump pump(device->wait_for_stream(0, 2s), 320, 5ms);
  const auto begun = Clock::now();
  const TxReport r = report_of(p);
  pump.finish();
  EXPECT_TRUE(r.result.has_value());
  EXPECT_FALSE(r.stopped);
  EXPECT_GE(Clock::now() - begun, 1s);
  const auto out = pump.first_channel();
  // Silence comes before the gate opens. As no sample of the signal is 0, the first non-zero frame
  // is its position 0.
  const auto first = std::find_if(out.begin(), out.end(), [](float v) { return v != 0.0f; });
  ASSERT_NE(first, out.end());
  // step 1.5: positions 0, 1.5, 3, 4.5→0.5, 2, 3.5, 5→1, …
  const std::vector<float> expected = {0.1f, 0.25f, 0.4f, 0.15f, 0.3f, 0.25f, 0.2f, 0.35f};
  // Values between samples are interpolated linearly. Position 1.5 lies between 0.2 and 0.3 and
  // gives 0.25; position 3.5 lies between the last sample, 0.4, and the first, 0.1, and also gives
  // 0.25. A loop that did not join its ends would miss the latter.
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(first[k], expected[k], 1e-6) << k;
  // The pump can pull at most 320 frames per 5 ms, 64,000 in the one second allowed; 20,000 shows
  // that the signal repeated many times and leaves room for a slow machine.
  EXPECT_GT(std::count_if(first, out.end(), [](float v) { return v != 0.0f; }), 20000);
}

TEST_F(Playback, TuneSignalLoopsWithoutAJumpAtItsSeam) {
  // The program's own tune signal on a 44.1 kHz device, past several seams (one second each).
  auto device = add_device({1, 44100, SampleFormat::F32});
  sstv_tx_audio::Timing timing;
  timing.loop_limit = 2500ms;
  auto tune = sstv_tx::tune_signal();
  auto p = start(tune, std::nullopt, 0, 0, 1.0f, timing);
  EXPECT_TRUE(p.has_label);
  // The total counts one turn of the loop, not what is played within the limit.
  EXPECT_EQ(p.total_samples, 48000u);
  Pump pump(device->wait_for_stream(0, 2s), 441, 5ms);
  const TxReport r = report_of(p);
  pump.finish();
  ASSERT_TRUE(r.result.has_value());
  const auto out = pump.first_channel();
  const auto first = std::find_if(out.begin(), out.end(), [](float v) { return v != 0.0f; });
  // A 1750 Hz sine of amplitude 0.8 moves at most 2π·1750/44100·0.8 per frame.
  const double max_step = 2 * std::numbers::pi * 1750.0 / 44100.0 * 0.8 * 1.01;
  // Without its 1 % margin the limit is about 0.1995 per frame. A seam that broke the phase could
  // jump by more than that.
  double largest = 0.0;
  // base() of the reverse iterator points one past the last non-zero frame, so the cut from sound
  // to silence at the end is not taken for a jump.
  const auto last = std::find_if(out.rbegin(), out.rend(), [](float v) { return v != 0.0f; }).base();
  // More than two seconds of device frames, so the range goes over at least two seams.
  ASSERT_GT(last - first, 2 * 44100);
  for (auto it = first + 1; it != last; ++it) largest = std::max<double>(largest, std::fabs(*it - it[-1]));
  EXPECT_LE(largest, max_step);
  // A nearly silent or much slower signal would also stay under the limit; coming within 10 % of
  // it shows that the full sine was played.
  EXPECT_GT(largest, max_step * 0.9);
}

TEST_F(Playback, InternalFailureIsReportedAndNothingEscapes) {
  struct ThrowingHost final : audio::Host {
    // Thrown while the playback looks for its device. An exception leaving a thread's function
    // would end the whole program, so it has to be caught there and turned into a report.
    core::Result<std::vector<audio::DevicePtr>> devices() override { throw std::runtime_error("panne"); }
    audio::DevicePtr default_device(audio::Direction) override { return nullptr; }
  };
  auto p = sstv_tx_audio::start_playback(signal_of(constant(48, 0.5f)), kDevice, 0.5f, std::nullopt, 0, 0,
                                         std::make_shared<ThrowingHost>());
  const TxReport r = report_of(p);
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error(), "Erreur interne TX. Vérifier le retour en réception puis utiliser PTT OFF.");
  EXPECT_TRUE(r.ptt_off_failed);  // so that the owner offers the PTT OFF retry
  EXPECT_FALSE(r.stopped);
}

TEST_F(Playback, RateConversionToA44100HzStereoDevice) {
  auto device = add_device({2, 44100, SampleFormat::F32});
  std::vector<float> ramp(4800);
  // Each sample holds its own position, n / 4800, so an output value tells exactly which place in
  // the signal it was read from.
  for (std::size_t n = 0; n < ramp.size(); ++n) ramp[n] = static_cast<float>(n) / 4800.0f;
  auto signal = signal_of(ramp);
  auto p = start(signal, std::nullopt, 0, 0, 0.5f);
  Pump pump(device->wait_for_stream(0, 2s), 441, 5ms);
  const TxReport r = report_of(p);
  pump.finish();
  ASSERT_TRUE(r.result.has_value()) << r.result.error();
  EXPECT_EQ(p.progress->load(), 4800u);
  EXPECT_EQ(p.total_samples, 4800u);
  const auto channels = pump.frames_by_channel();
  ASSERT_EQ(channels.size(), 2u);
  // The single signal goes to both channels unchanged.
  EXPECT_EQ(channels[0], channels[1]);
  const auto& out = channels[0];
  // The gate opens at a block boundary; frame k of the signal is at position k · 48000/44100.
  const auto start_it = std::find_if(out.begin() + 1, out.end(), [](float v) { return v != 0.0f; }) - 1;
  const double step = 48000.0 / 44100.0;
  std::size_t k = 0;
  // Stops short of position 4799, the last sample, which has no neighbour to its right to
  // interpolate with.
  for (auto it = start_it; k * step < 4799.0 && it != out.end(); ++it, ++k) {
    ASSERT_NEAR(*it, 0.5 * (k * step) / 4800.0, 1e-5) << k;
  }
  // 4799 / step is about 4409.08, so 4410 frames must have been compared. A smaller k would mean
  // that the output ran out before the signal did.
  EXPECT_EQ(k, static_cast<std::size_t>(std::ceil(4799.0 / step)));
}

TEST_F(Playback, SampleFormatsAndLevel) {
  for (const auto format : {SampleFormat::I16, SampleFormat::U16}) {
    auto host = std::make_shared<audio::fake::FakeHost>();
    auto device = host->add(audio::fake::output_device(kDevice, {1, 48000, format}));
    // Samples of 0.5 at level 0.5 give 0.25, which is 8192 in 16-bit steps of 1/32768.
    auto p = sstv_tx_audio::start_playback(signal_of(constant(480, 0.5f)), kDevice, 0.5f, std::nullopt, 0, 0, host);
    Pump pump(device->wait_for_stream(0, 2s), 480, 5ms);
    const TxReport r = report_of(p);
    pump.finish();
    ASSERT_TRUE(r.result.has_value());
    if (format == SampleFormat::U16) {
      const auto raw = pump.raw();
      ASSERT_FALSE(raw.empty());
      // Silence in the unsigned format is the middle value; a 0 here would be full negative swing.
      EXPECT_EQ(raw.front(), 32768);  // silence before the gate
      // Flipping the top bit turns a signed sample into its unsigned form: 8192 becomes 40960.
      EXPECT_NE(std::find(raw.begin(), raw.end(), 8192 ^ 0x8000), raw.end());
    } else {
      const auto out = pump.first_channel();
      EXPECT_NE(std::find(out.begin(), out.end(), 8192.0f / 32768.0f), out.end());
    }
  }

  struct Case {
    float level;
    bool accepted;
  };
  // Both ends of the range, 0.01 and 1.0, are accepted. NaN needs its own row because every
  // ordered comparison with it is false, so a check written as "too low or too high" would let it
  // through.
  for (const Case c : {Case{0.01f, true}, Case{1.0f, true}, Case{0.0099f, false}, Case{1.01f, false},
                       Case{std::nanf(""), false}, Case{-0.5f, false}}) {
    auto host = std::make_shared<audio::fake::FakeHost>();
    auto device = host->add(audio::fake::output_device(kDevice));
    auto p = sstv_tx_audio::start_playback(signal_of(constant(48, 1.0f)), kDevice, c.level, std::nullopt, 0, 0, host);
    std::unique_ptr<Pump> pump;
    // A refused level opens no stream, so there is nothing to pump, and waiting for a stream would
    // only cost the 2 s.
    if (c.accepted) pump = std::make_unique<Pump>(device->wait_for_stream(0, 2s), 480, 5ms);
    const TxReport r = report_of(p);
    if (c.accepted) {
      EXPECT_TRUE(r.result.has_value()) << c.level;
      pump->finish();
      const auto out = pump->first_channel();
      // The samples are 1.0, so the output is the level itself and can be compared exactly.
      EXPECT_NE(std::find(out.begin(), out.end(), c.level), out.end()) << c.level;
    } else {
      ASSERT_FALSE(r.result.has_value()) << c.level;
      EXPECT_EQ(r.result.error(), "Niveau TX invalide");
      EXPECT_TRUE(device->streams().empty());
    }
  }
}

TEST_F(Playback, ResultLineJoinsAudioAndPttErrors) {
  // Refused PTT ON, then refused PTT OFF (three attempts): both texts, PTT ON first.
  {
    auto device = add_device();
    // Naming only the replies leaves the mutex and the event list to their default initialisers.
    PttWatch watch{.on_reply = "RPRT -1\n", .off_reply = "RPRT -2\n"};
    ScriptPeer peer(watch.script());
    auto p = start(signal_of(constant(4800, 0.5f)), hamlib_at(peer));
    Pump pump(device->wait_for_stream(0, 2s), 480, 5ms);
    const TxReport r = report_of(p);
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error(),
              "Hamlib a refusé « T 1 » : RPRT -1 • PTT OFF non confirmé : Hamlib a refusé « T 0 » : RPRT -2. "
              "Couper l’émission au poste puis réessayer PTT OFF.");
    EXPECT_TRUE(r.ptt_off_failed);
    EXPECT_FALSE(r.stopped);
    // A refused PTT ON does not prove that the radio stayed in reception, so the release is still
    // tried, three times as it is refused too.
    EXPECT_EQ(watch.lines(), (std::vector<std::string>{"T 1", "T 0", "T 0", "T 0"}));
  }
  // A clean sound with a refused release: the PTT error alone.
  {
    // A host of its own, since the fixture's host already holds a device of this name from the
    // first block.
    auto host = std::make_shared<audio::fake::FakeHost>();
    auto device = host->add(audio::fake::output_device(kDevice));
    PttWatch watch{.off_reply = "RPRT -2\n"};
    ScriptPeer peer(watch.script());
    auto p = sstv_tx_audio::start_playback(signal_of(constant(480, 0.5f)), kDevice, 0.5f, hamlib_at(peer), 0, 0, host);
    Pump pump(device->wait_for_stream(0, 2s), 480, 5ms);
    const TxReport r = report_of(p);
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error(),
              "PTT OFF non confirmé : Hamlib a refusé « T 0 » : RPRT -2. Couper l’émission au poste puis réessayer "
              "PTT OFF.");
    EXPECT_TRUE(r.ptt_off_failed);
  }
  // A stream error while playing, PTT released fine: the audio error alone.
  {
    auto host = std::make_shared<audio::fake::FakeHost>();
    auto device = host->add(audio::fake::output_device(kDevice));
    PttWatch watch;
    ScriptPeer peer(watch.script());
    auto p =
        sstv_tx_audio::start_playback(signal_of(constant(48000 * 5, 0.5f)), kDevice, 0.5f, hamlib_at(peer), 0, 0, host);
    auto stream = device->wait_for_stream(0, 2s);
    Pump pump(stream, 480, 5ms);
    const auto deadline = Clock::now() + 5s;
    while (p.progress->load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    // Raised only once progress has moved, so PTT is on and the sound under way. The device's own
    // text is kept behind a prefix that names the output.
    stream->raise_error("périphérique débranché");
    const TxReport r = report_of(p);
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error(), "Sortie audio TX : périphérique débranché");
    EXPECT_FALSE(r.ptt_off_failed);
    EXPECT_EQ(watch.lines(), (std::vector<std::string>{"T 1", "T 0"}));
  }
}

TEST_F(Playback, DeviceRefusals) {
  struct Case {
    const char* what;
    std::optional<StreamConfig> config;  // absent: no device of that name
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing device", std::nullopt, "Périphérique indisponible : Sortie TX"},
      {"32-bit integers", StreamConfig{2, 48000, SampleFormat::I32}, "Format de sortie TX non pris en charge : I32"},
      {"rate too low", StreamConfig{2, 4000, SampleFormat::F32}, "Format de sortie audio TX invalide"},
      {"rate too high", StreamConfig{2, 192001, SampleFormat::F32}, "Format de sortie audio TX invalide"},
      {"no channel", StreamConfig{0, 48000, SampleFormat::F32}, "Format de sortie audio TX invalide"},
  };
  for (const Case& c : cases) {
    auto host = std::make_shared<audio::fake::FakeHost>();
    if (c.config) {
      auto spec = audio::fake::output_device(kDevice, *c.config);
      // The host also lists a configuration that would do. The refusal must come all the same,
      // which shows that the playback goes by the device's default and does not switch to another
      // entry.
      spec.output_configs = std::vector<audio::SupportedConfig>{{2, 48000, 48000, SampleFormat::F32}};
      host->add(spec);
    } else {
      // Another output is present, so this row also checks that the sound does not go to a device
      // the user did not choose.
      host->add(audio::fake::output_device("Autre sortie"));
    }
    PttWatch watch;
    ScriptPeer peer(watch.script());
    auto p = sstv_tx_audio::start_playback(signal_of(constant(48, 0.5f)), kDevice, 0.5f, hamlib_at(peer), 0, 0, host);
    const TxReport r = report_of(p);
    ASSERT_FALSE(r.result.has_value()) << c.what;
    EXPECT_EQ(r.result.error(), c.error) << c.what;
    // The format and the device are checked before the link is opened, so a refusal here never
    // keys the radio.
    EXPECT_EQ(peer.connections(), 0) << c.what;
  }
  // A stream that cannot start.
  auto host = std::make_shared<audio::fake::FakeHost>();
  auto spec = audio::fake::output_device(kDevice);
  // The stream opens but refuses to start; its text reaches the report unchanged.
  spec.play_error = "flux refusé par le système";
  host->add(spec);
  auto p = sstv_tx_audio::start_playback(signal_of(constant(48, 0.5f)), kDevice, 0.5f, std::nullopt, 0, 0, host);
  EXPECT_EQ(report_of(p).result.error(), "flux refusé par le système");
}

TEST_F(Playback, SignalThatNeverEndsMissesItsDeadline) {
  auto device = add_device();
  sstv_tx_audio::Timing timing;
  // The deadline follows from the length of the signal plus this margin, shortened here so that
  // the test ends soon after its 0.1 s of sound.
  timing.deadline_margin = 300ms;
  auto p = start(signal_of(constant(4800, 0.5f)), std::nullopt, 0, 0, 0.5f, timing);  // 0.1 s of sound
  Pump pump(device->wait_for_stream(0, 2s), 480, 5ms);
  // The regular blocks keep the stall check quiet, so only the overall deadline can end this run.
  pump.empty_blocks(true);  // blocks keep coming but carry no frame: the signal never advances
  const TxReport r = report_of(p);
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error(), "Délai maximal TX dépassé");
}

TEST_F(Playback, EndOfSoundFromTheDeviceTimestamps) {
  // Lead 0 and tail 0 by VOX: the report follows the end of the sound at once. With a latency of
  // 120 ms the end is 120 ms after the last loud block plus its signal frames; a device that gives
  // no latency counts 250 ms.
  struct Case {
    std::chrono::nanoseconds latency;
    std::chrono::milliseconds expected;
  };
  for (const Case c : {Case{120ms, 120ms}, Case{-1ms, 250ms}}) {
    auto host = std::make_shared<audio::fake::FakeHost>();
    auto device = host->add(audio::fake::output_device(kDevice, {1, 48000, SampleFormat::F32}));
    // 0.105 s: the last block carries 240 signal frames, 5 ms.
    auto p = sstv_tx_audio::start_playback(signal_of(constant(5040, 0.5f)), kDevice, 0.5f, std::nullopt, 0, 0, host);
    // Of the 5040 samples, ten full blocks take 4800 and the eleventh takes the last 240, followed
    // by silence.
    Pump pump(device->wait_for_stream(0, 2s), 480, 5ms, c.latency);
    const TxReport r = report_of(p);
    const auto reported = Clock::now();
    ASSERT_TRUE(r.result.has_value());
    const auto last = pump.last_loud_block();
    ASSERT_TRUE(last);
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(reported - *last);
    // For the 120 ms row the report must come 125 ms to just under 225 ms after the last loud
    // block was asked for; for the row without a latency, 255 ms to just under 355 ms. An earlier
    // report would mean a release that cuts off the end of the sound.
    EXPECT_GE(after, c.expected + 5ms);
    EXPECT_LT(after, c.expected + 5ms + 100ms);
  }
}

TEST_F(Playback, LeadAndTailAroundTheSoundCappedAtThreeSeconds) {
  struct Case {
    std::uint32_t lead_ms, tail_ms;
    std::chrono::milliseconds lead, tail;  // as waited
  };
  // The second row asks for a minute of lead and a tail of over 46 days, close to the top of 32
  // bits; both must be cut to 3000 ms, with no overflow on the way.
  for (const Case c : {Case{100, 300, 100ms, 300ms}, Case{60'000, 4'000'000'000u, 3000ms, 3000ms}}) {
    auto host = std::make_shared<audio::fake::FakeHost>();
    auto device = host->add(audio::fake::output_device(kDevice, {2, 48000, SampleFormat::F32}));
    PttWatch watch;
    ScriptPeer peer(watch.script());
    auto p = sstv_tx_audio::start_playback(signal_of(constant(4800, 0.5f)), kDevice, 0.5f, hamlib_at(peer), c.lead_ms,
                                           c.tail_ms, host);
    Pump pump(device->wait_for_stream(0, 2s), 480, 5ms, 50ms);
    const TxReport r = report_of(p);
    ASSERT_TRUE(r.result.has_value()) << r.result.error();
    EXPECT_FALSE(r.stopped);
    const auto first = pump.first_block();
    const auto loud = pump.first_loud_block();
    const auto last = pump.last_loud_block();
    const auto on = watch.when("T 1");
    const auto off = watch.when("T 0");
    ASSERT_TRUE(first && loud && last && on && off) << c.lead_ms;
    // PTT before the first block would put a silent carrier on the air if the device never
    // started.
    EXPECT_GT(*on, *first) << c.lead_ms;  // keyed only once the device consumes audio
    // The sound starts with the first block after the lead.
    const auto lead = std::chrono::duration_cast<std::chrono::milliseconds>(*loud - *on);
    EXPECT_GE(lead, c.lead) << c.lead_ms;
    EXPECT_LT(lead, c.lead + 100ms) << c.lead_ms;
    // End of sound = last loud block + 50 ms latency + its frames; then the tail.
    const auto tail = std::chrono::duration_cast<std::chrono::milliseconds>(*off - (*last + 50ms + 10ms));
    // The first row accepts a tail from 290 ms to just under 400 ms, the capped one from 2990 ms
    // to just under 3100 ms.
    EXPECT_GE(tail, c.tail - 10ms) << c.tail_ms;
    EXPECT_LT(tail, c.tail + 100ms) << c.tail_ms;
  }
}

TEST(SleepUnlessStopped, WaitsTheWholeDurationOrStopsWithinASlice) {
  std::atomic<bool> stop{false};
  auto begun = Clock::now();
  // True means that the whole time has passed without a stop.
  EXPECT_TRUE(sstv_tx_audio::sleep_unless_stopped(55ms, stop));
  EXPECT_GE(Clock::now() - begun, 55ms);
  EXPECT_TRUE(sstv_tx_audio::sleep_unless_stopped(0ms, stop));
  stop = true;
  // The flag counts even when there is nothing to wait for, so a lead or tail of 0 does not hide a
  // stop.
  EXPECT_FALSE(sstv_tx_audio::sleep_unless_stopped(0ms, stop));
  stop = false;
  std::thread raiser([&] {
    std::this_thread::sleep_for(30ms);
    stop = true;
  });
  begun = Clock::now();
  // The stop comes after 30 ms of a 10 s wait. Returning within 500 ms shows that the flag is
  // looked at during the wait and not just at its end.
  EXPECT_FALSE(sstv_tx_audio::sleep_unless_stopped(10s, stop));
  EXPECT_LT(Clock::now() - begun, 500ms);
  raiser.join();
}

}  // namespace
