// Polls rigctld's PTT state on a connection of its own and keeps every change with its instant.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/rigctld.hpp"

namespace workshop_test {

// Runs a thread from construction that asks rigctld for its PTT state over and over until finish()
// or the destructor stops and joins it. The state is taken as off at the start, so a first answer
// of "1" is recorded as a change. The thread and the callers share the list and the failure flag
// under one mutex.
class PttWatch {
 public:
  using Clock = std::chrono::steady_clock;
  struct Change {
    bool on = false;
    Clock::time_point at;
  };

  explicit PttWatch(int port) : client_(port) {
    thread_ = std::thread([this] {
      bool on = false;
      while (!quit_) {
        const std::string state = client_.ask("t");
        // Locked only after the answer has come, so changes() and failed() do not wait for the
        // exchange.
        std::lock_guard lock(mutex_);
        if (state.empty()) {
          // Stays set: a later good answer does not clear it.
          failed_ = true;
          continue;
        }
        if ((state == "1") != on) {
          on = state == "1";
          changes_.push_back({on, Clock::now()});
        }
      }
    });
  }
  ~PttWatch() { finish(); }
  void finish() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool connected() const { return client_.connected(); }
  std::vector<Change> changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  bool failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  test_support::RigctldClient client_;
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  std::vector<Change> changes_;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace workshop_test
