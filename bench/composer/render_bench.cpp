// Template rendering: each built-in template at 320 × 256, and a busy 800 × 616 composition with a
// background photo (Cover from 1280 × 1024), 9 frames with pictures, 8 banners, 16 cliparts of
// 256 × 256 and 12 layers of 20 characters at size 26 with shadow and outline.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "composer/sstv_cliparts.hpp"
#include "composer/template_render.hpp"
#include "image/font_face.hpp"
#include "library/builtin_templates.hpp"

namespace {

// The static is built on the first call, so the font is loaded once per process and later renders
// share it by reference.
const image::FontFace& sans() {
  static const image::FontFace font = image::default_font();
  return font;
}

records::Contact contact() {
  records::Contact c;
  c.callsign = "F4XYZ";
  c.locator = "JN18DU";
  c.other = "ON4ABC";
  c.report = "595";
  c.name = "Marc";
  return c;
}

// Byte i is (i * 31 + i / 997 + seed) mod 256, so the same size and seed give the same pixels in
// each run. With seed 1, byte 997 is (30907 + 1 + 1) mod 256 = 189. Without the i / 997 term the
// pattern would repeat every 256 bytes.
image::RgbPicture photo(std::size_t w, std::size_t h, int seed) {
  image::RgbPicture p = image::RgbPicture::filled(w, h, 0, 0, 0);
  for (std::size_t i = 0; i < p.rgb.size(); ++i) p.rgb[i] = static_cast<std::uint8_t>((i * 31 + i / 997 + seed) % 256);
  return p;
}

void BM_Builtin(benchmark::State& state) {
  // at() throws past the end of the list, so the range registered below must stay within the
  // number of built-in templates. DenseRange includes both its ends: 0 to 8 gives nine runs.
  const records::Template t = sstv_composer::builtin_templates().at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(t.id);
  const records::Contact c = contact();
  for (auto _ : state) {
    image::RgbPicture p = sstv_composer::render_template(t, c, sans(), nullptr, nullptr, {}, core::TimePoint{});
    benchmark::DoNotOptimize(p.rgb.data());
  }
}
BENCHMARK(BM_Builtin)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

// Keeps the background beside the template because the render takes it by pointer: a Busy must
// outlive the calls that use it.
struct Busy {
  records::Template tmpl;
  image::RgbPicture background;
  sstv_composer::FramePictures pictures;
};

Busy busy() {
  Busy b;
  records::Template& t = b.tmpl;
  t.width = 800, t.height = 616, t.color = {20, 40, 80};
  t.background_fit = records::ImageFit::Cover;
  b.background = photo(1280, 1024, 1);
  for (int i = 0; i < 9; ++i) {
    records::PictureFrame f;
    // Three columns by three rows: frame 5 is in column 2, row 1, at x = 0.67 and y = 0.36. The
    // step of 0.31 leaves a gap of 0.03 between frames 0.28 wide.
    f.x = 0.05f + 0.31f * static_cast<float>(i % 3), f.y = 0.05f + 0.31f * static_cast<float>(i / 3);
    f.width = 0.28f, f.height = 0.28f;
    f.fit = static_cast<records::ImageFit>(i % 3);
    f.picture = "pic-" + std::to_string(i);
    b.pictures.emplace(*f.picture, photo(320 + 40 * static_cast<std::size_t>(i), 256, i));
    t.frames.push_back(f);
  }
  for (int i = 0; i < 8; ++i) {
    records::Banner banner;
    banner.x = 0, banner.y = 0.125f * static_cast<float>(i), banner.width = 1, banner.height = 0.08f;
    banner.opacity = 0.6f, banner.size = 22;
    banner.color = {20, 40, 160}, banner.text_color = {255, 255, 255};
    banner.gradient = {{200, 0, 0}, {0, 0, 200}};
    banner.vertical = i % 2 == 1;
    banner.text = "{CALL} de {MYCALL} • 73";
    t.banners.push_back(banner);
  }
  for (int i = 0; i < 16; ++i) {
    sstv_cliparts::RgbaPicture art{256, 256, std::vector<std::uint8_t>(256 * 256 * 4)};
    // The fourth byte of each pixel varies too, so alpha is mixed: for i = 0 it runs 39, 91, 143
    // and so on.
    for (std::size_t k = 0; k < art.rgba.size(); ++k) art.rgba[k] = static_cast<std::uint8_t>((k * 13 + i) % 256);
    records::Clipart c;
    c.png = *sstv_cliparts::encode_clipart_png(art);
    // Steps of 0.06 under a width of 0.15 make each clipart overlap the next two. The last starts
    // at 0.9 and ends at 1.05, past the right edge.
    c.x = 0.06f * static_cast<float>(i), c.y = 0.5f, c.width = 0.15f, c.height = 0.2f;
    t.cliparts.push_back(std::move(c));
  }
  for (int i = 0; i < 12; ++i) {
    records::TextLayer layer;
    layer.text = "CQ SSTV de F4XYZ 73!";  // 20 characters
    layer.x = 0.02f, layer.y = 0.08f * static_cast<float>(i), layer.size = 26;
    layer.color = {255, 255, 255};
    layer.style.shadow = true;
    layer.style.outline = true;
    t.layers.push_back(layer);
  }
  return b;
}

void BM_Busy800x616(benchmark::State& state) {
  const Busy b = busy();
  const records::Contact c = contact();
  for (auto _ : state) {
    image::RgbPicture p =
        sstv_composer::render_template(b.tmpl, c, sans(), &b.background, nullptr, b.pictures, core::TimePoint{});
    benchmark::DoNotOptimize(p.rgb.data());
  }
}
// In bands on up to four threads, as render_template draws it: wall-clock time.
BENCHMARK(BM_Busy800x616)->Unit(benchmark::kMillisecond)->UseRealTime();

// Same inputs as BM_Busy800x616 but with a band count of 1, so the two results show what the bands
// gain. This one reports the default CPU time, the other wall-clock time.
void BM_Busy800x616OneBand(benchmark::State& state) {
  const Busy b = busy();
  const records::Contact c = contact();
  for (auto _ : state) {
    image::RgbPicture p = sstv_composer::render_template_in_bands(b.tmpl, c, sans(), &b.background, nullptr, b.pictures,
                                                                  core::TimePoint{}, 1);
    benchmark::DoNotOptimize(p.rgb.data());
  }
}
BENCHMARK(BM_Busy800x616OneBand)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
