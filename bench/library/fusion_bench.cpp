// The fusion's two long jobs, as their workers run them: a merge of three PD290-size receptions,
// and the duplicate search over 150 gallery pictures read from their PNG files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "library/fusion.hpp"
#include "library/fusion_fixture.hpp"
#include "library/gallery_storage.hpp"
#include "library/sstv_fusion.hpp"

namespace fs = std::filesystem;
using namespace fusion_test;

namespace {

// Three receptions of one 800 × 616 picture: noisy, a few rows lost, two of them moved.
void BM_MergeThreePd290(benchmark::State& state) {
  const RgbPicture source = scene(800, 616, 1);
  std::vector<RgbPicture> receptions{noisy(source, 12, 2), noisy(moved(source, 3, 2), 12, 3),
                                     noisy(moved(source, -5, -1), 12, 4)};
  for (std::size_t y = 100; y < 140; ++y) fill_row(receptions[0], y, 0);
  for (std::size_t y = 300; y < 320; ++y) fill_row(receptions[1], y, 0);
  for (auto _ : state) {
    auto result = fusion::merge_receptions(receptions);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_MergeThreePd290)->Unit(benchmark::kMillisecond)->UseRealTime();

// 150 pictures of one mode and size (every pair is compared), 50 pictures received three times.
void BM_Search150Candidates(benchmark::State& state) {
  const auto width = static_cast<std::size_t>(state.range(0)), height = static_cast<std::size_t>(state.range(1));
  const fs::path dir = fs::temp_directory_path() / fmt::format("quelmar-bench-fusion-{}", ::getpid());
  sstv_library::Library lib;
  lib.data_dir = dir;
  for (std::uint32_t i = 0; i < 150; ++i) {
    records::Entry e;
    e.id = fmt::format("p{:03}", i);
    e.mode = "PD290";
    e.width = static_cast<std::uint32_t>(width);
    e.height = static_cast<std::uint32_t>(height);
    e.lines = height;
    if (!sstv_library::store_entry(lib, e, noisy(scene(width, height, i / 3), 10, i))) {
      state.SkipWithError("store_entry");
      return;
    }
  }
  std::size_t groups = 0;
  for (auto _ : state) {
    auto [tx, rx] = core::make_channel<sstv_fusion::SearchAnswer>();
    sstv_fusion::search_worker(sstv_fusion::search_candidates(lib), std::move(tx));
    groups = rx.try_recv().value_or(sstv_fusion::SearchAnswer{}).size();
  }
  state.counters["groups"] = static_cast<double>(groups);
  fs::remove_all(dir);
}
BENCHMARK(BM_Search150Candidates)->Args({320, 256})->Args({800, 616})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
