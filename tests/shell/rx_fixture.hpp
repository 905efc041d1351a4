// A receive state on a scripted sound device and a recording pipeline, with its own library folder:
// start, feed and stop reception from a test, and wait for what the worker publishes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/file.hpp"
#include "library/library.hpp"
#include "platform/audio_fake.hpp"
#include "sstv/rx_worker_fake.hpp"
#include "support/process.hpp"
#include "workbench/sstv_reception.hpp"
#include "workbench/sstv_workbench.hpp"

namespace rx_fixture {

using namespace std::chrono_literals;

// Waits until `done` holds, at most `timeout`.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Sets up `rx` (`library` in `dir`, the scripted device "RX", the recording pipeline with `hook`).
inline void prepare(sstv_workbench::SstvRxState& rx, sstv_library::Library& library, const std::filesystem::path& dir,
                    std::shared_ptr<audio::fake::FakeHost> host, std::shared_ptr<rx_worker_fake::Journal> journal,
                    rx_worker_fake::DecodeHook hook) {
  library = sstv_library::open_library(dir);
  rx.audio_host = std::move(host);
  rx.pipeline = rx_worker_fake::factory(std::move(journal), std::move(hook));
}

struct Rx {
  std::filesystem::path dir = test_support::make_temp_dir("quelmar-rx");
  std::shared_ptr<audio::fake::FakeHost> host = std::make_shared<audio::fake::FakeHost>();
  std::shared_ptr<audio::fake::FakeDevice> device = host->add(audio::fake::input_device("RX"));
  std::shared_ptr<rx_worker_fake::Journal> journal = std::make_shared<rx_worker_fake::Journal>();
  sstv_workbench::SstvRxState rx;
  sstv_library::Library library;
  station::Station profile;
  std::size_t starts = 0;
  std::shared_ptr<audio::fake::StreamControl> stream;

  explicit Rx(rx_worker_fake::DecodeHook hook = {}) {
    prepare(rx, library, dir / "data", host, journal, std::move(hook));
    profile.input = "RX";
    profile.sstv_auto_save = true;
  }
  ~Rx() {
    if (rx.worker) rx.worker->reception.stop->store(true);
    for (auto& r : rx.stopping) r.stop->store(true);
    std::filesystem::remove_all(dir);
  }

  // A new live worker, and its capture stream once it exists.
  void start() {
    sstv_reception::start_sstv_rx(rx, library, profile, std::nullopt, std::nullopt);
    stream = device->wait_for_stream(starts++, 10s);
    ASSERT_TRUE(stream);
  }
  // One block of samples, and waits until the decoder has run `decodes` steps in all.
  void feed(std::size_t decodes) {
    ASSERT_TRUE(eventually([&] { return stream->feed(std::vector<float>{0.1f, 0.2f}); }));
    ASSERT_TRUE(journal->wait_decodes(decodes));
  }
  sstv_rx::Reception& reception() { return rx.worker->reception; }
  sstv::RxPicture live() {
    std::lock_guard lock(reception().live_picture->mutex);
    return reception().live_picture->value;
  }
};

}  // namespace rx_fixture
