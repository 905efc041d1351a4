// Text drawn into a composed picture: a call line in the default style at the width of a
// 320-pixel template, and the same line in the poster style (bold, shadow and outline, 24 rings)
// at 75 pixels on an 800-pixel picture.
#include <benchmark/benchmark.h>

#include "image/font_face.hpp"
#include "library/styled_text.hpp"

namespace {

constexpr const char* kLine = "CQ SSTV de Q1ABC";

void BM_DefaultStyle26At320(benchmark::State& state) {
  const image::FontFace font = image::default_font();
  image::RgbPicture canvas = image::RgbPicture::filled(320, 256, 30, 60, 120);
  const records::TextStyle style;  // the shadow alone
  for (auto _ : state) {
    sstv_text_style::draw_styled_text(canvas, font, kLine, 12.0f, 20.0f, 26.0f, {255, 255, 255}, style);
    benchmark::DoNotOptimize(canvas.rgb.data());
  }
}
BENCHMARK(BM_DefaultStyle26At320)->Unit(benchmark::kMillisecond);

void BM_PosterStyle75At800(benchmark::State& state) {
  const image::FontFace font = image::default_font();
  image::RgbPicture canvas = image::RgbPicture::filled(800, 616, 30, 60, 120);
  records::TextStyle style;
  style.bold = true;
  style.outline = true;
  style.outline_width = 0.09f;  // 6.75 pixels at 75: ⌈27⌉ is lowered to 24 rings
  for (auto _ : state) {
    sstv_text_style::draw_styled_text(canvas, font, kLine, 20.0f, 40.0f, 75.0f, {255, 230, 0}, style);
    benchmark::DoNotOptimize(canvas.rgb.data());
  }
}
BENCHMARK(BM_PosterStyle75At800)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
