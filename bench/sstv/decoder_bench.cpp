// Receive side at 48 kHz: the measuring front end alone on 60 s of SSTV audio, and the whole decoder
// on complete transmissions. `rtf` is audio duration over CPU time, on one core.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>

#include "sstv/sstv.hpp"
#include "sstv/sstv_tx.hpp"

namespace {

// Smooth colours with a few sharp bars: enough structure for every scan.
sstv::RgbPicture picture_for(const sstv_modes::SstvMode& mode) {
  // The black fill is only a start value, since the loops overwrite all three channels of each
  // pixel.
  sstv::RgbPicture p = sstv::RgbPicture::filled(mode.width, mode.height, 0, 0, 0);
  for (std::size_t y = 0; y < p.height; ++y)
    for (std::size_t x = 0; x < p.width; ++x) {
      std::uint8_t* q = p.pixel(x, y);
      // Multiplying before dividing keeps the integer ramp from collapsing to 0; at width 320 the
      // last column gives 255 * 319 / 320 = 254.
      q[0] = static_cast<std::uint8_t>(255 * x / p.width);
      q[1] = static_cast<std::uint8_t>(255 * y / p.height);
      // Bars are 32 pixels wide: x = 31 gives 30 and x = 32 gives 220, a hard edge beside the
      // smooth ramps.
      q[2] = (x / 32) % 2 ? 220 : 30;
    }
  return p;
}

std::vector<float> transmission(const sstv_modes::SstvMode& mode) {
  const std::atomic<bool> cancel{false};
  auto sig = sstv_tx::generate(picture_for(mode), mode, 48000, cancel);
  // A failed generation yields an empty vector, which decode_mode would show as an audio_s of 0.
  return sig ? *sig->samples : std::vector<float>{};
}

void BM_FrontEnd60s(benchmark::State& state) {
  auto audio = transmission(sstv_modes::MODES[3]);  // Martin 1: header, then line periods
  // Cuts or zero-pads to exactly 2,880,000 samples, the length that the 60.0 in the rtf counter
  // relies on.
  audio.resize(60 * 48000);
  for (auto _ : state) {
    // The stages keep state between samples, so they are built anew for each pass; their
    // construction is therefore part of the measured time.
    auto sync = vis::build_detector(48000, 0.0);
    auto vd = vis::build_vis_filter(48000);
    auto dem = vis::build_smoothing_window(48000, 0.0);
    std::size_t present = 0;
    // The sums exist only to keep the results in use, so that the compiler cannot drop the calls
    // that produce them.
    float acc = 0.0f;
    for (float x : audio) {
      present += sync.process(x);
      benchmark::DoNotOptimize(vd.process(x));
      const auto out = dem.process(x);
      acc += out.frequency + out.product.real();
    }
    benchmark::DoNotOptimize(present);
    benchmark::DoNotOptimize(acc);
  }
  state.counters["rtf"] =
      benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void decode_mode(benchmark::State& state, std::size_t row) {
  const auto& mode = sstv_modes::MODES[row];
  const auto audio = transmission(mode);
  std::size_t pictures = 0;
  for (auto _ : state) {
    // A new decoder per pass keeps one transmission's state out of the next. The whole audio goes
    // in with one call, so take_finished sees what was completed by its end.
    auto d = sstv::SstvDecoder::create(48000, 0.0, true, std::nullopt);
    d->process(audio);
    pictures += d->take_finished().size();
  }
  const double seconds = static_cast<double>(audio.size()) / 48000.0;
  state.counters["audio_s"] = seconds;
  // Average per pass: 1 means each transmission gave one picture on average, while 0 means the
  // speed was measured without any finished picture.
  state.counters["pictures"] = static_cast<double>(pictures) / static_cast<double>(state.iterations());
  // For example, 10 passes over 110 s of audio in 5 s of CPU time give 1100 / 5 = 220.
  state.counters["rtf"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The numbers are positions in sstv_modes::MODES, so reordering that table would change the mode
// measured under each name.
void BM_DecodeMartin1(benchmark::State& state) { decode_mode(state, 3); }
void BM_DecodeScottie1(benchmark::State& state) { decode_mode(state, 0); }
void BM_DecodeRobot36(benchmark::State& state) { decode_mode(state, 5); }
void BM_DecodePd120(benchmark::State& state) { decode_mode(state, 9); }
void BM_DecodePd290(benchmark::State& state) { decode_mode(state, 13); }

}  // namespace

BENCHMARK(BM_FrontEnd60s)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMartin1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeScottie1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRobot36)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePd120)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePd290)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
