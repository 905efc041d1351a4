// The recorder and player threads of the voice module and their stream callbacks.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "core/thread.hpp"
#include "radio/voice.hpp"

namespace voice {

namespace {

using namespace std::chrono_literals;

// Multiplied by the device's sample rate in open_recording to give the cap on stored samples, so
// the limit is the same length of time at any rate.
constexpr float kLongestRecording = 30.0f;  // seconds
// Longest wait for a stop message before run_player looks at the finished flag again, so the end
// of playback is noticed at most about 50 ms late.
constexpr auto kStopPoll = 50ms;
// The finished flag rises when the last samples are handed to the device, not when they have been
// heard. This pause lets the buffered end play before the stream is released.
constexpr auto kTail = 150ms;

// The peak level is a float stored as its bit pattern in an integer atomic. These two convert
// without changing a bit, so a value goes through the atomic exactly.
float bits_to_float(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t float_to_bits(float value) { return std::bit_cast<std::uint32_t>(value); }

std::shared_ptr<audio::Host> host_or_default(std::shared_ptr<audio::Host> host) {
  return host ? std::move(host) : audio::default_host();
}

// Turns interleaved frames into mono by averaging the channels and appends them to the shared
// buffer: a stereo frame of 0.5 and -0.1 is stored as 0.2. The mutex is held for the whole block
// because recorded_seconds and take_recording read the same vector from other threads.
template <class T>
void capture(CaptureState& state, std::span<const T> block) {
  std::lock_guard lock(state.samples->mutex);
  std::vector<float>& samples = state.samples->samples;
  // A channel count of 0 would make the division below fail, so it counts as 1.
  const std::size_t channels = std::max<std::size_t>(state.channels, 1);
  // Integer division ignores an incomplete last frame: 7 values in stereo give 3 frames, and the
  // seventh value is not read.
  const std::size_t frames = block.size() / channels;
  const float count = static_cast<float>(channels);
  // Starts from the stored value, so a quiet block does not lower a peak that take_peak has not
  // yet collected.
  float peak = bits_to_float(state.peak->load(std::memory_order_relaxed));
  const T* raw = block.data();
  // The size check keeps the vector within the capacity reserved by open_recording. Once the limit
  // is reached the remaining frames are dropped, and they no longer move the peak either.
  for (std::size_t f = 0; f < frames && samples.size() < state.max_samples; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += audio::to_float(*raw++);
    const float mean = sum / count;
    samples.push_back(mean);
    // Measured on the mono mean, so opposite channels cancel: 0.5 and -0.5 give 0. A NaN mean
    // leaves the peak as it was, because std::max keeps its first argument when the comparison is
    // false.
    peak = std::max(peak, std::fabs(mean));
  }
  // Relaxed order is enough because the peak is read on its own; the samples are protected by the
  // mutex.
  state.peak->store(float_to_bits(peak), std::memory_order_relaxed);
}

// One overload per output format, chosen by the pointer type, so that play needs a single body for
// the three formats.
inline void put(float* out, float v) { *out = v; }
inline void put(std::int16_t* out, float v) { *out = audio::to_i16(v); }
inline void put(std::uint16_t* out, float v) { *out = audio::to_u16(v); }

// Copies each mono sample to every channel of a frame. With stereo output a block of 256 values
// uses 128 samples. The position lives in the state, so the next block goes on where this one
// ended.
template <class T>
void play(PlaybackState& state, std::span<T> block) {
  const std::vector<float>& samples = *state.samples;
  const std::size_t channels = std::max<std::size_t>(state.channels, 1);
  const std::size_t frames = block.size() / channels;
  T* out = block.data();
  for (std::size_t f = 0; f < frames; ++f) {
    // Past the end the rest of the block is filled with silence, so the device is never given
    // stale buffer contents in whole frames.
    const float v = state.position < samples.size() ? samples[state.position] : 0.0f;
    for (std::size_t c = 0; c < channels; ++c) put(out++, v);
    ++state.position;
  }
  // Set at the end of the block that uses the last sample, or in the first block when there are no
  // samples at all. run_player polls this flag to end its loop.
  if (state.position >= samples.size()) state.finished->store(true);
}

// An empty name selects the default device. A given name goes to find_device alone, and its
// failure is returned as it is, without falling back on the default. The text in none is used when
// the host has no default device.
core::Result<audio::DevicePtr> device_or_default(std::string_view name, audio::Direction direction,
                                                 std::shared_ptr<audio::Host> host, const std::string& none) {
  host = host_or_default(std::move(host));
  if (!name.empty()) return audio::find_device(*host, name, direction);
  if (auto device = host->default_device(direction)) return device;
  return core::fail(none);
}

// Both build functions install this callback, so errors from a running stream are dropped.
// Failures to open or start take another path, through the returned result.
audio::ErrorCallback dropped_errors() {
  return [](const std::string& text) { ignore_stream_error(text); };
}

// The format picks the element type under which the buffer is viewed. Each lambda holds its own
// copy of the state, whose shared pointers keep the sample buffer and the peak alive for as long
// as the stream keeps its callback.
core::Result<audio::StreamPtr> build_input_stream(audio::Device& device, const audio::StreamConfig& config,
                                                  CaptureState state) {
  switch (config.format) {
    case audio::SampleFormat::F32:
      return device.build_input_stream(
          config, [state](const audio::InputBuffer& b) mutable { capture_callback(state, b.as<float>()); },
          dropped_errors());
    case audio::SampleFormat::I16:
      return device.build_input_stream(
          config, [state](const audio::InputBuffer& b) mutable { capture_callback(state, b.as<std::int16_t>()); },
          dropped_errors());
    case audio::SampleFormat::U16:
      return device.build_input_stream(
          config, [state](const audio::InputBuffer& b) mutable { capture_callback(state, b.as<std::uint16_t>()); },
          dropped_errors());
    default:
      return core::fail(fmt::format("Format du micro non pris en charge : {}", audio::format_name(config.format)));
  }
}

// The lambdas must be mutable because playback advances the position inside their own copy of the
// state, which lasts from one callback to the next. The finished flag is shared instead, so the
// player thread sees it.
core::Result<audio::StreamPtr> build_output_stream(audio::Device& device, const audio::StreamConfig& config,
                                                   PlaybackState state) {
  switch (config.format) {
    case audio::SampleFormat::F32:
      return device.build_output_stream(
          config,
          [state](const audio::OutputBuffer& b, const audio::OutputTimestamp&) mutable {
            playback_callback(state, b.as<float>());
          },
          dropped_errors());
    case audio::SampleFormat::I16:
      return device.build_output_stream(
          config,
          [state](const audio::OutputBuffer& b, const audio::OutputTimestamp&) mutable {
            playback_callback(state, b.as<std::int16_t>());
          },
          dropped_errors());
    case audio::SampleFormat::U16:
      return device.build_output_stream(
          config,
          [state](const audio::OutputBuffer& b, const audio::OutputTimestamp&) mutable {
            playback_callback(state, b.as<std::uint16_t>());
          },
          dropped_errors());
    default:
      return core::fail(fmt::format("Format de sortie non pris en charge : {}", audio::format_name(config.format)));
  }
}

// Opens and starts the microphone's stream; the stream, or the text of what failed.
core::Result<audio::StreamPtr> open_recording(std::shared_ptr<audio::Host> host, const std::string& device_name,
                                              const std::shared_ptr<SharedSamples>& samples,
                                              const std::shared_ptr<std::atomic<std::uint32_t>>& rate,
                                              const std::shared_ptr<PeakCell>& peak) {
  auto device = default_input(device_name, std::move(host));
  if (!device) return core::fail(device.error());
  auto config = (*device)->default_config(audio::Direction::Input);
  if (!config) return core::fail(config.error());
  // Stored before the stream starts, so that samples are never present while the rate still reads
  // 0, the value recorded_seconds takes as nothing recorded.
  rate->store(config->sample_rate);
  // The limit counts mono samples, one per frame: at 48000 Hz it is 48000 * 30 = 1440000, whatever
  // the number of channels.
  CaptureState state{samples, peak, std::max<std::uint16_t>(config->channels, 1),
                     static_cast<std::size_t>(static_cast<float>(config->sample_rate) * kLongestRecording)};
  {
    // The callback then never allocates.
    std::lock_guard lock(samples->mutex);
    samples->samples.reserve(state.max_samples);
  }
  auto stream = build_input_stream(**device, *config, std::move(state));
  if (!stream) return stream;
  if (auto started = (*stream)->play(); !started) return core::fail(started.error());
  return stream;
}

// Body of the recorder thread. It sends one status, success or the text of the failure, then keeps
// the stream open until it is told to stop. The stream is opened and released on this same thread.
void run_recorder(std::shared_ptr<audio::Host> host, std::string device_name, core::Receiver<VoiceStop> stop,
                  core::Sender<core::Status> status, std::shared_ptr<SharedSamples> samples,
                  std::shared_ptr<std::atomic<std::uint32_t>> rate, std::shared_ptr<PeakCell> peak) {
  core::Result<audio::StreamPtr> stream = core::fail("");
  try {
    // An exception is turned into an ordinary failure, so the holder of the recorder still
    // receives a status.
    stream = open_recording(std::move(host), device_name, samples, rate, peak);
  } catch (const std::exception& e) {
    stream = core::fail(e.what());
  }
  if (!stream) {
    (void)status.try_send(core::fail(stream.error()));
    return;
  }
  (void)status.try_send(core::Status{});
  (void)stop.recv();  // a stop message, or the handle gone
  stream->reset();
}

// Prepares the samples for the device found, then builds and starts the stream. The device's
// configuration has to be known first, because its rate decides the resampling.
core::Result<audio::StreamPtr> open_playback(std::shared_ptr<audio::Host> host, const std::string& device_name,
                                             const std::vector<float>& samples,
                                             const std::shared_ptr<std::atomic<bool>>& finished) {
  auto device = default_output(device_name, std::move(host));
  if (!device) return core::fail(device.error());
  auto config = (*device)->default_config(audio::Direction::Output);
  if (!config) return core::fail(config.error());
  // Resampling is done once here, so the callback only has to copy one sample per frame. The
  // shared pointer lets copies of the playback state refer to the same audio.
  auto resampled = std::make_shared<const std::vector<float>>(resample(samples, kDecodingRate, config->sample_rate));
  auto stream = build_output_stream(
      **device, *config, PlaybackState{std::move(resampled), finished, std::max<std::uint16_t>(config->channels, 1)});
  if (!stream) return stream;
  if (auto started = (*stream)->play(); !started) return core::fail(started.error());
  return stream;
}

// Body of the player thread. There is no status channel as in run_recorder: a failure is left in
// the shared error text, and the finished flag tells the handle that the thread has nothing more
// to play.
void run_player(std::shared_ptr<audio::Host> host, std::string device_name, std::vector<float> samples,
                core::Receiver<VoiceStop> stop, std::shared_ptr<std::atomic<bool>> finished,
                std::shared_ptr<PlayerError> error) {
  core::Result<audio::StreamPtr> stream = core::fail("");
  try {
    stream = open_playback(std::move(host), device_name, samples, finished);
  } catch (const std::exception& e) {
    stream = core::fail(e.what());
  }
  if (!stream) {
    {
      std::lock_guard lock(error->mutex);
      // Written before the finished flag is raised, so whoever sees the flag after a failed
      // opening can already collect the text.
      error->text = stream.error();
    }
    finished->store(true);
    return;
  }
  // Two things end the loop: the callback reaching the last sample, or the channel giving anything
  // other than a timeout.
  while (!finished->load()) {
    auto [received, message] = stop.recv_timeout(kStopPoll);
    if (received != core::RecvStatus::Timeout) break;  // a stop, or the handle gone
  }
  std::this_thread::sleep_for(kTail);
  stream->reset();
  // After a stop the callback may not have reached the end of the samples, so the flag is raised
  // here as well.
  finished->store(true);
}

}  // namespace

// Reading and resetting are one atomic exchange, so a peak stored between two separate steps
// cannot be lost. A recorder without a peak cell gives 0.
float VoiceRecorder::take_peak() {
  if (!peak) return 0.0f;
  return bits_to_float(peak->exchange(float_to_bits(0.0f)));
}

// Stops the current playback before its channel and shared state are replaced. The self check
// keeps an assignment to itself from stopping the sound.
VoicePlayer& VoicePlayer::operator=(VoicePlayer&& other) noexcept {
  if (this != &other) {
    send_stop();
    stop_ = std::move(other.stop_);
    finished_ = std::move(other.finished_);
    error_ = std::move(other.error_);
  }
  return *this;
}

// Hands the text over once: the exchange leaves the slot empty, so a second call returns nothing
// unless a new error was stored.
std::optional<std::string> VoicePlayer::take_error() {
  if (!error_) return std::nullopt;
  std::lock_guard lock(error_->mutex);
  return std::exchange(error_->text, std::nullopt);
}

std::vector<std::string> list_microphones(std::shared_ptr<audio::Host> host) {
  return audio::input_device_names(*host_or_default(std::move(host)));
}

core::Result<audio::DevicePtr> default_input(std::string_view name, std::shared_ptr<audio::Host> host) {
  return device_or_default(name, audio::Direction::Input, std::move(host),
                           fmt::format("Aucun micro par défaut dans {}.", audio::kSystemName));
}

core::Result<audio::DevicePtr> default_output(std::string_view name, std::shared_ptr<audio::Host> host) {
  return device_or_default(name, audio::Direction::Output, std::move(host), "Aucune sortie son par défaut.");
}

// Plain overloads over the template, one per sample format; the lambdas of build_input_stream call
// them.
void capture_callback(CaptureState& state, std::span<const float> block) { capture(state, block); }
void capture_callback(CaptureState& state, std::span<const std::int16_t> block) { capture(state, block); }
void capture_callback(CaptureState& state, std::span<const std::uint16_t> block) { capture(state, block); }

void playback_callback(PlaybackState& state, std::span<float> block) { play(state, block); }
void playback_callback(PlaybackState& state, std::span<std::int16_t> block) { play(state, block); }
void playback_callback(PlaybackState& state, std::span<std::uint16_t> block) { play(state, block); }

void ignore_stream_error(const std::string&) {}

// Returns without waiting for the microphone. The handle and the thread share the samples, rate
// and peak, and the outcome of the opening arrives later through the status channel.
VoiceRecorder start_recorder(std::string device_name, std::shared_ptr<audio::Host> host) {
  auto [stop_tx, stop_rx] = core::make_channel<VoiceStop>();
  auto [status_tx, status_rx] = core::make_channel<core::Status>();
  VoiceRecorder recorder;
  recorder.stop = std::move(stop_tx);
  recorder.status = std::move(status_rx);
  recorder.samples = std::make_shared<SharedSamples>();
  // Stays 0 until open_recording has the device's configuration.
  recorder.rate = std::make_shared<std::atomic<std::uint32_t>>(0);
  recorder.peak = std::make_shared<PeakCell>(float_to_bits(0.0f));
  // The first sender moves into the thread's closure, so this copy is what remains for reporting
  // that the thread could not be started.
  core::Sender<core::Status> spare = status_tx;
  auto started =
      core::spawn_detached([host = std::move(host), device_name = std::move(device_name), stop_rx = std::move(stop_rx),
                            status_tx = std::move(status_tx), samples = recorder.samples, rate = recorder.rate,
                            peak = recorder.peak]() mutable {
        run_recorder(std::move(host), std::move(device_name), std::move(stop_rx), std::move(status_tx),
                     std::move(samples), std::move(rate), std::move(peak));
      });
  if (!started) (void)spare.try_send(core::fail(started.error()));
  return recorder;
}

// The buffer is already mono, so the count is divided by the rate alone: 24000 samples at 48000 Hz
// are 0.5 seconds. Before the microphone is open the result is 0.
float recorded_seconds(const VoiceRecorder& recorder) {
  const std::uint32_t rate = recorder.rate ? recorder.rate->load() : 0;
  if (rate == 0 || !recorder.samples) return 0.0f;
  std::size_t count = 0;
  {
    std::lock_guard lock(recorder.samples->mutex);
    count = recorder.samples->samples.size();
  }
  return static_cast<float>(count) / static_cast<float>(rate);
}

// Asks the thread to stop but does not wait for it. The samples are copied under the lock, since
// the callback may still be appending; blocks that arrive after the copy are not in the result.
// The rate is returned too because it is the device's own.
std::pair<std::vector<float>, std::uint32_t> take_recording(VoiceRecorder recorder) {
  (void)recorder.stop.try_send(VoiceStop{});
  std::vector<float> samples;
  if (recorder.samples) {
    std::lock_guard lock(recorder.samples->mutex);
    samples = recorder.samples->samples;
  }
  const std::uint32_t rate = recorder.rate ? recorder.rate->load() : 0;
  return {std::move(samples), rate};
}

// The samples are expected at kDecodingRate, the rate open_playback resamples from. The call
// returns at once, and every failure is reported through the handle's error text and finished
// flag.
VoicePlayer start_player(std::vector<float> samples, std::string device_name, std::shared_ptr<audio::Host> host) {
  auto [stop_tx, stop_rx] = core::make_channel<VoiceStop>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto error = std::make_shared<PlayerError>();
  auto started =
      core::spawn_detached([host = std::move(host), device_name = std::move(device_name), samples = std::move(samples),
                            stop_rx = std::move(stop_rx), finished, error]() mutable {
        run_player(std::move(host), std::move(device_name), std::move(samples), std::move(stop_rx), std::move(finished),
                   std::move(error));
      });
  // Leaves the same traces as a failed opening in run_player, so callers need only one way to
  // detect an error.
  if (!started) {
    std::lock_guard lock(error->mutex);
    error->text = started.error();
    finished->store(true);
  }
  return VoicePlayer(std::move(stop_tx), std::move(finished), std::move(error));
}

}  // namespace voice
