/*
 * Flattens GeoJSON features into one list of rings, skipping entries of another shape instead of
 * failing on them. The overload without arguments reads the embedded text and ends the program on
 * an error, so its callers have no failure to handle.
 */
#include "shell/land.hpp"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "assets/assets.hpp"

namespace quelmar::main {

core::Result<LandOutlines> parse_land_geojson(std::string_view geojson) {
  // With exceptions turned off, bad text yields a discarded value instead of a throw.
  const auto doc = nlohmann::json::parse(geojson, nullptr, false);
  if (doc.is_discarded()) return core::fail("Contours des terres : JSON illisible");
  if (!doc.is_object() || !doc.contains("features") || !doc["features"].is_array())
    return core::fail("Contours des terres : pas de tableau « features »");
  LandOutlines out;
  for (const auto& feature : doc["features"]) {
    if (!feature.is_object() || !feature.contains("geometry")) continue;
    const auto& geometry = feature["geometry"];
    if (!geometry.is_object() || !geometry.contains("coordinates")) continue;
    const auto& coordinates = geometry["coordinates"];
    if (!coordinates.is_array()) continue;
    // Rings are expected directly under the coordinates, as in a Polygon. A MultiPolygon nests one
    // level deeper: p[0] is then an array, not a number, so no point is kept and the entry is
    // dropped.
    for (const auto& ring : coordinates) {
      if (!ring.is_array()) continue;
      LandRing points;
      for (const auto& p : ring) {
        if (p.is_array() && p.size() >= 2 && p[0].is_number() && p[1].is_number())
          points.push_back({p[0].get<float>(), p[1].get<float>()});
      }
      if (points.size() >= 2) out.rings.push_back(std::move(points));
    }
  }
  return out;
}

LandOutlines parse_land_geojson() {
  auto parsed = parse_land_geojson(assets::land_geojson());
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    std::abort();
  }
  return std::move(*parsed);
}

}  // namespace quelmar::main
