// Picture files and waterfall text of the digital mode: a camera-sized picture fitted and encoded,
// an 800 × 600 JPEG and JPEG 2000 decoded, a 9-character text rendered at 48 kHz.
#include <benchmark/benchmark.h>

#include <cmath>

#include "modem/drm_picture.hpp"
#include "modem/drm_tx_picture.hpp"
#include "modem/drm_wftext.hpp"
#include "modem/j2k_writer.hpp"

namespace {

// A smooth synthetic picture without noise: red rises from left to right, green from top to
// bottom, and blue follows a wave whose stripes tighten away from the top left corner.
sstv::RgbPicture photo(std::size_t w, std::size_t h) {
  sstv::RgbPicture p = sstv::RgbPicture::filled(w, h, 0, 0, 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.pixel(x, y);
      // Multiplying before dividing keeps the precision in integers: x = 2000 of 4000 gives 127,
      // and the last column gives 254, so the value fits a byte.
      px[0] = static_cast<std::uint8_t>(x * 255 / w);
      px[1] = static_cast<std::uint8_t>(y * 255 / h);
      // The wave stays between 28 and 228, so the cast needs no clamp.
      px[2] = static_cast<std::uint8_t>(128 + 100 * std::sin(static_cast<double>(x * y) / 5000.0));
    }
  return p;
}

void BM_FitAndEncode4000x3000(benchmark::State& state) {
  const auto picture = photo(4000, 3000);
  for (auto _ : state) benchmark::DoNotOptimize(drm_tx::fit_and_encode_jpeg(picture, 60));
}
BENCHMARK(BM_FitAndEncode4000x3000)->Unit(benchmark::kMillisecond);

void BM_DecodeJpeg800x600(benchmark::State& state) {
  // Encoded once before the loop, so only the decoding is timed.
  const auto jpeg = *drm_tx::fit_and_encode_jpeg(photo(800, 600), 60);
  state.counters["bytes"] = static_cast<double>(jpeg.size());
  for (auto _ : state) benchmark::DoNotOptimize(drm_picture::decode_picture("p.jpg", jpeg));
}
BENCHMARK(BM_DecodeJpeg800x600)->Unit(benchmark::kMillisecond);

void BM_DecodeJpeg2000_800x600(benchmark::State& state) {
  const auto p = photo(800, 600);
  std::vector<test_j2k::Component> planes(3);
  // The encoder takes one plane per colour while the picture interleaves them: the green sample of
  // pixel 10 is read at 10 × 3 + 1 = 31. Each plane receives 480,000 samples.
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t i = 0; i < 800 * 600; ++i) planes[c].samples.push_back(p.rgb[i * 3 + c]);
  const auto jp2 = test_j2k::encode(800, 600, planes, OPJ_CLRSPC_SRGB, true);
  state.counters["bytes"] = static_cast<double>(jp2.size());
  for (auto _ : state) benchmark::DoNotOptimize(drm_picture::decode_picture("p.jp2", jp2));
}
BENCHMARK(BM_DecodeJpeg2000_800x600)->Unit(benchmark::kMillisecond);

void BM_WaterfallText9(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(drm_wftext::render("Q1AAA/QRP", 48000));
}
BENCHMARK(BM_WaterfallText9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
