/*
 * Plays a prepared signal on an output device with the transmitter keyed around it, and reports
 * how it ended. start_playback launches run_playback on a thread; Playback::run opens a silent
 * stream, waits for the device to take a block, keys, waits the lead, opens the gate and watches
 * until the end, a stop or a failure. Each return of run passes through close, which undoes what
 * was reached. The audio callback and the thread meet in TxShared: the thread moves the gate, the
 * callback counts blocks and records the end instant.
 */
#include "radio/sstv_tx_audio.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "radio/ptt.hpp"

namespace sstv_tx_audio {

using namespace std::chrono_literals;

// Assigning over a joinable std::thread would terminate the program, so the replaced one is
// detached first. Its transmission is not stopped: it goes on with its own stop flag and progress.
TxPlayback& TxPlayback::operator=(TxPlayback&& other) noexcept {
  if (this != &other) {
    if (thread.joinable()) thread.detach();
    report = std::move(other.report);
    mode = other.mode;
    stop = std::move(other.stop);
    progress = std::move(other.progress);
    thread = std::move(other.thread);
    total_samples = other.total_samples;
    has_label = other.has_label;
  }
  return *this;
}

// Dropping the handle neither stops the transmission nor waits for it, since the thread holds its
// own share of everything. A caller that wants it ended must set stop beforehand.
TxPlayback::~TxPlayback() {
  if (thread.joinable()) thread.detach();
}

void TxPlayback::join() {
  if (thread.joinable()) thread.join();
}

// Sleeps in slices of at most 10 ms, so a stop is noticed about one slice later; a 25 ms wait
// takes roughly 10, 10 and 5. Returns false if stopped and true once the time has passed. Stop is
// tested first, even for a zero duration.
bool sleep_unless_stopped(std::chrono::nanoseconds duration, const std::atomic<bool>& stop) {
  const auto end = Clock::now() + duration;
  for (;;) {
    if (stop.load()) return false;
    const auto left = end - Clock::now();
    if (left <= 0ns) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, 10ms));
  }
}

namespace {

inline void put(float* out, float v, float level) { *out = v * level; }
inline void put(std::int16_t* out, float v, float level) { *out = audio::to_i16(v * level); }
inline void put(std::uint16_t* out, float v, float level) { *out = audio::to_u16(v * level); }

// Resamples the mono signal into one block by linear interpolation and writes each value to every
// channel of its interleaved frame. While the gate is closed or stop is set it writes silence and
// leaves pos alone, so the lead consumes nothing of the signal.
template <class T>
void fill(OutputState& s, std::span<T> block, const audio::OutputTimestamp& stamp, Clock::time_point now) {
  // Silent blocks count too: run waits for the first one before keying and later takes a count
  // that stands still for a stall.
  s.shared->blocks.fetch_add(1);
  const std::size_t channels = std::max<std::size_t>(s.channels, 1);
  const std::size_t frames = block.size() / channels;
  const std::vector<float>& x = *s.samples;
  const std::size_t count = x.size();
  // Both flags are read once per block, so a change takes effect at a block boundary.
  const bool gate = s.shared->gate.load();
  const bool stopped = s.stop->load();
  std::size_t signal_frames = 0;

  for (std::size_t f = 0; f < frames; ++f) {
    float v = 0.0f;
    if (gate && !stopped && (s.looping || s.pos < static_cast<double>(count))) {
      // Wrapping keeps the fraction, so the loop does not slip in time: with 1000 samples, 1000.25
      // becomes 0.25. The count test keeps an empty signal away from a fmod by zero.
      if (s.pos >= static_cast<double>(count) && count > 0) s.pos = std::fmod(s.pos, static_cast<double>(count));
      const double whole = std::floor(s.pos);
      const std::size_t i = whole < 0.0 ? 0 : static_cast<std::size_t>(whole);
      if (i < count) {
        const float s0 = x[i];
        // The last sample's right neighbour is the first one in a loop, which smooths the seam;
        // otherwise it is the sample itself, so the value holds.
        const float s1 = i + 1 < count ? x[i + 1] : (s.looping ? x[0] : s0);
        // At pos 10.25 with x[10] = 0.4 and x[11] = 0.8, v = 0.4 + 0.25 * 0.4 = 0.5.
        v = s0 + static_cast<float>(s.pos - whole) * (s1 - s0);
        s.pos += s.step;
      }
      // Ends as the number of leading frames that carry signal; the rest of the block is silence.
      // The end instant below depends on it.
      signal_frames = f + 1;
    }
    for (std::size_t c = 0; c < channels; ++c) put(&block[f * channels + c], v, s.level);
  }
  for (std::size_t k = frames * channels; k < block.size(); ++k) put(&block[k], 0.0f, s.level);  // partial frame

  const double played = std::floor(s.pos);
  // The last step can carry pos beyond the signal, so progress is capped at the sample count. In a
  // loop it falls back at each wrap.
  s.progress->store(std::min<std::uint64_t>(count, played <= 0.0 ? 0 : static_cast<std::uint64_t>(played)));

  // Records when the last sample should be heard, not when it was written: now, plus the output
  // latency, plus the signal part of this block. With 50 ms of latency and 240 signal frames at
  // 48000 Hz (5 ms), that is now + 55 ms.
  if (!s.looping && s.pos >= static_cast<double>(count) && !s.end_recorded) {
    // A playback time earlier than the callback time would give a negative latency; the default
    // replaces it.
    const auto latency = stamp.playback >= stamp.callback ? stamp.playback - stamp.callback : s.default_latency;
    const auto rest = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(signal_frames) / s.rate));
    const auto end = now + std::chrono::duration_cast<Clock::duration>(latency) + rest;
    // The only lock this function takes, and end_recorded limits it to once per transmission, so
    // the other blocks never wait for the thread.
    std::lock_guard lock(s.shared->end_mutex);
    s.shared->end_instant = end;
    s.end_recorded = true;
  }
}

}  // namespace

void output_callback(OutputState& state, std::span<float> block, const audio::OutputTimestamp& stamp,
                     Clock::time_point now) {
  fill(state, block, stamp, now);
}
void output_callback(OutputState& state, std::span<std::int16_t> block, const audio::OutputTimestamp& stamp,
                     Clock::time_point now) {
  fill(state, block, stamp, now);
}
void output_callback(OutputState& state, std::span<std::uint16_t> block, const audio::OutputTimestamp& stamp,
                     Clock::time_point now) {
  fill(state, block, stamp, now);
}

// The text goes to the channel that run polls, and run closes with it as the result.
void stream_error_callback(core::Sender<std::string>& errors, const std::string& text) {
  (void)errors.try_send(fmt::format("Sortie audio TX : {}", text));
}

std::string play_error_text(const std::string& layer_text) { return layer_text; }

namespace {

constexpr std::string_view kInternalError = "Erreur interne TX. Vérifier le retour en réception puis utiliser PTT OFF.";

// One transmission, used once. run_playback sets the fields up to progress; link, shared and
// stream are filled as run gets that far, and close reads from them what there is to undo.
struct Playback {
  std::shared_ptr<const sstv_tx::TxSignal> signal;
  std::string device_name;
  float level = 0.0f;
  std::optional<rig::RigLinkConfig> link_settings;
  std::uint32_t lead_ms = 0;
  std::uint32_t tail_ms = 0;
  std::shared_ptr<audio::Host> host;
  Timing timing;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;

  // Declared so that on an unexpected exit the stream goes silent before a keyed link releases.
  std::optional<ptt::PttLink> link;
  std::shared_ptr<TxShared> shared;
  audio::StreamPtr stream;

  // The closing steps: silence, release, the result line.
  TxReport close(std::optional<std::string> audio_error) {
    // shared is still null when run leaves before preparing the stream. The stream is dropped
    // before PTT is released, so the transmitter is not unkeyed under audio that is still playing.
    if (!audio_error && shared) shared->gate.exchange(false);
    stream.reset();
    std::optional<std::string> ptt_error;
    if (link && link->keyed) {
      auto released = ptt::release(*link);
      // Cleared even when the release failed, so that dropping the link below does not release it
      // a second time; the failure is reported through ptt_off_failed.
      link->keyed = false;
      if (!released) ptt_error = released.error();
    }
    TxReport report;
    // audio_error holds whatever made run give up, a link that would not open or key included. A
    // failed release is added to it, not put in its place.
    if (audio_error && ptt_error) {
      report.result = core::fail(fmt::format("{} • {}", *audio_error, *ptt_error));
    } else if (audio_error) {
      report.result = core::fail(*audio_error);
    } else if (ptt_error) {
      report.result = core::fail(*ptt_error);
    }
    report.ptt_off_failed = ptt_error.has_value();
    // Independent of the errors: a stop set while the signal was ending, or along with a failure,
    // is reported too.
    report.stopped = stop->load();
    link.reset();
    return report;
  }

  TxReport run() {
    // A missing signal becomes an empty one, so the steps below need no null test.
    if (!signal) signal = std::make_shared<const sstv_tx::TxSignal>();
    if (stop->load()) return close(std::nullopt);
    if (!std::isfinite(level) || !(level >= 0.01f && level <= 1.0f)) return close("Niveau TX invalide");

    if (!host) host = audio::default_host();
    auto device = audio::find_device(*host, device_name, audio::Direction::Output);
    if (!device) return close(device.error());
    auto config = (*device)->default_config(audio::Direction::Output);
    if (!config) return close(config.error());
    if (config->sample_rate < 8000 || config->sample_rate > 192000 || config->channels < 1) {
      return close("Format de sortie audio TX invalide");
    }

    shared = std::make_shared<TxShared>();
    auto [errors_tx, errors] = core::make_channel<std::string>();

    // The callback's closure shares ownership of this state, so it lives as long as the stream
    // keeps the callback. After the start, run reads only the samples from it.
    auto state = std::make_shared<OutputState>();
    state->channels = config->channels;
    state->rate = config->sample_rate;
    state->shared = shared;
    state->stop = stop;
    state->progress = progress;
    state->samples = signal->samples ? signal->samples : std::make_shared<const std::vector<float>>();
    // Signal samples per output frame: a 24000 Hz signal on a 48000 Hz device gives 0.5, so each
    // sample spans two frames.
    state->step = static_cast<double>(signal->rate) / static_cast<double>(config->sample_rate);
    state->looping = signal->looped;
    state->level = level;
    state->default_latency = timing.default_latency;

    audio::OutputCallback data;
    switch (config->format) {
      case audio::SampleFormat::F32:
        data = [state](const audio::OutputBuffer& b, const audio::OutputTimestamp& t) {
          output_callback(*state, b.as<float>(), t, Clock::now());
        };
        break;
      case audio::SampleFormat::I16:
        data = [state](const audio::OutputBuffer& b, const audio::OutputTimestamp& t) {
          output_callback(*state, b.as<std::int16_t>(), t, Clock::now());
        };
        break;
      case audio::SampleFormat::U16:
        data = [state](const audio::OutputBuffer& b, const audio::OutputTimestamp& t) {
          output_callback(*state, b.as<std::uint16_t>(), t, Clock::now());
        };
        break;
      default:
        return close(fmt::format("Format de sortie TX non pris en charge : {}", audio::format_name(config->format)));
    }
    auto built = (*device)->build_output_stream(*config, std::move(data),
                                                [errors_tx = std::move(errors_tx)](const std::string& text) mutable {
                                                  stream_error_callback(errors_tx, text);
                                                });
    if (!built) return close(built.error());
    stream = std::move(*built);
    if (auto played = stream->play(); !played) return close(play_error_text(played.error()));

    // The device really consumes audio before the transmitter is keyed.
    const auto opened = Clock::now();
    // The gate is still closed, so the device gets silence meanwhile. Nothing is keyed yet, so an
    // error, a time-out or a stop here leaves no PTT to release.
    for (;;) {
      if (shared->blocks.load() != 0) break;
      if (auto e = errors.try_recv()) return close(*e);
      if (Clock::now() - opened > timing.first_block) return close("La sortie TX ne fournit aucun bloc audio");
      if (!sleep_unless_stopped(10ms, *stop)) return close(std::nullopt);
    }

    auto opened_link = ptt::open_link(link_settings);
    if (!opened_link) return close(opened_link.error());
    link.emplace(std::move(*opened_link));
    // Catches a stop made while the link was being opened, before the transmitter is keyed.
    if (stop->load()) return close(std::nullopt);
    if (auto keyed = ptt::key(*link); !keyed) return close(keyed.error());

    // The transmitter is keyed and silent during the lead. Both lead and tail are capped at
    // max_lead_tail, whatever the settings ask for.
    const auto lead = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(lead_ms), timing.max_lead_tail);
    if (!sleep_unless_stopped(lead, *stop)) return close(std::nullopt);
    // Stream errors raised during the lead are looked at here, before any signal goes out.
    if (auto e = errors.try_recv()) return close(*e);

    // From the next block on, the callback consumes the signal. The stall and deadline clocks
    // start here too, so the time spent keying and in the lead does not count against them.
    shared->gate.exchange(true);
    const auto gate_instant = Clock::now();
    std::uint64_t last_seen = shared->blocks.load();
    auto last_block = gate_instant;
    // A signal of 1,440,000 samples at 48000 Hz gives 30 s, to which the margin is added. A zero
    // rate gives 0 s instead of a division by zero.
    const double seconds = signal->rate ? static_cast<double>(state->samples->size()) / signal->rate : 0.0;
    const auto deadline =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)) + timing.deadline_margin;
    const auto tail = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(tail_ms), timing.max_lead_tail);

    // Looks about every 10 ms, and the first condition that holds decides the result: stop, stream
    // error, end reached, stall, then the time limit.
    for (;;) {
      if (stop->load()) return close(std::nullopt);
      if (auto e = errors.try_recv()) return close(*e);
      {
        std::unique_lock lock(shared->end_mutex);
        // The callback sets this instant ahead of time, so the loop goes on until the clock
        // reaches it and the last samples have been heard.
        if (shared->end_instant && Clock::now() >= *shared->end_instant) {
          // The callback takes the same mutex, so it is not held through the tail or while close
          // drops the stream.
          lock.unlock();
          (void)sleep_unless_stopped(tail, *stop);  // a stop only shortens the tail
          return close(std::nullopt);
        }
      }
      const auto now = Clock::now();
      if (const auto blocks = shared->blocks.load(); blocks != last_seen) {
        last_seen = blocks;
        last_block = now;
      }
      if (now - last_block > timing.stall) return close("Flux audio TX interrompu");
      // fill records no end for a looped signal, so loop_limit is its normal end and not an error;
      // a signal played once that passes its deadline has failed.
      if (signal->looped) {
        if (now - gate_instant > timing.loop_limit) return close(std::nullopt);
      } else if (now - gate_instant > deadline) {
        return close("Délai maximal TX dépassé");
      }
      (void)sleep_unless_stopped(10ms, *stop);
    }
  }
};

}  // namespace

// The thread's entry point. It takes its arguments by value because the caller may drop its handle
// at any time, and sends one report on each path, an exception included.
void run_playback(std::shared_ptr<const sstv_tx::TxSignal> signal, std::string output_device, float level,
                  std::optional<rig::RigLinkConfig> link, std::uint32_t lead_ms, std::uint32_t tail_ms,
                  std::shared_ptr<audio::Host> host, Timing timing, std::shared_ptr<std::atomic<bool>> stop,
                  std::shared_ptr<std::atomic<std::uint64_t>> progress, core::Sender<TxReport> report) {
  TxReport result;
  try {
    // Lives inside the try block, so the stream and link are gone before the report is sent, on
    // both paths.
    Playback playback;
    playback.signal = std::move(signal);
    playback.device_name = std::move(output_device);
    playback.level = level;
    playback.link_settings = std::move(link);
    playback.lead_ms = lead_ms;
    playback.tail_ms = tail_ms;
    playback.host = std::move(host);
    playback.timing = timing;
    playback.stop = stop;
    playback.progress = progress;
    result = playback.run();
  } catch (...) {
    // Whatever the thread held is dropped on the way out; a keyed link releases PTT as it goes.
    result = TxReport{core::fail(std::string(kInternalError)), true, false};
  }
  (void)report.send(std::move(result));
}

// Opens and checks nothing itself: a bad level, an unknown device or a failed link arrives later
// through report.
TxPlayback start_playback(std::shared_ptr<const sstv_tx::TxSignal> signal, std::string output_device, float level,
                          std::optional<rig::RigLinkConfig> link, std::uint32_t lead_ms, std::uint32_t tail_ms,
                          std::shared_ptr<audio::Host> host, Timing timing) {
  TxPlayback playback;
  auto [tx, rx] = core::make_channel<TxReport>();
  playback.report = std::move(rx);
  playback.stop = std::make_shared<std::atomic<bool>>(false);
  playback.progress = std::make_shared<std::atomic<std::uint64_t>>(0);
  // These must be read before signal is moved into the thread below; a null signal leaves them at
  // their defaults.
  if (signal) {
    playback.mode = signal->mode;
    playback.total_samples = signal->sample_count();
    playback.has_label = signal->label.has_value();
  }
  playback.thread =
      std::thread(run_playback, std::move(signal), std::move(output_device), level, std::move(link), lead_ms, tail_ms,
                  std::move(host), timing, playback.stop, playback.progress, std::move(tx));
  return playback;
}

}  // namespace sstv_tx_audio
