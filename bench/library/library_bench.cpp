// Picture files on the GUI thread: PNG encoding of a photo, the loader on the usual sizes,
// storing a received picture with its sidecar, and reloading a large library.
#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "library/builtin_templates.hpp"
#include "library/gallery_storage.hpp"
#include "library/library.hpp"

namespace fs = std::filesystem;

namespace {

// Photo-like content: smooth shapes at several scales plus a little sensor noise.
sstv::RgbPicture photo(std::size_t w, std::size_t h) {
  // The fixed seed gives the same picture on every run with the same standard library, so timings
  // and file sizes can be compared.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 3.0f);
  struct Octave {
    std::size_t cells;
    float weight;
    std::vector<float> grid;
  };
  std::vector<Octave> octaves;
  // Each octave is a grid of random colours at the cell corners, one more corner than cells in
  // each direction: 3 cells need 4 × 4 corners × 3 channels = 48 values. The weight falls with the
  // cell count, from about 0.58 for 3 cells to 0.13 for 61, so broad shapes dominate and fine ones
  // add detail.
  for (std::size_t cells : {3u, 7u, 19u, 61u}) {
    Octave o{cells, 1.0f / std::sqrt(static_cast<float>(cells)), {}};
    o.grid.resize((cells + 1) * (cells + 1) * 3);
    for (auto& v : o.grid) v = u(rng);
    octaves.push_back(std::move(o));
  }
  sstv::RgbPicture p = sstv::RgbPicture::filled(w, h, 0, 0, 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        float v = 0, total = 0;
        for (const auto& o : octaves) {
          // Position in cell units: with w = 1280 and 3 cells, x = 640 gives gx = 1.5, so ix = 1
          // and fx = 0.5. As x stays below w, ix is at most cells - 1 and the corner ix + 1 is
          // still in the grid; the same holds for y.
          const float gx = static_cast<float>(x) * o.cells / w, gy = static_cast<float>(y) * o.cells / h;
          const auto ix = static_cast<std::size_t>(gx), iy = static_cast<std::size_t>(gy);
          const float fx = gx - ix, fy = gy - iy;
          auto at = [&](std::size_t i, std::size_t j) { return o.grid[((j * (o.cells + 1)) + i) * 3 + c]; };
          // Bilinear mix of the four corners around the pixel, first along x on the two rows, then
          // along y between them.
          v += o.weight * ((at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx) * (1 - fy) +
                           (at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx) * fy);
          total += o.weight;
        }
        // Dividing by the sum of the weights brings v back to 0..1 before scaling. The noise can
        // push the result past either end, and the clamp has to come before the cast because
        // converting an out-of-range float to a byte is undefined.
        p.pixel(x, y)[c] = static_cast<std::uint8_t>(std::clamp(v / total * 255.0f + noise(rng), 0.0f, 255.0f));
      }
  return p;
}

// Built on the first call and then shared. The benchmarks call it before their timed loop, so the
// slow generation is not measured.
const sstv::RgbPicture& photo_1280() {
  static const sstv::RgbPicture p = photo(1280, 1024);
  return p;
}

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("quelmar-bench-library-" + std::to_string(::getpid()));
    fs::create_directories(d);
    // atexit takes a plain function pointer, so the lambda cannot capture d and builds the path
    // again from the process id. It cannot use dir either: the handler is registered before dir is
    // fully constructed, so dir is destroyed before the handler runs.
    std::atexit(
        [] { fs::remove_all(fs::temp_directory_path() / ("quelmar-bench-library-" + std::to_string(::getpid()))); });
    return d;
  }();
  return dir;
}

void BM_EncodePngPhoto1280x1024(benchmark::State& state) {
  const auto& p = photo_1280();
  std::size_t size = 0;
  for (auto _ : state) {
    auto png = image::encode_png(1280, 1024, p.rgb);
    size = png->size();
    benchmark::DoNotOptimize(png);
  }
  // The size of the last PNG, reported so that speed can be weighed against compression when
  // compared with the next benchmark.
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_EncodePngPhoto1280x1024)->Unit(benchmark::kMillisecond);

// The encoder as it was: libpng's simplified writer at the default level, once for the size, once for the bytes.
void BM_EncodePngPhotoDefaultLevelTwice(benchmark::State& state) {
  const auto& p = photo_1280();
  std::size_t size = 0;
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 1280;
    image.height = 1024;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t n = 0;
    // With a null buffer libpng still compresses the whole picture, only to set n; the second call
    // compresses it again into the n bytes. A row stride of 0 means rows packed without padding,
    // as they are in p.rgb.
    png_image_write_to_memory(&image, nullptr, &n, 0, p.rgb.data(), 0, nullptr);
    std::string out(n, '\0');
    png_image_write_to_memory(&image, out.data(), &n, 0, p.rgb.data(), 0, nullptr);
    size = n;
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_EncodePngPhotoDefaultLevelTwice)->Unit(benchmark::kMillisecond);

fs::path written(const std::string& name, const std::string& bytes) {
  const fs::path p = bench_dir() / name;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the path is handed to a reader.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

void load(benchmark::State& state, const fs::path& path, std::size_t width) {
  for (auto _ : state) {
    auto r = image::load_image_rgb(path);
    // The width is checked as well as the success: the JPEG benchmark passes 1280 for a file 4000
    // pixels wide, so a picture that was not reduced counts as an error.
    if (!r || r->width != width) state.SkipWithError("lecture");
    benchmark::DoNotOptimize(r);
  }
}

void BM_LoadPng320x256(benchmark::State& state) {
  const auto p = photo(320, 256);
  load(state, written("a.png", *image::encode_png(320, 256, p.rgb)), 320);
}
BENCHMARK(BM_LoadPng320x256)->Unit(benchmark::kMillisecond);

void BM_LoadPng1280x1024(benchmark::State& state) {
  load(state, written("b.png", *image::encode_png(1280, 1024, photo_1280().rgb)), 1280);
}
BENCHMARK(BM_LoadPng1280x1024)->Unit(benchmark::kMillisecond);

// A camera-sized JPEG (quality 90, 4:2:0), decoded and fitted to 1280 × 960.
void BM_LoadJpeg4000x3000(benchmark::State& state) {
  const auto p = photo(4000, 3000);
  tjhandle tj = tjInitCompress();
  // Starting from a null pointer lets TurboJPEG allocate the output itself. That buffer must go
  // back through tjFree, which is why the bytes are copied into a string first.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, p.rgb.data(), 4000, 0, 3000, TJPF_RGB, &buf, &size, TJSAMP_420, 90, 0);
  const std::string bytes(reinterpret_cast<const char*>(buf), size);
  tjFree(buf);
  tjDestroy(tj);
  load(state, written("c.jpg", bytes), 1280);
}
BENCHMARK(BM_LoadJpeg4000x3000)->Unit(benchmark::kMillisecond);

// A received 320 × 256 picture: folder, PNG and sidecar, each flushed to the disk.
// The sidecar of a complete 320 × 256 Martin 1 reception, with a fresh id.
records::Entry martin1_entry() {
  records::Entry e;
  e.id = sstv_library::new_picture_id();
  e.title = "Martin 1 · Complète";
  e.date = "2025-03-14 11:15:00";
  e.mode = "Martin 1";
  e.width = 320;
  e.height = 256;
  e.lines = 256;
  e.complete = true;
  return e;
}

void BM_StoreEntry320x256(benchmark::State& state) {
  const auto p = photo(320, 256);
  sstv_library::Library lib;
  lib.data_dir = bench_dir() / "donnees";
  for (auto _ : state) {
    // Each iteration stores a new entry under its own id, so the folder grows during the run.
    // Making the entry is part of the measured time.
    records::Entry e = martin1_entry();
    if (!sstv_library::store_entry(lib, std::move(e), p)) state.SkipWithError("enregistrement");
  }
}
BENCHMARK(BM_StoreEntry320x256)->Unit(benchmark::kMillisecond);

// 10,000 received pictures (sidecar and PNG each) and 50 user templates, read again from a warm
// page cache; the pictures themselves are not read by a reload.
fs::path large_library() {
  static const fs::path data = bench_dir() / "grande";
  // The benchmark library may call a benchmark function several times while it looks for an
  // iteration count; the flag keeps the 10,000 pairs of files from being written again each time.
  static bool made = false;
  if (made) return data;
  made = true;
  const fs::path history = data / "history", templates = data / "template";
  fs::create_directories(history);
  fs::create_directories(templates);
  // One tiny PNG is encoded once and its bytes reused for every entry, although the sidecars say
  // 320 × 256.
  const std::string png = *image::encode_png(4, 3, photo(4, 3).rgb);
  for (int i = 0; i < 10000; ++i) {
    // The id names both files, so two equal ids would overwrite each other and the reload would
    // find fewer than 10,000 entries.
    records::Entry e = martin1_entry();
    std::ofstream(history / (e.id + ".json"), std::ios::binary) << records::write_entry_json(e);
    std::ofstream(history / (e.id + ".png"), std::ios::binary) << png;
  }
  const auto builtins = sstv_composer::builtin_templates();
  for (int i = 0; i < 50; ++i) {
    // Goes round the built-in templates in turn; the new id gives each of the 50 copies its own
    // file.
    records::Template t = builtins[static_cast<std::size_t>(i) % builtins.size()];
    t.id = sstv_library::new_picture_id();
    records::Writer w(core::json::Style::Pretty);
    records::write_template(t, w);
    std::ofstream(templates / (t.id + ".json"), std::ios::binary) << w.take();
  }
  return data;
}

void BM_ReloadLibrary10000Pictures50Templates(benchmark::State& state) {
  sstv_library::Library lib;
  lib.data_dir = large_library();
  sstv_library::reload_library(lib);  // warms the cache
  for (auto _ : state) {
    sstv_library::reload_library(lib);
    // The counts must stay exact over repeated reloads, so a reload that appended to the lists
    // instead of replacing them would fail here. 59 is nine more than the 50 template files
    // written above, so nine come from elsewhere; a change to either number has to be made here
    // too.
    if (lib.entries.size() != 10000 || lib.templates.size() != 59)
      state.SkipWithError(
          fmt::format("rechargement : {} images, {} modèles, {}", lib.entries.size(), lib.templates.size(), lib.status)
              .c_str());
  }
  state.counters["entries"] = static_cast<double>(lib.entries.size());
}
BENCHMARK(BM_ReloadLibrary10000Pictures50Templates)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
