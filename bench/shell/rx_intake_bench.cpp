// The frame's SSTV receive intake at its refresh: the live picture and the spectrum copied from the
// worker's slots, the spectrum upkeep with its waterfall row and texture, and the picture texture of a
// new version. The window refreshes 10 times a second; the share of one core is 10 × the time of one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "shell/frame.hpp"
#include "shell/station_app.hpp"

using namespace ui;

namespace {

using namespace std::chrono_literals;

void BM_ReceiveIntakeRefresh(benchmark::State& state) {
  quelmar::StationApp app;
  ui::RecordingTextures textures;
  ui::GuiContext ctx(ui::RepaintHandle(), textures, nullptr);

  sstv_rx::SstvRxParams params;  // shared slots as a worker makes them; no thread behind them
  auto& live = params.live_picture->value;
  live = sstv::RxPicture::waiting();  // 640 × 496
  for (std::size_t i = 0; i < live.rgb.size(); ++i) live.rgb[i] = static_cast<std::uint8_t>(i * 7);
  auto& spectrum = params.live_spectrum->value;
  spectrum.bins_db.resize(4096);
  for (std::size_t k = 0; k < spectrum.bins_db.size(); ++k)
    spectrum.bins_db[k] = -70.0f + 30.0f * static_cast<float>(std::sin(static_cast<double>(k) * 0.05));
  spectrum.bin_hz = 48000.0f / 8192.0f;
  spectrum.rms_dbfs = -24.0f;
  sstv_rx::Reception reception{
      {}, {}, params.stop, params.force_start, params.ended, params.live_picture, params.live_spectrum};
  app.sstv_rx.worker = sstv_workbench::RxWorker{std::move(reception), true};

  quelmar::main::FrameValues frame;
  for (auto _ : state) {
    {
      std::lock_guard lock(params.live_picture->mutex);
      live.revision += 1;  // a new version at every refresh: the upload too
    }
    app.sstv_rx.last_refresh = std::chrono::steady_clock::now() - 101ms;
    quelmar::main::frame_steps::sstv_receive_intake(app, ctx, frame);
    benchmark::DoNotOptimize(app.sstv_rx.waterfall.front());
  }
  // 10 refreshes a second, in percent of one core: 1000 × the seconds of one refresh.
  state.counters["core_percent"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["uploads"] = static_cast<double>(textures.entries.at("sstv-rx").uploads);
}
BENCHMARK(BM_ReceiveIntakeRefresh)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
