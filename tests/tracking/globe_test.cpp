// The globe's pictures without a window: the land mask, the coast window, the procedural Earth,
// sampling, the stars, the sun, the coverage circle, the projection and the lit pictures.
#include "tracking/globe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "assets/assets.hpp"
#include "image/image_export.hpp"

using namespace globe;

namespace {

// One vertical edge from (lon, lat0) to (lon, lat1): a chain of two points.
GeoRing edge(float lon, float lat0, float lat1) { return {{lon, lat0}, {lon, lat1}}; }
GeoRing box(float lon0, float lon1, float lat0, float lat1) {
  return {{lon0, lat0}, {lon1, lat0}, {lon1, lat1}, {lon0, lat1}, {lon0, lat0}};
}

// The row of a 36 × 18 mask (10° a column and a row) whose latitude is 5°.
constexpr std::size_t kW = 36, kH = 18, kRow5 = 8;

std::vector<std::uint8_t> row_of(const std::vector<GeoRing>& rings, std::size_t y) {
  const auto mask = land_mask(rings, kW, kH);
  return {mask.begin() + static_cast<std::ptrdiff_t>(y * kW), mask.begin() + static_cast<std::ptrdiff_t>((y + 1) * kW)};
}
std::vector<std::uint8_t> span_row(std::size_t c0, std::size_t c1) {
  std::vector<std::uint8_t> row(kW, 0);
  for (std::size_t x = c0; x < c1; ++x) row[x] = 1;
  return row;
}

// The embedded land rings, read as the shell reads them.
std::vector<GeoRing> embedded_rings() {
  std::vector<GeoRing> rings;
  const auto doc = nlohmann::json::parse(assets::land_geojson());
  for (const auto& feature : doc["features"])
    for (const auto& ring : feature["geometry"]["coordinates"]) {
      GeoRing points;
      for (const auto& p : ring) points.push_back({p[0].get<float>(), p[1].get<float>()});
      rings.push_back(std::move(points));
    }
  return rings;
}

// A texture of one colour, all water or all land.
EarthTexture uniform(std::uint8_t level, bool water, std::size_t w = 64, std::size_t h = 32) {
  EarthTexture t;
  t.width = w;
  t.height = h;
  t.pixels.assign(w * h * 3, level);
  t.water.assign(w * h, water ? 1 : 0);
  return t;
}

core::TimePoint utc(int y, int mo, int d, int h, int mi, int s) {
  core::DateTime dt;
  dt.year = y;
  dt.month = mo;
  dt.day = d;
  dt.hour = h;
  dt.minute = mi;
  dt.second = s;
  return *core::from_date_time(dt);
}

const std::uint8_t* pixel(const RgbaPicture& p, int x, int y) {
  return p.rgba.data() + (static_cast<std::size_t>(y) * p.width + x) * 4;
}

}  // namespace

TEST(GlobeMask, ScanLineEdgeCases) {
  struct Case {
    const char* what;
    std::vector<GeoRing> rings;
    std::vector<std::uint8_t> row;
  };
  const Case cases[] = {
      // Three crossings: the pair (−90°, 0°) is filled, the last crossing ignored.
      {"odd crossings", {edge(-90, -45, 45), edge(0, -45, 45), edge(90, -45, 45)}, span_row(9, 18)},
      // An end on the row's latitude counts only when the other end lies north of the row.
      {"end on the row", {edge(-90, 5, 45), edge(0, 5, -45), edge(90, -45, 45)}, span_row(9, 27)},
      {"end on the row, reversed", {edge(-90, 45, 5), edge(0, -45, 5), edge(90, 45, -45)}, span_row(9, 27)},
      // Beyond ±180° the columns are limited to 0 and W.
      {"clamped to 0 and W", {edge(-200, -45, 45), edge(200, -45, 45)}, span_row(0, kW)},
      // Even-odd over all rings together: a ring inside another is a hole.
      {"hole",
       {box(-100, 100, -45, 45), box(-40, 40, -20, 20)},
       [] {
         auto r = span_row(8, 28);
         for (std::size_t x = 14; x < 22; ++x) r[x] = 0;
         return r;
       }()},
      {"nothing", {}, span_row(0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(row_of(c.rings, kRow5), c.row);
  }
}

TEST(GlobeMask, EmbeddedLandIsWhereLandIs) {
  const auto rings = embedded_rings();
  constexpr std::size_t w = 720, h = 360;
  const auto mask = land_mask(rings, w, h);
  const auto at = [&](double lat, double lon) {
    const auto x = static_cast<std::size_t>((lon + 180) / 360 * w), y = static_cast<std::size_t>((90 - lat) / 180 * h);
    return mask[y * w + x];
  };
  struct Place {
    const char* name;
    double lat, lon;
    std::uint8_t land;
  };
  const Place places[] = {{"Sahara", 23, 10, 1},       {"Paris", 48.9, 2.3, 1},     {"Sibérie", 62, 100, 1},
                          {"Brésil", -10, -55, 1},     {"Australie", -25, 134, 1},  {"Antarctique", -75, 100, 1},
                          {"Atlantique", 0, -30, 0},   {"Pacifique", -20, -140, 0}, {"Méditerranée", 35, 18, 0},
                          {"océan Indien", -20, 75, 0}};
  for (const auto& p : places) EXPECT_EQ(at(p.lat, p.lon), p.land) << p.name;
}

TEST(GlobeCoast, RadiusBySize) {
  const std::pair<std::size_t, std::size_t> cases[] = {{64, 2}, {512, 2}, {767, 2}, {768, 3}, {1024, 4}, {4096, 16}};
  for (const auto& [width, radius] : cases) EXPECT_EQ(coast_radius(width), radius) << width;
}

TEST(GlobeCoast, SummedAreaMeanEqualsTheDirectMean) {
  constexpr std::size_t w = 40, h = 20;
  std::vector<std::uint8_t> land(w * h, 0);
  // Land against the west edge, the east edge and the poles, so the window wraps and clamps.
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      land[y * w + x] = (x < 3 || x >= w - 2 || y == 0 || y == h - 1 || (x * 7 + y * 3) % 11 == 0) ? 1 : 0;
  for (const std::size_t r : {1u, 2u, 5u}) {
    SCOPED_TRACE(r);
    const auto coast = coast_proximity(land, w, h, r);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        if (land[y * w + x]) {
          EXPECT_EQ(coast[y * w + x], 0.0f);
          continue;
        }
        std::uint32_t sum = 0;
        const int ri = static_cast<int>(r);
        for (int dy = -ri; dy <= ri; ++dy)
          for (int dx = -ri; dx <= ri; ++dx) {
            const int yy = std::clamp(static_cast<int>(y) + dy, 0, static_cast<int>(h) - 1);
            const int xx =
                ((static_cast<int>(x) + dx) % static_cast<int>(w) + static_cast<int>(w)) % static_cast<int>(w);
            sum += land[static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(xx)];
          }
        const float direct = static_cast<float>(sum) / static_cast<float>((2 * r + 1) * (2 * r + 1));
        ASSERT_EQ(coast[y * w + x], direct) << x << "," << y;
      }
  }
}

TEST(GlobeTexture, DamagedPictureGivesTheProceduralEarth) {
  const std::vector<GeoRing> rings = {box(-60, 60, -30, 30), box(-60, 60, -89, -70)};
  const std::string damaged = "\xFF\xD8\xFF\xE0 pas une image";
  const auto broken =
      build_earth_texture(rings, 256, {reinterpret_cast<const std::uint8_t*>(damaged.data()), damaged.size()});
  ASSERT_EQ(broken.width, 256u);
  ASSERT_EQ(broken.height, 128u);
  const auto land = land_mask(rings, 256, 128);
  EXPECT_EQ(broken.pixels, procedural_pixels(land, 256, 128));
  ASSERT_EQ(broken.water.size(), land.size());
  for (std::size_t i = 0; i < land.size(); ++i) ASSERT_EQ(broken.water[i], land[i] ^ 1);

  // The procedural sea is blue, its ice white, its tropical land green or sand.
  const auto rgb = [&](double lat, double lon) {
    const auto x = static_cast<std::size_t>((lon + 180) / 360 * 256),
               y = static_cast<std::size_t>((90 - lat) / 180 * 128);
    const std::uint8_t* p = broken.pixels.data() + (y * 256 + x) * 3;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const auto sea = rgb(0, 150);
  EXPECT_GT(sea[2], sea[0]);
  EXPECT_GT(sea[2], 50);
  const auto land_px = rgb(0, 0);
  EXPECT_GT(land_px[1], land_px[2]);
  for (const int c : rgb(-80, 0)) EXPECT_GE(c, 214);  // polar land is ice
}

TEST(GlobeTexture, DecodedPictureIsResizedAndTheStoredOneDecodes) {
  // A 16 × 8 PNG of one colour resized to 64 × 32 keeps its colour.
  std::vector<std::uint8_t> rgb(16 * 8 * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 10;
    rgb[i + 1] = 120;
    rgb[i + 2] = 200;
  }
  const auto png = image::encode_png(16, 8, rgb);
  ASSERT_TRUE(png);
  const auto t = build_earth_texture({}, 64, {reinterpret_cast<const std::uint8_t*>(png->data()), png->size()});
  ASSERT_EQ(t.pixels.size(), 64u * 32u * 3u);
  for (std::size_t i = 0; i < t.pixels.size(); i += 3) {
    ASSERT_EQ(t.pixels[i], 10);
    ASSERT_EQ(t.pixels[i + 2], 200);
  }
  EXPECT_EQ(t.water, std::vector<std::uint8_t>(64 * 32, 1));

  // The stored map is used, not the procedural one: the middle of the Pacific is dark blue.
  const auto rings = embedded_rings();
  const auto stored = build_earth_texture(rings, 512);
  const auto proc = procedural_pixels(land_mask(rings, 512, 256), 512, 256);
  EXPECT_NE(stored.pixels, proc);
  const EarthSample pacific = sample_earth(stored, -20, -140);
  EXPECT_EQ(pacific.water, 1);
  EXPECT_GT(pacific.b, pacific.r);
}

TEST(GlobeTexture, SizeZeroAndAStopAreEmpty) {
  EXPECT_TRUE(build_earth_texture({}, 0).pixels.empty());
  EXPECT_TRUE(build_earth_texture({}, 1).pixels.empty());  // height 0
  const auto stopped = build_earth_texture({}, 64, assets::earth_jpeg(), [] { return true; });
  EXPECT_TRUE(stopped.pixels.empty());
  EXPECT_TRUE(stopped.water.empty());
  EXPECT_EQ(sample_earth(EarthTexture{}, 0, 0).water, 0);  // no texture: nothing read
}

TEST(GlobeTexture, WorkerSendsOnceAndADroppedViewStopsIt) {
  auto [tx, rx] = core::make_channel<EarthTexture>(1);
  prepare_globe_worker({box(-60, 60, -30, 30)}, std::move(tx));
  auto texture = rx.try_recv();
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->width, 4096u);
  EXPECT_EQ(texture->height, 2048u);
  EXPECT_EQ(texture->pixels.size(), 4096u * 2048u * 3u);
  EXPECT_FALSE(rx.try_recv());

  auto [tx2, rx2] = core::make_channel<EarthTexture>(1);
  {
    auto gone = std::move(rx2);
  }
  prepare_globe_worker({}, std::move(tx2));  // returns without a receiver, nothing to send to
}

TEST(GlobeSample, WrapsAndClamps) {
  EarthTexture t = uniform(0, false, 8, 4);
  for (std::size_t i = 0; i < 32; ++i) {
    t.pixels[3 * i] = static_cast<std::uint8_t>(i % 8);      // column in red
    t.pixels[3 * i + 1] = static_cast<std::uint8_t>(i / 8);  // row in green
  }
  struct Case {
    float lat, lon;
    int column, row;
  };
  // The column is the integer part, so just west of −180° is column 0 too.
  const Case cases[] = {{0, 180, 0, 2},      {0, -180, 0, 2}, {0, 179.9f, 7, 2}, {0, 540, 0, 2},
                        {-90, 0, 4, 3},      {90, 0, 4, 0},   {95, 0, 4, 0},     {-120, 0, 4, 3},
                        {44.9f, -135, 1, 1}, {0, -540, 0, 2}, {0, -181, 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lat << " " << c.lon);
    const EarthSample s = sample_earth(t, c.lat, c.lon);
    EXPECT_EQ(s.r, static_cast<float>(c.column));
    EXPECT_EQ(s.g, static_cast<float>(c.row));
  }
}

TEST(GlobeNoise, HashStarsAndNoise) {
  // Values of the hash worked out apart (unsigned products modulo 2^32, logical shifts).
  EXPECT_FLOAT_EQ(lattice_hash(0, 1), 0.6411993591f);
  EXPECT_FLOAT_EQ(lattice_hash(0, 2), 0.2823834592f);
  EXPECT_FLOAT_EQ(lattice_hash(-1, 5), 0.5479514763f);
  EXPECT_FLOAT_EQ(lattice_hash(123456, -7), 0.7753719387f);

  const auto stars = star_field(0, 140);
  ASSERT_EQ(stars.size(), 140u);
  EXPECT_EQ(stars[0].x, lattice_hash(0, 1));
  EXPECT_EQ(stars[0].y, lattice_hash(0, 2));
  EXPECT_FLOAT_EQ(stars[0].brightness, 0.3f + 0.7f * 0.2576180667f);
  const auto again = star_field(0, 140);
  for (std::size_t i = 0; i < stars.size(); ++i) {
    EXPECT_EQ(stars[i].x, again[i].x);
    EXPECT_EQ(stars[i].y, again[i].y);
    EXPECT_GE(stars[i].brightness, 0.3f);
    EXPECT_LE(stars[i].brightness, 1.0f);
  }
  EXPECT_EQ(star_field(5, 6)[0].x, stars[5].x);

  // On a lattice point all three octaves read the same corner.
  EXPECT_FLOAT_EQ(value_noise(0, 0), lattice_hash(0, 0));
  for (float x = -50; x < 50; x += 3.7f) {
    const float n = value_noise(x, -0.3f * x);
    EXPECT_GE(n, 0.0f);
    EXPECT_LE(n, 1.0f);
  }
}

TEST(GlobeSun, SubsolarPointOnTheFirstOfJanuaryAtNoon) {
  EXPECT_NEAR(equation_of_time(1), -3.607, 0.01);
  const GeoPoint s = subsolar_point(utc(2026, 1, 1, 12, 0, 0));
  EXPECT_NEAR(s.longitude, 0.902, 0.01);
  EXPECT_NEAR(s.latitude, -23.021, 0.01);
  // Six hours later the sun stands 90° further west; in June north of the equator.
  EXPECT_NEAR(subsolar_point(utc(2026, 1, 1, 18, 0, 0)).longitude, 0.902 - 90, 0.01);
  const GeoPoint june = subsolar_point(utc(2026, 6, 21, 0, 0, 0));
  EXPECT_GT(june.latitude, 23.0f);
  EXPECT_NEAR(wrap_degrees(june.longitude - 180), 0, 1.5);  // midnight: the sun over the date line
}

TEST(GlobeFootprint, SeventyThreePointsAndTheSmallestRadius) {
  const double delta = 0.1;
  const auto points = footprint_points(0, delta, 0);
  ASSERT_EQ(points.size(), 73u);
  EXPECT_NEAR(points.front().latitude, points.back().latitude, 1e-4);
  EXPECT_NEAR(points.front().longitude, points.back().longitude, 1e-4);
  EXPECT_NEAR(points[0].latitude, delta * 180 / std::numbers::pi, 1e-4);  // bearing 0: north
  EXPECT_NEAR(points[18].latitude, 0, 1e-4);                              // bearing 90°: east
  EXPECT_NEAR(points[18].longitude, delta * 180 / std::numbers::pi, 1e-4);
  // Longitudes are not wrapped.
  const auto east = footprint_points(0, delta, 179.0 * std::numbers::pi / 180);
  EXPECT_GT(east[18].longitude, 180.0f);

  const double one_km = std::acos(6371.0 / 6372.0);
  EXPECT_DOUBLE_EQ(footprint_radius(0), one_km);
  EXPECT_DOUBLE_EQ(footprint_radius(-20), one_km);
  EXPECT_DOUBLE_EQ(footprint_radius(1), one_km);
  EXPECT_NEAR(footprint_radius(420) * 180 / std::numbers::pi, 20.3, 0.1);
}

TEST(GlobeProjection, VisibilityAndScreenPlaces) {
  const Projection view = projection(100, 200, 50, 0, 0);
  struct Case {
    const char* what;
    float lat, lon, k;
    bool visible;
    float x, y;
  };
  const Case cases[] = {
      {"centre", 0, 0, 1, true, 100, 200},
      {"east limb", 0, 90, 1, true, 150, 200},
      {"north pole", 90, 0, 1, true, 100, 150},
      {"behind", 0, 180, 1, false, 100, 200},
      {"behind, on the surface", 0, 100, 1, false, 100 + 50 * std::sin(100 * std::numbers::pi / 180), 200},
      // High above the limb, behind the globe but outside its disc.
      {"above the limb", 0, 100, 1.5f, true, 100 + 75 * std::sin(100 * std::numbers::pi / 180), 200},
      {"behind, inside the disc", 0, 170, 1.2f, false, 100 + 60 * std::sin(170 * std::numbers::pi / 180), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScreenPoint p = project(view, c.lat, c.lon, c.k);
    EXPECT_EQ(p.visible, c.visible);
    EXPECT_NEAR(p.x, c.x, 1e-3);
    EXPECT_NEAR(p.y, c.y, 1e-3);
  }
  const std::pair<float, float> wraps[] = {{190, -170}, {-190, 170}, {180, -180}, {540, -180}, {0, 0}, {-180, -180}};
  for (const auto& [in, out] : wraps) EXPECT_FLOAT_EQ(wrap_degrees(in), out) << in;
}

TEST(GlobeRender, SizeDayNightGlintAndGlow) {
  EXPECT_EQ(globe_picture_side(607), 1287);
  const core::TimePoint noon = utc(2026, 1, 1, 12, 0, 0);
  const GeoPoint sun = subsolar_point(noon);
  constexpr int r = 50;
  const int n = globe_picture_side(r);
  const int mid = n / 2;

  const EarthTexture land = uniform(200, false);
  const RgbaPicture day = render_globe(land, r, sun.latitude, sun.longitude, noon);
  ASSERT_EQ(day.width, n);
  ASSERT_EQ(day.rgba.size(), static_cast<std::size_t>(n) * n * 4);
  EXPECT_NEAR(pixel(day, mid, mid)[0], 200, 1);  // lit at full brightness
  EXPECT_EQ(pixel(day, mid, mid)[3], 255);
  EXPECT_EQ(pixel(day, 0, 0)[3], 0);  // corners transparent

  // Centred on the antipode: the night tint of 200 (0.2 c + 4, 0.22 c + 8, 0.3 c + 22).
  const RgbaPicture night = render_globe(land, r, -sun.latitude, wrap_degrees(sun.longitude + 180), noon);
  EXPECT_NEAR(pixel(night, mid, mid)[0], 44, 1);
  EXPECT_NEAR(pixel(night, mid, mid)[1], 52, 1);
  EXPECT_NEAR(pixel(night, mid, mid)[2], 82, 1);

  // Sea under the sun: the glint adds 150 to red and green, 135 to blue.
  const RgbaPicture glint = render_globe(uniform(50, true), r, sun.latitude, sun.longitude, noon);
  EXPECT_NEAR(pixel(glint, mid, mid)[0], 200, 2);
  EXPECT_NEAR(pixel(glint, mid, mid)[2], 185, 2);

  // The glow just outside the disc, in its colour, fading outwards.
  const std::uint8_t* inner = pixel(day, mid + r + 1, mid);
  EXPECT_EQ(inner[0], 90);
  EXPECT_EQ(inner[1], 160);
  EXPECT_EQ(inner[2], 255);
  EXPECT_GT(inner[3], pixel(day, mid + r + 2, mid)[3]);
  EXPECT_GT(inner[3], 20);
  EXPECT_LT(pixel(day, n - 1, mid)[3], inner[3]);

  EXPECT_TRUE(render_globe(land, 0, 0, 0, noon).rgba.empty());
}

TEST(GlobeRender, PlanisphereLitSideAndNightSide) {
  const core::TimePoint noon = utc(2026, 1, 1, 12, 0, 0);
  const RgbaPicture flat = render_flat(uniform(200, false), noon);
  ASSERT_EQ(flat.width, kFlatWidth);
  ASSERT_EQ(flat.height, kFlatHeight);
  // Row 321 lies at −23.03°, column 514 at 0.88°: under the sun. At the antipode the night tint.
  EXPECT_NEAR(pixel(flat, 514, 321)[0], 200, 1);
  EXPECT_NEAR(pixel(flat, 2, 190)[0], 44, 1);
  // 70° from the sun the day is full but the brightness stays at 0.55 + 0.45 × 0.6.
  EXPECT_NEAR(pixel(flat, 713, 321)[0], 164, 1);
  for (int i = 0; i < kFlatHeight; ++i)
    for (int j = 0; j < kFlatWidth; ++j) ASSERT_EQ(pixel(flat, j, i)[3], 255);
}

namespace {

// The lit pictures by their rules, pixel by pixel in double precision with the library's asin and
// atan2 and sample_earth, to check the fast paths (polynomial atan2, texels loaded ahead, rows on
// several threads, the planisphere's rows and columns sampled apart).
struct Lighting {
  double sun[3];
  explicit Lighting(core::TimePoint t) {
    const GeoPoint s = subsolar_point(t);
    const double la = s.latitude * std::numbers::pi / 180, lo = s.longitude * std::numbers::pi / 180;
    sun[0] = std::cos(la) * std::cos(lo);
    sun[1] = std::cos(la) * std::sin(lo);
    sun[2] = std::sin(la);
  }
};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double smooth(double w) { return w * w * (3 - 2 * w); }

// Day and night mix of one sample at brightness `b` and day factor `t`.
std::array<double, 3> day_night(const EarthSample& e, double b, double t) {
  const double c[3] = {e.r, e.g, e.b};
  const double night[3] = {0.2 * c[0] + 4, 0.22 * c[1] + 8, 0.3 * c[2] + 22};
  std::array<double, 3> out{};
  for (int k = 0; k < 3; ++k) out[k] = night[k] + t * (c[k] * b - night[k]);
  return out;
}

RgbaPicture reference_globe(const EarthTexture& earth, int r, float clat, float clon, core::TimePoint when) {
  RgbaPicture out;
  const int n = globe_picture_side(r);
  out.width = out.height = n;
  out.rgba.assign(static_cast<std::size_t>(n) * n * 4, 0);
  const Projection v = projection(0, 0, static_cast<float>(r), clat, clon);
  const Lighting light(when);
  const auto dot3 = [](const std::array<double, 3>& a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  };
  const double sv[3] = {dot3(v.r0, light.sun), dot3(v.r1, light.sun), dot3(v.r2, light.sun)};
  double h[3] = {sv[0], sv[1], sv[2] + 1};
  const double hl = std::max(std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]), 1e-6);
  for (double& c : h) c /= hl;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double x = ((j + 0.5) - n / 2.0) / r, y = -((i + 0.5) - n / 2.0) / r, d2 = x * x + y * y;
      std::uint8_t* p = out.rgba.data() + (static_cast<std::size_t>(i) * n + j) * 4;
      if (d2 <= 1) {
        const double z = std::sqrt(1 - d2);
        double e[3];
        for (int k = 0; k < 3; ++k) e[k] = x * v.r0[k] + y * v.r1[k] + z * v.r2[k];
        const double lat = std::asin(std::clamp(e[2], -1.0, 1.0)) * 180 / std::numbers::pi;
        const double lon = std::atan2(e[1], e[0]) * 180 / std::numbers::pi;
        const EarthSample s = sample_earth(earth, static_cast<float>(lat), static_cast<float>(lon));
        const double cos_z = e[0] * light.sun[0] + e[1] * light.sun[1] + e[2] * light.sun[2];
        const double t = smooth(clamp01((cos_z + 0.1) / 0.22));
        auto c = day_night(s, 0.55 + 0.45 * std::max(cos_z, 0.0), t);
        if (t > 0 && s.water) {
          const double g = std::pow(std::max(x * h[0] + y * h[1] + z * h[2], 0.0), 60) * 150 * t;
          c[0] += g;
          c[1] += g;
          c[2] += 0.9 * g;
        }
        const double a = clamp01((0.3 + 0.7 * t) * std::pow(d2, 4) * 0.45);
        const double rim[3] = {80, 140, 220};
        for (int k = 0; k < 3; ++k)
          p[k] = static_cast<std::uint8_t>(std::clamp(c[k] + (rim[k] - c[k]) * a, 0.0, 255.0));
        p[3] = 255;
      } else if (d2 <= 1.1236) {
        const double d = std::sqrt(d2);
        const double lit = clamp01(((x / d) * sv[0] + (y / d) * sv[1] + 0.3) / 0.6);
        const double fall = 1 - (d - 1) / 0.06;
        const double val = std::clamp(std::trunc((0.25 + 0.75 * smooth(lit)) * fall * fall * 0.85 * 255), 0.0, 255.0);
        p[0] = 90;  // (90, 160, 255) × v / 255 at alpha v, unmultiplied
        p[1] = 160;
        p[2] = 255;
        p[3] = static_cast<std::uint8_t>(val);
      }
    }
  return out;
}

RgbaPicture reference_flat(const EarthTexture& earth, core::TimePoint when) {
  RgbaPicture out;
  out.width = kFlatWidth;
  out.height = kFlatHeight;
  out.rgba.assign(static_cast<std::size_t>(kFlatWidth) * kFlatHeight * 4, 0);
  const Lighting light(when);
  for (int i = 0; i < kFlatHeight; ++i)
    for (int j = 0; j < kFlatWidth; ++j) {
      const float lat = 90.0f - (static_cast<float>(i) + 0.5f) * 180.0f / kFlatHeight;
      const float lon = (static_cast<float>(j) + 0.5f) * 360.0f / kFlatWidth - 180.0f;
      const double la = lat * std::numbers::pi / 180, lo = lon * std::numbers::pi / 180;
      const double cos_z = std::cos(la) * std::cos(lo) * light.sun[0] + std::cos(la) * std::sin(lo) * light.sun[1] +
                           std::sin(la) * light.sun[2];
      const auto c = day_night(sample_earth(earth, lat, lon), 0.55 + 0.45 * std::max(cos_z, 0.6),
                               smooth(clamp01((cos_z + 0.1) / 0.22)));
      std::uint8_t* p = out.rgba.data() + (static_cast<std::size_t>(i) * kFlatWidth + j) * 4;
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::clamp(c[k], 0.0, 255.0));
      p[3] = 255;
    }
  return out;
}

// A texture whose colour tells where it was sampled: red the column, green the row, water in the
// south-east quarter; neighbouring texels differ by at most one step.
EarthTexture where_texture() {
  EarthTexture t;
  t.width = 512;
  t.height = 256;
  t.pixels.resize(512 * 256 * 3);
  t.water.resize(512 * 256);
  for (std::size_t y = 0; y < 256; ++y)
    for (std::size_t x = 0; x < 512; ++x) {
      const std::size_t i = y * 512 + x;
      t.pixels[3 * i] = static_cast<std::uint8_t>(x / 2);
      t.pixels[3 * i + 1] = static_cast<std::uint8_t>(y);
      t.pixels[3 * i + 2] = 100;
      t.water[i] = (y >= 128 && x >= 256) ? 1 : 0;
    }
  return t;
}

// Pixels whose channels differ by more than 2 somewhere; a texel off by one at a boundary stays
// within that, a mirrored or misplaced sample does not.
std::size_t mismatches(const RgbaPicture& a, const RgbaPicture& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.rgba.size(); i += 4)
    for (std::size_t k = 0; k < 4; ++k)
      if (std::abs(static_cast<int>(a.rgba[i + k]) - static_cast<int>(b.rgba[i + k])) > 2) {
        ++n;
        break;
      }
  return n;
}

}  // namespace

TEST(GlobeRender, GlobeAndPlanisphereFollowTheirRulesPixelByPixel) {
  const EarthTexture earth = where_texture();
  const core::TimePoint when = utc(2026, 3, 20, 9, 30, 0);
  struct View {
    float lat, lon;
    int r;
  };
  // Centres in every quadrant, over the poles and on the date line.
  const View views[] = {{46, 2, 120}, {-30, 150, 97}, {80, -120, 64}, {0, 180, 150}, {-89, -45, 75}, {10, -179.9f, 88}};
  for (const auto& v : views) {
    SCOPED_TRACE(testing::Message() << v.lat << " " << v.lon << " r " << v.r);
    const RgbaPicture fast = render_globe(earth, v.r, v.lat, v.lon, when);
    const RgbaPicture slow = reference_globe(earth, v.r, v.lat, v.lon, when);
    ASSERT_EQ(fast.width, slow.width);
    ASSERT_EQ(fast.rgba.size(), slow.rgba.size());
    // The date line (red 255 against 0) and the water's edges may fall either side for a pixel or two.
    EXPECT_LE(mismatches(fast, slow), fast.rgba.size() / 4 / 500);
  }
  const RgbaPicture flat = render_flat(earth, when);
  EXPECT_EQ(mismatches(flat, reference_flat(earth, when)), 0u);
}
