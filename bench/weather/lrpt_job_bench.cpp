// The decode job over generated 10-minute passes in the temporary folder: `decode_recording` and
// `build_images`, one thread. `rtf` is recording duration over CPU time. The passes are made once
// per run (the first benchmark of each waits for its pass) and removed at the end; with
// LRPT_BENCH_PASSES set, passes made before by `lrpt_pass_tool make` are taken from that folder
// when present ("pass-250000-qpsk.wav", "pass-1024000-oqpsk.wav", …) and kept.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>

#include "lrpt_bench_pass.hpp"
#include "support/process.hpp"
#include "weather/meteor_lrpt.hpp"

namespace {

constexpr double kSeconds = 600.0;

struct Folder {
  std::filesystem::path path{test_support::make_temp_dir("quelmar-lrpt-bench")};
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

std::string recording(std::uint32_t rate, bool oqpsk) {
  static Folder folder;
  static std::map<std::pair<std::uint32_t, bool>, std::string> made;
  auto it = made.find({rate, oqpsk});
  if (it == made.end()) {
    const std::string name = "pass-" + std::to_string(rate) + (oqpsk ? "-oqpsk" : "-qpsk") + ".wav";
    if (const char* given = std::getenv("LRPT_BENCH_PASSES");
        given && std::filesystem::exists(std::filesystem::path(given) / name))
      return made.emplace(std::pair{rate, oqpsk}, (std::filesystem::path(given) / name).string()).first->second;
    const auto path = folder.path / name;
    test_support::lrpt::generate_pass(lrpt_bench::bench_pass(rate, oqpsk, kSeconds), path);
    it = made.emplace(std::pair{rate, oqpsk}, path.string()).first;
  }
  return it->second;
}

// Arguments: rate, modulation sent, modulation decoded.
void BM_DecodeRecording(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const bool sent_oqpsk = state.range(1) != 0, decoded_oqpsk = state.range(2) != 0;
  const auto path = recording(rate, sent_oqpsk);
  const auto reader = meteor_lrpt::open_iq_wav(path);
  const double seconds = reader ? static_cast<double>(reader->total_pairs) / rate : 0.0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    auto status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
    auto decoded =
        meteor_lrpt::decode_recording(path, decoded_oqpsk, status, std::make_shared<std::atomic<bool>>(false));
    if (!decoded) {
      state.SkipWithError(decoded.error().c_str());
      return;
    }
    const auto products = meteor_lrpt::build_images(decoded->decoder);
    benchmark::DoNotOptimize(products.data());
    frames = decoded->decoder.inspect().frames_ok;
  }
  state.counters["rtf"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["frames"] = static_cast<double>(frames);
}

BENCHMARK(BM_DecodeRecording)
    ->ArgNames({"rate", "sent_oqpsk", "oqpsk"})
    ->Args({250000, 0, 0})
    ->Args({250000, 1, 1})
    ->Args({250000, 0, 1})
    ->Args({1024000, 0, 0})
    ->Args({1024000, 1, 1})
    ->Unit(benchmark::kSecond)
    ->MeasureProcessCPUTime()
    ->Iterations(1);

}  // namespace
