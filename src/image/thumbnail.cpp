#include "image/thumbnail.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace image {

namespace {

struct Tap {
  std::size_t index;
  double weight;
};

// For each of `to` cells, the source cells it covers and the share of each (shares sum to 1).
std::vector<std::vector<Tap>> coverage(std::size_t from, std::size_t to) {
  std::vector<std::vector<Tap>> taps(to);
  const double step = static_cast<double>(from) / static_cast<double>(to);
  for (std::size_t i = 0; i < to; ++i) {
    const double lo = static_cast<double>(i) * step, hi = static_cast<double>(i + 1) * step;
    const auto first = static_cast<std::size_t>(std::floor(lo));
    const auto last = std::min(from - 1, static_cast<std::size_t>(std::ceil(hi)) - 1);
    for (std::size_t s = first; s <= last; ++s) {
      const double cover = std::min(hi, static_cast<double>(s + 1)) - std::max(lo, static_cast<double>(s));
      if (cover > 0) taps[i].push_back({s, cover / step});
    }
  }
  return taps;
}

}  // namespace

RgbPicture area_average(const RgbPicture& picture, std::size_t width, std::size_t height) {
  RgbPicture out;
  out.width = width;
  out.height = height;
  out.rgb.assign(width * height * 3, 0);
  if (picture.empty() || width == 0 || height == 0 || picture.rgb.size() < picture.width * picture.height * 3)
    return out;
  const auto across = coverage(picture.width, width);
  const auto down = coverage(picture.height, height);
  std::vector<double> rows(width * picture.height * 3, 0.0);
  for (std::size_t y = 0; y < picture.height; ++y)
    for (std::size_t x = 0; x < width; ++x)
      for (const Tap& t : across[x]) {
        const std::uint8_t* p = picture.pixel(t.index, y);
        double* q = &rows[(y * width + x) * 3];
        q[0] += p[0] * t.weight, q[1] += p[1] * t.weight, q[2] += p[2] * t.weight;
      }
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      double sum[3] = {0, 0, 0};
      for (const Tap& t : down[y])
        for (int c = 0; c < 3; ++c) sum[c] += rows[(t.index * width + x) * 3 + c] * t.weight;
      std::uint8_t* p = out.pixel(x, y);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c]), 0L, 255L));
    }
  return out;
}

}  // namespace image
