// Glyph outlines to per-pixel coverage: a signed-area accumulation rasteriser. Curves are
// flattened to lines; each line adds its signed area to the cells it crosses, and a running sum
// along each row gives the coverage |accumulated area| of every pixel: 0 outside, 1 inside, and
// not clamped, so where two contours overlap it can exceed 1.
//
//   image::GlyphRaster raster;
//   const image::OutlinePlacement at{scale, pen_x, baseline};
//   const image::PixelRect box = image::pixel_bounds(outline, at);
//   raster.fill(outline, at, box);  // then raster.coverage(i, j) for each pixel of the box
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/font_face.hpp"

namespace image {

// An outline point (u, v) in font units lands at (x + scale × u, y − scale × v) in pixels, y down.
struct OutlinePlacement {
  float scale = 1;
  float x = 0;
  float y = 0;
};

// Columns left … left + width − 1 and rows top … top + height − 1.
struct PixelRect {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::size_t width = 0;
  std::size_t height = 0;
  bool empty() const { return width == 0 || height == 0; }
};

// The pixels the placed outline touches: its box with the left and top bounds rounded down and
// the right and bottom bounds rounded up, held within ±2^40. Empty for an empty outline or a
// placement whose coordinates are not finite.
PixelRect pixel_bounds(const GlyphOutline& outline, OutlinePlacement at);

// The pixels in both.
PixelRect intersect(PixelRect a, PixelRect b);

class GlyphRaster {
 public:
  // Rasterises the placed outline over `window` (any part of its pixel bounds, or all of them);
  // what lies left of the window still counts towards the rows' sums, so a window gives the same
  // coverage as the whole box on its pixels.
  void fill(const GlyphOutline& outline, OutlinePlacement at, PixelRect window);
  const PixelRect& window() const { return window_; }
  // Column i, row j of the window.
  float coverage(std::size_t i, std::size_t j) const { return coverage_[j * window_.width + i]; }
  const float* row(std::size_t j) const { return coverage_.data() + j * window_.width; }
  // The columns of row j that may be covered: every other one is 0.
  std::size_t row_begin(std::size_t j) const { return spans_[j].begin; }
  std::size_t row_end(std::size_t j) const { return std::min(spans_[j].end, window_.width); }

 private:
  void line(float x0, float y0, float x1, float y1);
  void deposit(std::size_t row, float xa, float xb, float d);

  PixelRect window_;
  std::vector<float> cells_;  // height rows of width + 1 cells, the last catching spill
  std::vector<float> coverage_;
  struct Span {
    std::size_t begin = SIZE_MAX;
    std::size_t end = 0;
  };
  std::vector<Span> spans_;  // the cells each row's lines touched
};

}  // namespace image
