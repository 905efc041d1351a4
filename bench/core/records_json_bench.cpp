// Reading and writing a 5 MB pass sheet through the saved-record readers and writers.
#include <benchmark/benchmark.h>

#include <string>

#include "records/pass_record.hpp"

namespace {

records::PassRecord big_sheet() {
  records::PassRecord p;
  p.satellite = "ISS (ZARYA)";
  p.wav = "20250314-101500_ISS (ZARYA)_el43.wav";
  // Measuring the size writes the whole sheet, so it is done once per 1000 images. The inner loop
  // advances i as well, and the outer step adds one more: the batches are 0 to 999, then 1001 to
  // 2000, so one number is skipped between them and the ids stay unique.
  for (int i = 0; records::write_pass_record_json(p).size() < 5'000'000; i += 1) {
    for (int k = 0; k < 1000; ++k, ++i)
      p.images.push_back({"20250314-101500-123456789-" + std::to_string(i), "PD 120", i % 2 == 0, 496,
                          "2025-03-14T10:15:00Z", 12.5 + i * 0.01, 43.25 - i * 0.003, false});
  }
  return p;
}

void BM_ReadFiveMegabytePassSheet(benchmark::State& state) {
  // The text is made before the loop, so only the reading is timed.
  const std::string text = records::write_pass_record_json(big_sheet());
  for (auto _ : state) {
    auto sheet = records::read_pass_record_map(text);
    if (!sheet) state.SkipWithError(sheet.error().c_str());
    benchmark::DoNotOptimize(sheet);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadFiveMegabytePassSheet)->Unit(benchmark::kMillisecond);

void BM_WriteFiveMegabytePassSheet(benchmark::State& state) {
  const auto sheet = big_sheet();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = records::write_pass_record_json(sheet);
    // The sheet does not change, so the last length stands for each iteration in the throughput
    // below.
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteFiveMegabytePassSheet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
