// The QPSK / OQPSK demodulator over synthetic recordings, fed in blocks of 65 536 pairs as the
// decode job does. `rtf` is signal duration over CPU time, on one core.
#include <benchmark/benchmark.h>

#include <map>
#include <tuple>

#include "support/lrpt_signal.hpp"
#include "weather/meteor_dsp.hpp"

namespace {

namespace lrpt = test_support::lrpt;

// At 72,000 symbols per second and two bits per symbol, each recording carries 576,000 bits.
constexpr double kSeconds = 4.0;

// One recording per rate and modulation, made once: 10 dB Es/N0, 5 kHz off, with Doppler.
const lrpt::IqSignal& recording(std::uint32_t rate, bool oqpsk) {
  // The function hands out references into this map; std::map keeps them valid when later rates
  // are inserted, which a vector would not.
  static std::map<std::pair<std::uint32_t, bool>, lrpt::IqSignal> cache;
  auto it = cache.find({rate, oqpsk});
  if (it == cache.end()) {
    const auto bits = lrpt::random_bits(static_cast<std::size_t>(2 * 72000 * kSeconds), 11);
    it = cache
             .emplace(
                 std::pair{rate, oqpsk},
                 lrpt::modulate(bits, {.sample_rate = static_cast<double>(rate), .oqpsk = oqpsk},
                                {.offset_hz = 5000, .doppler_peak_hz = 3500, .doppler_centre_s = 2, .es_n0_db = 10.0}))
             .first;
  }
  return it->second;
}

void BM_Demodulate(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const bool oqpsk = state.range(1) != 0;
  const auto& sig = recording(rate, oqpsk);
  std::vector<meteor_dsp::SoftSymbol> soft;
  // A block of 65,536 pairs holds about 18,874 symbols at 250 kHz, the lowest rate here, and fewer
  // at the others. The reserve covers that, and clear() keeps the capacity, so the loop need not
  // allocate for the output.
  soft.reserve(80000);
  std::size_t symbols = 0;
  for (auto _ : state) {
    // A new demodulator per iteration makes each one start from the same state instead of from
    // loops already settled on this signal; its design is therefore part of the measured time.
    auto d = meteor_dsp::design_demodulator(rate, oqpsk, 72000.0f);
    for (std::size_t i = 0; i < sig.samples.size(); i += 65536) {
      soft.clear();
      meteor_dsp::demodulate(d, std::span(sig.samples).subspan(i, std::min<std::size_t>(65536, sig.samples.size() - i)),
                             soft);
      symbols += soft.size();
    }
    benchmark::DoNotOptimize(soft.data());
  }
  // At 250 kHz, 1,000,000 pairs are 4 s of signal.
  const double seconds = static_cast<double>(sig.samples.size()) / rate;
  state.counters["rtf"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The sum runs over the iterations, so the division gives symbols per recording, to be compared
  // with the 288,000 sent.
  state.counters["symbols"] = static_cast<double>(symbols) / static_cast<double>(state.iterations());
}

// The second argument selects the modulation: 0 for QPSK, 1 for OQPSK.
BENCHMARK(BM_Demodulate)
    ->ArgNames({"rate", "oqpsk"})
    ->Args({250000, 0})
    ->Args({250000, 1})
    ->Args({1024000, 0})
    ->Args({1024000, 1})
    ->Args({2048000, 0})
    ->Args({2048000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
