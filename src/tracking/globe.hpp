// The globe's pictures without a window: the earth texture prepared once on a worker (the stored
// picture or a procedural Earth, with a water mask from the land rings), the star field, the sun's
// position, the orthographic projection and the two lit pictures the globe window shows.
//
//   auto [tx, rx] = core::make_channel<globe::EarthTexture>();
//   std::thread(globe::prepare_globe_worker, std::move(rings), std::move(tx)).detach();
//   ... later, on the GUI thread: if (auto earth = rx.try_recv()) ...
//   globe::Projection view = globe::projection(cx, cy, r, centre_lat, centre_lon);
//   globe::RgbaPicture picture = globe::render_globe(*earth, r, centre_lat, centre_lon, core::now());
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/channel.hpp"
#include "core/time.hpp"

namespace globe {

using GeoRing = std::vector<std::array<float, 2>>;  // (longitude, latitude) in degrees

// Equirectangular, rows from the north, columns from −180°.
struct EarthTexture {
  std::vector<std::uint8_t> pixels;  // three bytes (red, green, blue) a pixel
  std::vector<std::uint8_t> water;   // one byte a pixel: 1 water, 0 land
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

struct Star {
  float x = 0, y = 0;  // fractions of the view's width and height
  float brightness = 0;
};

// The lattice hash h(ix, iy) in [0, 1].
float lattice_hash(std::int32_t ix, std::int32_t iy);
// Three octaves of smoothed value noise, in [0, 1].
float value_noise(float x, float y);
// Stars first ≤ i < end; the same on every run.
std::vector<Star> star_field(std::int32_t first, std::int32_t end);

// The land mask (1 inside the rings by the even-odd rule) of a width × height picture, one list of
// crossings per row.
std::vector<std::uint8_t> land_mask(std::span<const GeoRing> rings, std::size_t width, std::size_t height);
// Radius of the coast window of the procedural sea.
std::size_t coast_radius(std::size_t width);
// For each water pixel the fraction of land in its (2R + 1)² window (rows clamped, columns wrapped);
// 0 on land. Integer window sums from a summed-area table.
std::vector<float> coast_proximity(std::span<const std::uint8_t> land, std::size_t width, std::size_t height,
                                   std::size_t radius);
// The painted Earth over a land mask (used when the stored picture is unusable).
std::vector<std::uint8_t> procedural_pixels(std::span<const std::uint8_t> land, std::size_t width, std::size_t height);

// size × size/2 from `picture` (an encoded picture, format from its content), or the procedural Earth
// when it does not decode. `stop`, asked between the stages, abandons the work (an empty texture).
EarthTexture build_earth_texture(std::span<const GeoRing> rings, std::uint64_t size,
                                 std::span<const std::uint8_t> picture, const std::function<bool()>& stop = {});
// The same from the stored earth picture.
EarthTexture build_earth_texture(std::span<const GeoRing> rings, std::uint64_t size);
// Builds the 4096 × 2048 texture and sends it; a closed channel drops it.
void prepare_globe_worker(std::vector<GeoRing> rings, core::Sender<EarthTexture> sender);

struct EarthSample {
  float r = 0, g = 0, b = 0;  // 0–255
  std::uint8_t water = 0;
};
EarthSample sample_earth(const EarthTexture& texture, float latitude, float longitude);

struct GeoPoint {
  float latitude = 0, longitude = 0;  // degrees
};
// Where the sun stands at the zenith (approximate: day of the year and equation of time).
GeoPoint subsolar_point(core::TimePoint instant);
// Equation of time in minutes for day `day` of the year (1 for 1 January).
double equation_of_time(int day);

// The coverage circle of a satellite at (lat, lon) with angular radius `delta` (radians), bearings
// 5 i degrees for first ≤ i ≤ last; longitudes not wrapped.
std::vector<GeoPoint> footprint_points(double lat, double delta, double lon, int first = 0, int last = 72);
// The angular radius of the coverage circle at `altitude_km` (at least 1 km).
double footprint_radius(float altitude_km);

// Orthographic view of the globe centred on (centre_lat, centre_lon), radius r points at (cx, cy).
struct Projection {
  float cx = 0, cy = 0, r = 1;
  std::array<double, 3> r0{}, r1{}, r2{};
};
Projection projection(float cx, float cy, float r, float centre_lat, float centre_lon);
struct ScreenPoint {
  float x = 0, y = 0;
  bool visible = false;  // in front of the globe, or outside its disc
};
// The point at latitude, longitude (degrees) and `distance` Earth radii from the centre.
ScreenPoint project(const Projection& view, float latitude, float longitude, float distance = 1.0f);

// ((a + 540) mod 360) − 180, the remainder non-negative.
float wrap_degrees(float a);

// Unmultiplied RGBA, rows from the top.
struct RgbaPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
// The lit globe of radius r (whole points) with its glow: N × N, N = ⌈2 r × 1.06⌉. Its rows are
// shared out to up to kRenderThreads threads, all joined before it returns.
inline constexpr int kRenderThreads = 4;
int globe_picture_side(int r);
RgbaPicture render_globe(const EarthTexture& earth, int r, float centre_lat, float centre_lon, core::TimePoint instant);
// The lit 1024 × 512 planisphere.
inline constexpr int kFlatWidth = 1024;
inline constexpr int kFlatHeight = 512;
RgbaPicture render_flat(const EarthTexture& earth, core::TimePoint instant);

}  // namespace globe
