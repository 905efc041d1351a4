// Land outlines: the embedded data, and the parsing rules on small texts.
#include <gtest/gtest.h>

#include "assets/assets.hpp"
#include "shell/land.hpp"

using namespace quelmar;

namespace {

bool starts_number(char c) { return c == '-' || (c >= '0' && c <= '9'); }

// Counted from the text alone: a point is "[" before a number, a ring "[[" before a number.
void count_in_text(std::string_view text, std::size_t& rings, std::size_t& points) {
  rings = points = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '[' || !starts_number(text[i + 1])) continue;
    ++points;
    if (i > 0 && text[i - 1] == '[') ++rings;
  }
}

}  // namespace

TEST(Land, EmbeddedDataGivesEveryRingAndPoint) {
  const auto land = main::parse_land_geojson();
  std::size_t rings = 0, points = 0;
  count_in_text(assets::land_geojson(), rings, points);
  ASSERT_EQ(land.rings.size(), rings);
  std::size_t parsed_points = 0;
  for (const auto& r : land.rings) parsed_points += r.size();
  EXPECT_EQ(parsed_points, points);
  // The figures of the conversion (Natural Earth 1:110m land through world-atlas).
  EXPECT_EQ(rings, 126u);
  EXPECT_EQ(points, 5123u);
  float lon_min = 999, lon_max = -999, lat_min = 999, lat_max = -999;
  for (const auto& r : land.rings) {
    EXPECT_EQ(r.front(), r.back()) << "anneau fermé";
    for (const auto& [lon, lat] : r) {
      lon_min = std::min(lon_min, lon), lon_max = std::max(lon_max, lon);
      lat_min = std::min(lat_min, lat), lat_max = std::max(lat_max, lat);
    }
  }
  EXPECT_FLOAT_EQ(lon_min, -180);
  EXPECT_FLOAT_EQ(lon_max, 180);
  EXPECT_NEAR(lat_max, 83.64513, 1e-4);
  EXPECT_GT(lat_min, -90);
  EXPECT_LT(lat_min, -80);
}

TEST(Land, ParsingRules) {
  const char* text = R"({"type":"FeatureCollection","features":[
    {"geometry":{"type":"Polygon","coordinates":[[[1,2],[3,4],[5,6]],[[7,8]]]}},
    {"geometry":{"type":"Polygon","coordinates":[[[1,2],"x",[3],[true,1],[9.5,-1.25,100]],[[1,1],["a","b"]]]}},
    {"geometry":{"type":"MultiPolygon","coordinates":[[[[0,0],[1,1],[2,2]]]]}},
    {"geometry":null},
    {"geometry":{"type":"Point","coordinates":"n/a"}},
    {"geometry":{"type":"Polygon","coordinates":[5,[[10,20],[30,40]]]}}
  ]})";
  auto parsed = main::parse_land_geojson(text);
  ASSERT_TRUE(parsed) << parsed.error();
  const std::vector<LandRing> expected = {
      {{1, 2}, {3, 4}, {5, 6}},  // the one-point ring [[7,8]] is dropped
      {{1, 2}, {9.5f, -1.25f}},  // non-points skipped, extra elements ignored
      // [[1,1],["a","b"]] has one usable point: dropped; the multi-polygon yields nothing
      {{10, 20}, {30, 40}},
  };
  EXPECT_EQ(parsed->rings, expected);
}

TEST(Land, BrokenTextIsAnError) {
  for (const char* text : {"", "{", "[]", R"({"features":{}})", R"({"type":"FeatureCollection"})"}) {
    EXPECT_FALSE(main::parse_land_geojson(text)) << text;
  }
  auto empty = main::parse_land_geojson(R"({"features":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rings.empty());
}
