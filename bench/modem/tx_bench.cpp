// Preparation of a digital transmission on one core, as a fraction of its air time: the default
// 20 KB picture send (DRM mode B wide 16-QAM, RS2) and the fast default (Turbo mode A wide
// 16-QAM, code 3/4, RS2), both with the two waterfall texts and clipping at 9 dB; and the parts
// of it: the frames alone and the clipping and band-pass filter alone, against the frames' length.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "modem/drm_tx_frames.hpp"
#include "modem/drm_tx_signal.hpp"

namespace {

constexpr std::size_t FILE_SIZE = 20'000;

std::vector<std::uint8_t> file() {
  std::vector<std::uint8_t> f(FILE_SIZE);
  std::uint32_t x = 1;
  for (auto& b : f) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return f;
}

station::Choice choice(bool fast) {
  station::Choice c = fast ? station::default_turbo_choice() : station::Choice{};
  c.wf_start = true;
  c.wf_end = true;
  c.clip = 1;
  return c;
}

const sstv::RgbPicture kPicture = sstv::RgbPicture::filled(16, 16, 0, 0, 0);

drm_tx::DrmTxSignal build(const station::Choice& c, const std::vector<std::uint8_t>& f) {
  auto s = drm_tx::build_tx_signal(kPicture, "20261226213000-Q1AAA.jpg", 4711, f, c, "Q1AAA", std::nullopt);
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    std::abort();
  }
  return std::move(*s);
}

double process_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Runs `body` for every iteration; the counters give the signal's length and the CPU time per
// iteration as a percentage of it.
template <class Body>
void measure(benchmark::State& state, double air_seconds, Body body) {
  const double start = process_seconds();
  for (auto _ : state) body();
  const double cpu = (process_seconds() - start) / static_cast<double>(state.iterations());
  state.counters["air_s"] = air_seconds;
  state.counters["percent_of_air"] = 100.0 * cpu / air_seconds;
}

void BM_PrepareSend(benchmark::State& state) {
  const auto c = choice(state.range(0) != 0);
  const auto f = file();
  const double air = build(c, f).duration_seconds();
  measure(state, air, [&] { benchmark::DoNotOptimize(build(c, f)); });
}
BENCHMARK(BM_PrepareSend)->Arg(0)->Arg(1)->ArgName("fast")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_Frames(benchmark::State& state) {
  const auto c = choice(state.range(0) != 0);
  const auto params = drm_tx::params_from_choice(c, "Q1AAA");
  const auto f = file();
  const double air =
      static_cast<double>(drm_tx::modulate_object(params, "x.jpg", 4711, f, 1, std::nullopt)->size()) / 48000.0;
  measure(state, air,
          [&] { benchmark::DoNotOptimize(drm_tx::modulate_object(params, "x.jpg", 4711, f, 1, std::nullopt)); });
}
BENCHMARK(BM_Frames)->Arg(0)->Arg(1)->ArgName("fast")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_ClipAndFilter(benchmark::State& state) {
  const auto c = choice(false);
  const auto frames =
      *drm_tx::modulate_object(drm_tx::params_from_choice(c, "Q1AAA"), "x.jpg", 4711, file(), 1, std::nullopt);
  const double air = static_cast<double>(frames.size()) / 48000.0;
  measure(state, air, [&] {
    auto x = frames;
    drm_tx::clip_and_filter(x, 9.0f);
    benchmark::DoNotOptimize(x.data());
  });
}
BENCHMARK(BM_ClipAndFilter)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
