// Voice messages: encoding a 30 s recording made at 48 kHz (resampling included) and decoding the
// message, as real-time factors (seconds of speech per second of CPU time, one thread); the
// resampling apart.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "radio/voice.hpp"

namespace {

constexpr double kSeconds = 30.0;
constexpr std::uint32_t kRate = 48000;

// Voiced syllables: a 180 Hz buzz with harmonics under a 4 Hz envelope, and a little noise.
std::vector<float> speech_like() {
  std::vector<float> x(static_cast<std::size_t>(kSeconds * kRate));
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    double v = 0.0;
    for (int h = 1; h <= 8; ++h) v += std::sin(2 * std::numbers::pi * 180.0 * h * t) / h;
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * 0.05;
    x[i] = static_cast<float>(0.3 * 0.5 * (1.0 - std::cos(2 * std::numbers::pi * 4.0 * t)) * v / 2.7 + noise);
  }
  return x;
}

void BM_EncodeThirtySeconds(benchmark::State& state) {
  const auto x = speech_like();
  const auto bitrate = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    auto bytes = voice::encode_message(x, kRate, bitrate);
    if (!bytes) state.SkipWithError(bytes.error().c_str());
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EncodeThirtySeconds)->Arg(6000)->Arg(8000)->Arg(12000)->Unit(benchmark::kMillisecond);

void BM_DecodeThirtySeconds(benchmark::State& state) {
  const auto bytes = voice::encode_message(speech_like(), kRate, static_cast<std::int32_t>(state.range(0)));
  if (!bytes) {
    state.SkipWithError(bytes.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto samples = voice::decode_message(*bytes);
    if (!samples) state.SkipWithError(samples.error().c_str());
    benchmark::DoNotOptimize(samples);
  }
  state.counters["realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeThirtySeconds)->Arg(6000)->Arg(8000)->Arg(12000)->Unit(benchmark::kMillisecond);

// The resampling alone: the encoder's 48 kHz → 16 kHz, and the player's 48 kHz → 44.1 kHz.
void BM_ResampleThirtySeconds(benchmark::State& state) {
  const auto x = speech_like();
  const auto to = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(voice::resample(x, kRate, to));
  state.counters["realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ResampleThirtySeconds)->Arg(16000)->Arg(44100)->Unit(benchmark::kMillisecond);

}  // namespace
