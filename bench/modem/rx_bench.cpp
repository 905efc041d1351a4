// Speed of the digital receiver at 48 kHz: the front end alone; the whole `process` while unlocked
// (front end and one mode search per 400 ms) on noise, and on SSTV audio, whose steady tones pass
// the guard correlation and send every window on to the frame-start and FAC trials; and on a
// clean transmission that it locks onto. `rtf` is audio time over CPU time on one core.
#include <benchmark/benchmark.h>

#include <atomic>
#include <random>

#include "modem/drm_rx.hpp"
#include "modem/drm_tx_frames.hpp"
#include "sstv/sstv_tx.hpp"

namespace {

constexpr std::size_t kBlock = 4800;

std::vector<float> noise(std::size_t n) {
  std::mt19937_64 gen(3);
  std::normal_distribution<float> d(0.0f, 0.1f);
  std::vector<float> x(n);
  for (auto& v : x) v = d(gen);
  return x;
}

std::vector<float> transmission() {
  drm_tx::DrmTxParams p;
  p.label = "F4ABC";
  std::vector<std::uint8_t> file(4000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 31);
  auto frames = drm_tx::modulate_object(p, "photo.jpg", 7, file, 1, std::nullopt);
  std::vector<float> x(24000, 0.0f);
  x.insert(x.end(), frames->begin(), frames->end());
  return x;
}

void feed(benchmark::State& state, const std::vector<float>& x, bool front_end_only) {
  for (auto _ : state) {
    auto rx = drm_rx::Receiver::create(48000);
    for (std::size_t i = 0; i < x.size(); i += kBlock) {
      const auto block = std::span(x).subspan(i, std::min(kBlock, x.size() - i));
      if (front_end_only) {
        rx.front_end(block);
        rx.baseband.clear();
      } else {
        benchmark::DoNotOptimize(rx.process(block));
      }
    }
    benchmark::DoNotOptimize(rx.status.synced);
  }
  state.counters["rtf"] =
      benchmark::Counter(static_cast<double>(x.size()) / 48000.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_FrontEnd48k(benchmark::State& state) {
  static const auto x = noise(48000 * 60);
  feed(state, x, true);
}
BENCHMARK(BM_FrontEnd48k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_UnlockedOnNoise48k(benchmark::State& state) {
  static const auto x = noise(48000 * 60);
  feed(state, x, false);
}
BENCHMARK(BM_UnlockedOnNoise48k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_UnlockedOnSstv48k(benchmark::State& state) {
  static const auto x = [] {
    const std::atomic<bool> cancel{false};
    sstv::RgbPicture picture = sstv::RgbPicture::filled(320, 256, 0, 0, 0);
    for (std::size_t i = 0; i < picture.rgb.size(); ++i) picture.rgb[i] = static_cast<std::uint8_t>(i * 7 / 3);
    return *sstv_tx::generate(picture, sstv_modes::MODES[0], 48000, cancel)->samples;
  }();
  feed(state, x, false);
}
BENCHMARK(BM_UnlockedOnSstv48k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_LockedOnTransmission48k(benchmark::State& state) {
  static const auto x = transmission();
  feed(state, x, false);
}
BENCHMARK(BM_LockedOnTransmission48k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
