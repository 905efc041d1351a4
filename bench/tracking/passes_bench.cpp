// One 48-hour pass search from Paris (ISS and a Molniya set) and the catalogue reader on a
// 2,000,000-byte JSON text of 1000 element sets.
#include <string>

#include <benchmark/benchmark.h>

#include "catalogue_text.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/orbit.hpp"
#include "tracking/tle.hpp"

namespace {

// Both results are dereferenced unchecked, so the lines passed in must form a valid element set.
orbit::CatalogueSatellite satellite(const char* line1, const char* line2) {
  return *orbit::satellite_from_elements(*tle::read(std::nullopt, line1, line2));
}

// Starts the search one day after the set's own epoch, not at the current time, so the work is the
// same on whatever day the benchmark runs.
void predict(benchmark::State& state, const orbit::CatalogueSatellite& s) {
  const auto start = s.elements.epoch + std::chrono::hours(24);
  std::size_t passes = 0;
  for (auto _ : state) {
    auto p = orbit::predict_passes(s, start, 48.85, 2.35, 0.0);
    // Each iteration searches the same window, so the last count is the one reported.
    passes = p->size();
    benchmark::DoNotOptimize(p);
  }
  state.counters["passes"] = static_cast<double>(passes);
}

void BM_PredictPassesIss(benchmark::State& state) {
  // Static, so the elements are read once even if the library calls this function several times to
  // settle the iteration count.
  static const auto s = satellite("1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927",
                                  "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537");
  predict(state, s);
}

void BM_PredictPassesMolniya(benchmark::State& state) {
  static const auto s = satellite("1 09880U 77021A   06176.56157475  .00000421  00000-0  10000-3 0  9814",
                                  "2 09880  64.5968 349.3786 7069051 270.0229  16.3320  2.00813614112380");
  predict(state, s);
}

void BM_ParseCatalogue(benchmark::State& state) {
  const std::string text = bench_tracking::catalogue_text();
  // Checked before timing: a text of another size, or one from which the reader keeps fewer sets,
  // would give a figure for different work.
  if (text.size() != 2'000'000 || tracking::parse_catalogue(text)->size() != 1000) {
    state.SkipWithError("the catalogue text is not 1000 sets in 2,000,000 bytes");
    return;
  }
  for (auto _ : state) {
    auto c = tracking::parse_catalogue(text);
    benchmark::DoNotOptimize(c);
  }
  // Yields a throughput: 50 iterations count as 100,000,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_PredictPassesIss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PredictPassesMolniya)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCatalogue)->Unit(benchmark::kMillisecond);
