// Records what a real capture stream delivers, for tests that play into a sound server and listen back.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "platform/audio.hpp"

namespace test_support {

class Capture {
 public:
  // With `stop_on_gap`, a jump in `first_sample` ends `take` as a failure ("trou dans la capture").
  Capture(audio::Host& host, const std::string& name, bool stop_on_gap, std::size_t capacity = 4096)
      : stop_on_gap_(stop_on_gap) {
    auto [ctx, crx] = core::make_channel<audio::AudioChunk>(capacity);
    auto [etx, erx] = core::make_channel<std::string>();
    chunks_ = std::move(crx);
    errors_ = std::move(erx);
    auto stream = audio::open_capture_stream(host, name, std::move(ctx), std::move(etx));
    if (stream)
      stream_ = std::move(*stream);
    else
      error_ = stream.error();
  }
  const std::string& error() const { return error_; }

  // Takes chunks for up to `timeout`, until `done` says enough; false on a stream error (or a gap).
  template <class Done>
  bool take(std::chrono::milliseconds timeout, Done done) {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (auto e = errors_.try_recv()) {
        error_ = *e;
        return false;
      }
      auto [status, chunk] = chunks_.recv_timeout(50ms);
      if (status == core::RecvStatus::Disconnected) return false;
      if (!chunk) continue;
      if (chunk->first_sample != next_) {
        gaps_ = true;
        if (stop_on_gap_) {
          error_ = "trou dans la capture";
          return false;
        }
      }
      next_ = chunk->first_sample + chunk->samples.size();
      rate_ = chunk->rate;
      samples_.insert(samples_.end(), chunk->samples.begin(), chunk->samples.end());
      if (done(*this)) return true;
    }
    return false;
  }
  void close() { stream_.reset(); }
  const std::vector<float>& samples() const { return samples_; }
  std::uint32_t rate() const { return rate_; }
  bool gaps() const { return gaps_; }

 private:
  bool stop_on_gap_;
  core::Receiver<audio::AudioChunk> chunks_;
  core::Receiver<std::string> errors_;
  audio::StreamPtr stream_;
  std::string error_;
  std::uint64_t next_ = 0;
  std::uint32_t rate_ = 0;
  bool gaps_ = false;
  std::vector<float> samples_;
};

}  // namespace test_support
