/*
 * Computes the logo's colour at any point from plain geometry, then samples it into an image. The
 * shapes are painted in order, each replacing what lies under it: square, glow, coloured arcs,
 * disc, waves, panels, boom and body, so moving a block changes what covers what. The renderer
 * calls the point function 16 times per pixel and averages the results, and no state is kept
 * between calls.
 */
#include "assets/logo_art.hpp"

#include <algorithm>
#include <cmath>

namespace assets {

namespace {

struct Rgb {
  float r, g, b;  // 0..255
};

Rgb mix(Rgb a, Rgb b, float w) { return {a.r + (b.r - a.r) * w, a.g + (b.g - a.g) * w, a.b + (b.b - a.b) * w}; }

// Cosine and sine of one angle, 0.45 radian, which tilts the whole satellite; they must change
// together, or the shapes get distorted.
constexpr float kCos = 0.90044713f;
constexpr float kSin = 0.43496552f;

}  // namespace

std::array<float, 4> draw_procedural_logo(float u, float v, bool stripes) {
  // Rounded square.
  const float qx = std::max(std::fabs(u - 0.5f) - 0.31f, 0.0f);
  const float qy = std::max(std::fabs(v - 0.5f) - 0.31f, 0.0f);
  // 0.31 + 0.19 = 0.5, so the sides touch the unit square and the corners have radius 0.19. At (0,
  // 0) both excesses are 0.19 and the distance 0.269, hence transparent.
  if (std::sqrt(qx * qx + qy * qy) > 0.19f) return {0, 0, 0, 0};

  // Background with a glow towards the upper left.
  const float c = std::clamp(v, 0.0f, 1.0f);
  const Rgb base{11 - 6 * c, 30 - 14 * c, 63 - 32 * c};
  const float glow = std::min(
      0.55f * std::max(1.0f - 1.6f * std::sqrt((v - 0.22f) * (v - 0.22f) + (u - 0.3f) * (u - 0.3f)), 0.0f), 1.0f);
  Rgb col = mix(base, {36, 80, 140}, glow);

  // Distance to a centre below the picture, at (0.5, 1.3): on the middle line the arcs run from v
  // = 0.565 to v = 0.64.
  const float t = std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 1.3f) * (v - 1.3f));
  if (t >= 0.66f && t < 0.735f) {
    static constexpr Rgb bands[6] = {{229, 57, 53}, {251, 140, 0},  {253, 216, 53},
                                     {67, 160, 71}, {30, 136, 229}, {142, 36, 170}};
    // At t = 0.70 this gives floor(3.2) = 3, the fourth colour; the cap keeps a rounding up to 6
    // near the outer edge inside the table.
    const int k = std::min(static_cast<int>(std::floor((t - 0.66f) / 0.075f * 6)), 5);
    const Rgb band = bands[k];
    col = {0.05f * col.r + 0.95f * band.r, 0.05f * col.g + 0.95f * band.g, 0.05f * col.b + 0.95f * band.b};
  }
  if (t < 0.66f) {
    // Goes from 0 at the rim to 1 at t = 0.44, a third of the way in, and stays 1 below that.
    const float s = std::clamp((0.66f - t) / 0.66f * 3, 0.0f, 1.0f);
    col = {63 - 52 * s, 169 - 108 * s, 245 - 100 * s};
  }

  // Radio waves from the satellite.
  const float dx = u - 0.36f;
  const float dy = v - 0.34f;
  const float angle = std::atan2(dy, dx);
  const float dist = std::sqrt(dx * dx + dy * dy);
  // v grows downwards, so these positive angles point to the lower right.
  if (angle >= 0.05f && angle < 1.25f) {
    for (const float r : {0.19f, 0.27f, 0.35f}) {
      if (std::fabs(dist - r) <= 0.022f) col = {0.27f * 255, 0.83f * 255, 0.83f * 255};
    }
  }

  // Solar panels.
  for (const auto& [cu, cv] : {std::array<float, 2>{0.2204307f, 0.40741965f}, {0.49956933f, 0.27258036f}}) {
    // Each panel centre lies 0.155 from (0.36, 0.34) along the tilted axis, on either side; moving
    // the satellite means moving these centres too.
    const float g = u - cu;
    const float h = v - cv;
    const float along = kCos * g - kSin * h;
    const float across = kCos * h + kSin * g;
    if (std::fabs(along) <= 0.105f && std::fabs(across) <= 0.062f) {
      col = {242, 178, 51};
      const float x = along * 40;
      // One stripe every 1/40 = 0.025 along the panel; subtracting the floor keeps the fraction
      // positive on the negative half.
      if (stripes && x - std::floor(x) < 0.12f) col = {138, 90, 18};
    }
  }

  std::array<float, 4> out{col.r / 255, col.g / 255, col.b / 255, 1.0f};
  const float k = std::fabs(kCos * dx - kSin * dy);
  const float l = std::fabs(kCos * dy + kSin * dx);
  if (k <= 0.2f && l <= 0.012f) out = {0.82f, 0.84f, 0.88f, 1.0f};  // boom
  if (k <= 0.055f && l <= 0.075f) {                                 // body
    out = (k <= 0.04f && l <= 0.06f) ? std::array<float, 4>{0.95686275f, 0.9647059f, 0.98039216f, 1.0f}
                                     : std::array<float, 4>{0.6039216f, 0.6392157f, 0.69803923f, 1.0f};
  }
  return out;
}

RgbaImage render_procedural_logo(int size, bool stripes) {
  RgbaImage img;
  img.width = size;
  img.height = size;
  img.rgba.resize(static_cast<std::size_t>(size) * size * 4);
  static constexpr float offsets[4] = {0.125f, 0.375f, 0.625f, 0.875f};
  const auto to_byte = [](float x) { return static_cast<std::uint8_t>(std::clamp(std::lround(x * 255), 0L, 255L)); };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      float a_sum = 0, r = 0, g = 0, b = 0;
      for (const float oa : offsets) {
        for (const float ob : offsets) {
          const auto s = draw_procedural_logo((x + oa) / size, (y + ob) / size, stripes);
          a_sum += s[3];
          // Colours are weighted by alpha and divided by its sum below, so transparent samples do
          // not darken the edges. With 4 opaque samples of 16, the colour is the mean of those
          // four and alpha is 0.25, stored as 64.
          r += s[0] * s[3];
          g += s[1] * s[3];
          b += s[2] * s[3];
        }
      }
      const float alpha = a_sum / 16;
      std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      p[0] = a_sum > 0 ? to_byte(r / a_sum) : 0;
      p[1] = a_sum > 0 ? to_byte(g / a_sum) : 0;
      p[2] = a_sum > 0 ? to_byte(b / a_sum) : 0;
      p[3] = to_byte(alpha);
    }
  }
  return img;
}

}  // namespace assets
