// Sound devices by exact name, and the capture stream that turns every device block into one
// mono AudioChunk for a receiver. The device layer itself (hosts, devices, streams) is an
// interface: PortAudio in the program (audio_portaudio), a scripted fake in the tests (audio_fake).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/system.hpp"

namespace audio {

// ---------------------------------------------------------------------------------------------
// The device layer

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8" … "F64", the short names used in error texts.
std::string_view format_name(SampleFormat format);
// Bytes of one raw sample.
std::size_t format_size(SampleFormat format);

enum class Direction { Input, Output };

// One configuration a stream can be built with.
struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;
  bool operator==(const StreamConfig&) const = default;
};

// A range of configurations a device supports in one direction.
struct SupportedConfig {
  std::uint16_t channels = 1;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  SampleFormat format = SampleFormat::F32;
  bool operator==(const SupportedConfig&) const = default;
};

// Interleaved raw samples of one block; `samples` counts samples, not frames.
struct InputBuffer {
  SampleFormat format = SampleFormat::F32;
  const void* data = nullptr;
  std::size_t samples = 0;
  template <class T>
  std::span<const T> as() const {
    return {static_cast<const T*>(data), samples};
  }
};

struct OutputBuffer {
  SampleFormat format = SampleFormat::F32;
  void* data = nullptr;
  std::size_t samples = 0;
  template <class T>
  std::span<T> as() const {
    return {static_cast<T*>(data), samples};
  }
};

// Instants on the stream's own clock (arbitrary origin): when the callback runs, and when the
// first frame of its block will be heard. A layer that cannot tell the playback instant gives
// one earlier than the callback instant.
struct OutputTimestamp {
  std::chrono::nanoseconds callback{0};
  std::chrono::nanoseconds playback{0};
};

// Callbacks run on the layer's own threads; they must not block.
using InputCallback = std::function<void(const InputBuffer&)>;
using OutputCallback = std::function<void(const OutputBuffer&, const OutputTimestamp&)>;
using ErrorCallback = std::function<void(const std::string&)>;

// A built stream. It stops and releases its callbacks when it is dropped.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual core::Status play() = 0;
};
using StreamPtr = std::unique_ptr<Stream>;

class Device {
 public:
  virtual ~Device() = default;
  virtual core::Result<std::string> name() const = 0;
  virtual core::Result<std::vector<SupportedConfig>> supported_configs(Direction direction) const = 0;
  virtual core::Result<StreamConfig> default_config(Direction direction) const = 0;
  // The stream uses the device's default buffer size.
  virtual core::Result<StreamPtr> build_input_stream(const StreamConfig& config, InputCallback data,
                                                     ErrorCallback error) = 0;
  virtual core::Result<StreamPtr> build_output_stream(const StreamConfig& config, OutputCallback data,
                                                      ErrorCallback error) = 0;
};
using DevicePtr = std::shared_ptr<Device>;

class Host {
 public:
  virtual ~Host() = default;
  virtual core::Result<std::vector<DevicePtr>> devices() = 0;
  // The system's default device of a direction; nothing when there is none.
  virtual DevicePtr default_device(Direction direction) = 0;
};

// The host every lookup without an explicit host uses: the one installed last, else PortAudio's.
std::shared_ptr<Host> default_host();
// Replaces the default host (tests install a fake one); nullptr goes back to PortAudio.
void install_default_host(std::shared_ptr<Host> host);
// Makes the default host list its devices again, for a device plugged in or removed since: the
// PortAudio host is replaced by a new one (an installed host is kept, and lists what it holds).
// PortAudio reads its list only while nothing of it is in use: when a stream, or a worker's device,
// of the old host still lives, the new host keeps the old list and this returns false.
bool refresh_default_host();

// Sample conversions shared by every stream: x·2^−15 for I16, (x − 32768)·2^−15 for U16.
inline float to_float(float x) { return x; }
inline float to_float(std::int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); }
inline float to_float(std::uint16_t x) { return static_cast<float>(static_cast<int>(x) - 32768) * (1.0f / 32768.0f); }
// v·32768 clamped to −32768..32767, truncated toward zero; U16 is that value with its sign bit flipped.
std::int16_t to_i16(float v);
inline std::uint16_t to_u16(float v) {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(to_i16(v)) ^ 0x8000u);
}

// ---------------------------------------------------------------------------------------------
// Devices by name

// The name of the operating system in the texts that name it.
inline constexpr std::string_view kSystemName = core::kSystemName;

bool device_has_input(const Device& device);
bool device_has_output(const Device& device);
std::optional<std::string> device_name(const Device& device);

// The only device of the host with exactly this name that records (Input) or plays (Output).
core::Result<DevicePtr> find_device(Host& host, std::string_view name, Direction direction);
core::Result<DevicePtr> find_device(std::string_view name, Direction direction);

// Names of the devices that record (play) and whose name can be read, in the host's order;
// empty when the host cannot list its devices.
std::vector<std::string> input_device_names(Host& host);
std::vector<std::string> output_device_names(Host& host);
std::vector<std::string> input_device_names();
std::vector<std::string> output_device_names();

// ---------------------------------------------------------------------------------------------
// The capture stream

struct AudioChunk {
  std::vector<float> samples;      // one mono sample per whole frame of the block
  std::uint64_t first_sample = 0;  // frames delivered by the stream before this block
  std::uint32_t rate = 0;          // the stream's sample rate in Hz
};

// State of one capture callback, moved into the stream.
struct CaptureState {
  core::Sender<AudioChunk> chunks;
  std::uint16_t channels = 1;
  std::uint64_t frames = 0;
  std::uint32_t rate = 0;
};

// The data callback, one per handled sample format: averages each whole frame into one mono
// sample and offers the chunk without waiting (a full or closed channel drops it).
void chunk_callback(CaptureState& state, std::span<const float> block);
void chunk_callback(CaptureState& state, std::span<const std::int16_t> block);
void chunk_callback(CaptureState& state, std::span<const std::uint16_t> block);

// The capture error callback: the layer's text goes to the error channel; a failed send is ignored.
void stream_error_callback(core::Sender<std::string>& errors, const std::string& text);

// Opens and starts capture on the named input device with its default configuration. Capture
// runs until the returned stream is dropped. On failure both senders are dropped.
core::Result<StreamPtr> open_capture_stream(Host& host, std::string_view device_name, core::Sender<AudioChunk> chunks,
                                            core::Sender<std::string> errors);
core::Result<StreamPtr> open_capture_stream(std::string_view device_name, core::Sender<AudioChunk> chunks,
                                            core::Sender<std::string> errors);

}  // namespace audio
