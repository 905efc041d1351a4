// The compose canvas, one whole headless frame: with nothing changed and 16 cliparts of 300 KB
// (the change stamp without a render), and while a text of "cq" is dragged (a render and the
// texture upload every frame).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "composer/compose_canvas.hpp"
#include "image/image_export.hpp"
#include "library/builtin_templates.hpp"
#include "ui/headless.hpp"

namespace {

// A PNG of noise of about 300 KB (noise does not compress).
std::vector<std::uint8_t> noise_png(int seed) {
  constexpr int kSide = 316;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kSide) * kSide * 3);
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed);
  for (auto& b : rgb) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  const std::string png = *image::encode_png(kSide, kSide, rgb);
  return {png.begin(), png.end()};
}

struct CanvasFrame {
  headless::Gui gui{std::nullopt, ImVec2(900, 900)};
  sstv_library::LibraryState library;
  sstv_composer::ComposerState composer;
  records::Contact contact;

  CanvasFrame() { library.default_font = image::default_font(); }
  void frame() {
    gui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 900));
      ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
      benchmark::DoNotOptimize(
          sstv_compose_canvas::show_compose_canvas(composer, library, contact, std::nullopt, *gui.gui));
      ImGui::End();
    });
  }
};

void add_cliparts(CanvasFrame& f) {
  for (int i = 0; i < 16; ++i) {
    records::Clipart c;
    c.name = "bruit-" + std::to_string(i);
    c.png = noise_png(i);
    c.x = 0.05f * static_cast<float>(i % 8);
    c.y = 0.4f * static_cast<float>(i / 8);
    c.width = c.height = 0.1f;
    f.composer.composition->cliparts.push_back(std::move(c));
  }
}

void BM_CanvasFrameNoChange(benchmark::State& state) {
  CanvasFrame f;
  sstv_composer::start_composition(f.composer);
  add_cliparts(f);
  state.SetLabel(std::to_string(f.composer.composition->cliparts[0].png.size() / 1024) + " Kio par clipart");
  f.frame();
  f.frame();  // rendered once; from here on only the stamp
  for (auto _ : state) f.frame();
}
BENCHMARK(BM_CanvasFrameNoChange)->Unit(benchmark::kMicrosecond);

// For comparison: the composition's whole compact JSON, clipart bytes included, as one frame's key.
void BM_WholeJsonWithCliparts(benchmark::State& state) {
  CanvasFrame f;
  sstv_composer::start_composition(f.composer);
  add_cliparts(f);
  std::size_t size = 0;
  for (auto _ : state) {
    auto json = records::template_to_compact_json(*f.composer.composition);
    size = json->size();
    benchmark::DoNotOptimize(json);
  }
  state.SetLabel(std::to_string(size / (1024 * 1024)) + " Mio de texte");
}
BENCHMARK(BM_WholeJsonWithCliparts)->Unit(benchmark::kMillisecond);

void BM_CanvasDragFrameCq(benchmark::State& state) {
  CanvasFrame f;
  f.composer.composition = records::clone_template(sstv_composer::builtin_templates().front());
  f.contact.callsign = "F4XYZ";
  f.contact.locator = "JN18DU";
  f.frame();
  f.frame();
  const sstv_composer::ElementRef text{sstv_composer::ElementKind::TextLayer, 0};
  float step = 0.002f;
  for (auto _ : state) {
    if (f.composer.composition->layers[0].x > 0.5f || f.composer.composition->layers[0].x < 0.01f) step = -step;
    sstv_composer::apply_drag(*f.composer.composition, text, sstv_composer::DragMode::Move, step, 0);
    f.frame();
  }
}
BENCHMARK(BM_CanvasDragFrameCq)->Unit(benchmark::kMillisecond);

}  // namespace
