// The gallery grid's hot paths: the filter and paging of a large gallery every frame, one
// thumbnail worker's rate on the usual picture sizes, and the GUI thread's frame while a page of
// photo thumbnails is being made.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "image/thumbnail.hpp"
#include "library/gallery_grid.hpp"
#include "library/gallery_storage.hpp"
#include "library/library.hpp"
#include "library/thumbnail_service.hpp"
#include "ui/headless.hpp"

namespace fs = std::filesystem;

namespace {

// Smooth colour ramps with sensor noise: a PNG that decodes like a photo, not like a flat fill.
sstv::RgbPicture photo(std::size_t w, std::size_t h) {
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 4.0f);
  sstv::RgbPicture p = sstv::RgbPicture::filled(w, h, 0, 0, 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      auto* q = p.pixel(x, y);
      const float base[3] = {255.0f * x / w, 255.0f * y / h, 128.0f + 100.0f * std::sin(0.02f * (x + y))};
      for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(rng), 0.0f, 255.0f));
    }
  return p;
}

fs::path temp_folder() {
  std::string name = (fs::temp_directory_path() / "quelmar-grid-bench-XXXXXX").string();
  if (!::mkdtemp(name.data())) std::abort();
  return name;
}

records::Entry entry(std::size_t i) {
  static const char* modes[] = {"Martin 1", "Robot 36", "PD 120", "Scottie 1", "Import"};
  records::Entry e;
  e.id = fmt::format("20250314-071500-{:09}-{:04}", i, i);
  e.title = fmt::format("Réception {} · Complète", i);
  e.mode = modes[i % 5];
  e.date = fmt::format("2025-03-{:02} {:02}:{:02}:00", 1 + i % 28, i % 24, i % 60);
  e.note = i % 7 == 0 ? "Passage d’été, beau signal" : "";
  e.favorite = i % 11 == 0;
  return e;
}

// Filter and page selection over 10,000 entries, as thumbnail_grid does each frame.
void BM_FilterAndPage10000(benchmark::State& state, const char* query) {
  sstv_library::Library library;
  for (std::size_t i = 0; i < 10000; ++i) library.entries.push_back(entry(i));
  sstv_library::GalleryView view;
  view.gallery_scope = sstv_library::GalleryScope::All;
  view.search_text = query;
  view.gallery_page = 3;
  sstv_library::SearchTexts cache;
  for (auto _ : state) {
    const auto shown = sstv_library::filtered_entries(library, view, cache);
    const std::size_t pages = sstv_library::page_count(shown.size());
    const std::size_t first = std::min(view.gallery_page, pages - 1) * sstv_library::kPicturesPerPage;
    std::vector<records::Entry> page;
    for (std::size_t i = first; i < std::min(shown.size(), first + sstv_library::kPicturesPerPage); ++i)
      page.push_back(*shown[i]);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK_CAPTURE(BM_FilterAndPage10000, no_query, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FilterAndPage10000, robot, "robot")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FilterAndPage10000, ete_upper, "ÉTÉ")->Unit(benchmark::kMillisecond);

// One worker's job: read the PNG and reduce it to 160 × 124.
void BM_ThumbnailOneWorker(benchmark::State& state) {
  const auto w = static_cast<std::size_t>(state.range(0));
  const auto h = static_cast<std::size_t>(state.range(1));
  const fs::path dir = temp_folder();
  const fs::path file = dir / "photo.png";
  const auto picture = photo(w, h);
  if (!image::save_image_by_extension(file, static_cast<int>(w), static_cast<int>(h), picture.rgb)) std::abort();
  for (auto _ : state) {
    auto thumbnail = sstv_library::make_thumbnail(file);
    if (!thumbnail) state.SkipWithError("thumbnail failed");
    benchmark::DoNotOptimize(thumbnail);
  }
  state.SetItemsProcessed(state.iterations());
  fs::remove_all(dir);
}
// The two steps of a worker's job apart: reading the file, and the area average.
void BM_ThumbnailSteps(benchmark::State& state) {
  const auto w = static_cast<std::size_t>(state.range(0));
  const auto h = static_cast<std::size_t>(state.range(1));
  const fs::path dir = temp_folder();
  const fs::path file = dir / "photo.png";
  const auto picture = photo(w, h);
  if (!image::save_image_by_extension(file, static_cast<int>(w), static_cast<int>(h), picture.rgb)) std::abort();
  for (auto _ : state) {
    if (state.range(2) == 0) {
      auto read = image::load_image_rgb(file);
      benchmark::DoNotOptimize(read);
    } else {
      auto thumbnail = image::thumbnail_picture(picture);
      benchmark::DoNotOptimize(thumbnail);
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_ThumbnailSteps)
    ->Args({1280, 1024, 0})
    ->Args({1280, 1024, 1})
    ->Args({320, 256, 0})
    ->Args({320, 256, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ThumbnailOneWorker)->Args({320, 256})->Args({1280, 1024})->Unit(benchmark::kMillisecond);

// The GUI thread's frames of a grid whose 24 photos (1280 × 1024) are made by the workers: each
// round starts with no thumbnail and ends when the page is whole. Reported: the frame time, and
// the longest frame seen.
void BM_GridFrameWhile24PhotosLoad(benchmark::State& state) {
  const fs::path dir = temp_folder();
  sstv_library::LibraryState library = sstv_library::open_library(dir / "donnees");
  const auto picture = photo(1280, 1024);
  for (std::size_t i = 0; i < 24; ++i) {
    records::Entry e = entry(i);
    e.mode = "Import";
    if (!sstv_library::store_entry(library, e, picture)) std::abort();
  }
  headless::Gui gui{std::nullopt};
  sstv_library::GalleryView view;
  view.gallery_scope = sstv_library::GalleryScope::Photos;
  std::optional<sstv::RgbPicture> background;
  std::string stamp;
  std::optional<std::pair<std::string, sstv::RgbPicture>> correspondent;
  records::Contact contact;
  std::optional<records::PassLink> pass;
  sstv_library::PictureToSend target{background, stamp, correspondent, contact, pass, {}};

  double longest = 0;
  std::size_t rounds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    gui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 900));
      ImGui::Begin("##grille", nullptr, ImGuiWindowFlags_NoDecoration);
      sstv_library::thumbnail_grid(library, view, *gui.gui, target);
      ImGui::End();
    });
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    longest = std::max(longest, ms);
    state.PauseTiming();
    if (library.thumbnails.pending() == 0 && library.textures.size() == 24) {
      sstv_library::reload_library(library);  // every thumbnail dropped: the next frame asks again
      ++rounds;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a display's frame pacing, shortened
    state.ResumeTiming();
  }
  state.counters["longest_frame_ms"] = longest;
  state.counters["rounds"] = static_cast<double>(rounds);
  library = sstv_library::LibraryState();
  fs::remove_all(dir);
}
BENCHMARK(BM_GridFrameWhile24PhotosLoad)->Unit(benchmark::kMillisecond)->Iterations(600);

}  // namespace

BENCHMARK_MAIN();
