// The GUI thread's frame while the picture viewer is open over a large gallery: the copy of the
// 10,000 entries it browses, the search of the selected one, and the window drawn.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "library/gallery_storage.hpp"
#include "library/gallery_windows.hpp"
#include "library/library.hpp"
#include "ui/headless.hpp"

namespace fs = std::filesystem;

namespace {

fs::path temp_folder() {
  std::string name = (fs::temp_directory_path() / "quelmar-viewer-bench-XXXXXX").string();
  if (!::mkdtemp(name.data())) std::abort();
  return name;
}

records::Entry entry(std::size_t i) {
  records::Entry e;
  e.id = fmt::format("20250314-071500-{:09}-{:04}", 10000 - i, 10000 - i);
  e.title = fmt::format("Réception {} · Complète", i);
  e.mode = i % 5 == 0 ? "Import" : "Martin 1";
  e.date = fmt::format("2025-03-{:02} {:02}:{:02}:00", 1 + i % 28, i % 24, i % 60);
  e.width = 320;
  e.height = 256;
  e.lines = 256;
  e.note = i % 7 == 0 ? "Passage d’été, beau signal" : "";
  if (i % 3 == 0) e.pass = records::PassLink{"ISS", 25544, 40000 + i, 12.6, 40.4, ""};
  return e;
}

// One frame of the eight windows with only the viewer open, the selected picture in the middle of
// 10,000 entries (range 0) or at the end of them (range 1).
void BM_ViewerFrame10000(benchmark::State& state) {
  const fs::path dir = temp_folder();
  headless::Gui gui{std::nullopt};
  sstv_library::LibraryState library = sstv_library::open_library(dir / "donnees");
  records::Entry shown = entry(0);
  if (!sstv_library::store_entry(library, shown, sstv::RgbPicture::filled(320, 256, 90, 140, 200))) std::abort();
  library.entries.clear();
  for (std::size_t i = 0; i < 10000; ++i) library.entries.push_back(entry(i));
  const std::size_t at = state.range(0) == 0 ? 5000 : 9999;
  library.entries[at].id = shown.id;
  if (!sstv_library::select_picture(library, shown.id, *gui.gui)) std::abort();

  sstv_library::GalleryView view;
  view.viewer_open = true;
  std::optional<sstv::RgbPicture> background;
  std::string stamp;
  std::optional<std::pair<std::string, sstv::RgbPicture>> correspondent;
  records::Contact contact;
  std::optional<records::PassLink> pass;
  sstv_library::PictureToSend target{background, stamp, correspondent, contact, pass, {}};
  std::optional<std::size_t> frame_awaiting;
  const sstv_galleries::ComposerLinks links{frame_awaiting, {}};
  const sstv_galleries::WindowBodies bodies;

  for (auto _ : state) {
    gui.frame([&] { sstv_galleries::show_gallery_windows(library, view, *gui.gui, target, links, bodies); });
    if (!view.viewer_open) state.SkipWithError("viewer closed");
  }
  library = sstv_library::LibraryState();
  fs::remove_all(dir);
}
BENCHMARK(BM_ViewerFrame10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The list copy alone: into a new vector every frame (range 0), or into the vector of the frame
// before, whose strings keep their storage (range 1, what the viewer does).
void BM_ListCopy10000(benchmark::State& state) {
  std::vector<records::Entry> entries;
  for (std::size_t i = 0; i < 10000; ++i) entries.push_back(entry(i));
  std::vector<records::Entry> kept;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      std::vector<records::Entry> copy = entries;
      benchmark::DoNotOptimize(copy.data());
    } else {
      kept = entries;
      benchmark::DoNotOptimize(kept.data());
    }
  }
}
BENCHMARK(BM_ListCopy10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
