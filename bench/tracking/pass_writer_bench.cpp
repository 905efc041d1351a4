// The pass writer on 48 kHz blocks as the receive worker offers them (1024 samples), into a WAV
// file whose header follows every write, and the tap's bound on what waits for a slow writer.
#include <cstdint>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/channel.hpp"
#include "tracking/pass_writer.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = 1024;

std::vector<float> tone() {
  std::vector<float> s(kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) s[i] = 0.7f * static_cast<float>((i * 37) % 200) / 100.0f - 0.7f;
  return s;
}

// One minute of audio written per iteration; "x_realtime" is the audio seconds written per second.
void BM_PassWriter48k(benchmark::State& state) {
  const fs::path wav = fs::temp_directory_path() / "quelmar-bench-pass.wav";
  const std::size_t blocks = 60 * kRate / kBlock;
  const auto samples = tone();
  for (auto _ : state) {
    fs::remove(wav);
    passes::PassWriter writer(wav);
    for (std::size_t b = 0; b < blocks; ++b) writer.add({samples, b * kBlock, kRate});
    auto report = writer.finish(0, 0);
    benchmark::DoNotOptimize(report);
  }
  fs::remove(wav);
  const double audio_seconds = static_cast<double>(blocks * kBlock) / kRate;
  state.counters["x_realtime"] =
      benchmark::Counter(audio_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PassWriter48k)->Unit(benchmark::kMillisecond);

// A writer that does not keep up: the receive worker's offers beyond 512 blocks are dropped, so
// what waits is at most 512 blocks (2 MB of 48 kHz float samples).
void BM_TapBoundWithoutWriter(benchmark::State& state) {
  const auto samples = tone();
  std::size_t queued = 0;
  for (auto _ : state) {
    auto [tx, rx] = core::make_channel<audio::AudioChunk>(passes::kTapCapacity);
    for (std::size_t b = 0; b < 2000; ++b) (void)tx.try_send({samples, b * kBlock, kRate});
    queued = rx.size();
  }
  state.counters["queued_blocks"] = static_cast<double>(queued);
  state.counters["queued_bytes"] = static_cast<double>(queued * kBlock * sizeof(float));
}
BENCHMARK(BM_TapBoundWithoutWriter)->Unit(benchmark::kMillisecond);

}  // namespace
