// Stand-ins for the send side's seams: a modem that records what it was asked to build (and can be
// held back or fail), a playback the test ends by hand, and a thread start that can refuse.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "workshop/drm_workshop.hpp"

namespace workshop_test {

// One call of the fake modem.
struct BuildCall {
  std::string name;
  std::optional<std::uint16_t> transport_id;
  std::vector<std::uint8_t> bytes;
  station::Choice choice;
  std::string callsign;
  std::optional<std::vector<std::uint64_t>> segments;
  // The picture is reduced to its width and first byte, enough for a test to tell which picture
  // was sent without keeping the pixels.
  std::size_t picture_width = 0;
  std::uint8_t picture_red = 0;
};

// The mutex guards the other fields, since builds may run on a thread of their own. Set hold,
// failure and throws before a build starts, or under the mutex.
struct FakeModem {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<BuildCall> calls;
  bool hold = false;                   // builds wait until released
  std::optional<std::string> failure;  // the modem's error text
  // Checked before failure, so it wins when both are set.
  bool throws = false;

  void release() {
    {
      std::lock_guard lock(mutex);
      hold = false;
    }
    // Notified after the lock is dropped, so a woken build can take the mutex at once.
    changed.notify_all();
  }
  // Returns a copy, which the test can read while further builds are being recorded.
  std::vector<BuildCall> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
  // Waits (bounded) until `count` builds were asked for.
  bool wait_calls(std::size_t count) {
    std::unique_lock lock(mutex);
    // Counts builds asked for, not finished: a held build already counts. False after ten seconds
    // without enough calls.
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= count; });
  }
};

// The builder shares ownership of the modem, which thus lives as long as any copy of the builder.
inline drm_workshop::SignalBuilder fake_builder(std::shared_ptr<FakeModem> modem) {
  return [modem](const sstv::RgbPicture& picture, std::string_view name, std::optional<std::uint16_t> tid,
                 std::span<const std::uint8_t> bytes, const station::Choice& choice, std::string_view callsign,
                 const std::optional<std::vector<std::uint64_t>>& segments) -> core::Result<drm_tx::DrmTxSignal> {
    std::unique_lock lock(modem->mutex);
    // Recorded before the hold and the failures, so a build that fails is seen too. Names and
    // bytes arrive as views and are copied here.
    modem->calls.push_back({std::string(name),
                            tid,
                            {bytes.begin(), bytes.end()},
                            choice,
                            std::string(callsign),
                            segments,
                            picture.width,
                            picture.rgb.empty() ? std::uint8_t{0} : picture.rgb[0]});
    modem->changed.notify_all();
    // Waiting gives up the mutex, so seen(), wait_calls() and release() keep working during a
    // hold.
    modem->changed.wait(lock, [&] { return !modem->hold; });
    if (modem->throws) throw std::runtime_error("modem en panne");
    if (modem->failure) return core::fail(*modem->failure);
    drm_tx::DrmTxSignal signal;
    signal.label = fmt::format("Essai {}", name);
    // 164 000 silent samples at 48 kHz.
    signal.samples = std::make_shared<std::vector<float>>(48000 * 3 + 20000, 0.0f);  // 3,4 s
    signal.picture = picture;
    return signal;
  };
}

inline sstv_tx_audio::TxReport stopped_report() {
  sstv_tx_audio::TxReport report;
  report.stopped = true;
  return report;
}

// The playbacks started; the test sends each one's report.
struct FakeAir {
  // Keeps the sending end of the report and the same stop flag the playback holds, so a test can
  // see a stop being requested and then answer it.
  struct Started {
    std::shared_ptr<const sstv_tx::TxSignal> signal;
    std::optional<rig::RigLinkConfig> link;
    std::string output;
    core::Sender<sstv_tx_audio::TxReport> report;
    std::shared_ptr<std::atomic<bool>> stop;
  };
  std::vector<Started> started;

  // The result of the send is dropped on purpose: the playback may have let go of its receiver. An
  // index that was not started throws.
  void end(std::size_t i, sstv_tx_audio::TxReport report) { (void)started.at(i).report.send(std::move(report)); }
  // Needs at least one playback started.
  void end_last(sstv_tx_audio::TxReport report = {}) { end(started.size() - 1, std::move(report)); }
};

// Starts no thread and plays nothing: progress is left at 0 and the playback ends when the test
// sends a report.
inline drm_workshop::PlaybackStarter fake_playback(std::shared_ptr<FakeAir> air) {
  return [air](std::shared_ptr<const sstv_tx::TxSignal> signal, const station::Station& station,
               std::optional<rig::RigLinkConfig> link) {
    auto [sender, receiver] = core::make_channel<sstv_tx_audio::TxReport>(1);
    sstv_tx_audio::TxPlayback playback;
    playback.report = std::move(receiver);
    playback.stop = std::make_shared<std::atomic<bool>>(false);
    playback.progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    playback.total_samples = signal->sample_count();
    air->started.push_back({signal, std::move(link), station.output, std::move(sender), playback.stop});
    return playback;
  };
}

}  // namespace workshop_test
