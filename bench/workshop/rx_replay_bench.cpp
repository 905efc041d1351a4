// The digital receive thread on long recordings. `BM_ReplayPeakMemory/<minutes>`: a 48 kHz stereo
// 16-bit WAV (written first to the temporary folder: 691 MB for the hour) replayed by
// `drm_workshop::rx_worker` through a receiver that only counts, on a clock that never sleeps; the
// counters are the process's peak resident memory during the replay (`peak_mib`), its growth over
// the size before (`growth_mib`) and the samples that reached the receiver. `BM_ModemReceiver`:
// the modem's receiver behind the thread's receive step, on a default transmission followed by
// noise; `rtf` is audio seconds per CPU second (below 4 the replay of a recording runs behind).
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "modem/drm_tx_signal.hpp"
#include "workshop/rx_thread.hpp"

namespace {

constexpr int kRate = 48000;

double status_mib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
  return 0.0;
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A stereo recording of a slow sweep, `minutes` long, written in blocks.
struct Recording {
  std::filesystem::path path;
  explicit Recording(int minutes) {
    path = std::filesystem::temp_directory_path() /
           ("quelmar-drm-replay-" + std::to_string(::getpid()) + "-" + std::to_string(minutes) + ".wav");
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<short> block(2 * kRate);
    std::uint32_t phase = 0;
    for (int s = 0; s < minutes * 60; ++s) {
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<short>((phase += 40503u) >> 18);
      sf_write_short(f, block.data(), static_cast<sf_count_t>(block.size()));
    }
    sf_close(f);
  }
  ~Recording() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

class CountingReceiver final : public drm_workshop::RxReceiver {
 public:
  explicit CountingReceiver(std::shared_ptr<std::atomic<std::uint64_t>> seen) : seen_(std::move(seen)) {}
  std::vector<drm_mot::MotObject> process(std::span<const float> samples) override {
    *seen_ += samples.size();
    return {};
  }
  const drm_workshop::DrmRxStatus& status() const override { return status_; }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> seen_;
  drm_workshop::DrmRxStatus status_;
};

void BM_ReplayPeakMemory(benchmark::State& state) {
  const Recording recording(static_cast<int>(state.range(0)));
  auto seen = std::make_shared<std::atomic<std::uint64_t>>(0);
  double peak = 0, growth = 0;
  for (auto _ : state) {
    *seen = 0;
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak restarts from the current size
    const double before = status_mib("VmRSS:");
    auto [link, input] = drm_workshop::new_rx_link("", recording.path.string());
    input.receiver = [seen](std::uint32_t) { return std::make_unique<CountingReceiver>(seen); };
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    input.clock = {.now = [now] { return *now; }, .sleep_for = [now](std::chrono::nanoseconds d) { *now += d; }};
    drm_workshop::rx_worker(std::move(input));
    peak = status_mib("VmHWM:");
    growth = peak - before;
  }
  state.counters["peak_mib"] = peak;
  state.counters["growth_mib"] = growth;
  state.counters["samples"] = static_cast<double>(seen->load());
}

void BM_ModemReceiver(benchmark::State& state) {
  static const std::vector<float> audio = [] {
    sstv::RgbPicture picture = sstv::RgbPicture::filled(64, 48, 40, 90, 160);
    std::vector<std::uint8_t> bytes(20000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 5));
    station::Choice choice;
    auto signal = drm_tx::build_tx_signal(picture, "carnet.bin", std::nullopt, bytes, choice, "F4ABC", std::nullopt);
    std::vector<float> v = *signal->samples;
    std::uint32_t noise = 1;
    for (int i = 0; i < 20 * kRate; ++i)
      v.push_back(static_cast<float>(static_cast<int>((noise = noise * 1664525u + 1013904223u) >> 16) - 32768) * 1e-6f);
    return v;
  }();
  double cpu = 0;
  std::uint64_t objects = 0;
  for (auto _ : state) {
    auto [link, input] = drm_workshop::new_rx_link("", std::nullopt);
    input.receiver = drm_workshop::make_modem_receiver;
    input.clock = drm_workshop::steady_rx_clock();
    drm_workshop::RxStep step(input, std::chrono::steady_clock::now());
    const double start = cpu_seconds();
    for (std::size_t at = 0; at < audio.size(); at += drm_workshop::kReplayBlock) {
      const std::size_t n = std::min(drm_workshop::kReplayBlock, audio.size() - at);
      step.run(kRate, std::span<const float>(audio.data() + at, n), true);
    }
    cpu += cpu_seconds() - start;
    while (link.messages.try_recv()) ++objects;
  }
  const double seconds = static_cast<double>(audio.size()) / kRate * static_cast<double>(state.iterations());
  state.counters["rtf"] = seconds / cpu;
  state.counters["objects"] = static_cast<double>(objects) / static_cast<double>(state.iterations());
  state.counters["audio_s"] = static_cast<double>(audio.size()) / kRate;
}

}  // namespace

BENCHMARK(BM_ReplayPeakMemory)->Arg(6)->Arg(60)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ModemReceiver)->Unit(benchmark::kMillisecond)->Iterations(3);
