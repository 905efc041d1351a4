// The receive monitor on the fake audio host: what the input callback stores and counts, what
// the output callback writes in each format, the ring's reading, and the thread's reports,
// waiting and closing.
#include "radio/audio_monitor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <latch>
#include <limits>
#include <new>
#include <numbers>
#include <thread>

#include "platform/audio_fake.hpp"
#include "support/signal.hpp"

// Counts the allocations of the thread that asks for it.
namespace {
// Thread-local, so only the thread that raises the flag is counted; what other threads allocate
// meanwhile, such as a running monitor thread, leaves the total alone.
thread_local bool counting_allocations = false;
std::atomic<int> counted_allocations{0};
// malloc(0) may return null, while operator new must return a usable pointer, so a zero size asks
// for one byte. A failed malloc becomes std::bad_alloc, as callers of new expect.
void* counted_new(std::size_t size) {
  if (counting_allocations) ++counted_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace
// These replacements apply to the whole test program, not just this file. Memory now comes from
// malloc, so the delete forms below must stay in step and give it back with free.
void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace std::chrono_literals;
using audio::MonitorRing;
using audio::MonitorStatus;
using audio::SampleFormat;
using audio::StreamConfig;
using Kind = audio::MonitorStatus::Kind;

constexpr const char* kIn = "Entrée RX";
constexpr const char* kOut = "Casque";

// The cell holds the bits of a float in an atomic integer. This reads them without resetting the
// cell, unlike take_peak.
float peak_of(const audio::PeakCell& cell) { return std::bit_cast<float>(cell.load()); }

// Holds the ring's lock on a thread of its own, as the other callback would.
class RingHolder {
 public:
  // The lock is taken on a second thread because trying a std::mutex again on the thread that owns
  // it is undefined, and the tests call the callbacks on their own thread.
  explicit RingHolder(std::mutex& mutex)
      : thread_([this, &mutex] {
          std::lock_guard lock(mutex);
          held_.count_down();
          release_.wait();
        }) {
    // Returns only once the lock is really held, so a callback called after construction cannot
    // slip in first.
    held_.wait();
  }
  // The latch must open before the join: the thread keeps the lock until release_ reaches zero,
  // and joining first would wait forever.
  ~RingHolder() {
    release_.count_down();
    thread_.join();
  }

 private:
  // Members are initialised in the order they are declared. Both latches must stand before
  // thread_, whose body uses them as soon as it starts.
  std::latch held_{1};
  std::latch release_{1};
  std::thread thread_;
};

// The states of both callbacks around one shared ring, with no device or thread, so that a test
// can call either callback directly and look at the ring between calls.
struct Callbacks {
  std::shared_ptr<audio::SharedRing> ring;
  audio::MonitorInputState input;
  audio::MonitorOutputState output;
  explicit Callbacks(std::size_t capacity, std::uint16_t in_channels = 1, std::uint16_t out_channels = 1,
                     double step = 1.0, float gain = 1.0f)
      : ring(std::make_shared<audio::SharedRing>(capacity)) {
    // Zero bits are the float 0.0, so a fresh cell reads as silence and the first louder sample
    // raises it.
    input = {ring, std::make_shared<audio::PeakCell>(0u), in_channels};
    output = {ring, std::make_shared<std::atomic<float>>(gain), out_channels, step};
  }
  // Copies the ring from oldest to newest without consuming anything. It takes no lock, so call it
  // only when no other thread is using the ring.
  std::vector<float> queued() const {
    std::vector<float> out;
    for (std::size_t i = 0; i < ring->ring.samples.size(); ++i) out.push_back(ring->ring.samples[i]);
    return out;
  }
};

TEST(MonitorInput, StoresMonoSamplesCleanedAndRaisesThePeak) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<float> block;
    std::uint16_t channels;
    std::vector<float> stored;
    float peak;
  };
  // In the stereo row the frames average to (0.5 + 0.25) / 2 = 0.375 and (−1 + 0) / 2 = −0.5, and
  // the fifth value has no partner. The peak is 0.5, not 1, because it is measured on the averaged
  // samples. In the row with infinities the peak of 1 comes from −3 clamped to −1; the infinities
  // are stored as 0.
  const Case cases[] = {
      {"NaN is stored as 0 and leaves the peak", {0.25f, nan, -0.125f}, 1, {0.25f, 0.0f, -0.125f}, 0.25f},
      {"1.5 is stored as 1 and raises the peak to 1", {1.5f, 0.5f}, 1, {1.0f, 0.5f}, 1.0f},
      {"below −1 and infinities", {-3.0f, inf, -inf}, 1, {-1.0f, 0.0f, 0.0f}, 1.0f},
      {"stereo averaged; a partial frame is left out", {0.5f, 0.25f, -1.0f, 0.0f, 0.9f}, 2, {0.375f, -0.5f}, 0.5f},
      {"one NaN channel spoils its frame only", {nan, 0.5f, 0.2f, 0.2f}, 2, {0.0f, 0.2f}, 0.2f},
      {"silence", {0.0f, -0.0f}, 1, {0.0f, 0.0f}, 0.0f},
  };
  for (const Case& c : cases) {
    // A new ring and peak cell for each case, since the peak only rises and would otherwise carry
    // over from the row before.
    Callbacks cb(100, c.channels);
    audio::monitor_input_callback(cb.input, std::span<const float>(c.block));
    EXPECT_EQ(cb.queued(), c.stored) << c.what;
    EXPECT_EQ(peak_of(*cb.input.peak), c.peak) << c.what;
  }

  // Integer formats: x·2^−15 and (x − 32768)·2^−15, averaged over the frame.
  Callbacks cb(100, 2);
  // The frames give (−32768 − 32768) / 2 = −32768, so −1.0; (16384 + 0) / 2 = 8192, so 0.25; and
  // 32767, just under 1.
  const std::vector<std::int16_t> i16{-32768, -32768, 16384, 0, 32767, 32767};
  audio::monitor_input_callback(cb.input, std::span<const std::int16_t>(i16));
  // The midpoint 32768 is taken off first: 0 and 65535 become −32768 and 32767, whose mean of −0.5
  // gives −0.5 / 32768. 49152 becomes 16384, so 0.5, and 32768 is silence.
  const std::vector<std::uint16_t> u16{0, 65535, 49152, 49152, 32768, 32768};
  audio::monitor_input_callback(cb.input, std::span<const std::uint16_t>(u16));
  EXPECT_EQ(cb.queued(), (std::vector<float>{-1.0f, 0.25f, 32767.0f / 32768.0f, -0.5f / 32768.0f, 0.5f, 0.0f}));
  EXPECT_EQ(peak_of(*cb.input.peak), 1.0f);
}

TEST(MonitorInput, PeakIsAnAtomicMaximumTakenByExchange) {
  Callbacks cb(100);
  audio::MonitorHandle handle;
  // Sharing the cell is all take_peak needs, so a bare handle can be tested without starting a
  // monitor.
  handle.peak = cb.input.peak;
  audio::monitor_input_callback(cb.input, std::vector<float>{0.5f, -0.75f});
  audio::monitor_input_callback(cb.input, std::vector<float>{0.25f});  // lower: the peak stays
  // The peak is an absolute value, so −0.75 beats 0.5 and is returned as 0.75. Taking it puts the
  // cell back to zero, which is why the second call finds nothing and the later, quieter −0.125
  // shows up.
  EXPECT_EQ(handle.take_peak(), 0.75f);
  EXPECT_EQ(handle.take_peak(), 0.0f);
  audio::monitor_input_callback(cb.input, std::vector<float>{-0.125f});
  EXPECT_EQ(handle.take_peak(), 0.125f);
}

TEST(MonitorRingLock, HeldRingCostsOneInputBlockAndSilencesOneOutputBlock) {
  Callbacks cb(100, 1, 2);
  audio::monitor_input_callback(cb.input, std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f});
  // Filled with 7 so that a callback returning without writing would be noticed: the buffer must
  // be overwritten with zeros, not left as it was.
  std::vector<float> out(6, 7.0f);
  {
    // The lock is let go only at the end of this block. A callback that waited for it would never
    // return and the test would hang, so getting past these calls shows that neither blocks.
    RingHolder holder(cb.ring->mutex);
    audio::monitor_input_callback(cb.input, std::vector<float>{0.9f, -0.6f});
    audio::monitor_output_callback(cb.output, std::span<float>(out));
  }
  EXPECT_EQ(cb.queued(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));  // the block was not stored
  EXPECT_EQ(peak_of(*cb.input.peak), 0.9f);                              // but its level counts
  EXPECT_EQ(out, std::vector<float>(6, 0.0f));
  // The silent block consumed nothing, so playback picks up at the first queued sample and not
  // three frames later.
  EXPECT_EQ(cb.ring->ring.read_pos, 0.0);

  // Once free, the next blocks go through as usual.
  audio::monitor_input_callback(cb.input, std::vector<float>{0.5f});
  audio::monitor_output_callback(cb.output, std::span<float>(out));
  // Six values on two channels are three frames. Each frame takes one reading of the mono ring and
  // copies it to both channels.
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f}));
}

TEST(MonitorRing, CapacityDropsTheOldestSamples) {
  Callbacks cb(4);
  audio::monitor_input_callback(cb.input, std::vector<float>{0.1f, 0.2f, 0.3f});
  audio::monitor_input_callback(cb.input, std::vector<float>{0.4f, 0.5f, 0.6f});
  // Six samples into four places: 0.1 and 0.2, the oldest, make room for 0.5 and 0.6.
  EXPECT_EQ(cb.queued(), (std::vector<float>{0.3f, 0.4f, 0.5f, 0.6f}));
  // With no capacity nothing is stored, yet the level is still measured, as the peak does not
  // depend on the ring.
  Callbacks none(0);
  audio::monitor_input_callback(none.input, std::vector<float>{0.1f, 0.2f});
  EXPECT_TRUE(none.queued().empty());
  EXPECT_EQ(peak_of(*none.input.peak), 0.2f);
}

TEST(MonitorRing, FractionalReadInterpolatesAndWaitsOnUnderrun) {
  MonitorRing ring(16);
  for (float v : {0.0f, 0.4f, 0.8f}) ring.samples.push(v);
  // Step 0.5: halfway points; the last sample is only ever the right-hand neighbour.
  const std::vector<float> expected{0.0f, 0.2f, 0.4f, 0.6f};
  for (float e : expected) EXPECT_FLOAT_EQ(audio::read_ring_fractional(ring, 0.5), e);
  EXPECT_EQ(ring.samples.size(), 2u);  // the consumed sample is gone
  // Four reads of 0.5 moved two samples in all: one has been taken off the queue and the other is
  // still in read_pos. Whole samples already passed are dropped by the next read that succeeds.
  EXPECT_EQ(ring.read_pos, 1.0);
  // Underrun: position 1 needs samples 1 and 2 of a queue of two.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(audio::read_ring_fractional(ring, 0.5), 0.0f);
  // An underrun returns 0 and changes neither the position nor the queue, however often it is
  // repeated, so a gap in the input delays the sound and skips none of it.
  EXPECT_EQ(ring.read_pos, 1.0);
  EXPECT_EQ(ring.samples.size(), 2u);
  // Input arrives: playback resumes where it stopped.
  ring.samples.push(1.0f);
  // The queue is now 0.4, 0.8, 1.0 with the position at 1, which gives 0.8 exactly; the next read
  // lies halfway between 0.8 and 1.0.
  EXPECT_FLOAT_EQ(audio::read_ring_fractional(ring, 0.5), 0.8f);
  EXPECT_FLOAT_EQ(audio::read_ring_fractional(ring, 0.5), 0.9f);
  EXPECT_EQ(ring.samples.size(), 2u);
  EXPECT_EQ(ring.read_pos, 1.0);

  // A large step skips whole samples; too few left is an underrun at the new position.
  MonitorRing fast(16);
  for (float v : {0.0f, 0.1f, 0.2f, 0.3f, 0.4f}) fast.samples.push(v);
  EXPECT_FLOAT_EQ(audio::read_ring_fractional(fast, 2.5), 0.0f);
  // Position 2.5 lies between 0.2 and 0.3. Two samples are then dropped and the remaining 0.5 plus
  // the step of 2.5 puts the next read at 3.0, with 0.2, 0.3 and 0.4 left in the queue.
  EXPECT_FLOAT_EQ(audio::read_ring_fractional(fast, 2.5), 0.25f);
  EXPECT_EQ(audio::read_ring_fractional(fast, 2.5), 0.0f);  // position 3 in a queue of 3
  EXPECT_EQ(fast.read_pos, 3.0);
  EXPECT_EQ(fast.samples.size(), 3u);
}

TEST(MonitorOutput, WrittenValuesPerFormat) {
  struct Case {
    float s;
    float gain;
    float f32;
    std::int16_t i16;
    std::uint16_t u16;
  };
  // Integer output is the sample times the gain times 32768, cut toward zero and clamped, and U16
  // adds 32768 to that. The last row gives −0.09 × 32768 = −2949.12, so −2949 and 32768 − 2949 =
  // 29819. The rows with 1.9 tell cutting from rounding, which would give 2 and −2.
  const Case cases[] = {
      {0.7f, 0.0f, 0.0f, 0, 32768},  // gain 0 is silence in every format
      {-0.7f, 0.0f, 0.0f, 0, 32768},
      {0.5f, 0.5f, 0.25f, 8192, 40960},
      {1.0f, 1.0f, 1.0f, 32767, 65535},  // 32768 clamped
      {-1.0f, 1.0f, -1.0f, -32768, 0},
      {1.0f / 32768.0f * 1.9f, 1.0f, 1.9f / 32768.0f, 1, 32769},  // truncated toward zero
      {-1.0f / 32768.0f * 1.9f, 1.0f, -1.9f / 32768.0f, -1, 32767},
      {-0.3f, 0.3f, -0.3f * 0.3f, -2949, 29819},
  };
  for (const Case& c : cases) {
    // Two channels each; the ring holds the value twice so that one frame reads it exactly.
    auto fill = [&](Callbacks& cb) {
      cb.ring->ring.samples.push(c.s);
      cb.ring->ring.samples.push(c.s);
      // Written through the shared atomic, which the output callback reads, so the gain can change
      // without touching the callback's state.
      cb.output.gain->store(c.gain);
    };
    Callbacks f(8, 1, 2), i(8, 1, 2), u(8, 1, 2);
    fill(f);
    fill(i);
    fill(u);
    std::vector<float> of(2, 9.0f);
    std::vector<std::int16_t> oi(2, 9);
    std::vector<std::uint16_t> ou(2, 9);
    audio::monitor_output_callback(f.output, std::span<float>(of));
    audio::monitor_output_callback(i.output, std::span<std::int16_t>(oi));
    audio::monitor_output_callback(u.output, std::span<std::uint16_t>(ou));
    EXPECT_EQ(of, std::vector<float>(2, c.f32)) << c.s << " × " << c.gain;
    EXPECT_EQ(oi, std::vector<std::int16_t>(2, c.i16)) << c.s << " × " << c.gain;
    EXPECT_EQ(ou, std::vector<std::uint16_t>(2, c.u16)) << c.s << " × " << c.gain;
  }

  // An empty ring: silence ("U16" silence is 32768), a partial frame silent too.
  Callbacks cb(8, 1, 2);
  // Five values on two channels are two frames and one value over. The 9 shows whether that last
  // value is written as well.
  std::vector<std::uint16_t> ou(5, 9);
  audio::monitor_output_callback(cb.output, std::span<std::uint16_t>(ou));
  EXPECT_EQ(ou, std::vector<std::uint16_t>(5, 32768));
}

// ---------------------------------------------------------------------------------------------

struct Rig {
  std::shared_ptr<audio::fake::FakeHost> host = std::make_shared<audio::fake::FakeHost>();
  std::shared_ptr<audio::fake::FakeDevice> input;
  std::shared_ptr<audio::fake::FakeDevice> output;
  Rig(StreamConfig in, StreamConfig out) {
    input = host->add(audio::fake::input_device(kIn, in));
    output = host->add(audio::fake::output_device(kOut, out));
  }
};

// Empty when no status arrives within the timeout, so callers assert on it before reading the
// value.
std::optional<MonitorStatus> next_status(audio::MonitorHandle& handle, std::chrono::milliseconds timeout = 3s) {
  auto [status, value] = handle.status.recv_timeout(timeout);
  return value;
}

// The monitor thread holds a reference to the host until it ends.
template <class H>
bool thread_ended(const std::shared_ptr<H>& host, std::chrono::milliseconds timeout) {
  // The handle gives the tests no thread to join, so the reference count is polled until the
  // caller's pointer is the only one left. Another copy held in the test would make this run until
  // its timeout.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (host.use_count() > 1) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(MonitorThread, FailuresToStartAreReportedAndEndTheThread) {
  struct Case {
    const char* what;
    std::string input = kIn;
    std::string output = kOut;
    StreamConfig in{2, 48000, SampleFormat::F32};
    StreamConfig out{2, 48000, SampleFormat::F32};
    std::function<void(audio::fake::DeviceSetup&, audio::fake::DeviceSetup&)> setup = {};
    std::string text;
  };
  // The row with the headphone name as input shows that the lookup goes by direction: the device
  // exists, but only as an output. The last three rows get past the names and formats and fail
  // later, while reading the configuration, building a stream or starting it.
  const Case cases[] = {
      {"no input chosen", "", kOut, {}, {}, {}, "Choisir l’entrée RX et la sortie casque."},
      {"no output chosen", kIn, "", {}, {}, {}, "Choisir l’entrée RX et la sortie casque."},
      {"missing input", "Autre", kOut, {}, {}, {}, "Périphérique indisponible : Autre"},
      {"an output name is not an input", kOut, kOut, {}, {}, {}, "Périphérique indisponible : Casque"},
      {"input in I32", kIn, kOut, {2, 48000, SampleFormat::I32}, {}, {}, "Format d’entrée non pris en charge : I32"},
      {"output in I32", kIn, kOut, {}, {2, 48000, SampleFormat::I32}, {}, "Format de sortie non pris en charge : I32"},
      {"output in F64", kIn, kOut, {}, {2, 48000, SampleFormat::F64}, {}, "Format de sortie non pris en charge : F64"},
      {"input default unreadable",
       kIn,
       kOut,
       {},
       {},
       [](auto& i, auto&) { i.default_input = core::fail("pas de configuration"); },
       "pas de configuration"},
      {"output not built", kIn, kOut, {}, {}, [](auto&, auto& o) { o.build_error = "flux refusé"; }, "flux refusé"},
      {"input not started",
       kIn,
       kOut,
       {},
       {},
       [](auto& i, auto&) { i.play_error = "démarrage refusé"; },
       "démarrage refusé"},
  };
  for (const Case& c : cases) {
    auto host = std::make_shared<audio::fake::FakeHost>();
    auto in_setup = audio::fake::input_device(kIn, c.in);
    auto out_setup = audio::fake::output_device(kOut, c.out);
    // Must run before the devices are added, because the host builds them from these settings.
    if (c.setup) c.setup(in_setup, out_setup);
    auto input = host->add(in_setup);
    auto output = host->add(out_setup);
    auto handle = audio::start_monitor(c.input, c.output, 0.5f, host);
    const auto status = next_status(handle);
    ASSERT_TRUE(status) << c.what;
    EXPECT_EQ(*status, (MonitorStatus{Kind::Failed, c.text})) << c.what;
    // The handle is still alive here, so the thread must have ended by itself. After that the
    // single failure report must be the only one, and any stream opened before the failure must be
    // closed again.
    EXPECT_TRUE(thread_ended(host, 2s)) << c.what;  // without the handle being dropped
    EXPECT_FALSE(handle.try_status()) << c.what;
    for (const auto& d : {input, output}) {
      for (const auto& s : d->streams()) EXPECT_TRUE(s->dropped()) << c.what;
    }
  }
}

TEST(MonitorThread, RunsAtTheRightPitchAndLevelWithLiveGain) {
  Rig rig({2, 48000, SampleFormat::F32}, {2, 44100, SampleFormat::I16});
  auto handle = audio::start_monitor(kIn, kOut, 0.5f, rig.host);
  const auto active = next_status(handle);
  ASSERT_TRUE(active);
  EXPECT_EQ(*active, (MonitorStatus{Kind::Active, "Écoute RX active • entrée 48000 Hz → casque 44100 Hz"}));
  auto in = rig.input->wait_for_stream(0, 1s);
  auto out = rig.output->wait_for_stream(0, 1s);
  ASSERT_TRUE(in && out);
  EXPECT_TRUE(in->playing() && out->playing());
  EXPECT_EQ(in->config(), (StreamConfig{2, 48000, SampleFormat::F32}));
  EXPECT_EQ(out->config(), (StreamConfig{2, 44100, SampleFormat::I16}));

  // 10 ms blocks on both sides, 1000 Hz at 0.8 on both input channels; the gain halves midway.
  std::vector<float> heard;
  // 441 output frames and 480 input frames both last 10 ms. The ring therefore gains as much as it
  // loses in each round and neither runs dry nor overflows over the 200 blocks.
  std::vector<std::int16_t> block(441 * 2);
  // Counts across blocks and is not reset, so the sine has no break at a block edge.
  std::uint64_t n = 0;
  for (int b = 0; b < 200; ++b) {
    if (b == 100) handle.set_gain(0.25f);
    std::vector<float> input(480 * 2);
    for (std::size_t f = 0; f < 480; ++f, ++n) {
      input[2 * f] = input[2 * f + 1] =
          0.8f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(n) / 48000.0));
    }
    ASSERT_TRUE(in->feed(input));
    ASSERT_TRUE(out->pull({SampleFormat::I16, block.data(), block.size()}, {}));
    for (std::size_t f = 0; f < 441; ++f) {
      // The ring is mono, so both output channels must carry the same value.
      EXPECT_EQ(block[2 * f], block[2 * f + 1]);
      heard.push_back(static_cast<float>(block[2 * f]) / 32768.0f);
    }
  }
  // The level is measured at the input, before the gain, so it is 0.8 and not 0.4. At 48 samples
  // per cycle the crest falls exactly on a sample.
  EXPECT_NEAR(handle.take_peak(), 0.8f, 1e-3f);
  const auto amplitude = [&](std::size_t from, std::size_t to, double hz) {
    return std::sqrt(test_support::goertzel_power(std::span<const float>(heard).subspan(from, to - from), hz, 44100));
  };
  // After the first block (the ring starts empty), every block plays.
  EXPECT_NEAR(amplitude(441 * 2, 441 * 100, 1000.0), 0.4, 0.4 * 0.01);
  // 0.8 × 0.25 = 0.2. The range starts one block after the change of gain, to keep the switch
  // itself out of the measurement.
  EXPECT_NEAR(amplitude(441 * 101, 441 * 200, 1000.0), 0.2, 0.2 * 0.01);
  // Played at the output rate without conversion, 1000 Hz would be heard at 1088 Hz.
  EXPECT_LT(amplitude(441 * 2, 441 * 100, 1000.0 * 48000.0 / 44100.0), 0.01);
}

TEST(MonitorThread, StreamErrorsAreReportedWhileTheThreadWaitsForItsStop) {
  Rig rig({1, 48000, SampleFormat::U16}, {2, 48000, SampleFormat::F32});
  auto handle = std::make_optional(audio::start_monitor(kIn, kOut, 1.0f, rig.host));
  // Takes the Active report off the queue, so that the next two reads see the errors.
  ASSERT_TRUE(next_status(*handle));
  auto in = rig.input->wait_for_stream(0, 1s);
  auto out = rig.output->wait_for_stream(0, 1s);
  ASSERT_TRUE(in && out);
  ASSERT_TRUE(in->raise_error("périphérique retiré"));
  ASSERT_TRUE(out->raise_error("sous-charge"));
  EXPECT_EQ(next_status(*handle), (MonitorStatus{Kind::Failed, "Entrée audio : périphérique retiré"}));
  EXPECT_EQ(next_status(*handle), (MonitorStatus{Kind::Failed, "Sortie casque : sous-charge"}));
  // A stream error is only reported. Both streams stay open and the thread goes on waiting until
  // the handle goes away.
  EXPECT_FALSE(in->wait_dropped(200ms));
  EXPECT_FALSE(out->dropped());
  EXPECT_FALSE(thread_ended(rig.host, 10ms));

  handle.reset();
  EXPECT_TRUE(in->wait_dropped(500ms));
  EXPECT_TRUE(out->wait_dropped(500ms));
  EXPECT_TRUE(thread_ended(rig.host, 500ms));
}

TEST(MonitorThread, EndsOnAStopMessageOrAHandleDroppedBeforeItOpened) {
  {
    Rig rig({1, 48000, SampleFormat::F32}, {1, 48000, SampleFormat::F32});
    auto handle = audio::start_monitor(kIn, kOut, 1.0f, rig.host);
    ASSERT_TRUE(next_status(handle));
    // Here the handle stays alive, so the stop message alone must end the thread.
    ASSERT_TRUE(handle.stop.send({}));
    EXPECT_TRUE(thread_ended(rig.host, 500ms));
    EXPECT_TRUE(rig.input->streams().at(0)->dropped());
    EXPECT_TRUE(rig.output->streams().at(0)->dropped());
  }
  {
    // Dropped at once: the thread still opens, finds the handle gone and closes again.
    Rig rig({1, 48000, SampleFormat::F32}, {1, 48000, SampleFormat::F32});
    {
      auto handle = audio::start_monitor(kIn, kOut, 1.0f, rig.host);
    }
    EXPECT_TRUE(thread_ended(rig.host, 1s));
    for (const auto& d : {rig.input, rig.output}) {
      for (const auto& s : d->streams()) EXPECT_TRUE(s->dropped());
    }
  }
}

// A host that takes its time to list its devices, as a sound server may.
class SlowHost final : public audio::Host {
 public:
  explicit SlowHost(std::shared_ptr<audio::Host> inner) : inner_(std::move(inner)) {}
  core::Result<std::vector<audio::DevicePtr>> devices() override {
    // Three times the 100 ms allowed to the owner in the test below, so that any wait for the
    // device list would show in the timing.
    std::this_thread::sleep_for(300ms);
    return inner_->devices();
  }
  audio::DevicePtr default_device(audio::Direction d) override { return inner_->default_device(d); }

 private:
  std::shared_ptr<audio::Host> inner_;
};

TEST(MonitorThread, TheOwnerNeverWaitsForTheThread) {
  Rig rig({1, 48000, SampleFormat::F32}, {1, 48000, SampleFormat::F32});
  auto slow = std::make_shared<SlowHost>(rig.host);
  const auto t0 = std::chrono::steady_clock::now();
  auto handle = std::make_optional(audio::start_monitor(kIn, kOut, 1.0f, slow));
  const auto t1 = std::chrono::steady_clock::now();
  // The thread is still listing devices, so there is no status and no level yet; the gain can
  // already be set.
  EXPECT_FALSE(handle->try_status());
  EXPECT_EQ(handle->take_peak(), 0.0f);
  handle->set_gain(0.5f);
  handle.reset();  // while the thread is still looking for its devices
  const auto t2 = std::chrono::steady_clock::now();
  EXPECT_LT(t1 - t0, 100ms);
  EXPECT_LT(t2 - t1, 100ms);
  // The thread goes on alone, opens, sees the handle gone and closes both streams.
  EXPECT_TRUE(thread_ended(slow, 3s));
  ASSERT_EQ(rig.input->streams().size(), 1u);
  ASSERT_EQ(rig.output->streams().size(), 1u);
  EXPECT_TRUE(rig.input->streams()[0]->dropped());
  EXPECT_TRUE(rig.output->streams()[0]->dropped());
}

TEST(MonitorThread, CapacityIsAQuarterSecondOfInput) {
  // The newest rate ÷ 4 samples are kept: a ramp longer than that is heard from its tail.
  for (const std::uint32_t rate : {400u, 403u, 4000u}) {
    Rig rig({1, rate, SampleFormat::F32}, {1, rate, SampleFormat::F32});
    auto handle = audio::start_monitor(kIn, kOut, 1.0f, rig.host);
    ASSERT_TRUE(next_status(handle));
    auto in = rig.input->wait_for_stream(0, 1s);
    auto out = rig.output->wait_for_stream(0, 1s);
    std::vector<float> ramp(rate);
    // Dividing by a power of two keeps each step exact, so values can be compared with EXPECT_EQ.
    // They start above 0 and stay below 1, so none looks like silence or gets clamped.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1) / 8192.0f;
    ASSERT_TRUE(in->feed(ramp));
    std::vector<float> heard(rate);
    ASSERT_TRUE(out->pull({SampleFormat::F32, heard.data(), heard.size()}, {}));
    // Whole-number division: 400 and 403 both give 100. At 403 the first value heard is ramp[303],
    // and ramp[401] is the last one before silence.
    const std::size_t capacity = rate / 4;
    EXPECT_EQ(heard[0], ramp[rate - capacity]) << rate;
    EXPECT_EQ(heard[capacity - 2], ramp[rate - 2]) << rate;
    EXPECT_EQ(heard[capacity - 1], 0.0f) << rate;  // the newest sample waits for its neighbour
  }
}

TEST(MonitorThread, CallbacksAllocateNothingOnceRunning) {
  for (const auto format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
    Rig rig({2, 48000, format}, {2, 44100, format});
    auto handle = audio::start_monitor(kIn, kOut, 0.5f, rig.host);
    ASSERT_TRUE(next_status(handle));
    auto in = rig.input->wait_for_stream(0, 1s);
    auto out = rig.output->wait_for_stream(0, 1s);
    // Raw bytes let one loop serve all three formats. The buffers are made before counting starts,
    // so they don't add to the total.
    std::vector<std::uint8_t> input(480 * 2 * audio::format_size(format), 0x40);
    std::vector<std::uint8_t> output(441 * 2 * audio::format_size(format));
    const audio::InputBuffer in_block{format, input.data(), 480 * 2};
    const audio::OutputBuffer out_block{format, output.data(), 441 * 2};
    counted_allocations = 0;
    counting_allocations = true;
    for (int b = 0; b < 200; ++b) {  // well past the ring's capacity
      in->feed(in_block);
      out->pull(out_block, {});
      handle.set_gain(b % 2 ? 0.25f : 0.75f);
      (void)handle.take_peak();
    }
    // Lowered before the check, because the test library may allocate for its own messages.
    counting_allocations = false;
    EXPECT_EQ(counted_allocations.load(), 0) << audio::format_name(format);
  }
}

// Raw hardware devices open once at a time and take a while to close. Started before the running
// monitor is released, the new one finds them busy; a restart waits for the released thread's end.
TEST(MonitorThread, RestartOpensTheDevicesOnceTheReleasedMonitorClosedThem) {
  auto host = std::make_shared<audio::fake::FakeHost>();
  const auto exclusive = [](audio::fake::DeviceSetup setup) {
    setup.exclusive = true;
    setup.close_time = 150ms;
    return setup;
  };
  auto input = host->add(exclusive(audio::fake::input_device(kIn, {2, 48000, SampleFormat::F32})));
  auto output = host->add(exclusive(audio::fake::output_device(kOut, {2, 48000, SampleFormat::F32})));
  auto running = audio::start_monitor(kIn, kOut, 0.5f, host);
  ASSERT_EQ(next_status(running).value_or(MonitorStatus{}).kind, Kind::Active);

  {
    auto started_first = audio::start_monitor(kIn, kOut, 0.5f, host);
    // The running monitor still holds both devices, so the second one is refused. Its failure must
    // leave the first untouched.
    EXPECT_EQ(next_status(started_first), (MonitorStatus{Kind::Failed, "Périphérique occupé"}));
  }

  for (int round = 1; round <= 3; ++round) {
    // The old handle is moved in and replaced by the new one. The 150 ms closing time falls within
    // next_status's default wait of three seconds.
    running = audio::restart_monitor(std::move(running), kIn, kOut, 0.5f, host);
    const auto status = next_status(running);
    ASSERT_TRUE(status) << round;
    EXPECT_EQ(status->kind, Kind::Active) << round << " " << status->text;
    const auto in = input->streams();
    const auto out = output->streams();
    ASSERT_FALSE(in.empty());
    ASSERT_FALSE(out.empty());
    // All streams but the newest must already be closed when the new monitor reports, which is the
    // order that exclusive devices need.
    for (std::size_t i = 0; i + 1 < in.size(); ++i) EXPECT_TRUE(in[i]->dropped()) << round;
    for (std::size_t i = 0; i + 1 < out.size(); ++i) EXPECT_TRUE(out[i]->dropped()) << round;
    EXPECT_TRUE(in.back()->playing() && out.back()->playing()) << round;
    EXPECT_FLOAT_EQ(running.gain->load(), 0.5f);
  }
}

// A released monitor that had already failed holds nothing: the new one opens at once.
TEST(MonitorThread, RestartAfterAFailureDoesNotWait) {
  Rig rig({2, 48000, SampleFormat::F32}, {2, 48000, SampleFormat::F32});
  auto failed = audio::start_monitor("Autre", kOut, 0.5f, rig.host);
  ASSERT_EQ(next_status(failed).value_or(MonitorStatus{}).kind, Kind::Failed);
  const auto t0 = std::chrono::steady_clock::now();
  auto running = audio::restart_monitor(std::move(failed), kIn, kOut, 0.5f, rig.host);
  ASSERT_EQ(next_status(running).value_or(MonitorStatus{}).kind, Kind::Active);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

}  // namespace
