// The template editor, one whole headless frame of its body with nothing changed: "cq" in the
// editor with 16 cliparts of noise PNG (about 300 KB each), so the frame makes the preview key and
// reuses the preview.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "composer/template_editor.hpp"
#include "image/image_export.hpp"
#include "ui/headless.hpp"

namespace {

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

void BM_EditorFrameIdle(benchmark::State& state) {
  headless::Gui gui{std::nullopt, ImVec2(900, 1400)};
  sstv_library::LibraryState library;
  library.default_font = image::default_font();
  sstv_composer::ComposerState composer = sstv_composer::open_composer();
  records::Contact contact;
  sstv_template_tools::EditorLinks links{contact, [] {}};
  for (int i = 0; i < 16; ++i) {
    records::Clipart c;
    c.name = "bruit-" + std::to_string(i);
    c.png = noise_png(i);
    c.x = 0.05f * static_cast<float>(i % 8);
    c.y = 0.4f * static_cast<float>(i / 8);
    c.width = c.height = 0.1f;
    composer.editor_template.cliparts.push_back(std::move(c));
  }
  const auto frame = [&] {
    gui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 1400));
      ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
      sstv_template_tools::show_template_editor(composer, library, links, *gui.gui);
      ImGui::End();
    });
  };
  frame();
  frame();  // rendered once; from here on only the key (until the minute turns)
  state.SetLabel(std::to_string(composer.editor_template.cliparts[0].png.size() / 1024) + " Kio par clipart");
  for (auto _ : state) frame();
}
BENCHMARK(BM_EditorFrameIdle)->Unit(benchmark::kMicrosecond);

}  // namespace
