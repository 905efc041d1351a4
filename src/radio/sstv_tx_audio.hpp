// Transmit playback: one thread per transmission opens the output device, keys PTT once the
// device consumes audio, holds the lead silence, plays the signal, waits until its last sample
// has left the device and the tail time has passed, releases PTT and reports once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "platform/audio.hpp"
#include "radio/rig.hpp"
#include "sstv/sstv_modes.hpp"
#include "sstv/sstv_tx.hpp"

namespace sstv_tx_audio {

using Clock = std::chrono::steady_clock;

// The one message of a playback thread.
struct TxReport {
  core::Status result;          // audio and PTT errors joined as "{} • {}" (audio first)
  bool ptt_off_failed = false;  // PTT release was attempted and failed
  bool stopped = false;         // the stop flag was set when the thread finished
};

// The owner's handle of one running transmission. Dropping it leaves the thread to finish alone.
struct TxPlayback {
  core::Receiver<TxReport> report;
  sstv_modes::SstvMode mode;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;  // signal samples played so far
  std::thread thread;
  std::uint64_t total_samples = 0;
  bool has_label = false;

  TxPlayback() = default;
  TxPlayback(TxPlayback&&) = default;
  TxPlayback& operator=(TxPlayback&& other) noexcept;
  ~TxPlayback();
  // Waits for the thread (after its report, it only returns).
  void join();
};

// Shared by the playback thread and the output callback.
struct TxShared {
  std::atomic<std::uint64_t> blocks{0};  // output callbacks so far, silent ones included
  std::mutex end_mutex;
  std::optional<Clock::time_point> end_instant;  // when the last signal sample will have left the device
  std::atomic<bool> gate{false};                 // false: silence, the signal does not advance
};

// Timing of the playback; the defaults are the program's.
struct Timing {
  std::chrono::milliseconds first_block{3000};        // the first output block must come within
  std::chrono::milliseconds stall{2000};              // no new block for longer ends the transmission
  std::chrono::milliseconds loop_limit{300'000};      // a looping signal ends this long after the gate opened
  std::chrono::milliseconds deadline_margin{10'000};  // added to a signal's length for its deadline
  std::chrono::milliseconds max_lead_tail{3000};      // cap of the lead and tail times
  std::chrono::milliseconds default_latency{250};     // when the device's timestamps give none
};

// State of the output callback, owned by the stream.
struct OutputState {
  std::uint16_t channels = 1;
  std::uint32_t rate = 48000;
  std::shared_ptr<TxShared> shared;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;
  std::shared_ptr<const std::vector<float>> samples;
  double pos = 0.0;   // read position in signal samples
  double step = 1.0;  // signal rate ÷ device rate
  bool looping = false;
  float level = 0.25f;
  bool end_recorded = false;
  std::chrono::nanoseconds default_latency{250'000'000};
};

// Starts the thread and returns at once; it does not fail (failures arrive as the report).
// `link` absent means PTT by VOX or by hand. `host` null means the default audio host.
TxPlayback start_playback(std::shared_ptr<const sstv_tx::TxSignal> signal, std::string output_device, float level,
                          std::optional<rig::RigLinkConfig> link, std::uint32_t lead_ms, std::uint32_t tail_ms,
                          std::shared_ptr<audio::Host> host = nullptr, Timing timing = {});

// The thread body; sends exactly one report.
void run_playback(std::shared_ptr<const sstv_tx::TxSignal> signal, std::string output_device, float level,
                  std::optional<rig::RigLinkConfig> link, std::uint32_t lead_ms, std::uint32_t tail_ms,
                  std::shared_ptr<audio::Host> host, Timing timing, std::shared_ptr<std::atomic<bool>> stop,
                  std::shared_ptr<std::atomic<std::uint64_t>> progress, core::Sender<TxReport> report);

// Waits `duration` in slices of at most 10 ms; false as soon as the stop flag is seen set.
bool sleep_unless_stopped(std::chrono::nanoseconds duration, const std::atomic<bool>& stop);

// The data callback, one per handled sample format. `now` is the instant of the call.
void output_callback(OutputState& state, std::span<float> block, const audio::OutputTimestamp& stamp,
                     Clock::time_point now);
void output_callback(OutputState& state, std::span<std::int16_t> block, const audio::OutputTimestamp& stamp,
                     Clock::time_point now);
void output_callback(OutputState& state, std::span<std::uint16_t> block, const audio::OutputTimestamp& stamp,
                     Clock::time_point now);

// The transmit error callback: "Sortie audio TX : {}" on the error channel.
void stream_error_callback(core::Sender<std::string>& errors, const std::string& text);

// A failure to start the stream, as reported.
std::string play_error_text(const std::string& layer_text);

}  // namespace sstv_tx_audio
