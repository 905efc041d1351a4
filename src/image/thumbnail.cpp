/*
 * Resizes a picture by area averaging in two separate passes. A coverage table is built once per
 * axis and gives, for each output cell, the source cells it overlaps and their weights. The
 * horizontal pass fills a buffer of doubles, output width by source height, which the vertical
 * pass then sums into bytes. Rounding waits until that last step, so the passes do not add up
 * rounding errors.
 */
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

// For each of `to` cells, the source cells it covers and the share of each (shares sum to 1):
// cell i's taps are taps[first[i]] up to taps[first[i + 1]].
struct Coverage {
  std::vector<Tap> taps;
  std::vector<std::size_t> first;
};

// Both counts must be at least 1: `to` is a divisor and from − 1 would wrap at 0.
Coverage coverage(std::size_t from, std::size_t to) {
  Coverage out;
  out.first.reserve(to + 1);
  const double step = static_cast<double>(from) / static_cast<double>(to);
  for (std::size_t i = 0; i < to; ++i) {
    out.first.push_back(out.taps.size());
    // From 5 cells to 2, step is 2.5: cell 0 spans 0 to 2.5 and takes source cells 0, 1 and 2 with
    // weights 0.4, 0.4 and 0.2.
    const double lo = static_cast<double>(i) * step, hi = static_cast<double>(i + 1) * step;
    const auto first = static_cast<std::size_t>(std::floor(lo));
    // ceil(hi) − 1 leaves out a cell that hi merely touches; the cap keeps the index in range
    // should rounding push the last hi past the end.
    const auto last = std::min(from - 1, static_cast<std::size_t>(std::ceil(hi)) - 1);
    for (std::size_t s = first; s <= last; ++s) {
      const double cover = std::min(hi, static_cast<double>(s + 1)) - std::max(lo, static_cast<double>(s));
      if (cover > 0) out.taps.push_back({s, cover / step});
    }
  }
  // Closing entry, so that first[i + 1] exists for the last cell too.
  out.first.push_back(out.taps.size());
  return out;
}

}  // namespace

RgbPicture area_average(const RgbPicture& picture, std::size_t width, std::size_t height) {
  RgbPicture out;
  out.width = width;
  out.height = height;
  out.rgb.assign(width * height * 3, 0);
  // A buffer shorter than its stated dimensions also gives black, since the passes below read
  // through raw pointers.
  if (picture.empty() || width == 0 || height == 0 || picture.rgb.size() < picture.width * picture.height * 3)
    return out;
  const Coverage across = coverage(picture.width, width);
  const Coverage down = coverage(picture.height, height);
  // Across each source row first, then down. The sums run in local variables, two source rows at
  // once: each sum is a chain of dependent additions, and the rows' chains overlap.
  std::vector<double> rows(width * picture.height * 3);
  std::size_t y = 0;
  for (; y + 2 <= picture.height; y += 2) {
    const std::uint8_t* s0 = picture.pixel(0, y);
    const std::uint8_t* s1 = picture.pixel(0, y + 1);
    double* q0 = &rows[y * width * 3];
    double* q1 = q0 + width * 3;
    for (std::size_t x = 0; x < width; ++x) {
      double r0 = 0, g0 = 0, b0 = 0, r1 = 0, g1 = 0, b1 = 0;
      for (std::size_t k = across.first[x]; k < across.first[x + 1]; ++k) {
        const std::size_t at = across.taps[k].index * 3;
        const double w = across.taps[k].weight;
        r0 += s0[at] * w, g0 += s0[at + 1] * w, b0 += s0[at + 2] * w;
        r1 += s1[at] * w, g1 += s1[at + 1] * w, b1 += s1[at + 2] * w;
      }
      q0[3 * x] = r0, q0[3 * x + 1] = g0, q0[3 * x + 2] = b0;
      q1[3 * x] = r1, q1[3 * x + 1] = g1, q1[3 * x + 2] = b1;
    }
  }
  // Takes the row left over when the height is odd: with 5 rows the pairs stop at y = 4.
  for (; y < picture.height; ++y) {
    const std::uint8_t* src = picture.pixel(0, y);
    for (std::size_t x = 0; x < width; ++x) {
      double sum[3] = {};
      for (std::size_t k = across.first[x]; k < across.first[x + 1]; ++k) {
        const std::size_t at = across.taps[k].index * 3;
        const double w = across.taps[k].weight;
        for (std::size_t c = 0; c < 3; ++c) sum[c] += src[at + c] * w;
      }
      for (std::size_t c = 0; c < 3; ++c) rows[(y * width + x) * 3 + c] = sum[c];
    }
  }
  std::vector<double> sum(width * 3);
  for (y = 0; y < height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0);
    for (std::size_t k = down.first[y]; k < down.first[y + 1]; ++k) {
      const double* row = &rows[down.taps[k].index * width * 3];
      const double w = down.taps[k].weight;
      for (std::size_t i = 0; i < width * 3; ++i) sum[i] += row[i] * w;
    }
    std::uint8_t* p = out.pixel(0, y);
    for (std::size_t i = 0; i < width * 3; ++i)
      p[i] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[i]), 0L, 255L));
  }
  return out;
}

}  // namespace image
