#include "image/glyph_raster.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "image/pixel_math.hpp"

namespace image {

namespace {

using Point = GlyphOutline::Point;

// Largest distance in pixels between a curve and the lines that stand for it.
constexpr float kFlatness = 0.01f;
// Pieces per curve at most, so that an absurd size cannot stall a render.
constexpr float kMaxPieces = 512.0f;
constexpr std::int64_t kBoundLimit = std::int64_t{1} << 40;
// Column positions farther than this from the window are held here: far beyond every window, and
// small enough that no sum or product of them overflows.
constexpr double kFarColumn = 1e30;

Point place(Point p, OutlinePlacement at) { return {at.x + at.scale * p.x, at.y - at.scale * p.y}; }

std::int64_t bound(float v) { return std::clamp(saturate<std::int64_t>(v), -kBoundLimit, kBoundLimit); }

float length(float x, float y) { return std::sqrt(x * x + y * y); }

// Pieces for a curve whose second derivative is at most `bend` pixels: a chord over a parameter
// step h strays from the curve by at most bend × h² / 8.
float pieces(float bend) {
  const float n = std::ceil(std::sqrt(bend / (8.0f * kFlatness)));
  return std::clamp(n, 1.0f, kMaxPieces);
}

}  // namespace

PixelRect pixel_bounds(const GlyphOutline& outline, OutlinePlacement at) {
  if (outline.empty()) return {};
  const Point a = place(outline.min, at), b = place(outline.max, at);
  const float x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
  const float y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
  if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return {};
  PixelRect r;
  r.left = bound(std::floor(x0));
  r.top = bound(std::floor(y0));
  r.width = static_cast<std::size_t>(bound(std::ceil(x1)) - r.left);
  r.height = static_cast<std::size_t>(bound(std::ceil(y1)) - r.top);
  return r;
}

PixelRect intersect(PixelRect a, PixelRect b) {
  const std::int64_t left = std::max(a.left, b.left), top = std::max(a.top, b.top);
  const std::int64_t right =
      std::min(a.left + static_cast<std::int64_t>(a.width), b.left + static_cast<std::int64_t>(b.width));
  const std::int64_t bottom =
      std::min(a.top + static_cast<std::int64_t>(a.height), b.top + static_cast<std::int64_t>(b.height));
  if (right <= left || bottom <= top) return {left, top, 0, 0};
  return {left, top, static_cast<std::size_t>(right - left), static_cast<std::size_t>(bottom - top)};
}

void GlyphRaster::fill(const GlyphOutline& outline, OutlinePlacement at, PixelRect window) {
  window_ = window;
  const std::size_t stride = window.width + 1;
  cells_.assign(window.height * stride, 0.0f);
  coverage_.assign(window.width * window.height, 0.0f);
  spans_.assign(window.height, Span{});
  if (window.empty()) return;

  // A curve whose control points all lie on one side of the window gives the window what its
  // chord gives: nothing above, below or right of it, and left of it, in each row, the part of
  // the row's height it crosses, which only its end points decide.
  const float left = static_cast<float>(window.left), top = static_cast<float>(window.top);
  const float right = left + static_cast<float>(window.width), bottom = top + static_cast<float>(window.height);
  const auto outside = [&](std::initializer_list<Point> points) {
    float x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (Point q : points)
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    return x1 <= left || x0 >= right || y1 <= top || y0 >= bottom;
  };
  Point start{}, pen{};
  bool open = false;
  auto close = [&] {
    if (open && !(pen == start)) line(pen.x, pen.y, start.x, start.y);
  };
  for (const GlyphOutline::Command& c : outline.commands) {
    switch (c.op) {
      case GlyphOutline::Op::Move:
        close();
        start = pen = place(c.p[0], at);
        open = true;
        break;
      case GlyphOutline::Op::Line: {
        const Point p = place(c.p[0], at);
        line(pen.x, pen.y, p.x, p.y);
        pen = p;
        break;
      }
      case GlyphOutline::Op::Quad: {
        const Point c1 = place(c.p[0], at), p = place(c.p[1], at);
        if (outside({pen, c1, p})) {
          line(pen.x, pen.y, p.x, p.y);
          pen = p;
          break;
        }
        const float n = pieces(2.0f * length(pen.x - 2 * c1.x + p.x, pen.y - 2 * c1.y + p.y));
        Point q = pen;
        for (float k = 1; k <= n; ++k) {
          const float t = k / n, u = 1 - t;
          const Point r = k == n ? p
                                 : Point{u * u * pen.x + 2 * u * t * c1.x + t * t * p.x,
                                         u * u * pen.y + 2 * u * t * c1.y + t * t * p.y};
          line(q.x, q.y, r.x, r.y);
          q = r;
        }
        pen = p;
        break;
      }
      case GlyphOutline::Op::Cubic: {
        const Point c1 = place(c.p[0], at), c2 = place(c.p[1], at), p = place(c.p[2], at);
        if (outside({pen, c1, c2, p})) {
          line(pen.x, pen.y, p.x, p.y);
          pen = p;
          break;
        }
        const float bend = 6.0f * std::max(length(pen.x - 2 * c1.x + c2.x, pen.y - 2 * c1.y + c2.y),
                                           length(c1.x - 2 * c2.x + p.x, c1.y - 2 * c2.y + p.y));
        const float n = pieces(bend);
        Point q = pen;
        for (float k = 1; k <= n; ++k) {
          const float t = k / n, u = 1 - t;
          const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
          const Point r = k == n ? p
                                 : Point{w0 * pen.x + w1 * c1.x + w2 * c2.x + w3 * p.x,
                                         w0 * pen.y + w1 * c1.y + w2 * c2.y + w3 * p.y};
          line(q.x, q.y, r.x, r.y);
          q = r;
        }
        pen = p;
        break;
      }
    }
  }
  close();

  // Left of a row's first touched cell the sum is 0; right of its last it is what rounding left
  // of a closed contour's zero total, which is dropped.
  for (std::size_t j = 0; j < window.height; ++j) {
    const float* cell = cells_.data() + j * stride;
    float* out = coverage_.data() + j * window.width;
    const std::size_t end = std::min(spans_[j].end, window.width);
    float sum = 0;
    for (std::size_t i = spans_[j].begin; i < end; ++i) {
      sum += cell[i];
      out[i] = std::fabs(sum);
    }
  }
}

// One line in pixels, clipped to the window's rows, split at every row boundary.
void GlyphRaster::line(float x0, float y0, float x1, float y1) {
  if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1)) || y0 == y1) return;
  const float dir = y1 > y0 ? 1.0f : -1.0f;
  if (y1 < y0) std::swap(x0, x1), std::swap(y0, y1);
  const float top = static_cast<float>(window_.top);
  const float bottom = static_cast<float>(window_.top + static_cast<std::int64_t>(window_.height));
  if (y1 <= top || y0 >= bottom) return;
  const float dxdy = (x1 - x0) / (y1 - y0);
  // End points so far apart, or so nearly level, that the slope overflows: the columns are worked
  // out in double, where they cannot, and held to ±kFarColumn.
  const bool wide = !std::isfinite(dxdy);
  const double wide_dxdy = wide ? (static_cast<double>(x1) - x0) / (static_cast<double>(y1) - y0) : 0.0;
  const auto wide_column = [&](float v) {
    const double c =
        static_cast<double>(x0) + (static_cast<double>(v) - y0) * wide_dxdy - static_cast<double>(window_.left);
    return static_cast<float>(std::clamp(c, -kFarColumn, kFarColumn));
  };
  const float ya = std::max(y0, top), yb = std::min(y1, bottom);
  const float left = static_cast<float>(window_.left);
  // ya − top and yb − top lie within 0 … height here.
  const std::int64_t first = static_cast<std::int64_t>(std::floor(ya - top));
  const std::int64_t last =
      std::min(static_cast<std::int64_t>(std::ceil(yb - top)), static_cast<std::int64_t>(window_.height));
  for (std::int64_t r = std::max<std::int64_t>(first, 0); r < last; ++r) {
    const float lo = std::max(ya, top + static_cast<float>(r));
    const float hi = std::min(yb, top + static_cast<float>(r + 1));
    if (!(hi > lo)) continue;
    const float xa = wide ? wide_column(lo) : x0 + (lo - y0) * dxdy - left;
    const float xb = wide ? wide_column(hi) : x0 + (hi - y0) * dxdy - left;
    deposit(static_cast<std::size_t>(r), xa, xb, dir * (hi - lo));
  }
}

// The part of a line inside one row, from column position xa to xb (window columns), going down by
// d rows (negative going up). Each cell it crosses gets the share of d that lies right of the line
// inside the cell, the next cell the rest, so that the running sum of a row is the coverage.
// Whatever lies left of the window goes whole into its first cell; what lies right of it is dropped.
// The tests below keep every column inside the window before it becomes a cell index.
void GlyphRaster::deposit(std::size_t row, float xa, float xb, float d) {
  float* const cell = cells_.data() + row * (window_.width + 1);
  Span& span = spans_[row];
  // The span grows over every cell written.
  const auto touch = [&span](std::size_t first, std::size_t last) {
    span.begin = std::min(span.begin, first);
    span.end = std::max(span.end, last + 1);
  };
  const float w = static_cast<float>(window_.width);
  const float lo = std::min(xa, xb), hi = std::max(xa, xb);
  if (hi <= 0) {
    cell[0] += d;
    touch(0, 0);
    return;
  }
  // What lies right of the window is dropped: the row stays covered up to the window's edge.
  if (hi >= w) span.end = window_.width;
  if (lo >= w) return;
  // lo < w here; above 0 and below 2^31 truncation is the floor.
  const float lo_floor =
      lo > 0 && lo < 2147483648.0f ? static_cast<float>(static_cast<std::int32_t>(lo)) : std::floor(lo);
  if (!(hi > lo)) {
    const float c = lo_floor, f = lo - c;
    const auto i = static_cast<std::size_t>(c);
    cell[i] += d * (1 - f);
    cell[i + 1] += d * f;
    touch(i, i + 1);
    return;
  }
  if (lo >= 0 && hi <= lo_floor + 1) {  // within one cell
    const float c = lo_floor;
    const float right = d * (1 - ((lo - c) + (hi - c)) * 0.5f);
    const auto i = static_cast<std::size_t>(c);
    cell[i] += right;
    cell[i + 1] += d - right;
    touch(i, i + 1);
    return;
  }
  const float per = d / (hi - lo);  // rows per column of the line
  float from = lo;
  if (lo < 0) {
    cell[0] += per * (0 - lo);
    from = 0;
  }
  const float to = std::min(hi, w);
  const float first = std::floor(from);
  touch(lo < 0 ? 0 : static_cast<std::size_t>(first), static_cast<std::size_t>(std::ceil(to)));
  const auto share = [&](float c) {
    const float s = std::max(from, c), e = std::min(to, c + 1);
    if (!(e > s)) return;
    const float part = per * (e - s);
    const float right = part * (1 - ((s - c) + (e - c)) * 0.5f);
    const auto i = static_cast<std::size_t>(c);
    cell[i] += right;
    cell[i + 1] += part - right;
  };
  // Below 2^24 every c + 1 − c is 1, so a cell the line crosses whole gets per × 1 and, right of
  // the line, per × (1 − (0 + 1) × 0.5): the same values without the bounds.
  if (to < 16777216.0f) {
    float c = first;
    if (c < to) share(c);
    const float half = per * 0.5f, rest = per - half;
    for (++c; c + 1 <= to; ++c) {
      const auto i = static_cast<std::size_t>(c);
      cell[i] += half;
      cell[i + 1] += rest;
    }
    for (; c < to; ++c) share(c);
    return;
  }
  for (float c = first; c < to; ++c) share(c);
}

}  // namespace image
