/*
 * Draws the Earth on the CPU, as a lit globe or a flat map, from a texture of RGB texels and a
 * water mask. The texture is built first, normally on a worker: outlines become a land mask, and
 * the colours come from the embedded picture or, failing that, from noise. Each render then turns
 * its instant into a sun vector, whose dot product with a surface normal decides between day and
 * night. The globe renderer goes from pixel to Earth point with the same three view rows that
 * project uses from Earth point to screen, so overlays line up with the picture.
 */
#include "tracking/globe.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <system_error>
#include <thread>

#include "assets/assets.hpp"
#include "image/image_load.hpp"
#include "image/picture.hpp"

namespace globe {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Maps 0 to 0, 0.5 to 0.5 and 1 to 1 with a flat slope at both ends, so blends start and stop
// without a visible crease. The input must already lie within 0 to 1.
float smooth(float w) { return w * w * (3.0f - 2.0f * w); }

// Float to integer with saturation; not-a-number gives 0.
template <class I>
I saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  // The largest 64-bit integer rounds up to 2^63 as a double, so a value equal to that limit would
  // already overflow the cast below; hence >= and not >.
  if (v >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// The products are taken unsigned because they are meant to wrap. Folding the upper 16 bits onto
// the lower 16 leaves at most 65535, so the result covers 0 to 1 with both ends included.
inline float hash(std::int32_t ix, std::int32_t iy) {
  std::uint32_t t = (static_cast<std::uint32_t>(ix) * 374761393u) ^ (static_cast<std::uint32_t>(iy) * 668265263u);
  t ^= t >> 13;
  t *= 1274126177u;
  return static_cast<float>((t & 0xFFFFu) ^ (t >> 16)) / 65535.0f;
}

// floor(u) as a 32-bit integer, saturated (not-a-number gives 0); the usual range without the checks.
inline std::int32_t lattice_floor(float u) {
  if (u > -2.0e9f && u < 2.0e9f) {
    const auto i = static_cast<std::int32_t>(u);  // towards zero, then down for negative fractions
    // The cast turns -1.5 into -1, which lies above the input, so 1 is taken off to give -2.
    return static_cast<float>(i) > u ? i - 1 : i;
  }
  return saturate<std::int32_t>(std::floor(u));
}

// Blends the hashes of the four lattice corners around the point; on a corner itself the result is
// that corner's hash. Taking the floor keeps the fractions within 0 to 1 on the negative side too:
// u = -1.25 lies in cell -2 at fraction 0.75.
inline float octave(float u, float v) {
  const std::int32_t iu = lattice_floor(u);
  const std::int32_t iv = lattice_floor(v);
  const float fu = u - static_cast<float>(iu), fv = v - static_cast<float>(iv);
  const float su = smooth(fu), sv = smooth(fv);
  // The neighbours wrap like the hash's products.
  const auto next = [](std::int32_t i) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(i) + 1u); };
  const float a = hash(iu, iv), b = hash(next(iu), iv);
  const float c = hash(iu, next(iv)), d = hash(next(iu), next(iv));
  const float top = a + (b - a) * su;
  const float bottom = c + (d - c) * su;
  return top + (bottom - top) * sv;
}

// The three weights add up to 1, so the sum stays within 0 to 1 like its octaves, and the clamp
// only takes up rounding.
inline float noise(float x, float y) {
  const float n = 0.55f * octave(x, y) + 0.3f * octave(2.1f * x, 2.1f * y) + 0.15f * octave(4.3f * x, 4.3f * y);
  return std::clamp(n, 0.0f, 1.0f);
}

struct Rgb {
  float r = 0, g = 0, b = 0;
};
Rgb towards(Rgb c, Rgb target, float f) {
  return {c.r + (target.r - c.r) * f, c.g + (target.g - c.g) * f, c.b + (target.b - c.b) * f};
}
// The clamp is needed before the cast: the sun glint in render_globe can push a channel past 255.
std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

// Bounds in degrees. A box must not cross the date line, as the distance test in land_colour does
// not wrap longitudes.
struct DesertBox {
  float lon_min, lon_max, lat_min, lat_max;
};
constexpr DesertBox kDeserts[] = {
    {-17, 35, 16, 31},    {35, 60, 15, 32},   {55, 72, 25, 34},     {77, 90, 37, 42},     {96, 112, 40, 46},
    {115, 145, -32, -19}, {12, 26, -29, -17}, {-118, -102, 24, 37}, {-72, -68, -28, -18}, {-72, -64, -50, -38},
};

// Starts from a noisy dark blue and goes at most half way to a greyer blue as the latitude rises
// from 60 to 80 degrees. The shallow-water tint comes last and reaches its full 0.7 once coast is
// 0.4 or more.
Rgb water_colour(float lat, float lon, float coast) {
  const float n = clamp01(noise(0.2f * lon, 0.2f * lat));
  Rgb c{4 + 6 * n, 22 + 22 * n, 58 + 38 * n};
  const float p = clamp01(0.5f * smooth(clamp01((std::fabs(lat) - 60.0f) / 20.0f)));
  c = towards(c, {40, 70, 100}, p);
  const float k = clamp01(0.7f * std::min(2.5f * coast, 1.0f));
  return towards(c, {34, 112, 150}, k);
}

Rgb land_colour(float lat, float lon) {
  const float broad = noise(0.35f * lon, 0.35f * lat);
  const float fine = noise(2.0f * lon, 2.0f * lat);
  const float jlat = noise(0.09f * lon + 3.0f, 0.09f * lat);
  const float jlon = noise(0.09f * lon, 0.09f * lat + 7.0f);
  // Noise moves the latitude by up to 6 degrees either way, so that the colour bands waver instead
  // of following parallels. The longitude gets the same treatment further down for the desert
  // boxes.
  const float plat = lat + 12.0f * (jlat - 0.5f);
  const float a = std::fabs(plat);
  // Ice is decided before the bands and returns at once, so neither the desert tint nor the
  // shading touches it. The southern and the boxed northern limits use the true latitude, only the
  // 73 degree limit the shifted one.
  if (lat < -60.0f || a > 73.0f || (lat > 59.0f && lon >= -58.0f && lon < -18.0f)) {
    const float k = clamp01(fine);
    return {214 + 32 * k, 222 + 27 * k, 232 + 20 * k};
  }
  Rgb base;
  if (a < 12.0f) {
    const float t = clamp01(0.6f * broad);
    base = {30 + 82 * t, 84 + 36 * t, 38 + 26 * t};
  } else if (a < 30.0f) {
    const float w = clamp01((a - 10.0f) / 14.0f);
    const float t = clamp01(0.4f * broad + 0.6f * smooth(w));
    base = {30 + 82 * t, 84 + 36 * t, 38 + 26 * t};
  } else if (a < 50.0f) {
    // From this band on, t = 0 gives the colour that the band before reaches at t = 1, here {112,
    // 120, 64}. Changing one end without the other opens a seam between the bands.
    const float w = clamp01((a - 30.0f) / 12.0f);
    const float t = clamp01(0.3f * broad + smooth(w) - 0.15f);
    base = {112 - 42 * t, 120 - 16 * t, 64 - 12 * t};
  } else if (a < 62.0f) {
    const float t = clamp01(smooth(clamp01((a - 48.0f) / 8.0f)));
    base = {70 - 28 * t, 104 - 34 * t, 52 - 6 * t};
  } else {
    const float t = clamp01(smooth(clamp01((a - 60.0f) / 8.0f)));
    base = {42 + 76 * t, 70 + 42 * t, 46 + 46 * t};
  }
  const float plon = lon + 12.0f * (jlon - 0.5f);
  // The largest box weight 1 − distance / 6 is the one of the nearest box: one root for all.
  float nearest = std::numeric_limits<float>::infinity();
  for (const auto& box : kDeserts) {
    // Inside the box both differences are zero or negative and become 0 below; outside, a positive
    // one is the gap in degrees to the nearer edge.
    const float dx = std::max(box.lon_min - plon, plon - box.lon_max);
    const float dy = std::max(box.lat_min - plat, plat - box.lat_max);
    const float ox = std::max(dx, 0.0f), oy = std::max(dy, 0.0f);
    nearest = std::min(nearest, ox * ox + oy * oy);
  }
  // 1 inside a box, 0 at 6 degrees from it and negative beyond.
  const float d = 1.0f - std::sqrt(nearest) / 6.0f;
  // With broad at 0.5 the desert colour is full up to 2.4 degrees from a box, where d is 0.6, and
  // gone at 6 degrees. The noise term adds up to 0.25 either way, which shifts those limits by up
  // to 1.5 degrees.
  const float s = clamp01(smooth(clamp01((0.5f * (broad - 0.5f) + d) / 0.6f)));
  const float k = clamp01(fine);
  const float shade = 0.88f + 0.24f * fine;
  const Rgb c = towards(base, {196 + 26 * k, 166 + 30 * k, 112 + 34 * k}, s);
  return {c.r * shade, c.g * shade, c.b * shade};
}

// Latitude of the row's centre, north at the top: row 0 of 180 is at 89.5 degrees. The mask and
// the procedural colours both use it, which keeps them aligned.
double row_latitude(std::size_t y, std::size_t height) {
  return 90.0 - (static_cast<double>(y) + 0.5) * 180.0 / static_cast<double>(height);
}
double column_longitude(std::size_t x, std::size_t width) {
  return (static_cast<double>(x) + 0.5) * 360.0 / static_cast<double>(width) - 180.0;
}

using Vec3 = std::array<double, 3>;
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Unit vector towards the sun in axes fixed to the Earth: x leaves through latitude 0, longitude 0
// and z through the north pole. Its dot product with a surface normal is the cosine of the sun's
// angle from the zenith.
Vec3 sun_vector(core::TimePoint instant) {
  const GeoPoint s = subsolar_point(instant);
  const double lat = s.latitude * kDeg, lon = s.longitude * kDeg;
  return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

// Twilight: 0 while the sun is more than about 5.7 degrees below the horizon (cos_z = -0.1), 1
// from about 6.9 degrees above it (cos_z = 0.12).
float day_factor(float cos_z) { return smooth(clamp01((cos_z + 0.1f) / 0.22f)); }

// Day colour mixed with the night tint by the day factor t.
Rgb lit(const EarthSample& s, float brightness, float t) {
  const Rgb night{0.2f * s.r + 4, 0.22f * s.g + 8, 0.3f * s.b + 22};
  const Rgb day{s.r * brightness, s.g * brightness, s.b * brightness};
  return {night.r + t * (day.r - night.r), night.g + t * (day.g - night.g), night.b + t * (day.b - night.b)};
}

void put(std::uint8_t* p, Rgb c, std::uint8_t alpha) {
  p[0] = channel(c.r);
  p[1] = channel(c.g);
  p[2] = channel(c.b);
  p[3] = alpha;
}

// atan2 within 1e-5 rad (a texel of the 4096-wide texture is 1.5e-3 rad), for the per-pixel work.
float fast_atan2(float y, float x) {
  constexpr float kPi = std::numbers::pi_v<float>;
  const float ax = std::fabs(x), ay = std::fabs(y);
  // The polynomial holds for ratios from 0 to 1, that is up to 45 degrees. The reflections below
  // extend it to the full circle and must keep their order: y = 1, x = -2 gives 0.464 first, then
  // π - 0.464 = 2.678.
  const float big = std::max(ax, ay), small = std::min(ax, ay);
  // Two zeros give angle 0 instead of a division by zero.
  const float a = big > 0 ? small / big : 0.0f;
  const float s = a * a;
  float r = a * (0.99997726f +
                 s * (-0.33262347f + s * (0.19354346f + s * (-0.11643287f + s * (0.05265332f + s * -0.01172120f)))));
  if (ay > ax) r = kPi / 2 - r;
  if (x < 0) r = kPi - r;
  return y < 0 ? -r : r;
}

// sample_earth's texel from a latitude and a longitude in radians, the longitude within [−π, π].
struct Texels {
  explicit Texels(const EarthTexture& t)
      : w(static_cast<std::int32_t>(t.width)),
        h(static_cast<std::int32_t>(t.height)),
        col_scale(static_cast<float>(t.width) / (2 * std::numbers::pi_v<float>)),
        row_scale(static_cast<float>(t.height) / std::numbers::pi_v<float>) {}
  std::size_t index(float lat, float lon) const {
    std::int32_t col = static_cast<std::int32_t>((lon + std::numbers::pi_v<float>)*col_scale);
    // A longitude of exactly π computes column w, one past the end; it is the same meridian as -π
    // and so goes back to column 0.
    if (col >= w) col -= w;
    if (col < 0) col += w;
    // The south pole computes row h in the same way, but rows do not wrap, so it is held on the
    // last one.
    const std::int32_t row =
        std::clamp(static_cast<std::int32_t>((std::numbers::pi_v<float> / 2 - lat) * row_scale), 0, h - 1);
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(w) + static_cast<std::size_t>(col);
  }
  std::int32_t w, h;
  float col_scale, row_scale;
};

// Does no bounds check: i must be below width × height, and the texture must have passed usable.
EarthSample texel(const EarthTexture& t, std::size_t i) {
  const std::uint8_t* p = t.pixels.data() + 3 * i;
  return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), t.water[i]};
}

// Checked once per call by the samplers and renderers, which then index both arrays freely.
bool usable(const EarthTexture& t) {
  return t.width > 0 && t.height > 0 && t.water.size() >= t.width * t.height &&
         t.pixels.size() >= 3 * t.width * t.height;
}

}  // namespace

float lattice_hash(std::int32_t ix, std::int32_t iy) { return hash(ix, iy); }

float value_noise(float x, float y) { return noise(x, y); }

// Each star depends on its index alone, so a later call with a further range adds stars without
// moving the earlier ones. The third value stays within 0.3 to 1. An empty or reversed range gives
// no stars.
std::vector<Star> star_field(std::int32_t first, std::int32_t end) {
  std::vector<Star> stars;
  for (std::int32_t i = first; i < end; ++i)
    stars.push_back({lattice_hash(i, 1), lattice_hash(i, 2), 0.3f + 0.7f * lattice_hash(i, 3)});
  return stars;
}

// Scanline fill by the even-odd rule: for each row centre, the longitudes where outlines cross
// that latitude are sorted and the spans between pairs become land. All rings share one list, so a
// ring inside another cuts a hole: crossings at 10, 20, 30 and 40 fill 10 to 20 and 30 to 40.
std::vector<std::uint8_t> land_mask(std::span<const GeoRing> rings, std::size_t width, std::size_t height) {
  std::vector<std::uint8_t> mask(width * height, 0);
  std::vector<double> crossings;
  const auto column = [width](double lon) {
    // Rounding gives the first column whose centre is past the crossing, so a pixel is land when
    // its centre lies between the two. The result may equal width, which serves as an exclusive
    // end.
    const double c = std::round((lon + 180.0) / 360.0 * static_cast<double>(width));
    return static_cast<std::size_t>(std::clamp(c, 0.0, static_cast<double>(width)));
  };
  for (std::size_t y = 0; y < height; ++y) {
    const double lat = row_latitude(y, height);
    crossings.clear();
    for (const auto& ring : rings) {
      // No edge is added from the last point back to the first: a ring has to repeat its first
      // point to be closed.
      for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        const double plon = ring[i][0], plat = ring[i][1];
        const double qlon = ring[i + 1][0], qlat = ring[i + 1][1];
        // The test counts a vertex lying exactly on the row once where the outline passes through,
        // and never accepts a horizontal edge, so the division by qlat - plat cannot be by zero.
        if ((lat < plat) != (lat < qlat)) crossings.push_back(plon + (qlon - plon) * (lat - plat) / (qlat - plat));
      }
    }
    std::sort(crossings.begin(), crossings.end());
    std::uint8_t* row = mask.data() + y * width;
    for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
      const std::size_t c0 = column(crossings[k]), c1 = column(crossings[k + 1]);
      for (std::size_t x = c0; x < c1; ++x) row[x] ^= 1;
    }
  }
  return mask;
}

// Keeps the window near the same angle at each size: 16 columns of 4096 and 3 of 768 are both
// about 1.4 degrees. Smaller textures keep at least 2.
std::size_t coast_radius(std::size_t width) { return width < 768 ? 2 : width / 256; }

// Gives each water pixel the share of land in the square of side 2 × radius + 1 around it; land
// pixels stay 0. The mask must hold 0 or 1, since its bytes are summed as counts.
std::vector<float> coast_proximity(std::span<const std::uint8_t> land, std::size_t width, std::size_t height,
                                   std::size_t radius) {
  std::vector<float> out(width * height, 0.0f);
  if (width == 0 || height == 0) return out;
  // Summed-area table over the mask widened by the radius on every side: rows repeated at the
  // poles, columns wrapped round the date line.
  const std::size_t ew = width + 2 * radius, eh = height + 2 * radius;
  std::vector<std::uint32_t> sat((ew + 1) * (eh + 1), 0);
  for (std::size_t i = 0; i < eh; ++i) {
    const std::ptrdiff_t sy = static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(radius);
    const std::size_t y =
        static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(sy, 0, static_cast<std::ptrdiff_t>(height) - 1));
    const std::uint8_t* row = land.data() + y * width;
    std::uint32_t run = 0;
    for (std::size_t j = 0; j < ew; ++j) {
      const std::ptrdiff_t sx = static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(radius);
      const std::ptrdiff_t w = static_cast<std::ptrdiff_t>(width);
      // The remainder of a negative number is negative in C++, hence the second step: column -1 of
      // 8 becomes 7.
      run += row[static_cast<std::size_t>(((sx % w) + w) % w)];
      // Entry (i + 1, j + 1) holds the sum of widened rows 0 to i and columns 0 to j. The extra
      // first row and column stay 0, so the four-corner difference below needs no edge case.
      sat[(i + 1) * (ew + 1) + j + 1] = sat[i * (ew + 1) + j + 1] + run;
    }
  }
  const std::size_t side = 2 * radius + 1;
  const float count = static_cast<float>(side * side);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      if (land[y * width + x]) continue;
      // The window spans widened rows y … y + 2R and columns x … x + 2R.
      const std::uint32_t sum = sat[(y + side) * (ew + 1) + x + side] - sat[y * (ew + 1) + x + side] -
                                sat[(y + side) * (ew + 1) + x] + sat[y * (ew + 1) + x];
      // With radius 2, 10 land pixels among the 25 give 0.4, from which water_colour applies its
      // full coastal tint.
      out[y * width + x] = static_cast<float>(sum) / count;
    }
  }
  return out;
}

std::vector<std::uint8_t> procedural_pixels(std::span<const std::uint8_t> land, std::size_t width, std::size_t height) {
  std::vector<std::uint8_t> pixels(width * height * 3);
  const std::vector<float> coast = coast_proximity(land, width, height, coast_radius(width));
  for (std::size_t y = 0; y < height; ++y) {
    const float lat = static_cast<float>(row_latitude(y, height));
    for (std::size_t x = 0; x < width; ++x) {
      const float lon = static_cast<float>(column_longitude(x, width));
      const std::size_t i = y * width + x;
      const Rgb c = land[i] ? land_colour(lat, lon) : water_colour(lat, lon, coast[i]);
      pixels[3 * i] = channel(c.r);
      pixels[3 * i + 1] = channel(c.g);
      pixels[3 * i + 2] = channel(c.b);
    }
  }
  return pixels;
}

// The size is the width and the height is half of it, so a size of 0 or 1 gives a texture without
// pixels, which usable refuses. A stop request is looked at only between stages and gives back a
// default texture.
EarthTexture build_earth_texture(std::span<const GeoRing> rings, std::uint64_t size,
                                 std::span<const std::uint8_t> picture, const std::function<bool()>& stop) {
  EarthTexture out;
  out.width = size;
  out.height = size / 2;
  const std::size_t w = out.width, h = out.height;
  if (w == 0 || h == 0) return out;
  const auto stopped = [&] { return stop && stop(); };
  std::optional<image::RgbPicture> resized;
  // A picture that cannot be decoded is no error: resized stays empty and the colours are made
  // procedurally.
  if (auto decoded = image::decode_image_rgb_full(picture); decoded && !stopped())
    resized = image::resize_triangle(*decoded, w, h);
  if (stopped()) return {};
  std::vector<std::uint8_t> land = land_mask(rings, w, h);
  if (resized && resized->width == w && resized->height == h) {
    out.pixels = std::move(resized->rgb);
  } else {
    if (stopped()) return {};
    out.pixels = procedural_pixels(land, w, h);
  }
  // Turns the land mask into the water mask in place. This has to come last, because
  // procedural_pixels reads it as land.
  for (auto& b : land) b ^= 1;
  out.water = std::move(land);
  return out;
}

EarthTexture build_earth_texture(std::span<const GeoRing> rings, std::uint64_t size) {
  return build_earth_texture(rings, size, assets::earth_jpeg());
}

// The rings are taken by value because the worker may outlive the caller's copy.
void prepare_globe_worker(std::vector<GeoRing> rings, core::Sender<EarthTexture> sender) {
  // A view that has gone (the application closed early) stops the work between its stages.
  EarthTexture texture =
      build_earth_texture(rings, 4096, assets::earth_jpeg(), [&sender] { return sender.is_closed(); });
  rings.clear();
  rings.shrink_to_fit();
  (void)sender.send(std::move(texture));  // nobody waits any more: dropped
}

// Takes the nearest texel without blending. Longitudes wrap, so 190 reads the same column as -170,
// while latitudes past a pole stay on the edge row. An unusable texture gives a default sample.
EarthSample sample_earth(const EarthTexture& texture, float latitude, float longitude) {
  if (!usable(texture)) return {};
  const auto w = static_cast<std::int64_t>(texture.width);
  const auto h = static_cast<std::int64_t>(texture.height);
  std::int64_t column =
      saturate<std::int64_t>((static_cast<double>(longitude) + 180.0) / 360.0 * static_cast<double>(w));
  column = ((column % w) + w) % w;
  std::int64_t row = saturate<std::int64_t>((90.0 - static_cast<double>(latitude)) / 180.0 * static_cast<double>(h));
  row = std::clamp<std::int64_t>(row, 0, h - 1);
  return texel(texture, static_cast<std::size_t>(row * w + column));
}

// Minutes by which the sundial runs ahead of mean time, for a day of the year counted from 1. Day
// 81 makes b zero and gives -7.53.
double equation_of_time(int day) {
  const double b = (day - 81) * 2.0 * std::numbers::pi / 364.0;
  return 9.87 * std::sin(2 * b) - 7.53 * std::cos(b) - 1.5 * std::sin(b);
}

GeoPoint subsolar_point(core::TimePoint instant) {
  const core::DateTime utc = core::to_utc(instant);
  const int day =
      static_cast<int>(core::days_from_civil(utc.year, utc.month, utc.day) - core::days_from_civil(utc.year, 1, 1)) + 1;
  const double e = equation_of_time(day);
  const double hours = utc.hour + utc.minute / 60.0 + utc.second / 3600.0;
  // The sun moves 15 degrees west per hour from its noon position. With e = 0, 18:00 UTC gives -90
  // + 540 = 450, then 90 after the remainder and -90 once 180 is taken off below.
  double lon = std::fmod((hours - 12.0 + e / 60.0) * -15.0 + 540.0, 360.0);
  if (lon < 0) lon += 360.0;
  lon -= 180.0;
  // Day 355 completes a full turn and gives the southernmost -23.44 degrees; half a turn earlier,
  // around day 172, the sun stands at 23.44 north.
  const double lat = -23.44 * std::cos((day + 10) * 0.017214207);
  return {static_cast<float>(lat), static_cast<float>(lon)};
}

// Points on the circle at angular distance delta from a centre, one every 5 degrees of bearing
// from north, last included; 0 to 72 closes the circle. Inputs are radians, results degrees. The
// longitude is not wrapped and may go beyond ±180.
std::vector<GeoPoint> footprint_points(double lat, double delta, double lon, int first, int last) {
  std::vector<GeoPoint> points;
  for (int i = first; i <= last; ++i) {
    const double theta = 5.0 * i * kDeg;
    const double lat2 = std::asin(std::sin(lat) * std::cos(delta) + std::cos(lat) * std::sin(delta) * std::cos(theta));
    const double lon2 = lon + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(lat),
                                         std::cos(delta) - std::sin(lat) * std::sin(lat2));
    points.push_back({static_cast<float>(lat2 / kDeg), static_cast<float>(lon2 / kDeg)});
  }
  return points;
}

// Angle at the Earth's centre, in radians, from the point below the satellite to its horizon; 420
// km gives about 0.354, or 20.3 degrees. The floor of 1 km keeps the acos argument below 1.
double footprint_radius(float altitude_km) {
  return std::acos(6371.0 / (std::max(static_cast<double>(altitude_km), 1.0) + 6371.0));
}

// The three rows are unit vectors at right angles: east, north and outward at the centre of the
// view. For a centre of 0, 0 they are the y, z and x axes.
Projection projection(float cx, float cy, float r, float centre_lat, float centre_lon) {
  const double p0 = centre_lat * kDeg, l0 = centre_lon * kDeg;
  Projection v;
  v.cx = cx;
  v.cy = cy;
  v.r = r;
  v.r0 = {-std::sin(l0), std::cos(l0), 0.0};
  v.r1 = {-std::cos(l0) * std::sin(p0), -std::sin(l0) * std::sin(p0), std::cos(p0)};
  v.r2 = {std::cos(l0) * std::cos(p0), std::sin(l0) * std::cos(p0), std::sin(p0)};
  return v;
}

// Orthographic projection; distance counts in Earth radii. The last value tells whether the point
// can be seen: it is in front, or behind but outside the disc, as a satellite past the rim can be.
// A point on the ground behind the globe always falls inside the disc and is hidden.
ScreenPoint project(const Projection& view, float latitude, float longitude, float distance) {
  const double lat = latitude * kDeg, lon = longitude * kDeg;
  const Vec3 p{distance * std::cos(lat) * std::cos(lon), distance * std::cos(lat) * std::sin(lon),
               distance * std::sin(lat)};
  const double a = dot(view.r0, p), b = dot(view.r1, p), c = dot(view.r2, p);
  return {static_cast<float>(view.cx + view.r * a), static_cast<float>(view.cy - view.r * b),
          c >= 0.0 || a * a + b * b > 1.0};
}

// Brings an angle into -180 up to but not including 180: 190 becomes -170, and 180 becomes -180.
float wrap_degrees(float a) {
  float m = std::fmod(a + 540.0f, 360.0f);
  if (m < 0) m += 360.0f;
  return m - 180.0f;
}

// Leaves room for the halo out to 1.06 radii, so r = 90 needs 191 pixels. The limit 1.1236 in
// render_globe is 1.06 squared and has to change with it.
int globe_picture_side(int r) { return static_cast<int>(std::ceil(2.0 * r * 1.06)); }

RgbaPicture render_globe(const EarthTexture& earth, int r, float centre_lat, float centre_lon,
                         core::TimePoint instant) {
  RgbaPicture out;
  if (r <= 0 || !usable(earth)) return out;
  const Texels texels(earth);
  const int n = globe_picture_side(r);
  out.width = out.height = n;
  // Starts fully transparent, so the corners outside the halo need no writing.
  out.rgba.assign(static_cast<std::size_t>(n) * n * 4, 0);
  const Projection view = projection(0, 0, static_cast<float>(r), centre_lat, centre_lon);
  const Vec3 s = sun_vector(instant);
  // The sun in view axes: right, up and towards the viewer.
  const Vec3 sv{dot(view.r0, s), dot(view.r1, s), dot(view.r2, s)};
  // Direction half way between the sun and the viewer, who looks along (0, 0, 1); the glint peaks
  // where the surface normal matches it.
  Vec3 half{sv[0], sv[1], sv[2] + 1.0};
  // With the sun exactly behind the globe the two directions cancel out, and the floor avoids
  // dividing by zero.
  const double half_len = std::max(std::sqrt(dot(half, half)), 1e-6);
  for (auto& c : half) c /= half_len;
  const float inv_r = 1.0f / static_cast<float>(r);
  const float half_n = static_cast<float>(n) / 2.0f;
  // The view rows and the sun in single precision for the per-pixel work.
  const float r0[3] = {float(view.r0[0]), float(view.r0[1]), float(view.r0[2])};
  const float r1[3] = {float(view.r1[0]), float(view.r1[1]), float(view.r1[2])};
  const float r2[3] = {float(view.r2[0]), float(view.r2[1]), float(view.r2[2])};
  const float sf[3] = {float(s[0]), float(s[1]), float(s[2])};
  const float hf[3] = {float(half[0]), float(half[1]), float(half[2])};
  const float svx = float(sv[0]), svy = float(sv[1]);
  // Per row: first the texel of every Earth pixel (its loads started early, as the texels of one row
  // lie far apart in the texture), then the shading. The rows are shared out to a few threads, joined
  // here.
  std::atomic<int> next_row{0};
  const auto rows = [&] {
    std::vector<std::uint32_t> index(static_cast<std::size_t>(n));
    std::vector<float> cosines(static_cast<std::size_t>(n));
    // The shared counter hands each row to exactly one thread. A thread writes only to its own
    // rows and has its own scratch vectors, so no lock is needed.
    for (int i = next_row++; i < n; i = next_row++) {
      const float y = -((static_cast<float>(i) + 0.5f) - half_n) * inv_r;
      std::uint8_t* row = out.rgba.data() + static_cast<std::size_t>(i) * n * 4;
      if (y * y > 1.1236f) continue;
      const float reach = std::sqrt(std::max(1.0f - y * y, 0.0f));  // the Earth's columns in this row
      // The extra column on each side absorbs rounding. The second loop reads index and cosines
      // wherever d2 <= 1, so a column missed here would show values left from an earlier row; both
      // loops must also compute x and d2 alike.
      const int j0 = std::clamp(static_cast<int>(std::floor(half_n - reach * static_cast<float>(r))) - 1, 0, n);
      const int j1 = std::clamp(static_cast<int>(std::ceil(half_n + reach * static_cast<float>(r))) + 1, 0, n);
      for (int j = j0; j < j1; ++j) {
        const float x = ((static_cast<float>(j) + 0.5f) - half_n) * inv_r;
        const float d2 = x * x + y * y;
        if (d2 > 1.0f) continue;
        const float z = std::sqrt(1.0f - d2);
        // The view rows are orthonormal, so weighting them by x, y and z undoes the rotation made
        // in project and gives the point in Earth axes.
        const float ex = x * r0[0] + y * r1[0] + z * r2[0];
        const float ey = x * r0[1] + y * r1[1] + z * r2[1];
        const float ez = x * r0[2] + y * r1[2] + z * r2[2];
        // E is a unit vector: asin(E.z) is the angle of E.z over its distance from the axis.
        const float lat = fast_atan2(std::clamp(ez, -1.0f, 1.0f), std::sqrt(ex * ex + ey * ey));
        const std::size_t k = texels.index(lat, fast_atan2(ey, ex));
        __builtin_prefetch(earth.pixels.data() + 3 * k);
        __builtin_prefetch(earth.water.data() + k);
        index[static_cast<std::size_t>(j)] = static_cast<std::uint32_t>(k);
        cosines[static_cast<std::size_t>(j)] = ex * sf[0] + ey * sf[1] + ez * sf[2];
      }
      for (int j = 0; j < n; ++j) {
        const float x = ((static_cast<float>(j) + 0.5f) - half_n) * inv_r;
        const float d2 = x * x + y * y;
        std::uint8_t* p = row + static_cast<std::size_t>(j) * 4;
        if (d2 <= 1.0f) {
          const EarthSample e = texel(earth, index[static_cast<std::size_t>(j)]);
          const float cos_z = cosines[static_cast<std::size_t>(j)];
          const float t = day_factor(cos_z);
          Rgb c = lit(e, 0.55f + 0.45f * std::max(cos_z, 0.0f), t);
          if (t > 0.0f && e.water) {
            const float z = std::sqrt(1.0f - d2);
            const float h = std::max(x * hf[0] + y * hf[1] + z * hf[2], 0.0f);
            const float h4 = h * h * h * h, h8 = h4 * h4, h16 = h8 * h8, h32 = h16 * h16;
            // The exponents add up to 60, which keeps the glint small: h = 0.95 in full daylight
            // adds only about 7 of the possible 150.
            const float g = h32 * h16 * h8 * h4 * 150.0f * t;
            c.r += g;
            c.g += g;
            c.b += 0.9f * g;
          }
          const float d4 = d2 * d2;
          // Haze growing with the eighth power of the distance from the centre: 0.45 at the sunlit
          // rim, 0.135 on the night side and next to nothing half way out.
          const float a = clamp01((0.3f + 0.7f * t) * (d4 * d4) * 0.45f);
          put(p, towards(c, {80, 140, 220}, a), 255);
        } else if (d2 <= 1.1236f) {
          const float d = std::sqrt(d2);
          // Compares the rim direction with the sun's direction on screen, so the halo is
          // brightest on the sunlit side.
          const float l = clamp01(((x / d) * svx + (y / d) * svy + 0.3f) / 0.6f);
          // Falls from 1 at the rim to 0 at 1.06 radii. At the rim the alpha below is 216 on the
          // sunlit side and 54 on the dark one.
          const float fall = 1.0f - (d - 1.0f) / 0.06f;
          const float v =
              std::clamp(std::trunc((0.25f + 0.75f * smooth(l)) * fall * fall * 0.85f * 255.0f), 0.0f, 255.0f);
          // (90, 160, 255) scaled by v at alpha v: unmultiplied, the colour itself at alpha v.
          p[0] = 90;
          p[1] = 160;
          p[2] = 255;
          p[3] = static_cast<std::uint8_t>(v);
        }
      }
    }
  };
  // hardware_concurrency may return 0 when the count is unknown; the clamp then leaves the calling
  // thread alone.
  const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kRenderThreads);
  std::vector<std::thread> helpers;
  for (int k = 1; k < threads; ++k) {
    try {
      helpers.emplace_back(rows);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the others take their rows
    }
  }
  // The calling thread takes rows too, so the picture is completed even when no helper could
  // start.
  rows();
  // The helpers work on this function's locals by reference, so all must end before it returns.
  for (auto& t : helpers) t.join();
  return out;
}

// One picture column per step of longitude and one row per step of latitude, north at the top and
// -180 degrees at the left. An unusable texture gives an empty picture.
RgbaPicture render_flat(const EarthTexture& earth, core::TimePoint instant) {
  RgbaPicture out;
  if (!usable(earth)) return out;
  out.width = kFlatWidth;
  out.height = kFlatHeight;
  out.rgba.assign(static_cast<std::size_t>(kFlatWidth) * kFlatHeight * 4, 0);
  const Vec3 s = sun_vector(instant);
  // Rows and columns sample apart: one texel row per picture row, one texel column per column.
  std::vector<std::size_t> columns(kFlatWidth);
  std::vector<double> cos_lon(kFlatWidth), sin_lon(kFlatWidth);
  for (int j = 0; j < kFlatWidth; ++j) {
    const double lon = (j + 0.5) * 360.0 / kFlatWidth - 180.0;
    const auto w = static_cast<std::int64_t>(earth.width);
    std::int64_t c = saturate<std::int64_t>((lon + 180.0) / 360.0 * static_cast<double>(w));
    columns[static_cast<std::size_t>(j)] = static_cast<std::size_t>(((c % w) + w) % w);
    cos_lon[static_cast<std::size_t>(j)] = std::cos(lon * kDeg);
    sin_lon[static_cast<std::size_t>(j)] = std::sin(lon * kDeg);
  }
  for (int i = 0; i < kFlatHeight; ++i) {
    const double lat = 90.0 - (i + 0.5) * 180.0 / kFlatHeight;
    const double clat = std::cos(lat * kDeg), slat = std::sin(lat * kDeg);
    const auto h = static_cast<std::int64_t>(earth.height);
    const std::int64_t row =
        std::clamp<std::int64_t>(saturate<std::int64_t>((90.0 - lat) / 180.0 * static_cast<double>(h)), 0, h - 1);
    const std::size_t base = static_cast<std::size_t>(row) * earth.width;
    for (int j = 0; j < kFlatWidth; ++j) {
      const auto jj = static_cast<std::size_t>(j);
      const EarthSample e = texel(earth, base + columns[jj]);
      // The dot product of surface normal and sun written out, with the sines and cosines taken
      // from the tables, so that no trigonometry runs per pixel.
      const float cos_z = static_cast<float>(clat * cos_lon[jj] * s[0] + clat * sin_lon[jj] * s[1] + slat * s[2]);
      // The floor of 0.6 keeps the day brightness at 0.82 or more, where the globe goes down to
      // 0.55; the map's day side therefore looks more even.
      put(out.rgba.data() + (static_cast<std::size_t>(i) * kFlatWidth + jj) * 4,
          lit(e, 0.55f + 0.45f * std::max(cos_z, 0.6f), day_factor(cos_z)), 255);
    }
  }
  return out;
}

}  // namespace globe
