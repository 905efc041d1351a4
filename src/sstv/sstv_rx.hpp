// The SSTV receive worker: one reception, live from the receive input or from a WAV recording,
// fed to the decoder, the FSK ID receiver and the spectrum ring; results leave through shared
// slots, flags and channels that the user interface reads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/atomic_float.hpp"
#include "core/channel.hpp"
#include "core/gain.hpp"
#include "core/locked.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "platform/audio.hpp"
#include "sstv/spectrum.hpp"
#include "sstv/sstv.hpp"
#include "sstv/sstv_modes.hpp"

namespace sstv_rx {

using spectrum::SpectrumFrame;

// The shared value and gain cells of the worker are the core ones.
template <class T>
using Locked = core::Locked<T>;
using GainCell = core::AtomicFloat;

// The linear receive gain for a gain setting in dB (limited to 0…40 dB).
inline constexpr auto& gain_from_db = core::receive_gain_from_db;

// The pass recorder's tap: filled while a pass is being recorded, empty otherwise.
using PassTap = Locked<std::optional<core::Sender<audio::AudioChunk>>>;

struct ReceivedPicture {
  sstv::RxPicture picture;
  std::optional<core::TimePoint> start_utc;  // the step in which its first rows were decoded
  std::optional<core::TimePoint> end_utc;    // the step in which it finished
};

// What the worker drives for one reception at one sample rate: the decoder, the FSK ID receiver
// and the spectrum ring. make_pipeline builds the real ones; tests may give their own.
class Pipeline {
 public:
  virtual ~Pipeline() = default;
  // One decoder step: the auto slant setting is copied in before the samples are processed.
  virtual void decode(std::span<const float> samples, bool auto_slant) = 0;
  virtual void start_manually() = 0;
  virtual void reset_after_sample_loss() = 0;
  virtual const sstv::RxPicture& picture() const = 0;
  // Moves the picture in progress out, at the end of a recording.
  virtual sstv::RxPicture release_picture() = 0;
  // The finished pictures, oldest first; the decoder's list is left empty.
  virtual std::vector<sstv::RxPicture> take_finished() = 0;

  virtual std::vector<std::string> find_callsigns(std::span<const float> samples) = 0;
  virtual void reset_callsigns() = 0;

  virtual void push_ring(std::span<const float> samples) = 0;
  // The spectrum of the ring; the empty frame while the ring is not full.
  virtual SpectrumFrame spectrum() const = 0;
};

using PipelineFactory = std::function<core::Result<std::unique_ptr<Pipeline>>(
    std::uint32_t rate, double clock_correction_ppm, bool auto_clock, std::optional<sstv_modes::SstvMode> forced)>;

// The decoder, FSK ID receiver and spectrum ring at `rate`; the decoder's text when it refuses the settings.
core::Result<std::unique_ptr<Pipeline>> make_pipeline(std::uint32_t rate, double clock_correction_ppm, bool auto_clock,
                                                      std::optional<sstv_modes::SstvMode> forced);

struct SstvRxParams {
  core::Sender<std::string> callsigns;
  core::Sender<ReceivedPicture> pictures;
  std::string device_name;
  std::optional<std::string> wav_path;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<GainCell> gain = std::make_shared<GainCell>(1.0f);
  std::shared_ptr<std::atomic<bool>> auto_slant = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<Locked<sstv::RxPicture>> live_picture = waiting_slot();
  std::shared_ptr<Locked<SpectrumFrame>> live_spectrum = std::make_shared<Locked<SpectrumFrame>>();
  std::shared_ptr<PassTap> pass_tap = std::make_shared<PassTap>();
  std::shared_ptr<std::atomic<bool>> force_start = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  double clock_correction_ppm = 0.0;
  bool auto_clock = false;
  std::optional<std::uint8_t> forced_vis;
  std::optional<core::TimePoint> wav_start;
  // Where live input comes from (null: audio::default_host()) and what decodes it (empty: make_pipeline).
  std::shared_ptr<audio::Host> audio_host;
  PipelineFactory pipeline;

  static std::shared_ptr<Locked<sstv::RxPicture>> waiting_slot();
};

// The thread body of one reception. Returns once the reception has ended; `ended` is set last.
void run_receiver(SstvRxParams params);

// Live reception from a capture channel the caller already feeds (its stream stays the caller's):
// the worker's loop and ending without opening a device.
void run_receiver_on(SstvRxParams params, core::Receiver<audio::AudioChunk> chunks, core::Receiver<std::string> errors);

// ---------------------------------------------------------------------------------------------
// The user interface's side of a worker.

struct ReceptionSettings {
  std::string device_name;
  std::optional<std::string> wav_path;
  double clock_correction_ppm = 0.0;
  bool auto_clock = false;
  std::optional<std::uint8_t> forced_vis;
  std::optional<core::TimePoint> wav_start;
};

// Items that live as long as the application and are handed to every worker.
struct ReceptionShared {
  std::shared_ptr<GainCell> gain = std::make_shared<GainCell>(1.0f);
  std::shared_ptr<std::atomic<bool>> auto_slant = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<PassTap> pass_tap = std::make_shared<PassTap>();
};

struct Reception {
  core::Receiver<std::string> callsigns;
  core::Receiver<ReceivedPicture> pictures;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> force_start;
  std::shared_ptr<std::atomic<bool>> ended;
  std::shared_ptr<Locked<sstv::RxPicture>> live_picture;
  std::shared_ptr<Locked<SpectrumFrame>> live_spectrum;

  bool has_ended() const { return ended && ended->load(std::memory_order_acquire); }
};

// Starts a worker on a new thread that is never joined.
Reception start_reception(const ReceptionSettings& settings, const ReceptionShared& shared);
// The same with every item of the worker chosen by the caller (the receiving ends are returned).
Reception start_reception(SstvRxParams params);

// Asks the worker to stop and takes every picture it sends until it has ended, so that a picture
// finished in the worker's last step is not lost. Waits at most `timeout` for the end.
std::vector<ReceivedPicture> stop_and_drain(Reception& reception,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace sstv_rx
