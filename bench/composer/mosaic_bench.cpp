// The template gallery's first showing of a page: one whole headless frame around the mosaic with
// the preview cache empty, so the 12 previews of the page are rendered with the sample variables,
// area-averaged to 160 × 124 and uploaded. The page holds the 9 built-in templates and 3 copies of
// them over a 640 × 480 background photo read from "backgrounds": at their own size (argument 0) or
// at the largest, 800 × 616 (argument 1).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "composer/template_mosaic.hpp"
#include "image/image_export.hpp"
#include "library/builtin_templates.hpp"
#include "ui/headless.hpp"

namespace {

namespace fs = std::filesystem;

void BM_TemplatePageFirstShown(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "quelmar-mosaic-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  fs::create_directories(dir / "backgrounds");
  {
    const auto photo = image::RgbPicture::filled(640, 480, 90, 140, 200);
    std::ofstream(dir / "backgrounds" / "fond.png", std::ios::binary) << *image::encode_png(640, 480, photo.rgb);
  }
  headless::Gui gui{std::nullopt, ImVec2(1200, 1000)};
  sstv_library::LibraryState library;
  library.data_dir = dir;
  library.default_font = image::default_font();
  library.templates = sstv_composer::builtin_templates();
  for (int i = 0; i < 3; ++i) {
    records::Template big = records::clone_template(library.templates[static_cast<std::size_t>(i)]);
    big.id = "zz-grand-" + std::to_string(i);
    if (state.range(0) == 1) {
      big.width = 800;
      big.height = 616;
    }
    big.background = "fond.png";
    library.templates.push_back(std::move(big));
  }
  sstv_composer::ComposerState composer = sstv_composer::open_composer();
  sstv_library::GalleryView view;
  const auto frame = [&] {
    gui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1200, 1000));
      ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
      sstv_template_tools::show_template_mosaic(composer, library, view, *gui.gui,
                                                sstv_template_tools::MosaicPurpose::Overlay);
      ImGui::End();
    });
  };
  frame();
  for (auto _ : state) {
    library.textures.clear();
    frame();
  }
  state.SetLabel(std::to_string(library.textures.size()) + " aperçus");
  library = {};
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_TemplatePageFirstShown)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
