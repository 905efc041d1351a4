/*
 * Carries sound from an input stream to an output stream through a shared ring, with a detached
 * thread that opens both streams, holds them and closes them. Input callbacks mix each block to
 * mono and push it; output callbacks pull interpolated samples and scale them by the gain. Both
 * only try the ring's lock, so a collision costs a block of sound but neither side waits for the
 * other. The owner reaches the thread through channels and shares the peak and gain with it as
 * atomics. On a restart, the old status channel tells the new thread when the old one has ended.
 */
#include "radio/audio_monitor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <utility>

#include "core/thread.hpp"

namespace audio {

namespace {
// NaN is tested first because std::clamp only compares, and would hand a NaN straight back.
float clamp_gain(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }
}  // namespace

float MonitorHandle::take_peak() {
  if (!peak) return 0.0f;
  // Reading and resetting are one exchange, so a peak raised by the input callback at the same
  // moment is either returned now or kept for the next call.
  return std::bit_cast<float>(peak->exchange(std::bit_cast<std::uint32_t>(0.0f)));
}

void MonitorHandle::set_gain(float value) {
  if (gain) gain->store(clamp_gain(value), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------

void SampleQueue::push(float value) {
  // With no storage the modulo below would divide by zero.
  if (data_.empty()) return;
  // Example with capacity 4, a full queue and head_ 3: the sample goes into slot 3, head_ wraps to
  // 0, slot 0 is now the oldest and size_ stays 4.
  if (size_ == data_.size()) {
    data_[head_] = value;  // the oldest slot takes the newest sample
    head_ = (head_ + 1) % data_.size();
    return;
  }
  data_[(head_ + size_) % data_.size()] = value;
  ++size_;
}

void SampleQueue::drop_front(std::size_t count) {
  // Cutting count to size_ makes an empty queue return on the next line, before the modulo by a
  // storage size that may be 0.
  count = std::min(count, size_);
  if (count == 0) return;
  head_ = (head_ + count) % data_.size();
  size_ -= count;
}

// Whole samples before the read position are dropped first, which leaves read_pos as a fraction
// between two neighbours. With read_pos 2.25 and step 1.5, k is 2, two samples go, the result lies
// a quarter of the way from s0 to s1, and read_pos becomes 1.75. The next call drops one more
// sample and reads at 0.75.
float read_ring_fractional(MonitorRing& ring, double step) {
  const std::size_t size = ring.samples.size();
  // Compared as double before the cast below, because converting a value too large for size_t is
  // undefined.
  if (ring.read_pos >= static_cast<double>(size)) return 0.0f;  // k ≥ size: fewer than k + 2
  const std::size_t k = ring.read_pos >= 1.0 ? static_cast<std::size_t>(ring.read_pos) : 0;
  // k samples are to be dropped and two more are needed to interpolate. Returning before anything
  // changes keeps the position, so playback goes on from there once more input has arrived.
  if (size < k + 2) return 0.0f;
  ring.samples.drop_front(k);
  ring.read_pos -= static_cast<double>(k);
  const float f = static_cast<float>(ring.read_pos);
  const float s0 = ring.samples[0];
  const float s1 = ring.samples[1];
  ring.read_pos += step;
  return s0 + f * (s1 - s0);
}

// ---------------------------------------------------------------------------------------------

namespace {

void raise_peak(PeakCell& peak, float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  std::uint32_t current = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads current, so the comparison is repeated against the latest value,
  // including a reset made by take_peak in between.
  while (bits > current && !peak.compare_exchange_weak(current, bits, std::memory_order_relaxed)) {
  }
}

template <class T>
void store_block(MonitorInputState& state, std::span<const T> block) {
  // Held for the whole block. When the output callback has the lock, ring stays null and these
  // samples are skipped, but the loop still runs to measure the peak.
  std::unique_lock lock(state.ring->mutex, std::try_to_lock);
  MonitorRing* ring = lock.owns_lock() ? &state.ring->ring : nullptr;
  // A channel count of 0 is taken as 1 so that the divisions stay valid. Values after the last
  // whole frame are not read: 7 values in stereo make 3 frames.
  const std::size_t channels = std::max<std::size_t>(state.channels, 1);
  const std::size_t frames = block.size() / channels;
  const float count = static_cast<float>(channels);
  const T* raw = block.data();
  float block_peak = 0.0f;
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += to_float(*raw++);
    float v = sum / count;
    // The finite test has to come before the clamp, which would let a NaN through to the ring and
    // into the samples interpolated from it. Infinity becomes 0 here, not full scale. A stereo
    // frame of 0.5 and -0.1 gives 0.2.
    v = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
    block_peak = std::max(block_peak, std::fabs(v));
    if (ring) ring->samples.push(v);
  }
  if (state.peak) raise_peak(*state.peak, block_peak);
}

// The overloads choose the conversion from the pointer's type, so play_block is written once for
// all three sample formats.
inline void put(float* out, float v) { *out = v; }
inline void put(std::int16_t* out, float v) { *out = to_i16(v); }
inline void put(std::uint16_t* out, float v) { *out = to_u16(v); }

template <class T>
void play_block(MonitorOutputState& state, std::span<T> block) {
  std::unique_lock lock(state.ring->mutex, std::try_to_lock);
  MonitorRing* ring = lock.owns_lock() ? &state.ring->ring : nullptr;
  // One load gives the whole block the same gain, and a missing gain cell mutes it. The ring is
  // read even at gain 0, so it keeps draining while muted.
  const float gain = state.gain ? state.gain->load(std::memory_order_relaxed) : 0.0f;
  const std::size_t channels = std::max<std::size_t>(state.channels, 1);
  const std::size_t frames = block.size() / channels;
  T* out = block.data();
  for (std::size_t f = 0; f < frames; ++f) {
    // One mono sample serves every channel of the frame. Without the lock the read position stays
    // where it was, so the silent block consumes nothing.
    const float s = ring ? read_ring_fractional(*ring, state.step) : 0.0f;
    for (std::size_t c = 0; c < channels; ++c) put(out++, s * gain);
  }
  for (std::size_t i = frames * channels; i < block.size(); ++i) put(out++, 0.0f);  // a partial frame
}

}  // namespace

void monitor_input_callback(MonitorInputState& state, std::span<const float> block) { store_block(state, block); }
void monitor_input_callback(MonitorInputState& state, std::span<const std::int16_t> block) {
  store_block(state, block);
}
void monitor_input_callback(MonitorInputState& state, std::span<const std::uint16_t> block) {
  store_block(state, block);
}

void monitor_output_callback(MonitorOutputState& state, std::span<float> block) { play_block(state, block); }
void monitor_output_callback(MonitorOutputState& state, std::span<std::int16_t> block) { play_block(state, block); }
void monitor_output_callback(MonitorOutputState& state, std::span<std::uint16_t> block) { play_block(state, block); }

void stream_error_callback(core::Sender<MonitorStatus>& status, Direction direction, const std::string& text) {
  (void)status.try_send({MonitorStatus::Kind::Failed, direction == Direction::Input
                                                          ? fmt::format("Entrée audio : {}", text)
                                                          : fmt::format("Sortie casque : {}", text)});
}

// ---------------------------------------------------------------------------------------------

namespace {

// Returns void so that monitor_body can report and leave with a single return statement.
void fail(core::Sender<MonitorStatus>& status, std::string text) {
  (void)status.try_send({MonitorStatus::Kind::Failed, std::move(text)});
}

// The state is copied into the callback, whose shared pointers keep the ring and the peak cell
// alive as long as the callback exists. A format not listed gives an empty callback, which
// monitor_body checks for and reports.
InputCallback input_callback_for(SampleFormat format, MonitorInputState state) {
  switch (format) {
    case SampleFormat::F32:
      return [state](const InputBuffer& b) mutable { monitor_input_callback(state, b.as<float>()); };
    case SampleFormat::I16:
      return [state](const InputBuffer& b) mutable { monitor_input_callback(state, b.as<std::int16_t>()); };
    case SampleFormat::U16:
      return [state](const InputBuffer& b) mutable { monitor_input_callback(state, b.as<std::uint16_t>()); };
    default: return {};
  }
}

// Follows the same pattern as input_callback_for, with the gain cell and step in the copied state;
// the timestamp is ignored.
OutputCallback output_callback_for(SampleFormat format, MonitorOutputState state) {
  switch (format) {
    case SampleFormat::F32:
      return [state](const OutputBuffer& b, const OutputTimestamp&) mutable {
        monitor_output_callback(state, b.as<float>());
      };
    case SampleFormat::I16:
      return [state](const OutputBuffer& b, const OutputTimestamp&) mutable {
        monitor_output_callback(state, b.as<std::int16_t>());
      };
    case SampleFormat::U16:
      return [state](const OutputBuffer& b, const OutputTimestamp&) mutable {
        monitor_output_callback(state, b.as<std::uint16_t>());
      };
    default: return {};
  }
}

// Each step that fails reports its text and returns, and the destruction of the locals closes
// whatever was already opened. Active is sent only after both streams have started.
void monitor_body(std::shared_ptr<Host> host, const std::string& input_device, const std::string& output_device,
                  core::Receiver<MonitorStop>& stop, core::Sender<MonitorStatus>& status,
                  std::shared_ptr<PeakCell> peak, std::shared_ptr<std::atomic<float>> gain) {
  if (!host) host = default_host();
  auto input = find_device(*host, input_device, Direction::Input);
  if (!input) return fail(status, input.error());
  auto output = find_device(*host, output_device, Direction::Output);
  if (!output) return fail(status, output.error());
  auto in_config = (*input)->default_config(Direction::Input);
  if (!in_config) return fail(status, in_config.error());
  auto out_config = (*output)->default_config(Direction::Output);
  if (!out_config) return fail(status, out_config.error());

  // Sized from the input rate because the ring holds mono input samples, whatever the channel
  // counts: 48000 Hz gives 12000 slots.
  auto ring = std::make_shared<SharedRing>(in_config->sample_rate / 4);

  auto in_data = input_callback_for(in_config->format, MonitorInputState{ring, std::move(peak), in_config->channels});
  if (!in_data) {
    return fail(status, fmt::format("Format d’entrée non pris en charge : {}", format_name(in_config->format)));
  }
  // The error callback owns a copy of the sender, so the status channel cannot close while a
  // stream still holds its callback. A restart relies on this to learn that the devices are
  // released.
  auto in_stream = (*input)->build_input_stream(
      *in_config, std::move(in_data),
      [status](const std::string& text) mutable { stream_error_callback(status, Direction::Input, text); });
  if (!in_stream) return fail(status, in_stream.error());

  // Input samples to advance per output sample, since the two default rates may differ: 48000 in
  // and 44100 out gives about 1.088, 44100 in and 48000 out about 0.919.
  const double step = static_cast<double>(in_config->sample_rate) / static_cast<double>(out_config->sample_rate);
  auto out_data =
      output_callback_for(out_config->format, MonitorOutputState{ring, std::move(gain), out_config->channels, step});
  if (!out_data) {
    return fail(status, fmt::format("Format de sortie non pris en charge : {}", format_name(out_config->format)));
  }
  auto out_stream = (*output)->build_output_stream(
      *out_config, std::move(out_data),
      [status](const std::string& text) mutable { stream_error_callback(status, Direction::Output, text); });
  if (!out_stream) return fail(status, out_stream.error());

  // The output starts on an empty ring and plays silence until the input stream has delivered
  // samples.
  if (auto played = (*out_stream)->play(); !played) return fail(status, played.error());
  if (auto played = (*in_stream)->play(); !played) return fail(status, played.error());
  (void)status.try_send({MonitorStatus::Kind::Active, fmt::format("Écoute RX active • entrée {} Hz → casque {} Hz",
                                                                  in_config->sample_rate, out_config->sample_rate)});

  (void)stop.recv();  // a stop message, or the handle gone
  // Closes the streams in the same order as the early returns do, where the output stream,
  // declared later, is destroyed first.
  out_stream->reset();
  in_stream->reset();
}

}  // namespace

void run_monitor(std::shared_ptr<Host> host, std::string input_device, std::string output_device,
                 core::Receiver<MonitorStop> stop, core::Sender<MonitorStatus> status, std::shared_ptr<PeakCell> peak,
                 std::shared_ptr<std::atomic<float>> gain, core::Receiver<MonitorStatus> released) {
  // The released monitor's messages are no one's any more; its channel closes with its thread.
  const auto until = std::chrono::steady_clock::now() + kRestartWait;
  // The time left is worked out again on each turn, so messages still arriving do not lengthen the
  // wait: one received after 2 s leaves at most 3 s. When the time runs out the new monitor goes
  // ahead anyway.
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    auto [received, message] =
        released.recv_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
    if (received == core::RecvStatus::Disconnected) break;
  }
  try {
    monitor_body(std::move(host), input_device, output_device, stop, status, std::move(peak), std::move(gain));
  } catch (const std::exception& e) {
    // Whatever was opened is closed on the way out; the owner hears why.
    fail(status, e.what());
  }
}

namespace {

// Creates both channels and the shared cells, gives the thread one end of each channel and returns
// the other ends in the handle. Peak and gain are held by shared pointers, so they remain valid
// whichever side ends first.
MonitorHandle launch(std::string input_device, std::string output_device, float gain, std::shared_ptr<Host> host,
                     core::Receiver<MonitorStatus> released) {
  auto [stop_tx, stop_rx] = core::make_channel<MonitorStop>();
  auto [status_tx, status_rx] = core::make_channel<MonitorStatus>();
  MonitorHandle handle;
  handle.stop = std::move(stop_tx);
  handle.status = std::move(status_rx);
  handle.peak = std::make_shared<PeakCell>(std::bit_cast<std::uint32_t>(0.0f));
  handle.gain = std::make_shared<std::atomic<float>>(clamp_gain(gain));
  // The original sender moves into the thread's closure, so this copy is what can still report a
  // failed start. It is gone when launch returns; keeping it longer would hold the status channel
  // open after the thread has ended.
  core::Sender<MonitorStatus> spare = status_tx;
  auto started = core::spawn_detached([host = std::move(host), input_device = std::move(input_device),
                                       output_device = std::move(output_device), stop_rx = std::move(stop_rx),
                                       status_tx = std::move(status_tx), peak = handle.peak, gain = handle.gain,
                                       released = std::move(released)]() mutable {
    run_monitor(std::move(host), std::move(input_device), std::move(output_device), std::move(stop_rx),
                std::move(status_tx), std::move(peak), std::move(gain), std::move(released));
  });
  if (!started) fail(spare, started.error());
  return handle;
}

}  // namespace

MonitorHandle start_monitor(std::string input_device, std::string output_device, float gain,
                            std::shared_ptr<Host> host) {
  return launch(std::move(input_device), std::move(output_device), gain, std::move(host), {});
}

MonitorHandle restart_monitor(MonitorHandle running, std::string input_device, std::string output_device, float gain,
                              std::shared_ptr<Host> host) {
  // Taken out before the handle is cleared, because this receiver is how the new thread learns
  // that the old one has ended. If it went with the handle, the new thread could try to open
  // devices that are still in use.
  core::Receiver<MonitorStatus> released = std::move(running.status);
  running = MonitorHandle{};  // the stop: the released thread closes its streams and ends
  return launch(std::move(input_device), std::move(output_device), gain, std::move(host), std::move(released));
}

}  // namespace audio
