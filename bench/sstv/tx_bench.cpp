// Generation time of SSTV transmissions at 48 kHz; `rtf` is signal duration over generation time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "sstv/sstv_tx.hpp"

namespace {

// Fills the picture with pseudo-random bytes from a fixed seed, so every run works on the same
// data. The top eight bits are taken because the low bits of a generator modulo 2^32 repeat after
// short periods.
sstv::RgbPicture test_picture(std::size_t w, std::size_t h) {
  sstv::RgbPicture p = sstv::RgbPicture::filled(w, h, 0, 0, 0);
  std::uint32_t s = 12345;
  for (auto& b : p.rgb) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(s >> 24);
  }
  return p;
}

void generate_mode(benchmark::State& state, std::size_t row) {
  const auto& mode = sstv_modes::MODES[row];
  // A camera-sized picture, so the resize is part of the measured work.
  const auto pic = test_picture(1024, 768);
  const std::atomic<bool> cancel{false};
  double seconds = 0;
  for (auto _ : state) {
    auto sig = sstv_tx::generate(pic, mode, 48000, cancel);
    benchmark::DoNotOptimize(sig);
    // Input and mode do not change, so the last iteration's duration stands for each of them in
    // the rate below.
    seconds = sig->duration_seconds();
  }
  state.counters["signal_s"] = seconds;
  state.counters["rtf"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The row numbers are positions in sstv_modes::MODES; reordering that table changes which mode is
// measured under these names.
void BM_GeneratePd290(benchmark::State& state) { generate_mode(state, 13); }
void BM_GenerateMartin1(benchmark::State& state) { generate_mode(state, 3); }
void BM_WriteWavPd290(benchmark::State& state) {
  const std::atomic<bool> cancel{false};
  // Generated once outside the loop, so the timing covers the writing and the file's removal, not
  // the synthesis.
  const auto sig = *sstv_tx::generate(test_picture(800, 616), sstv_modes::MODES[13], 48000, cancel);
  const auto dir = std::filesystem::temp_directory_path();
  int i = 0;
  for (auto _ : state) {
    // The process number and the counter give each iteration a new path, so two benchmark
    // processes running together do not write to the same file.
    const auto path = dir / ("quelmar-bench-" + std::to_string(::getpid()) + "-" + std::to_string(i++) + ".wav");
    auto r = sstv_tx::write_wav(path, sig, 0.8f);
    benchmark::DoNotOptimize(r);
    std::filesystem::remove(path);
  }
  state.counters["rtf"] =
      benchmark::Counter(sig.duration_seconds() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_GeneratePd290)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GenerateMartin1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteWavPd290)->Unit(benchmark::kMillisecond)->UseRealTime();
