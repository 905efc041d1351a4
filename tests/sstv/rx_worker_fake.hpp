// A scripted pipeline for the receive worker's tests: it records what the worker feeds to the
// decoder, the FSK ID receiver and the spectrum ring, and lets a test act inside a decoder step.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sstv/sstv_rx.hpp"

namespace rx_worker_fake {

// One thing the worker did to the pipeline, as "decode 480", "zeros 4096", "fsk 480", "ring 480",
// "fsk-reset", "loss", "manual", "spectrum".
struct Journal {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::vector<std::uint32_t> rates;  // one per pipeline built
  std::vector<float> decoded;        // every sample given to the decoder
  std::vector<float> ringed;
  std::vector<float> fsk;
  std::size_t decode_calls = 0;

  void add(std::string event) {
    {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    }
    changed.notify_all();
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::size_t calls() {
    std::lock_guard lock(mutex);
    return decode_calls;
  }
  // Waits until `count` decoder steps have begun.
  bool wait_decodes(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return decode_calls >= count; });
  }
};

class FakePipeline;
// Runs inside each decoder step after the samples are recorded; `step` counts from 1.
using DecodeHook = std::function<void(FakePipeline&, std::size_t step)>;

class FakePipeline final : public sstv_rx::Pipeline {
 public:
  FakePipeline(std::shared_ptr<Journal> journal, DecodeHook hook, std::uint32_t rate)
      : journal_(std::move(journal)), hook_(std::move(hook)) {
    picture_ = sstv::RxPicture::waiting();
    picture_.sample_rate = rate;
  }

  void decode(std::span<const float> samples, bool auto_slant) override {
    const bool zeros = std::all_of(samples.begin(), samples.end(), [](float v) { return v == 0.0f; });
    std::size_t step = 0;
    {
      // The event and the count go together, so a test woken by the count sees the event.
      std::lock_guard lock(journal_->mutex);
      journal_->decoded.insert(journal_->decoded.end(), samples.begin(), samples.end());
      // Gap silence shows as "zeros"; the tests' own chunks are never all zero.
      journal_->events.push_back((zeros ? "zeros " : "decode ") + std::to_string(samples.size()));
      step = ++journal_->decode_calls;
      last_auto_slant = auto_slant;
    }
    journal_->changed.notify_all();
    if (hook_) hook_(*this, step);
  }
  void start_manually() override { journal_->add("manual"); }
  void reset_after_sample_loss() override { journal_->add("loss"); }
  const sstv::RxPicture& picture() const override { return picture_; }
  sstv::RxPicture release_picture() override { return std::move(picture_); }
  // The picture the fake shows, for the hooks to set.
  sstv::RxPicture& shown() { return picture_; }
  std::vector<sstv::RxPicture> take_finished() override { return std::exchange(finished, {}); }
  std::vector<std::string> find_callsigns(std::span<const float> samples) override {
    {
      std::lock_guard lock(journal_->mutex);
      journal_->fsk.insert(journal_->fsk.end(), samples.begin(), samples.end());
    }
    journal_->add("fsk " + std::to_string(samples.size()));
    return std::exchange(callsigns, {});
  }
  void reset_callsigns() override { journal_->add("fsk-reset"); }
  void push_ring(std::span<const float> samples) override {
    {
      std::lock_guard lock(journal_->mutex);
      journal_->ringed.insert(journal_->ringed.end(), samples.begin(), samples.end());
    }
    journal_->add("ring " + std::to_string(samples.size()));
  }
  sstv_rx::SpectrumFrame spectrum() const override {
    journal_->add("spectrum");
    sstv_rx::SpectrumFrame frame;
    frame.bin_hz = 11.71875f;
    return frame;
  }

  // A finished copy of the picture as it is now, with `lines` rows.
  void finish_one(std::size_t lines) {
    sstv::RxPicture copy = picture_.clone();
    copy.lines = lines;
    finished.push_back(std::move(copy));
  }

  std::vector<sstv::RxPicture> finished;
  std::vector<std::string> callsigns;  // returned by the next FSK call
  bool last_auto_slant = true;

 private:
  std::shared_ptr<Journal> journal_;
  DecodeHook hook_;
  sstv::RxPicture picture_;
};

// A factory for SstvRxParams::pipeline that builds FakePipelines reporting to `journal`.
inline sstv_rx::PipelineFactory factory(std::shared_ptr<Journal> journal, DecodeHook hook = {}) {
  return [journal, hook](std::uint32_t rate, double, bool,
                         std::optional<sstv_modes::SstvMode>) -> core::Result<std::unique_ptr<sstv_rx::Pipeline>> {
    {
      std::lock_guard lock(journal->mutex);
      journal->rates.push_back(rate);
    }
    return std::unique_ptr<sstv_rx::Pipeline>(std::make_unique<FakePipeline>(journal, hook, rate));
  };
}

inline std::vector<std::string> without_spectrum(std::vector<std::string> events) {
  std::erase(events, "spectrum");
  return events;
}

// Waits for `flag` to become true.
inline bool wait_flag(const std::atomic<bool>& flag, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace rx_worker_fake
