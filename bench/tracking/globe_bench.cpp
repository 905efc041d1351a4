// The globe's pictures: the earth texture as the worker prepares it (stored map, then the procedural
// Earth the worker paints when the map does not decode), the globe picture at the satellites page's
// height 460 and zoom 3 (N = 1287) and the 1024 × 512 planisphere.
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "tracking/globe.hpp"

namespace {

std::vector<globe::GeoRing> land_rings() {
  std::vector<globe::GeoRing> rings;
  const auto doc = nlohmann::json::parse(assets::land_geojson());
  for (const auto& feature : doc["features"])
    for (const auto& ring : feature["geometry"]["coordinates"]) {
      globe::GeoRing points;
      for (const auto& p : ring) points.push_back({p[0].get<float>(), p[1].get<float>()});
      rings.push_back(std::move(points));
    }
  return rings;
}

const globe::EarthTexture& earth() {
  static const globe::EarthTexture texture = globe::build_earth_texture(land_rings(), 4096);
  return texture;
}

const core::TimePoint kInstant = core::from_unix_seconds(1'800'000'000);

void BM_EarthTextureStoredMap(benchmark::State& bench) {
  const auto rings = land_rings();
  for (auto _ : bench) benchmark::DoNotOptimize(globe::build_earth_texture(rings, 4096).pixels.data());
}
BENCHMARK(BM_EarthTextureStoredMap)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EarthTextureProcedural(benchmark::State& bench) {
  const auto rings = land_rings();
  const std::string damaged = "pas une image";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(damaged.data()), damaged.size());
  for (auto _ : bench) benchmark::DoNotOptimize(globe::build_earth_texture(rings, 4096, bytes).pixels.data());
}
BENCHMARK(BM_EarthTextureProcedural)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LandMask(benchmark::State& bench) {
  const auto rings = land_rings();
  for (auto _ : bench) benchmark::DoNotOptimize(globe::land_mask(rings, 4096, 2048).data());
}
BENCHMARK(BM_LandMask)->Unit(benchmark::kMillisecond);

// r = round(0.44 × 460 × 3) = 607.
void BM_GlobeRender(benchmark::State& bench) {
  const auto& e = earth();
  const int r = static_cast<int>(bench.range(0));
  float lon = 2;
  for (auto _ : bench) {
    lon += 0.1f;  // as a drag does: a new stamp every frame
    benchmark::DoNotOptimize(globe::render_globe(e, r, 46, lon, kInstant).rgba.data());
  }
  bench.counters["N"] = globe::globe_picture_side(r);
}
BENCHMARK(BM_GlobeRender)->Arg(607)->Arg(202)->Unit(benchmark::kMillisecond);

void BM_PlanisphereRender(benchmark::State& bench) {
  const auto& e = earth();
  for (auto _ : bench) benchmark::DoNotOptimize(globe::render_flat(e, kInstant).rgba.data());
}
BENCHMARK(BM_PlanisphereRender)->Unit(benchmark::kMillisecond);

}  // namespace
