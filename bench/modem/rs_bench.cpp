// Reed-Solomon outer code: a 50 KB file at level 2, encoded, and decoded with every tenth body
// segment of 1000 bytes lost (10 % of the body erased).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "modem/drm_rs.hpp"

namespace {

constexpr std::size_t FILE_SIZE = 50'000;
constexpr std::size_t SEGMENT = 1000;

// Pseudo-random bytes from a fixed seed, so both benchmarks work on the same content.
std::vector<std::uint8_t> file() {
  std::mt19937_64 gen(5);
  std::vector<std::uint8_t> f(FILE_SIZE);
  for (auto& x : f) x = static_cast<std::uint8_t>(gen());
  return f;
}

void BM_RsEncode50KB(benchmark::State& state) {
  const auto f = file();
  for (auto _ : state) benchmark::DoNotOptimize(drm_rs::encode(f, "jpg", 2));
}
BENCHMARK(BM_RsEncode50KB)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RsDecode50KBTenPercentLost(benchmark::State& state) {
  const auto f = file();
  auto body = *drm_rs::encode(f, "jpg", 2);
  std::vector<std::uint8_t> flags(body.size(), 0);
  // The losses start at byte 5000 and come back every 10,000 bytes: 5000 to 5999, 15,000 to 15,999
  // and so on. The inner bound cuts the last one short if the body ends inside it.
  for (std::size_t start = 5 * SEGMENT; start < body.size(); start += 10 * SEGMENT)
    for (std::size_t i = start; i < std::min(body.size(), start + SEGMENT); ++i) {
      // The byte is cleared as well as flagged, so the decoder cannot profit from the original
      // value.
      body[i] = 0;
      flags[i] = 1;
    }
  // One decode is compared with the file before timing starts, so a failed or wrong decode stops
  // the program instead of yielding a figure.
  const auto check = drm_rs::decode(body, flags, 2);
  if (!check || check->bytes != f) {
    std::fprintf(stderr, "the damaged body does not decode\n");
    std::abort();
  }
  for (auto _ : state) benchmark::DoNotOptimize(drm_rs::decode(body, flags, 2));
}
BENCHMARK(BM_RsDecode50KBTenPercentLost)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
