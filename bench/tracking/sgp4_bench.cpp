// Propagations per second on one core: a near-Earth set, a half-day resonant Molniya set and a
// geostationary set (one-day resonance), and the preparation of each.
#include <benchmark/benchmark.h>

#include "tracking/sgp4.hpp"
#include "tracking/tle.hpp"

namespace {

struct Set {
  const char* line1;
  const char* line2;
};

constexpr Set kIss = {"1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927",
                      "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537"};
constexpr Set kMolniya = {"1 09880U 77021A   06176.56157475  .00000421  00000-0  10000-3 0  9814",
                          "2 09880  64.5968 349.3786 7069051 270.0229  16.3320  2.00813614112380"};
constexpr Set kGeostationary = {"1 28626U 05008A   06176.46683397 -.00000205  00000-0  10000-3 0  2190",
                                "2 28626   0.0019 286.9433 0000335  13.7918  55.6504  1.00270176  4891"};

elements::OrbitalElements read(const Set& s) { return *tle::read(std::nullopt, s.line1, s.line2); }

// Minutes since epoch from range(0) to range(1) days, in 10-second steps.
void propagate(benchmark::State& state, const Set& set) {
  const auto p = *sgp4::prepare(read(set));
  const double first = static_cast<double>(state.range(0)) * 1440.0;
  const double span = static_cast<double>(state.range(1) - state.range(0)) * 1440.0;
  double t = 0.0;
  for (auto _ : state) {
    auto s = sgp4::propagate(p, first + t);
    benchmark::DoNotOptimize(s);
    t += 10.0 / 60.0;
    if (t >= span) t = 0.0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PropagateNearEarth(benchmark::State& state) { propagate(state, kIss); }
void BM_PropagateMolniya(benchmark::State& state) { propagate(state, kMolniya); }
void BM_PropagateGeostationary(benchmark::State& state) { propagate(state, kGeostationary); }

void prepare(benchmark::State& state, const Set& set) {
  const auto e = read(set);
  for (auto _ : state) {
    auto p = sgp4::prepare(e);
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PrepareNearEarth(benchmark::State& state) { prepare(state, kIss); }
void BM_PrepareMolniya(benchmark::State& state) { prepare(state, kMolniya); }
void BM_PrepareGeostationary(benchmark::State& state) { prepare(state, kGeostationary); }

}  // namespace

// Days after epoch: the first day, and a 2-day window 14 days on (the oldest elements used).
BENCHMARK(BM_PropagateNearEarth)->Args({0, 1})->Args({14, 16});
BENCHMARK(BM_PropagateMolniya)->Args({0, 1})->Args({14, 16});
BENCHMARK(BM_PropagateGeostationary)->Args({0, 1})->Args({14, 16});
BENCHMARK(BM_PrepareNearEarth);
BENCHMARK(BM_PrepareMolniya);
BENCHMARK(BM_PrepareGeostationary);
BENCHMARK_MAIN();
