// The Viterbi decoder and the code-lock stage over synthetic soft symbols. Real-time factors count
// 72 000 symbols (decoder steps) per second of recording; one core.
#include <benchmark/benchmark.h>
extern "C" {
#include <fec.h>
}

#include <random>

#include "support/lrpt_code.hpp"
#include "support/lrpt_signal.hpp"
#include "weather/meteor_fec.hpp"
#include "weather/meteor_lrpt.hpp"

namespace {

namespace lrpt = test_support::lrpt;
using meteor_dsp::SoftSymbol;

constexpr double kSymbolRate = 72000.0;

// Groups consecutive values two by two into symbols; an odd last value is dropped, so five values
// give two symbols.
std::vector<SoftSymbol> pairs(std::span<const std::int8_t> v) {
  std::vector<SoftSymbol> out(v.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {v[2 * i], v[2 * i + 1]};
  return out;
}

// Ten seconds of coded symbols at 4 dB Es/N0, the second output inverted as sent.
const std::vector<SoftSymbol>& stream(bool inverted) {
  static const auto make = [](bool inv) {
    lrpt::ConvEncoder enc{.invert_second = inv};
    const auto info = lrpt::random_bits(static_cast<std::size_t>(10 * kSymbolRate), 61);
    return pairs(lrpt::soft_values(lrpt::encode(enc, info), {.es_n0_db = 4.0, .seed = 62}));
  };
  // Both streams are made on the first call, from the same bits and noise seed, so they differ
  // only through the inversion.
  static const std::vector<SoftSymbol> plain = make(false), sent = make(true);
  return inverted ? sent : plain;
}

const std::vector<SoftSymbol>& noise() {
  static const std::vector<SoftSymbol> n = [] {
    std::mt19937_64 rng(63);
    std::normal_distribution<double> g(0.0, 60.0);
    std::vector<SoftSymbol> out(static_cast<std::size_t>(2 * kSymbolRate));
    // Clamped before the cast because a deviation of 60 regularly produces values beyond the range
    // of int8_t, which would otherwise wrap and change sign.
    const auto v = [&] { return static_cast<std::int8_t>(std::clamp(std::lround(g(rng)), -128L, 127L)); };
    for (auto& s : out) s = {v(), v()};
    return out;
  }();
  return n;
}

// `steps` is the count for one iteration. 72,000,000 steps in one second read as 72 Mbit/s, a
// real-time factor of 1000 and, through the inverted rate, about 13.9 ns per step.
void rates(benchmark::State& state, std::size_t steps) {
  const double total = static_cast<double>(steps) * static_cast<double>(state.iterations());
  state.counters["ns_per_step"] = benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["Mbit_s"] = benchmark::Counter(total / 1e6, benchmark::Counter::kIsRate);
  state.counters["rtf"] = benchmark::Counter(total / kSymbolRate, benchmark::Counter::kIsRate);
}

// Add-compare-select alone over 4096 symbols: the release is pushed beyond the block.
void BM_AcsStep(benchmark::State& state) {
  const auto block = std::span(stream(false)).first(4096);
  auto v = meteor_fec::new_viterbi();
  v.kernel = static_cast<meteor_fec::AcsKernel>(state.range(0));
  v.decisions.reserve(block.size());
  for (auto _ : state) {
    meteor_fec::reset_viterbi(v);
    // 4096 + 64 = 4160 steps are more than one block supplies, so no traceback falls due; the
    // reset in each iteration keeps steps from adding up across blocks.
    v.depth = block.size() + 64;
    benchmark::DoNotOptimize(meteor_fec::viterbi_step(v, block));
  }
  rates(state, block.size());
}

// Streaming decode with its tracebacks: 64 bits released per 192-word traceback.
void BM_ViterbiStep(benchmark::State& state) {
  const auto& s = stream(false);
  auto v = meteor_fec::new_viterbi();
  v.kernel = static_cast<meteor_fec::AcsKernel>(state.range(0));
  // No reset here: the decoder runs on from one iteration to the next as in a long stream. The
  // 720,000 symbols of a pass cause about 11,250 tracebacks.
  for (auto _ : state) benchmark::DoNotOptimize(meteor_fec::viterbi_step(v, s));
  rates(state, s.size());
}

// One quality figure over 4096 symbols, as each search candidate computes it.
void BM_ViterbiDecode(benchmark::State& state) {
  const auto block = std::span(stream(false)).first(4096);
  const auto kernel = static_cast<meteor_fec::AcsKernel>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(meteor_fec::viterbi_decode(block, kernel));
  rates(state, block.size());
}

// A locked decoder fed blocks of 18 874 symbols (65 536 pairs of a 250 kHz recording), with the
// ambiguity correction and the periodic check.
void BM_LockedDecoding(benchmark::State& state) {
  const auto& s = stream(true);
  std::size_t bits = 0;
  // The tap writes to `bits` by reference, so `bits` must be declared before the decoder and
  // outlive it.
  auto d = meteor_lrpt::new_decoder({.bits_tap = [&bits](std::span<const std::uint8_t> b) { bits += b.size(); }});
  // Acquires the lock outside the timed loop; 5000 symbols are more than the 4096 a search
  // candidate needs.
  meteor_lrpt::feed_soft_symbols(d, std::span(s).first(5000));
  if (!d.inspect().code_locked) state.SkipWithError("no lock");
  // 65,536 pairs × 72,000 / 250,000 = 18,874.4 symbols.
  constexpr std::size_t kBlock = 18874;
  std::size_t fed = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < s.size(); i += kBlock)
      meteor_lrpt::feed_soft_symbols(d, std::span(s).subspan(i, std::min(kBlock, s.size() - i)));
    fed += s.size();
  }
  // Each pass jumps from the end of the stream back to its start. The lock must survive that, or
  // part of the time would have gone into searching.
  if (!d.inspect().code_locked) state.SkipWithError("lock lost");
  rates(state, s.size());
  state.counters["bits_per_symbol"] = static_cast<double>(bits) / static_cast<double>(fed);
}

// An unlocked decoder searching noise: sixteen decodes of 4096 symbols per 2048 symbols.
void BM_UnlockedSearch(benchmark::State& state) {
  // The 144,000 symbols amount to about 70 searches of sixteen decodes, some 1,125 decodes per
  // iteration.
  const auto& n = noise();
  auto d = meteor_lrpt::new_decoder();
  constexpr std::size_t kBlock = 18874;
  for (auto _ : state) {
    for (std::size_t i = 0; i < n.size(); i += kBlock)
      meteor_lrpt::feed_soft_symbols(d, std::span(n).subspan(i, std::min(kBlock, n.size() - i)));
  }
  // A false lock would end the search and time the decoding path instead.
  if (d.inspect().code_locked) state.SkipWithError("locked on noise");
  rates(state, n.size());
}

// For comparison: libfec's decoder of the same code (Debian's build) over blocks of 4096 bits.
void BM_Libfec(benchmark::State& state) {
  int polys[2] = {0x4f, 0x6d};
  set_viterbi27_polynomial(polys);
  // The code has six bits of memory, so libfec's traceback expects six more steps after the 4096
  // data bits.
  const auto block = std::span(stream(false)).first(4096 + 6);
  std::vector<unsigned char> soft(2 * block.size());
  for (std::size_t i = 0; i < block.size(); ++i) {
    // libfec takes unsigned values with 255 as the surest one and 128 as undecided, while here
    // positive means zero: 127 becomes 1, 0 becomes 128, and -128 would give 256, hence the clamp.
    soft[2 * i] = static_cast<unsigned char>(std::clamp(128 - block[i].first, 0, 255));
    soft[2 * i + 1] = static_cast<unsigned char>(std::clamp(128 - block[i].second, 0, 255));
  }
  void* v = create_viterbi27(4096);
  std::vector<unsigned char> out(4096 / 8);
  for (auto _ : state) {
    init_viterbi27(v, 0);
    update_viterbi27_blk(v, soft.data(), 4096 + 6);
    chainback_viterbi27(v, out.data(), 4096, 0);
    benchmark::DoNotOptimize(out.data());
  }
  // The decoder was allocated by the C library and has no destructor to release it.
  delete_viterbi27(v);
  rates(state, 4096 + 6);
}

// Gives the kernels as integers, which the benchmarks cast back to AcsKernel. The AVX2 one is
// listed only when best_kernel reports it, since its instructions would stop the process on a
// processor without them.
std::vector<std::int64_t> kernel_args() {
  std::vector<std::int64_t> k{static_cast<std::int64_t>(meteor_fec::AcsKernel::Scalar)};
  if (meteor_fec::best_kernel() == meteor_fec::AcsKernel::Avx2)
    k.push_back(static_cast<std::int64_t>(meteor_fec::AcsKernel::Avx2));
  return k;
}

// ArgsProduct registers one run per listed kernel, so scalar and AVX2 figures appear side by side
// where both can run.
BENCHMARK(BM_AcsStep)->ArgNames({"avx2"})->ArgsProduct({kernel_args()})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ViterbiStep)->ArgNames({"avx2"})->ArgsProduct({kernel_args()})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViterbiDecode)->ArgNames({"avx2"})->ArgsProduct({kernel_args()})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libfec)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LockedDecoding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnlockedSearch)->Unit(benchmark::kMillisecond);

}  // namespace
