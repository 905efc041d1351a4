// One 48-hour pass search from Paris (ISS and a Molniya set) and the catalogue reader on a
// 2,000,000-byte JSON text of 1000 element sets.
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "tracking/catalogue.hpp"
#include "tracking/orbit.hpp"
#include "tracking/tle.hpp"

namespace {

orbit::CatalogueSatellite satellite(const char* line1, const char* line2) {
  return *orbit::satellite_from_elements(*tle::read(std::nullopt, line1, line2));
}

void predict(benchmark::State& state, const orbit::CatalogueSatellite& s) {
  const auto start = s.elements.epoch + std::chrono::hours(24);
  std::size_t passes = 0;
  for (auto _ : state) {
    auto p = orbit::predict_passes(s, start, 48.85, 2.35, 0.0);
    passes = p->size();
    benchmark::DoNotOptimize(p);
  }
  state.counters["passes"] = static_cast<double>(passes);
}

void BM_PredictPassesIss(benchmark::State& state) {
  static const auto s = satellite("1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927",
                                  "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537");
  predict(state, s);
}

void BM_PredictPassesMolniya(benchmark::State& state) {
  static const auto s = satellite("1 09880U 77021A   06176.56157475  .00000421  00000-0  10000-3 0  9814",
                                  "2 09880  64.5968 349.3786 7069051 270.0229  16.3320  2.00813614112380");
  predict(state, s);
}

// 1000 OMM records with their own NORAD numbers, one in ten a Molniya orbit (deep space),
// each record padded with an unknown key so that the text is exactly 2,000,000 bytes.
std::string catalogue_text() {
  std::string text = "[\n";
  for (int i = 0; i < 1000; ++i) {
    const bool deep = i % 10 == 0;
    std::string r = fmt::format(
        "  {{\n    \"OBJECT_NAME\": \"SAT {}\",\n    \"OBJECT_ID\": \"2024-{:03}A\",\n"
        "    \"EPOCH\": \"2024-05-02T11:52:57.123456\",\n    \"MEAN_MOTION\": {},\n    \"ECCENTRICITY\": {},\n"
        "    \"INCLINATION\": {},\n    \"RA_OF_ASC_NODE\": {},\n    \"ARG_OF_PERICENTER\": 270.0229,\n"
        "    \"MEAN_ANOMALY\": {},\n    \"EPHEMERIS_TYPE\": 0,\n    \"CLASSIFICATION_TYPE\": \"U\",\n"
        "    \"NORAD_CAT_ID\": {},\n    \"ELEMENT_SET_NO\": 999,\n    \"REV_AT_EPOCH\": 45185,\n"
        "    \"BSTAR\": 0.00030538,\n    \"MEAN_MOTION_DOT\": 0.00016717,\n    \"MEAN_MOTION_DDOT\": 0,\n"
        "    \"COMMENT\": \"",
        i, i % 1000, deep ? 2.00813614 : 14.0 + (i % 17) * 0.1, deep ? 0.7069051 : 0.0001 * (i % 50),
        deep ? 64.5968 : 40.0 + i % 60, (i * 37) % 360, (i * 53) % 360, 40000 + i);
    const std::string tail = i == 999 ? "\"\n  }\n]" : "\"\n  },\n";
    const std::size_t budget = (2'000'000 - 2) / 1000 + (i == 999 ? (2'000'000 - 2) % 1000 : 0);
    r.append(budget - r.size() - tail.size(), 'x');
    text += r + tail;
  }
  return text;
}

void BM_ParseCatalogue(benchmark::State& state) {
  const std::string text = catalogue_text();
  if (text.size() != 2'000'000 || tracking::parse_catalogue(text)->size() != 1000) {
    state.SkipWithError("the catalogue text is not 1000 sets in 2,000,000 bytes");
    return;
  }
  for (auto _ : state) {
    auto c = tracking::parse_catalogue(text);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_PredictPassesIss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PredictPassesMolniya)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCatalogue)->Unit(benchmark::kMillisecond);
