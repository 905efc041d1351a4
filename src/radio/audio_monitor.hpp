// The receive monitor: the receive input heard on headphones. Its own input stream on the receive
// device fills a short ring; an output stream on the headphone device plays the ring with linear
// rate conversion and a gain the owner may change at any time.
//
//   auto monitor = audio::start_monitor(input, headphones, volume);   // returns at once
//   each frame:   while (auto s = monitor.try_status()) …              // Active / Failed
//                 level = std::max(monitor.take_peak(), level * 0.85f);
//   slider moved: monitor.set_gain(volume);
//   stop:         drop the handle (the thread closes both streams and ends by itself).
//   new devices:  monitor = audio::restart_monitor(std::move(monitor), input, headphones, volume);
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "platform/audio.hpp"

namespace audio {

struct MonitorStatus {
  enum class Kind {
    Active,  // both streams run
    Failed,  // opening failed (the thread has ended) or a running stream reported an error
  };
  Kind kind = Kind::Active;
  std::string text;
  bool operator==(const MonitorStatus&) const = default;
};

// Highest absolute input sample, as the bits of a non-negative float (their integer order is the
// float order, so an integer maximum is a float maximum).
using PeakCell = std::atomic<std::uint32_t>;

struct MonitorStop {};

// The owner's side of a running monitor. Dropping it ends the monitor; nothing here waits.
struct MonitorHandle {
  core::Sender<MonitorStop> stop;
  core::Receiver<MonitorStatus> status;
  std::shared_ptr<PeakCell> peak;
  std::shared_ptr<std::atomic<float>> gain;  // linear, written by the owner

  // The next status message, without waiting.
  std::optional<MonitorStatus> try_status() { return status.try_recv(); }
  // The peak since the last call (0.0 after it).
  float take_peak();
  // Clamped to 0..1 (NaN gives 0).
  void set_gain(float value);
};

// Mono samples, oldest first, in storage allocated once: at capacity a new sample drops the oldest.
class SampleQueue {
 public:
  explicit SampleQueue(std::size_t capacity) : data_(capacity) {}
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return data_.size(); }
  float operator[](std::size_t i) const { return data_[(head_ + i) % data_.size()]; }
  void push(float value);
  void drop_front(std::size_t count);

 private:
  std::vector<float> data_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

struct MonitorRing {
  explicit MonitorRing(std::size_t capacity) : samples(capacity), capacity(capacity) {}
  SampleQueue samples;
  double read_pos = 0.0;  // in input samples, from the queue's first sample
  std::size_t capacity;   // input rate ÷ 4: 250 ms of input
};

// The ring with the one lock both callbacks try without waiting.
struct SharedRing {
  explicit SharedRing(std::size_t capacity) : ring(capacity) {}
  std::mutex mutex;
  MonitorRing ring;
};

struct MonitorInputState {
  std::shared_ptr<SharedRing> ring;
  std::shared_ptr<PeakCell> peak;
  std::uint16_t channels = 1;
};

struct MonitorOutputState {
  std::shared_ptr<SharedRing> ring;
  std::shared_ptr<std::atomic<float>> gain;  // read once per block
  std::uint16_t channels = 1;
  double step = 1.0;  // input rate ÷ output rate
};

// Starts the monitor thread and returns at once; failures arrive as Failed. `host` null means
// the default audio host.
MonitorHandle start_monitor(std::string input_device, std::string output_device, float gain,
                            std::shared_ptr<Host> host = nullptr);

// A monitor in place of `running`, which is released first. A raw device cannot be opened twice, so
// the new thread opens its devices only once the released thread has closed its streams and ended
// (waiting at most kRestartWait); the caller does not wait.
inline constexpr std::chrono::seconds kRestartWait{5};
MonitorHandle restart_monitor(MonitorHandle running, std::string input_device, std::string output_device, float gain,
                              std::shared_ptr<Host> host = nullptr);

// The thread body: waits for the end of a released monitor (whose status channel closes when its
// thread has ended; none given: nothing to wait for), opens both streams, reports, waits for the
// stop, closes the streams.
void run_monitor(std::shared_ptr<Host> host, std::string input_device, std::string output_device,
                 core::Receiver<MonitorStop> stop, core::Sender<MonitorStatus> status, std::shared_ptr<PeakCell> peak,
                 std::shared_ptr<std::atomic<float>> gain, core::Receiver<MonitorStatus> released = {});

// Input: each whole frame averaged to mono, non-finite values as 0, clamped to −1..1, appended
// when the ring's lock is free; the block's peak raises `peak` either way.
void monitor_input_callback(MonitorInputState& state, std::span<const float> block);
void monitor_input_callback(MonitorInputState& state, std::span<const std::int16_t> block);
void monitor_input_callback(MonitorInputState& state, std::span<const std::uint16_t> block);

// Output: the ring read at `step` times the gain on every channel; silence when the lock is busy.
void monitor_output_callback(MonitorOutputState& state, std::span<float> block);
void monitor_output_callback(MonitorOutputState& state, std::span<std::int16_t> block);
void monitor_output_callback(MonitorOutputState& state, std::span<std::uint16_t> block);

// One interpolated headphone sample; 0.0 and nothing moved when the ring lacks the two samples
// around the read position.
float read_ring_fractional(MonitorRing& ring, double step);

// The monitor streams' error callback: "Entrée audio : {}" for the input stream, "Sortie casque : {}"
// for the output stream, sent as Failed; a failed send is ignored.
void stream_error_callback(core::Sender<MonitorStatus>& status, Direction direction, const std::string& text);

}  // namespace audio
