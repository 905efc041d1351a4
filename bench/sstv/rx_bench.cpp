// Cost of the FSK ID receiver and of one spectrum frame; `rtf` is input duration over processing time.
#include <benchmark/benchmark.h>

#include <cmath>

#include "sstv/fsk_id.hpp"
#include "sstv/spectrum.hpp"

namespace {

std::vector<float> noise(std::size_t n) {
  std::vector<float> x(n);
  std::uint32_t s = 99;
  for (auto& v : x) {
    s = s * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<std::int32_t>(s)) / 2147483648.0f * 0.3f;
  }
  return x;
}

void BM_FskIdReceiver48k(benchmark::State& state) {
  const auto x = noise(48000 * 10);  // 10 s in chunks of 1024 samples, as the receive worker feeds it
  for (auto _ : state) {
    fsk_id::FskIdDecoder d(48000);
    std::size_t found = 0;
    for (std::size_t i = 0; i < x.size(); i += 1024)
      found += d.process(std::span<const float>(x).subspan(i, std::min<std::size_t>(1024, x.size() - i))).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["rtf"] =
      benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SpectrumFrame(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  auto ring = spectrum::make_ring(rate);
  sstv::push_sample_ring(ring, noise(ring.capacity));
  for (auto _ : state) benchmark::DoNotOptimize(spectrum::compute_frame(ring));
}

}  // namespace

BENCHMARK(BM_FskIdReceiver48k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpectrumFrame)->Arg(48000)->Arg(192000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
