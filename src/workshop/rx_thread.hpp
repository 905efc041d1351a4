// The digital workshops' receive thread: the modem's receiver fed live from the receive input or
// from a WAV recording replayed at four times real time. Completed objects leave on a channel with
// a copy of the receiver status; a status snapshot and the input spectrum are published under
// their locks at most every 100 ms; `done` is raised last, after `end_text`.
//
//   auto [link, input] = drm_workshop::new_rx_link(station.input, path);   // path: none for live
//   std::thread(drm_workshop::rx_worker, std::move(input)).detach();
//   ... link.done->load() ... link.messages.try_recv() ...                  // the GUI thread's side
//
// The receiver, the clock and the audio host are seams: the program uses the modem's receiver,
// the steady clock and the default host; tests put their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/locked.hpp"
#include "modem/drm_mot.hpp"
#include "modem/drm_rx.hpp"
#include "platform/audio.hpp"
#include "sstv/spectrum.hpp"

namespace drm_workshop {

using drm_rx::DrmRxStatus;
using spectrum::SpectrumFrame;

inline constexpr std::size_t kChunkQueue = 1024;   // live chunks waiting for the thread
inline constexpr std::size_t kReplayBlock = 4800;  // samples per step of a recording
inline constexpr double kReplaySpeed = 4.0;        // recordings run at four times real time
inline constexpr std::chrono::milliseconds kPublishEvery{100};
inline constexpr std::chrono::milliseconds kChunkWait{100};

// Deep copy of a status snapshot.
inline DrmRxStatus clone_rx_status(const DrmRxStatus& status) { return status; }

// One completed object and the status right after the block that completed it.
struct DrmRxMessage {
  drm_mot::MotObject object;
  DrmRxStatus status;
};

// What the thread runs its blocks through: the modem's receiver in the program.
class RxReceiver {
 public:
  virtual ~RxReceiver() = default;
  virtual std::vector<drm_mot::MotObject> process(std::span<const float> samples) = 0;
  virtual const DrmRxStatus& status() const = 0;
};
using ReceiverFactory = std::function<std::unique_ptr<RxReceiver>(std::uint32_t rate)>;

// drm_rx::Receiver for that rate.
std::unique_ptr<RxReceiver> make_modem_receiver(std::uint32_t rate);

// The thread's time: now, and a pause (the recording's brake).
struct RxClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::nanoseconds)> sleep_for;
};
RxClock steady_rx_clock();

// The objects the GUI thread and the thread share.
struct RxShared {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<core::Locked<DrmRxStatus>> status = std::make_shared<core::Locked<DrmRxStatus>>();
  std::shared_ptr<core::Locked<SpectrumFrame>> spectrum = std::make_shared<core::Locked<SpectrumFrame>>();
  std::shared_ptr<core::Locked<std::optional<std::string>>> end_text =
      std::make_shared<core::Locked<std::optional<std::string>>>();
};

// The workshop's side of one thread. Dropping it (replacing or clearing the workshop's `rx`)
// raises `stop`.
class DrmRxLink {
 public:
  DrmRxLink(core::Receiver<DrmRxMessage> messages, RxShared shared, bool live)
      : messages(std::move(messages)), shared(std::move(shared)), live(live) {}
  DrmRxLink(DrmRxLink&&) = default;
  DrmRxLink& operator=(DrmRxLink&& other) noexcept {
    if (this != &other) {
      raise_stop();
      messages = std::move(other.messages);
      shared = std::move(other.shared);
      live = other.live;
    }
    return *this;
  }
  ~DrmRxLink() { raise_stop(); }

  bool is_done() const { return shared.done && shared.done->load(std::memory_order_acquire); }

  core::Receiver<DrmRxMessage> messages;
  RxShared shared;
  bool live = true;

 private:
  void raise_stop() {
    if (shared.stop) shared.stop->store(true, std::memory_order_release);
  }
};

// What moves into the thread.
struct RxThreadInput {
  core::Sender<DrmRxMessage> messages;
  std::string input;                // the receive input's name (live)
  std::optional<std::string> path;  // the recording as typed; none for live input
  RxShared shared;
  double speed = kReplaySpeed;
  // Seams; empty or null: the modem's receiver, the steady clock, the default audio host.
  ReceiverFactory receiver;
  RxClock clock;
  std::shared_ptr<audio::Host> audio_host;
};

// A new link and the thread input that goes with it (a fresh channel and shared objects).
std::pair<DrmRxLink, RxThreadInput> new_rx_link(std::string input, std::optional<std::string> path);

// The thread body: ends with `end_text` set on a failure, then `done`. Nothing escapes it.
void rx_worker(RxThreadInput input);

// The live loop over capture channels the caller feeds (the worker's live path without a device).
void rx_live_loop(RxThreadInput input, core::Receiver<audio::AudioChunk> chunks, core::Receiver<std::string> errors);

// One block through the receiver, the ring and the publication, as the thread runs it.
class RxStep {
 public:
  RxStep(RxThreadInput& input, std::chrono::steady_clock::time_point start);
  void run(std::uint32_t rate, std::span<const float> samples, bool throttle);
  // The ring, once the first block made it.
  const std::optional<spectrum::SpectrumRing>& ring() const { return ring_; }

 private:
  RxThreadInput& input_;
  std::unique_ptr<RxReceiver> receiver_;
  std::optional<spectrum::SpectrumRing> ring_;
  std::chrono::steady_clock::time_point last_publication_;
};

}  // namespace drm_workshop
