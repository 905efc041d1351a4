#include "platform/audio_portaudio.hpp"

#include <fmt/format.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace audio {

namespace {

// PortAudio's own calls are not thread-safe; every call outside the stream callbacks holds this.
std::mutex pa_mutex;

constexpr PaTime kMinLatency = 0.1;

std::string pa_text(PaError error) {
  std::string text = Pa_GetErrorText(error);
  if (error == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info && info->errorText && *info->errorText) text += fmt::format(" ({})", info->errorText);
  }
  return "PortAudio : " + text;
}

// One initialisation of the library, shared by the host, its devices and their streams.
class Session {
 public:
  Session() {
    std::lock_guard lock(pa_mutex);
    prepare_environment();
    init_error_ = Pa_Initialize();
  }
  ~Session() {
    std::lock_guard lock(pa_mutex);
    if (init_error_ == paNoError) Pa_Terminate();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool ok() const { return init_error_ == paNoError; }
  PaError init_error() const { return init_error_; }

 private:
  PaError init_error_ = paNotInitialized;
};

}  // namespace

void prepare_environment() {
  // Once set, a second call changes nothing (and so cannot disturb a reader).
  if (std::getenv("JACK_NO_START_SERVER") == nullptr) {
    // Probing the JACK host must not start a JACK server as a side effect.
    ::setenv("JACK_NO_START_SERVER", "1", 0);
  }
  if (std::getenv("PULSE_LATENCY_MSEC") == nullptr) {
    // ALSA's pulse plugin runs with a buffer too short for a loaded machine and underruns all the
    // time; 200 ms keeps playback and capture whole. A value the user set is kept.
    ::setenv("PULSE_LATENCY_MSEC", "200", 0);
  }
}

namespace {

std::optional<PaSampleFormat> pa_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32: return paFloat32;
    case SampleFormat::I16: return paInt16;
    case SampleFormat::I32: return paInt32;
    case SampleFormat::I8: return paInt8;
    case SampleFormat::U8: return paUInt8;
    default: return std::nullopt;
  }
}

std::chrono::nanoseconds to_ns(PaTime seconds) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

// What the C callbacks reach through their user pointer; owned by the stream.
struct Context {
  InputCallback input;
  OutputCallback output;
  ErrorCallback error;
  SampleFormat format = SampleFormat::F32;
  std::size_t channels = 1;
  PaTime output_latency = 0.0;  // as PortAudio reports it once the stream is open
  std::atomic<bool> closing{false};
};

int stream_callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                    PaStreamCallbackFlags /*flags*/, void* user) {
  auto* ctx = static_cast<Context*>(user);
  const std::size_t samples = static_cast<std::size_t>(frames) * ctx->channels;
  try {
    if (ctx->input && input) ctx->input(InputBuffer{ctx->format, input, samples});
    if (ctx->output && output) {
      std::memset(output, 0, samples * format_size(ctx->format));
      OutputTimestamp stamp;
      if (time) {
        stamp.callback = to_ns(time->currentTime);
        // ALSA's pulse plugin gives the callback instant itself as the playback instant, and some
        // hosts give 0; then the stream's reported output latency tells when the block is heard.
        if (time->outputBufferDacTime > time->currentTime) {
          stamp.playback = to_ns(time->outputBufferDacTime);
        } else if (ctx->output_latency > 0.0) {
          stamp.playback = to_ns(time->currentTime + ctx->output_latency);
        } else {
          stamp.playback = stamp.callback - std::chrono::nanoseconds(1);  // unknown
        }
      }
      ctx->output(OutputBuffer{ctx->format, output, samples}, stamp);
    }
  } catch (...) {
    // Nothing may escape into the C library; the block is simply lost.
  }
  return paContinue;
}

void finished_callback(void* user) {
  auto* ctx = static_cast<Context*>(user);
  if (ctx->closing.load() || !ctx->error) return;
  try {
    ctx->error("PortAudio : le flux audio s’est arrêté de lui-même (périphérique débranché ou indisponible)");
  } catch (...) {
  }
}

class PaStreamHandle final : public Stream {
 public:
  PaStreamHandle(std::shared_ptr<Session> session, std::unique_ptr<Context> ctx)
      : session_(std::move(session)), ctx_(std::move(ctx)) {}
  ~PaStreamHandle() override {
    ctx_->closing = true;
    if (!stream_) return;
    std::lock_guard lock(pa_mutex);
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
  }
  PaStreamHandle(const PaStreamHandle&) = delete;
  PaStreamHandle& operator=(const PaStreamHandle&) = delete;

  core::Status open(const PaStreamParameters* in, const PaStreamParameters* out, double rate) {
    std::lock_guard lock(pa_mutex);
    PaError e = Pa_OpenStream(&stream_, in, out, rate, paFramesPerBufferUnspecified, paNoFlag, &stream_callback,
                              ctx_.get());
    if (e != paNoError) {
      stream_ = nullptr;
      return core::fail(pa_text(e));
    }
    if (const PaStreamInfo* info = Pa_GetStreamInfo(stream_)) ctx_->output_latency = info->outputLatency;
    Pa_SetStreamFinishedCallback(stream_, &finished_callback);
    return {};
  }

  core::Status play() override {
    std::lock_guard lock(pa_mutex);
    PaError e = Pa_StartStream(stream_);
    if (e != paNoError) return core::fail(pa_text(e));
    return {};
  }

 private:
  std::shared_ptr<Session> session_;
  std::unique_ptr<Context> ctx_;
  PaStream* stream_ = nullptr;
};

class PaDevice final : public Device {
 public:
  PaDevice(std::shared_ptr<Session> session, PaDeviceIndex index, const PaDeviceInfo& info)
      : session_(std::move(session)),
        index_(index),
        name_(info.name ? info.name : ""),
        max_in_(info.maxInputChannels),
        max_out_(info.maxOutputChannels),
        rate_(info.defaultSampleRate),
        latency_in_(info.defaultHighInputLatency),
        latency_out_(info.defaultHighOutputLatency) {}

  core::Result<std::string> name() const override { return name_; }

  core::Result<std::vector<SupportedConfig>> supported_configs(Direction direction) const override {
    std::vector<SupportedConfig> configs;
    const int max = direction == Direction::Input ? max_in_ : max_out_;
    if (max <= 0) return configs;
    // PortAudio converts between formats itself; the device's own rate is the one it offers.
    const auto rate = static_cast<std::uint32_t>(std::lround(rate_));
    configs.push_back({static_cast<std::uint16_t>(std::min(max, 65535)), rate, rate, SampleFormat::F32});
    configs.push_back({static_cast<std::uint16_t>(std::min(max, 65535)), rate, rate, SampleFormat::I16});
    return configs;
  }

  core::Result<StreamConfig> default_config(Direction direction) const override {
    const int max = direction == Direction::Input ? max_in_ : max_out_;
    if (max <= 0) {
      return core::fail(direction == Direction::Input
                            ? fmt::format("PortAudio : « {} » n’a pas d’entrée audio", name_)
                            : fmt::format("PortAudio : « {} » n’a pas de sortie audio", name_));
    }
    // Sound servers offer dozens of virtual channels; stereo is what a radio interface has.
    return StreamConfig{static_cast<std::uint16_t>(std::min(max, 2)),
                        static_cast<std::uint32_t>(std::lround(rate_)), SampleFormat::F32};
  }

  core::Result<StreamPtr> build_input_stream(const StreamConfig& config, InputCallback data,
                                             ErrorCallback error) override {
    auto ctx = std::make_unique<Context>();
    ctx->input = std::move(data);
    ctx->error = std::move(error);
    return build(config, std::move(ctx), Direction::Input);
  }

  core::Result<StreamPtr> build_output_stream(const StreamConfig& config, OutputCallback data,
                                              ErrorCallback error) override {
    auto ctx = std::make_unique<Context>();
    ctx->output = std::move(data);
    ctx->error = std::move(error);
    return build(config, std::move(ctx), Direction::Output);
  }

 private:
  core::Result<StreamPtr> build(const StreamConfig& config, std::unique_ptr<Context> ctx, Direction direction) {
    auto format = pa_format(config.format);
    if (!format) return core::fail(fmt::format("PortAudio : format {} non géré", format_name(config.format)));
    if (config.channels == 0) return core::fail(pa_text(paInvalidChannelCount));
    ctx->format = config.format;
    ctx->channels = config.channels;
    PaStreamParameters params{};
    params.device = index_;
    params.channelCount = config.channels;
    params.sampleFormat = *format;
    // Sound servers reached through ALSA underrun with the device's own short latencies.
    params.suggestedLatency = std::max(direction == Direction::Input ? latency_in_ : latency_out_, kMinLatency);
    params.hostApiSpecificStreamInfo = nullptr;
    auto stream = std::make_unique<PaStreamHandle>(session_, std::move(ctx));
    auto opened = direction == Direction::Input ? stream->open(&params, nullptr, config.sample_rate)
                                                : stream->open(nullptr, &params, config.sample_rate);
    if (!opened) return core::fail(opened.error());
    return StreamPtr(std::move(stream));
  }

  std::shared_ptr<Session> session_;
  PaDeviceIndex index_;
  std::string name_;
  int max_in_;
  int max_out_;
  double rate_;
  PaTime latency_in_;
  PaTime latency_out_;
};

class PaHost final : public Host {
 public:
  PaHost() : session_(std::make_shared<Session>()) {
    if (!session_->ok()) return;
    std::lock_guard lock(pa_mutex);
    const PaHostApiIndex api = Pa_GetDefaultHostApi();
    const PaHostApiInfo* api_info = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
    if (!api_info) return;
    for (int i = 0; i < api_info->deviceCount; ++i) {
      const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
      const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
      if (!info) continue;
      devices_.push_back(std::make_shared<PaDevice>(session_, index, *info));
      if (index == api_info->defaultInputDevice) default_input_ = devices_.back();
      if (index == api_info->defaultOutputDevice) default_output_ = devices_.back();
    }
  }

  core::Result<std::vector<DevicePtr>> devices() override {
    if (!session_->ok()) return core::fail(pa_text(session_->init_error()));
    return devices_;
  }

  DevicePtr default_device(Direction direction) override {
    return direction == Direction::Input ? default_input_ : default_output_;
  }

 private:
  std::shared_ptr<Session> session_;
  std::vector<DevicePtr> devices_;
  DevicePtr default_input_;
  DevicePtr default_output_;
};

}  // namespace

std::shared_ptr<Host> portaudio_host() { return std::make_shared<PaHost>(); }

}  // namespace audio
