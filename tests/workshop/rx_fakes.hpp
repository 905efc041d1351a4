// Stand-ins for the receive thread's seams: a receiver that records its blocks and plays a script,
// a clock that moves only when told or when the thread pauses, and WAV files written for a case.
#pragma once

#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "workshop/rx_thread.hpp"

namespace workshop_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Block {
  std::size_t size = 0;
  bool zeros = true;
  float first = 0.0f, last = 0.0f;
};

// What a fake receiver saw and does; shared with the test, since the thread owns the receiver.
struct ReceiverLog {
  std::mutex mutex;
  std::vector<std::uint32_t> rates;  // one per receiver made
  std::vector<Block> blocks;
  std::uint64_t status_reads = 0;
  // Runs in every process call with the block's index; may add objects or change the status.
  std::function<void(std::size_t index, std::vector<drm_mot::MotObject>& out, drm_workshop::DrmRxStatus& status)>
      script;

  std::vector<Block> seen() {
    std::lock_guard lock(mutex);
    return blocks;
  }
};

class FakeReceiver final : public drm_workshop::RxReceiver {
 public:
  explicit FakeReceiver(std::shared_ptr<ReceiverLog> log) : log_(std::move(log)) {}
  std::vector<drm_mot::MotObject> process(std::span<const float> samples) override {
    std::vector<drm_mot::MotObject> out;
    std::function<void(std::size_t, std::vector<drm_mot::MotObject>&, drm_workshop::DrmRxStatus&)> script;
    std::size_t index = 0;
    {
      std::lock_guard lock(log_->mutex);
      Block b{samples.size(), true, samples.empty() ? 0.0f : samples.front(), samples.empty() ? 0.0f : samples.back()};
      for (float s : samples) b.zeros = b.zeros && s == 0.0f;
      index = log_->blocks.size();
      log_->blocks.push_back(b);
      script = log_->script;
    }
    status_.fac_ok = index + 1;  // the status moves with every block
    if (script) script(index, out, status_);
    return out;
  }
  const drm_workshop::DrmRxStatus& status() const override {
    std::lock_guard lock(log_->mutex);
    ++log_->status_reads;
    return status_;
  }

 private:
  std::shared_ptr<ReceiverLog> log_;
  drm_workshop::DrmRxStatus status_;
};

inline drm_workshop::ReceiverFactory fake_receivers(const std::shared_ptr<ReceiverLog>& log) {
  return [log](std::uint32_t rate) {
    {
      std::lock_guard lock(log->mutex);
      log->rates.push_back(rate);
    }
    return std::make_unique<FakeReceiver>(log);
  };
}

// Time that passes only through `advance` and the thread's pauses.
struct FakeTime {
  std::atomic<std::int64_t> ns{0};
  std::atomic<std::int64_t> slept_ns{0};
  void advance(std::chrono::nanoseconds d) { ns += d.count(); }
  Clock::time_point now() const { return Clock::time_point(std::chrono::nanoseconds(ns.load())); }
};

inline drm_workshop::RxClock fake_clock(const std::shared_ptr<FakeTime>& t) {
  return {.now = [t] { return t->now(); },
          .sleep_for =
              [t](std::chrono::nanoseconds d) {
                t->slept_ns += d.count();
                t->advance(d);
              }};
}

// A WAV of interleaved samples in a libsndfile format (SF_FORMAT_WAV | subtype).
inline bool write_wav(const std::filesystem::path& path, std::span<const float> interleaved, int channels, int rate,
                      int format) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const sf_count_t n = sf_write_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size()));
  sf_close(f);
  return n == static_cast<sf_count_t>(interleaved.size());
}

// A folder of its own under the temporary folder, removed at the end.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    static std::atomic<int> counter{0};
    path = std::filesystem::temp_directory_path() /
           ("quelmar-workshop-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace workshop_test
