#include "platform/audio_portaudio.hpp"

#include <fmt/format.h>
#include <portaudio.h>

#ifdef __linux__
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/thread.hpp"

namespace audio {

namespace {

// PortAudio's own calls are not thread-safe; every call outside the stream callbacks holds this.
std::mutex pa_mutex;

// Live sessions; PortAudio reads its device list when the first one initialises the library.
int sessions = 0;

constexpr PaTime kMinLatency = 0.1;

std::string pa_text(PaError error) {
  std::string text = Pa_GetErrorText(error);
  if (error == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info && info->errorText && *info->errorText) text += fmt::format(" ({})", info->errorText);
  }
  return "PortAudio : " + text;
}

// ---- The library's own initialisation and termination, bounded ----------------------------------
// libjack, reached through PortAudio's JACK host and ALSA's jack plugin, opens a database whose locks
// live in shared memory inside Pa_Initialize and Pa_Terminate. A process that ends inside one of these
// calls leaves its lock held, and every later initialisation on the machine then waits for ever. So
// the real initialisation and termination run on a helper thread: the caller waits at most
// call_timeout, and the exit of the process waits for one under way (ExitGuard), as long at most.

std::atomic<std::int64_t> call_timeout_ms{5000};

std::chrono::milliseconds call_timeout() { return std::chrono::milliseconds(call_timeout_ms.load()); }

// The helpers under way. Never freed: a helper whose call never returns outlives the exit.
struct Helpers {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  bool exiting = false;  // no helper starts any more
};
Helpers& helpers() {
  static auto* h = new Helpers;
  return *h;
}

// Built before main, so destroyed at exit after every worker could have started a helper.
struct ExitGuard {
  ExitGuard() { helpers(); }
  ~ExitGuard() {
    Helpers& h = helpers();
    std::unique_lock lock(h.mutex);
    h.exiting = true;
    h.idle.wait_for(lock, call_timeout(), [&] { return h.running == 0; });
  }
} exit_guard;

// Set while a call timed out and has not returned; every session fails at once meanwhile.
bool library_stuck = false;  // under pa_mutex

struct Call {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  PaError result = paNoError;
};

enum class CallOutcome { Done, NoAnswer, Exiting };

// Runs `call` on a helper; the caller holds pa_mutex. When it does not return within the time-out,
// the library counts as stuck until it does; a late initialisation is then undone.
CallOutcome bounded_call(PaError (*call)(), bool undo_when_late, PaError& result) {
  auto state = std::make_shared<Call>();
  {
    Helpers& h = helpers();
    std::lock_guard lock(h.mutex);
    if (h.exiting) return CallOutcome::Exiting;
    ++h.running;
  }
  auto job = [state, call, undo_when_late] {
    const PaError e = call();
    bool abandoned = false;
    {
      std::lock_guard lock(state->mutex);
      state->done = true;
      state->result = e;
      abandoned = state->abandoned;
    }
    state->finished.notify_all();
    if (abandoned) {
      std::lock_guard lock(pa_mutex);
      if (undo_when_late && e == paNoError) Pa_Terminate();
      library_stuck = false;
    }
    Helpers& h = helpers();
    std::lock_guard lock(h.mutex);
    --h.running;
    h.idle.notify_all();
  };
  if (!core::spawn_detached(std::move(job))) {
    Helpers& h = helpers();
    std::lock_guard lock(h.mutex);
    --h.running;
    h.idle.notify_all();
    result = call();  // no thread to spare: the call runs here, unbounded as before
    return CallOutcome::Done;
  }
  std::unique_lock lock(state->mutex);
  if (!state->finished.wait_for(lock, call_timeout(), [&] { return state->done; })) {
    state->abandoned = true;
    library_stuck = true;
    return CallOutcome::NoAnswer;
  }
  result = state->result;
  return CallOutcome::Done;
}

// The ALSA and JACK libraries print their own diagnostics (dozens of lines at every initialisation);
// what matters reaches the program as PortAudio's error.
#ifdef __linux__
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}
#endif
void quiet_libraries() {
#ifdef __linux__
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&quiet_alsa);
    jack_set_error_function(&quiet_jack);
    jack_set_info_function(&quiet_jack);
  });
#endif
}

// One initialisation of the library, shared by the host, its devices and their streams.
class Session {
 public:
  Session() {
    std::lock_guard lock(pa_mutex);
    prepare_environment();
    quiet_libraries();
    first_ = sessions == 0;
    if (library_stuck) {
      error_ = std::string(kPortAudioNoAnswer);
      return;
    }
    PaError e = paNoError;
    if (sessions > 0) {
      e = Pa_Initialize();  // already initialised: PortAudio only counts
    } else {
      switch (bounded_call(&Pa_Initialize, true, e)) {
        case CallOutcome::Done: break;
        case CallOutcome::NoAnswer: error_ = std::string(kPortAudioNoAnswer); return;
        case CallOutcome::Exiting: error_ = "PortAudio : fermeture du programme en cours"; return;
      }
    }
    if (e != paNoError) {
      error_ = pa_text(e);
      return;
    }
    ok_ = true;
    ++sessions;
  }
  ~Session() {
    std::lock_guard lock(pa_mutex);
    if (!ok_) return;
    if (--sessions > 0) {
      Pa_Terminate();  // PortAudio only counts
      return;
    }
    PaError ignored = paNoError;
    (void)bounded_call(&Pa_Terminate, false, ignored);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // This session initialised the library, and so read the device list.
  bool first() const { return first_; }

 private:
  bool ok_ = false;
  std::string error_;
  bool first_ = false;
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
    PaError e =
        Pa_OpenStream(&stream_, in, out, rate, paFramesPerBufferUnspecified, paNoFlag, &stream_callback, ctx_.get());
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
    return StreamConfig{static_cast<std::uint16_t>(std::min(max, 2)), static_cast<std::uint32_t>(std::lround(rate_)),
                        SampleFormat::F32};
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
    if (!session_->ok()) return core::fail(session_->error());
    return devices_;
  }

  DevicePtr default_device(Direction direction) override {
    return direction == Direction::Input ? default_input_ : default_output_;
  }

  bool listed_anew() const { return session_->first(); }

 private:
  std::shared_ptr<Session> session_;
  std::vector<DevicePtr> devices_;
  DevicePtr default_input_;
  DevicePtr default_output_;
};

}  // namespace

void set_call_timeout(std::chrono::milliseconds timeout) { call_timeout_ms = timeout.count(); }

std::shared_ptr<Host> portaudio_host() { return std::make_shared<PaHost>(); }

std::shared_ptr<Host> portaudio_host(bool& listed_anew) {
  auto host = std::make_shared<PaHost>();
  listed_anew = host->listed_anew();
  return host;
}

}  // namespace audio
