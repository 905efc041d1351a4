// The Synchro tab's two pictures, rebuilt on the GUI thread when the picture copy's revision, the
// phase or the slant changed: the corrected copy, its planes image, and the two together, at the
// size of PD290 (800 × 616).
#include <benchmark/benchmark.h>

#include "library/slant_phase.hpp"
#include "workbench/sstv_workbench.hpp"

namespace {

sstv::RgbPicture pd290() {
  sstv::RgbPicture p{800, 616, std::vector<std::uint8_t>(800 * 616 * 3)};
  for (std::size_t i = 0; i < p.rgb.size(); ++i) p.rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 2400);
  return p;
}

void BM_ApplySlantPhase(benchmark::State& state) {
  const auto src = pd290();
  for (auto _ : state) benchmark::DoNotOptimize(sstv_library::apply_slant_phase(800, 616, 37.25f, -12.5f, src));
}
BENCHMARK(BM_ApplySlantPhase)->Unit(benchmark::kMillisecond);

void BM_SyncPlanesImage(benchmark::State& state) {
  const auto src = pd290();
  for (auto _ : state) benchmark::DoNotOptimize(sstv_workbench::sync_planes_image(src, 600));
}
BENCHMARK(BM_SyncPlanesImage)->Unit(benchmark::kMillisecond);

// What one change of phase or slant costs: the corrected copy (shared by the two textures) and its
// planes image.
void BM_SyncTabRebuild(benchmark::State& state) {
  const auto src = pd290();
  for (auto _ : state) {
    auto corrected = sstv_library::apply_slant_phase(800, 616, 37.25f, -12.5f, src);
    benchmark::DoNotOptimize(sstv_workbench::sync_planes_image(corrected, 600));
    benchmark::DoNotOptimize(corrected);
  }
}
BENCHMARK(BM_SyncTabRebuild)->Unit(benchmark::kMillisecond);

}  // namespace
