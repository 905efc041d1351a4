// Speed of the digital receiver at 48 kHz: the front end alone; the whole `process` while unlocked
// (front end and one mode search per 400 ms) on noise, and on SSTV audio, whose steady tones pass
// the guard correlation and send every window on to the frame-start and FAC trials; and on a
// clean transmission that it locks onto. `rtf` is audio time over CPU time on one core.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <random>

#include "modem/drm_rx.hpp"
#include "modem/drm_tx_frames.hpp"
#include "modem/drm_tx_signal.hpp"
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
    drm_rx::FrontEnd front(48000);
    std::vector<drm_rx::Complex> baseband;
    for (std::size_t i = 0; i < x.size(); i += kBlock) {
      const auto block = std::span(x).subspan(i, std::min(kBlock, x.size() - i));
      if (front_end_only) {
        front.process(block, baseband);
        baseband.clear();
      } else {
        benchmark::DoNotOptimize(rx.process(block));
      }
    }
    benchmark::DoNotOptimize(rx.status().synced);
    benchmark::DoNotOptimize(baseband.data());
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

// A default transmission as the workshop sends it (default choice: mode B, 16-QAM, wide, RS2,
// waterfall texts, clipping and band-pass), a 20 000-byte file: the whole receiver, frame
// decoding, Viterbi, MOT and outer code included.
std::vector<float> default_transmission(std::uint16_t transport_id = 7) {
  station::Choice choice;
  choice.wf_start = true;
  choice.wf_start_text = "CQ DE F4ABC";
  std::vector<std::uint8_t> file(20000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  auto signal = drm_tx::build_tx_signal(sstv::RgbPicture::filled(16, 16, 0, 0, 0), "photo.jpg", transport_id, file,
                                        choice, "f4abc", std::nullopt);
  return signal ? *signal->samples : std::vector<float>{};
}

void BM_DefaultTransmission48k(benchmark::State& state) {
  static const auto x = default_transmission();
  std::size_t objects = 0;
  for (auto _ : state) {
    auto rx = drm_rx::Receiver::create(48000);
    for (std::size_t i = 0; i < x.size(); i += kBlock)
      objects += rx.process(std::span(x).subspan(i, std::min(kBlock, x.size() - i))).size();
  }
  state.counters["rtf"] =
      benchmark::Counter(static_cast<double>(x.size()) / 48000.0 * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["objects"] = static_cast<double>(objects) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DefaultTransmission48k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Thirty minutes of input: two default transmissions (two transport ids, so each is delivered
// again after the other) in turn with noise between. Peak resident memory of the process after
// the run, and its growth during the run (run this benchmark alone for the growth to show).
void BM_ThirtyMinutesPeakMemory(benchmark::State& state) {
  static const auto tx = default_transmission(7);
  static const auto tx2 = default_transmission(8);
  const auto gap = noise(48000 * 20);
  for (auto _ : state) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto rx = drm_rx::Receiver::create(48000);
    std::size_t fed = 0, objects = 0;
    while (fed < 48000ull * 1800) {
      for (const auto* part : {&tx, &gap, &tx2, &gap}) {
        for (std::size_t i = 0; i < part->size(); i += kBlock)
          objects += rx.process(std::span(*part).subspan(i, std::min(kBlock, part->size() - i))).size();
        fed += part->size();
      }
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    state.counters["peak_rss_mb"] = static_cast<double>(after.ru_maxrss) / 1024.0;
    state.counters["rss_growth_mb"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
    state.counters["objects"] = static_cast<double>(objects);
    state.counters["audio_s"] = static_cast<double>(fed) / 48000.0;
  }
}
BENCHMARK(BM_ThirtyMinutesPeakMemory)->Unit(benchmark::kSecond)->Iterations(1)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
