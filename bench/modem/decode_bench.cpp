// Decoding speed of the convolutional channel code: one block of every MSC plan on every cell
// plan, and the FAC. `rtf` is frame time (400 ms) over CPU time on one core.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <random>

#include "modem/drm_fec.hpp"

namespace {

using drm_cells::Qam;
using drm_cells::RobustnessMode;

// Everything the decoder needs for one block, prepared in advance so that encoding stays out of
// the measured time.
struct Block {
  drm_fec::CodingPlan plan;
  std::vector<std::complex<float>> cells;
  std::vector<float> weights;
};

// A clean block with a little noise, so that the trellis has real decisions to make.
Block block(drm_fec::CodingPlan plan) {
  std::mt19937_64 gen(7);
  std::vector<std::uint8_t> bits(plan.info_bits());
  for (auto& b : bits) b = static_cast<std::uint8_t>(gen() & 1u);
  auto cells = drm_fec::scramble_and_encode(plan, bits);
  // The deviation of 0.05 applies to the real and the imaginary part separately. The seed is
  // fixed, so a given plan gets the same bits and noise on every run.
  std::normal_distribution<float> noise(0.0f, 0.05f);
  for (auto& c : cells) c += std::complex<float>(noise(gen), noise(gen));
  std::vector<float> weights(plan.cells, 1.0f);
  // The plan is moved only here, after its cell count has sized the weights.
  return {std::move(plan), std::move(cells), std::move(weights)};
}

// With reuse, one work object serves all the iterations; without it, the overload that takes none
// is called, so the difference between the two is the cost of fresh working storage.
void run(benchmark::State& state, const Block& b, bool reuse) {
  drm_fec::DecodeWork work;
  for (auto _ : state) {
    if (reuse) {
      benchmark::DoNotOptimize(drm_fec::viterbi_decode(b.plan, b.cells, b.weights, work).data());
    } else {
      auto bits = drm_fec::viterbi_decode(b.plan, b.cells, b.weights);
      benchmark::DoNotOptimize(bits.data());
    }
  }
  // One iteration stands for one 400 ms frame, and a rate counter is divided by the measured time:
  // 100 blocks in 2 s give 40 / 2 = 20, twenty times faster than real time.
  state.counters["rtf"] =
      benchmark::Counter(0.4 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Encode64QamAWide(benchmark::State& state) {
  const auto plan = drm_fec::msc_plan(Qam::Q64, 0, 704);
  std::vector<std::uint8_t> bits(plan.info_bits(), 1);
  for (auto _ : state) benchmark::DoNotOptimize(drm_fec::scramble_and_encode(plan, bits).data());
  state.counters["rtf"] =
      benchmark::Counter(0.4 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Encode64QamAWide)->MeasureProcessCPUTime()->UseRealTime();

// Initialising this constant runs the lambda before main, so the benchmarks are registered when
// the library starts. All 38 blocks (3 modes × 2 widths × 3 constellations × 2 protections, the
// FAC and the reuse case) are encoded at startup, even when a filter selects one.
const bool registered = [] {
  const char* modes[] = {"A", "B", "E"};
  const char* qams[] = {"4", "16", "64"};
  for (const auto mode : {RobustnessMode::A, RobustnessMode::B, RobustnessMode::E})
    for (const bool wide : {false, true}) {
      const auto n = drm_cells::CellPlan::create(mode, wide).count(drm_cells::CELL_DATA);
      for (const auto qam : {Qam::Q4, Qam::Q16, Qam::Q64})
        for (const std::uint64_t protection : {0u, 1u}) {
          // The enum values index the name tables directly, so the tables must keep the order of
          // the enumerators.
          const auto name = fmt::format("Decode/{}QAM/mode{}/{}/prot{}", qams[static_cast<int>(qam)],
                                        modes[static_cast<int>(mode)], wide ? "wide" : "narrow", protection);
          // The capture builds the block at registration and the lambda owns it, since it runs
          // long after this loop has ended.
          benchmark::RegisterBenchmark(name.c_str(), [b = block(drm_fec::msc_plan(qam, protection, n))](
                                                         benchmark::State& s) { run(s, b, false); })
              ->MeasureProcessCPUTime()
              ->UseRealTime();
        }
    }
  benchmark::RegisterBenchmark("Decode/FAC",
                               [b = block(drm_fec::fac_plan())](benchmark::State& s) { run(s, b, false); })
      ->MeasureProcessCPUTime()
      ->UseRealTime();
  // To be read against Decode/64QAM/modeA/wide/prot0. The 704 cells are written out here, not
  // counted from the cell plan, so a change of layout would not reach this case.
  benchmark::RegisterBenchmark(
      "DecodeReusingWork/64QAM/modeA/wide/prot0",
      [b = block(drm_fec::msc_plan(Qam::Q64, 0, 704))](benchmark::State& s) { run(s, b, true); })
      ->MeasureProcessCPUTime()
      ->UseRealTime();
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
