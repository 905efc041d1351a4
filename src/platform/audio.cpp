/*
 * Finds sound devices by exact name and feeds a receiver with mono audio from one of them.
 * Functions without a host argument go through default_host, which makes the PortAudio host on
 * first use; that host and the flag for its origin are shared state behind one mutex.
 * open_capture_stream finds the device, takes its default configuration and moves a CaptureState
 * into the callback for its sample format. From then on each block goes through chunk_callback and
 * mix_and_offer to the chunk channel.
 */
#include "platform/audio.hpp"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <utility>

#include "platform/audio_portaudio.hpp"

namespace audio {

std::string_view format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

std::size_t format_size(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  return 4;
}

std::int16_t to_i16(float v) {
  const float scaled = v * 32768.0f;
  // The negated test also catches NaN, which becomes 0; casting NaN or an out-of-range float to an
  // integer is undefined. An input of 1.0 scales to 32768 and is held at 32767, while 0.5 gives
  // 16384.
  if (!(scaled > -32768.0f)) return std::isnan(scaled) ? 0 : -32768;
  if (scaled >= 32767.0f) return 32767;
  return static_cast<std::int16_t>(scaled);  // truncates toward zero
}

namespace {
std::mutex host_mutex;
std::shared_ptr<Host> installed_host;
bool host_is_portaudio = false;  // installed_host was made here, not installed
}  // namespace

// The lock is held while the host is made, so two first callers get the same one. The returned
// pointer keeps that host alive even if another replaces it later.
std::shared_ptr<Host> default_host() {
  std::lock_guard lock(host_mutex);
  if (!installed_host) {
    installed_host = portaudio_host();
    host_is_portaudio = true;
  }
  return installed_host;
}

void install_default_host(std::shared_ptr<Host> host) {
  std::lock_guard lock(host_mutex);
  installed_host = std::move(host);
  host_is_portaudio = false;
}

bool refresh_default_host() {
  std::lock_guard lock(host_mutex);
  // After a null install the pointer is empty, so the call goes on and makes a PortAudio host.
  if (installed_host && !host_is_portaudio) return true;
  // Must come before the new host is made: with this reference still held, the old list would
  // count as in use.
  installed_host.reset();  // the old list goes unless someone still uses it
  bool listed_anew = false;
  installed_host = portaudio_host(listed_anew);
  host_is_portaudio = true;
  return listed_anew;
}

// ---------------------------------------------------------------------------------------------

namespace {
// A failed query counts the same as an empty list, so such a device is treated as lacking the
// direction.
bool has_configs(const Device& device, Direction direction) {
  auto configs = device.supported_configs(direction);
  return configs && !configs->empty();
}

bool counts(const Device& device, std::string_view name, Direction direction) {
  if (!has_configs(device, direction)) return false;
  auto own = device.name();
  return own && *own == name;
}

// Equal names are kept, so a name that appears twice here is one that find_device refuses as
// ambiguous.
std::vector<std::string> names_of(Host& host, Direction direction) {
  std::vector<std::string> names;
  auto devices = host.devices();
  if (!devices) return names;
  for (const auto& device : *devices) {
    if (!device || !has_configs(*device, direction)) continue;
    if (auto name = device->name()) names.push_back(std::move(*name));
  }
  return names;
}
}  // namespace

bool device_has_input(const Device& device) { return has_configs(device, Direction::Input); }
bool device_has_output(const Device& device) { return has_configs(device, Direction::Output); }

std::optional<std::string> device_name(const Device& device) {
  auto name = device.name();
  if (!name) return std::nullopt;
  return std::move(*name);
}

core::Result<DevicePtr> find_device(Host& host, std::string_view name, Direction direction) {
  if (name.empty()) return core::fail("Choisir l’entrée RX et la sortie casque.");
  auto devices = host.devices();
  if (!devices) return core::fail(devices.error());
  DevicePtr candidate;
  // The loop runs on after a match, since only a full pass shows that the name is unique. Devices
  // lacking the direction do not count: an input-only and an output-only device with the same name
  // are each found.
  for (const auto& device : *devices) {
    if (!device || !counts(*device, name, direction)) continue;
    if (candidate) {
      return core::fail(
          fmt::format("Plusieurs périphériques portent le nom « {} ». Renommez-les dans {} pour les distinguer.", name,
                      kSystemName));
    }
    candidate = device;
  }
  if (!candidate) return core::fail(fmt::format("Périphérique indisponible : {}", name));
  return candidate;
}

core::Result<DevicePtr> find_device(std::string_view name, Direction direction) {
  // The temporary pointer from default_host lives until the call returns, so the host cannot
  // vanish during the search.
  return find_device(*default_host(), name, direction);
}

std::vector<std::string> input_device_names(Host& host) { return names_of(host, Direction::Input); }
std::vector<std::string> output_device_names(Host& host) { return names_of(host, Direction::Output); }
std::vector<std::string> input_device_names() { return input_device_names(*default_host()); }
std::vector<std::string> output_device_names() { return output_device_names(*default_host()); }

// ---------------------------------------------------------------------------------------------

namespace {
template <class T>
void mix_and_offer(CaptureState& state, std::span<const T> block) {
  const std::size_t channels = state.channels == 0 ? 1 : state.channels;
  // Integer division leaves out a trailing partial frame: 7 stereo samples make 3 frames, and the
  // last sample is not read.
  const std::size_t frames = block.size() / channels;
  AudioChunk chunk;
  chunk.samples.resize(frames);
  chunk.first_sample = state.frames;
  chunk.rate = state.rate;
  const float count = static_cast<float>(channels);
  const T* raw = block.data();
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += to_float(*raw++);
    chunk.samples[f] = sum / count;
  }
  // Advances whether or not the send succeeds. With blocks of 480 frames, losing the second makes
  // first_sample go from 0 to 960, which tells the receiver how much is missing.
  state.frames += frames;
  // Never waits: a full channel costs this chunk, which the receiver sees as a gap.
  (void)state.chunks.try_send(std::move(chunk));
}
}  // namespace

void chunk_callback(CaptureState& state, std::span<const float> block) { mix_and_offer(state, block); }
void chunk_callback(CaptureState& state, std::span<const std::int16_t> block) { mix_and_offer(state, block); }
void chunk_callback(CaptureState& state, std::span<const std::uint16_t> block) { mix_and_offer(state, block); }

void stream_error_callback(core::Sender<std::string>& errors, const std::string& text) { (void)errors.try_send(text); }

core::Result<StreamPtr> open_capture_stream(Host& host, std::string_view device_name, core::Sender<AudioChunk> chunks,
                                            core::Sender<std::string> errors) {
  auto device = find_device(host, device_name, Direction::Input);
  if (!device) return core::fail(device.error());
  auto config = (*device)->default_config(Direction::Input);
  if (!config) return core::fail(config.error());

  CaptureState state;
  state.chunks = std::move(chunks);
  state.channels = config->channels == 0 ? 1 : config->channels;
  state.rate = config->sample_rate;

  InputCallback data;
  // as<T>() reinterprets the raw block without checking its format, so each case must pair the
  // format with its own type. The lambdas are mutable because the state they own keeps the running
  // frame count between blocks.
  switch (config->format) {
    case SampleFormat::F32:
      data = [state = std::move(state)](const InputBuffer& b) mutable { chunk_callback(state, b.as<float>()); };
      break;
    case SampleFormat::I16:
      data = [state = std::move(state)](const InputBuffer& b) mutable { chunk_callback(state, b.as<std::int16_t>()); };
      break;
    case SampleFormat::U16:
      data = [state = std::move(state)](const InputBuffer& b) mutable { chunk_callback(state, b.as<std::uint16_t>()); };
      break;
    default: return core::fail(fmt::format("Format SSTV non pris en charge : {}", format_name(config->format)));
  }
  ErrorCallback error = [errors = std::move(errors)](const std::string& text) mutable {
    stream_error_callback(errors, text);
  };

  auto stream = (*device)->build_input_stream(*config, std::move(data), std::move(error));
  if (!stream) return core::fail(stream.error());
  // If play fails, the stream is destroyed on return, and its callbacks go with it.
  if (auto started = (*stream)->play(); !started) return core::fail(started.error());
  return std::move(*stream);
}

core::Result<StreamPtr> open_capture_stream(std::string_view device_name, core::Sender<AudioChunk> chunks,
                                            core::Sender<std::string> errors) {
  return open_capture_stream(*default_host(), device_name, std::move(chunks), std::move(errors));
}

}  // namespace audio
