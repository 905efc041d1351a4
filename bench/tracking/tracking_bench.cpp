// The tracking state's once-a-second refresh: the tracked satellite's look angles, its 106-point
// ground track and the pass alert, with a pass list in place and no pass search started; also with
// the largest catalogue, whose whole text is part of the pass inputs.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "catalogue_text.hpp"
#include "tracking/tracking.hpp"

namespace {

void refresh(benchmark::State& bench, const std::string& catalogue, std::uint64_t norad) {
  station::Station profile;
  profile.locator = "JN18DU";
  profile.orbital_data = catalogue;
  profile.satellite_id = norad;
  auto mono = std::make_shared<tracking::MonoInstant>(tracking::MonoInstant{} + std::chrono::hours(1000));
  auto utc = std::make_shared<core::TimePoint>();
  auto state = tracking::new_tracking_state(profile, {[mono] { return *mono; }, [utc] { return *utc; }});
  *utc = state.catalogue.front().elements.epoch + std::chrono::hours(24);
  state.start_pass_worker = [](tracking::PassJob job) {
    tracking::predict_passes_worker(std::move(job));  // once, before the timed loop
    return core::Status{};
  };
  tracking::update_tracking(state, profile);
  *mono += std::chrono::seconds(1);
  tracking::update_tracking(state, profile);  // takes the pass list
  state.predicting = true;                    // no further search inside the loop
  for (auto _ : bench) {
    *mono += std::chrono::seconds(1);
    *utc += std::chrono::seconds(1);
    tracking::update_tracking(state, profile);
    benchmark::DoNotOptimize(state.ground_track.data());
  }
  bench.counters["track points"] = static_cast<double>(state.ground_track.size());
  bench.counters["passes"] = static_cast<double>(state.passes.size());
}

void BM_TrackingRefreshIss(benchmark::State& state) {
  refresh(state,
          "ISS (ZARYA)\n1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927\n"
          "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537\n",
          25544);
}

void BM_TrackingRefreshMolniya(benchmark::State& state) {
  refresh(state,
          "MOLNIYA 1-36\n1 09880U 77021A   06176.56157475  .00000421  00000-0  10000-3 0  9814\n"
          "2 09880  64.5968 349.3786 7069051 270.0229  16.3320  2.00813614112380\n",
          9880);
}

// The last of 1000 satellites in a 2,000,000-byte text.
void BM_TrackingRefreshFullCatalogue(benchmark::State& state) {
  refresh(state, bench_tracking::catalogue_text(), 40999);
}

}  // namespace

BENCHMARK(BM_TrackingRefreshIss)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrackingRefreshMolniya)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrackingRefreshFullCatalogue)->Unit(benchmark::kMicrosecond);
