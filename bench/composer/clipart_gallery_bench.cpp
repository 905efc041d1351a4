// The clipart gallery's first showing over a folder of 128 PNG files of 1024 × 1024: whole headless
// frames of the gallery's body, from the first until the last file has been appended. Reported:
// the longest GUI-thread frame, the first (the built-ins drawn, encoded and decoded) and the frames'
// median while the list fills, and the iteration's time, the total time to fill the list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "composer/clipart_gallery.hpp"
#include "ui/headless.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 128;
constexpr std::size_t kSide = 1024;

// A data folder in the temporary folder, removed when the program ends.
struct TempData {
  fs::path path;
  ~TempData() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The folder of the 128 files, made once per run.
fs::path clipart_folder() {
  static const TempData data{[] {
    const fs::path d = fs::temp_directory_path() / fmt::format("quelmar-bench-cliparts-{}", ::getpid());
    fs::create_directories(d / "cliparts");
    sstv_cliparts::RgbaPicture p{kSide, kSide, std::vector<std::uint8_t>(kSide * kSide * 4)};
    for (int f = 0; f < kFiles; ++f) {
      for (std::size_t y = 0; y < kSide; ++y)
        for (std::size_t x = 0; x < kSide; ++x) {
          std::uint8_t* px = &p.rgba[(y * kSide + x) * 4];
          px[0] = static_cast<std::uint8_t>(x + static_cast<std::size_t>(f));
          px[1] = static_cast<std::uint8_t>(y ^ x);
          px[2] = static_cast<std::uint8_t>(y * 3);
          px[3] = static_cast<std::uint8_t>((x * y) >> 8);
        }
      const auto png = *sstv_cliparts::encode_clipart_png(p);
      std::ofstream(d / "cliparts" / fmt::format("c{:03}.png", f), std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    return d;
  }()};
  return data.path;
}

void BM_ClipartGalleryFirstShowing(benchmark::State& state) {
  const fs::path data = clipart_folder();
  double longest_ms = 0, median_ms = 0, first_ms = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    headless::Gui gui{std::nullopt, ImVec2(560, 400)};
    sstv_library::LibraryState library;
    library.data_dir = data;
    sstv_composer::ComposerState composer;
    sstv_composer::start_composition(composer);
    sstv_library::GalleryView view;
    gui.frame([] {});  // the font atlas is built in the first frame of a context
    std::vector<double> times;
    do {
      const auto t0 = std::chrono::steady_clock::now();
      gui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(560, 400));
        ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
        sstv_cliparts::show_clipart_gallery(composer, library, view, *gui.gui);
        ImGui::End();
      });
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    } while (composer.clipart_loading);
    if (view.clipart_items.size() != 3 + kFiles) state.SkipWithError("liste incomplète");
    first_ms = std::max(first_ms, times.front());
    std::sort(times.begin(), times.end());
    longest_ms = std::max(longest_ms, times.back());
    median_ms = times[times.size() / 2];
    frames = times.size();
  }
  state.counters["frame_max_ms"] = longest_ms;
  state.counters["frame_median_ms"] = median_ms;
  state.counters["frame_first_ms"] = first_ms;
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_ClipartGalleryFirstShowing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
