// Fast-mode LDPC code: decoding of one frame of the largest cell plan (704 data cells, mode A
// wide) for every constellation and rate, run to the 50-iteration limit on a block that never
// converges and at a typical working Es/N0; construction time of each parity structure; encoding.
// `rtf` is frame time (400 ms) over CPU time on one core.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "modem/turbo_fec.hpp"
#include "support/channel.hpp"

namespace {

// Times the LDPC code of turbo_fec: decoding, building the parity structure, creating a code that
// was created before, and encoding. A static initializer registers the cases for three
// constellations and four rates before main runs, and prepares a checked input for each decoding
// case at that moment. The registered lambdas own these inputs and the timed loops only read them,
// so repeated passes see identical data. An input that does not behave as its case demands aborts
// the program before anything is timed.
constexpr std::uint64_t CELLS = 704;
const char* const RATES[] = {"1/2", "2/3", "3/4", "5/6"};
const char* const QAMS[] = {"4", "16", "64"};
// Working points about 1 dB above each code's 1 % frame error rate in the error table.
constexpr double TYPICAL_ES_N0[3][4] = {{3.5, 5.0, 6.0, 7.5}, {9.0, 11.0, 12.0, 13.5}, {13.0, 16.0, 17.0, 18.5}};

struct Frame {
  turbo_fec::LdpcCode code;
  std::vector<std::complex<float>> cells;
  std::vector<float> weights;
};

// b runs from 1 to 3 and indexes the tables as b - 1, while rate, 0 to 3, is used directly. The
// seed b * 10 + rate differs for each pair, for example 23 for 16-QAM 5/6, and makes the input
// repeatable.
Frame frame(std::uint64_t b, std::uint64_t rate, bool converging) {
  Frame f{turbo_fec::LdpcCode::create(CELLS, b, rate), {}, std::vector<float>(CELLS, 1.0f)};
  std::mt19937_64 gen(b * 10 + rate);
  if (converging) {
    std::vector<std::uint8_t> bits(f.code.k());
    for (auto& x : bits) x = static_cast<std::uint8_t>(gen() & 1u);
    f.cells = test_support::add_cell_noise(turbo_fec::encode(f.code, bits), TYPICAL_ES_N0[b - 1][rate], gen());
  } else {
    // Pure noise carries no codeword, so the decoder is expected to find no valid block and use up
    // its iterations.
    std::normal_distribution<float> noise(0.0f, 1.0f);
    f.cells.resize(CELLS);
    for (auto& c : f.cells) c = {noise(gen), noise(gen)};
  }
  turbo_fec::DecodeWork work;
  const bool ok = turbo_fec::decode(f.code, f.cells, f.weights, work).has_value();
  // Without this check, a noise block that stopped early would make the 50-iteration figure time a
  // shorter run.
  if (ok != converging || (!converging && work.iterations != turbo_fec::MAX_ITERATIONS)) {
    std::fprintf(stderr, "unexpected decoding outcome for %s-QAM %s\n", QAMS[b - 1], RATES[rate]);
    std::abort();
  }
  return f;
}

void decode(benchmark::State& state, const Frame& f) {
  turbo_fec::DecodeWork work;
  for (auto _ : state) benchmark::DoNotOptimize(turbo_fec::decode(f.code, f.cells, f.weights, work));
  // This is the count of the last pass; it stands for the others because the input stays the same.
  state.counters["iterations"] = static_cast<double>(work.iterations);
  state.counters["rtf"] =
      benchmark::Counter(0.4 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

const bool registered = [] {
  for (std::uint64_t b = 1; b <= 3; ++b)
    for (std::uint64_t rate = 0; rate < 4; ++rate) {
      const auto label = fmt::format("{}QAM/{}", QAMS[b - 1], RATES[rate]);
      // The init-capture runs frame here, at registration, so its cost stays out of the timed
      // loop.
      benchmark::RegisterBenchmark(fmt::format("LdpcDecode50Iterations/{}", label).c_str(),
                                   [f = frame(b, rate, false)](benchmark::State& s) { decode(s, f); })
          ->MeasureProcessCPUTime()
          ->UseRealTime();
      benchmark::RegisterBenchmark(fmt::format("LdpcDecodeTypical/{}", label).c_str(),
                                   [f = frame(b, rate, true)](benchmark::State& s) { decode(s, f); })
          ->MeasureProcessCPUTime()
          ->UseRealTime();
      benchmark::RegisterBenchmark(
          fmt::format("LdpcConstruction/{}", label).c_str(),
          [b, rate](benchmark::State& s) {
            // Two coded bits per cell for each step of b: 64-QAM gives 2 * 3 * 704 = 4224.
            for (auto _ : s)
              benchmark::DoNotOptimize(turbo_fec::build_parity_checks(2 * b * CELLS, turbo_fec::code_rate(rate)));
          })
          ->MeasureProcessCPUTime()
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  benchmark::RegisterBenchmark("LdpcCodeFromCache/64QAM/5/6",
                               [](benchmark::State& s) {
                                 // Arguments 3, 3 mean 64-QAM 5/6, a code the loop above has
                                 // already created through frame.
                                 for (auto _ : s) benchmark::DoNotOptimize(turbo_fec::LdpcCode::create(CELLS, 3, 3));
                               })
      ->MeasureProcessCPUTime()
      ->UseRealTime();
  benchmark::RegisterBenchmark("LdpcEncode/64QAM/5/6",
                               [](benchmark::State& s) {
                                 const auto code = turbo_fec::LdpcCode::create(CELLS, 3, 3);
                                 const std::vector<std::uint8_t> bits(code.k(), 1);
                                 for (auto _ : s) benchmark::DoNotOptimize(turbo_fec::encode(code, bits).data());
                                 s.counters["rtf"] = benchmark::Counter(0.4 * static_cast<double>(s.iterations()),
                                                                        benchmark::Counter::kIsRate);
                               })
      ->MeasureProcessCPUTime()
      ->UseRealTime();
  return true;
}();

}  // namespace
