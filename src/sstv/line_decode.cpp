/*
 * Converts the phase of demodulated products into pixel values and writes them as RGB rows.
 * decode_line picks the scan times of the mode's family, pixel_value measures each colour or
 * luminance there, and put or put_ycc stores the result. Two families need the state kept between
 * calls: Scottie takes green and blue from line_start, which must run before decode_line for the
 * same row, and Robot 36 pairs colour differences of neighbouring lines, so its rows must come in
 * order.
 */
#include "sstv/line_decode.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sstv {

// Sums the product vectors under the pixel's span, each weighted by its overlap, and takes the
// frequency from the angle of the sum. A span from 2.3 to 4.6 weighs samples 2, 3 and 4 by 0.7, 1
// and 0.6. Angle 0 means 1900 Hz, which maps to 127.5. Parts of the span outside the products add
// nothing.
double pixel_value(const ProductView& products, double rate, double t, double d, std::size_t x, std::size_t width) {
  if (width == 0) return 0.0;
  const double n = static_cast<double>(products.n);
  const double w_count = static_cast<double>(width);
  const double u0 = (t + static_cast<double>(x) * d / w_count) * rate;
  const double u1 = std::min(u0 + d * rate / w_count, n);
  const double lo = std::floor(std::max(u0, 0.0));
  const double hi = std::ceil(std::max(u1, 0.0));
  double ar = 0.0, ai = 0.0;
  if (hi > lo) {
    const auto first = static_cast<std::size_t>(lo);
    const auto end = std::min(static_cast<std::size_t>(hi), products.n);
    if (products.repeat <= 1) {
      const vis::Product* p = products.data + products.skip;
      for (std::size_t i = first; i < end; ++i) {
        const double di = static_cast<double>(i);
        const double w = std::max(0.0, std::min(u1, di + 1.0) - std::max(u0, di));
        ar += w * p[i].real();
        ai += w * p[i].imag();
      }
    } else if (first < end) {
      // The weights of the samples that repeat one entry add up to the span's overlap with them.
      const std::size_t rep = products.repeat, skip = products.skip;
      const double from = std::max(u0, 0.0);
      // Entry j stands for samples j * rep - skip up to rep further: with rep 4 and skip 1, entry
      // 0 covers samples 0 to 2 and entry 1 covers 3 to 6.
      for (std::size_t j = (first + skip) / rep; j <= (end - 1 + skip) / rep; ++j) {
        const double g0 = static_cast<double>(j * rep) - static_cast<double>(skip);
        const double w = std::min(u1, g0 + static_cast<double>(rep)) - std::max(from, g0);
        if (w <= 0.0) continue;
        ar += w * products.data[j].real();
        ai += w * products.data[j].imag();
      }
    }
  }
  // Written as a negation so that NaN also ends here.
  if (!(ar * ar + ai * ai > 0.0)) return 0.0;
  const double phi =
      std::atan2(static_cast<double>(static_cast<float>(ai)), static_cast<double>(static_cast<float>(ar)));
  const double f = rate * phi / (2.0 * std::numbers::pi) + 1900.0;
  const double v = (f - 1500.0) * 255.0 / 800.0;
  return std::clamp(v, 0.0, 255.0);
}

std::uint8_t to_byte(double v) {
  const double r = std::round(v);
  // Also catches NaN, whose conversion to an integer would be undefined.
  if (!(r > 0.0)) return 0;
  if (r >= 255.0) return 255;
  return static_cast<std::uint8_t>(r);
}

void line_start(LineDecoderState& state, const ProductView& products, double rate, const sstv_modes::SstvMode& mode) {
  const double s = mode.scan_seconds;
  const std::size_t w = mode.width;
  // Times count back from the end of the products. With s = 0.1, green runs from 210.5 to 110.5 ms
  // before the end and blue from 109 to 9 ms before it.
  const double t0 = static_cast<double>(products.n) / rate - 0.009 - 2.0 * s - 0.003;
  state.green.resize(w);
  state.blue.resize(w);
  for (std::size_t x = 0; x < w; ++x) {
    state.green[x] = pixel_value(products, rate, t0 + 0.0015, s, x, w);
    state.blue[x] = pixel_value(products, rate, t0 + 0.003 + s, s, x, w);
  }
}

}  // namespace sstv

namespace sstv_modes {

namespace {

using sstv::pixel_value;
using sstv::to_byte;

struct Row {
  std::uint8_t* data = nullptr;  // null when the row lies outside the canvas
};

Row row_of(std::span<std::uint8_t> canvas, std::size_t width, std::size_t row) {
  const std::size_t stride = width * 3;
  // The division drops an incomplete last row, and the zero test must precede it. A null row turns
  // put into a no-op, so callers need no bounds check.
  if (stride == 0 || row >= canvas.size() / stride) return {};
  return {canvas.data() + row * stride};
}

void put(Row row, std::size_t x, double r, double g, double b) {
  if (!row.data) return;
  row.data[x * 3] = to_byte(r);
  row.data[x * 3 + 1] = to_byte(g);
  row.data[x * 3 + 2] = to_byte(b);
}

// A colour difference of 128 is neutral: with both at 128, red, green and blue equal y. Results
// outside 0 … 255 are clipped by to_byte.
void put_ycc(Row row, std::size_t x, double y, double cr, double cb) {
  put(row, x, y + 1.402 * (cr - 128.0), y - 0.344136 * (cb - 128.0) - 0.714136 * (cr - 128.0),
      y + 1.772 * (cb - 128.0));
}

double at_or(const std::vector<double>& v, std::size_t x, double fallback) { return x < v.size() ? v[x] : fallback; }

void decode_robot36(sstv::LineDecoderState& st, const sstv::ProductView& p, double rate, std::size_t w, std::size_t row,
                    std::span<std::uint8_t> canvas) {
  using sstv::ChromaKind;
  // The 3.5 ms before the chroma scan, read as one wide pixel, tell which colour difference
  // follows: above 191.5 is Cb, below 63.5 is Cr. Anything between is taken as the opposite of the
  // previous line, or by row parity on the first.
  const double v = pixel_value(p, rate, 0.0915, 0.0035, 0, 1);
  ChromaKind kind;
  if (std::fabs(v - 127.5) > 64.0) {
    kind = v > 127.5 ? ChromaKind::Cb : ChromaKind::Cr;
  } else if (st.previous_kind == ChromaKind::Cr) {
    kind = ChromaKind::Cb;
  } else if (st.previous_kind == ChromaKind::Cb) {
    kind = ChromaKind::Cr;
  } else {
    kind = row % 2 == 1 ? ChromaKind::Cb : ChromaKind::Cr;
  }
  std::vector<double> y(w), chroma(w);
  for (std::size_t x = 0; x < w; ++x) {
    y[x] = pixel_value(p, rate, 0.003, 0.088, x, w);
    chroma[x] = pixel_value(p, rate, 0.097, 0.0433, x, w);
  }
  const Row out = row_of(canvas, w, row);
  if (kind == ChromaKind::Cr) {
    // This line's Cb has not arrived yet, so the row is drawn with the last one saved, or neutral.
    // The Cb line that follows redraws it.
    for (std::size_t x = 0; x < w; ++x) put_ycc(out, x, y[x], chroma[x], at_or(st.saved_cb, x, 128.0));
    st.saved_luminance = std::move(y);
    st.saved_cr = std::move(chroma);
    st.previous_kind = ChromaKind::Cr;
    return;
  }
  for (std::size_t x = 0; x < w; ++x) put_ycc(out, x, y[x], at_or(st.saved_cr, x, 128.0), chroma[x]);
  // Row 10 carrying Cr and row 11 carrying Cb share both differences, so row 10 is drawn again
  // with row 11's Cb. This needs previous_kind as the line before left it, so it is updated last.
  if (st.previous_kind == ChromaKind::Cr && row >= 1) {
    const Row above = row_of(canvas, w, row - 1);
    const std::size_t n = std::min(st.saved_luminance.size(), w);
    for (std::size_t x = 0; x < n; ++x)
      put_ycc(above, x, st.saved_luminance[x], at_or(st.saved_cr, x, 128.0), chroma[x]);
  }
  st.saved_cb = std::move(chroma);
  st.previous_kind = ChromaKind::Cb;
}

}  // namespace

void decode_line(sstv::LineDecoderState& state, const sstv::ProductView& p, double rate, const SstvMode& mode,
                 std::size_t row, std::span<std::uint8_t> canvas) {
  const std::size_t w = mode.width;
  const double s = mode.scan_seconds;
  switch (mode.family) {
    case ModeFamily::Pd: {
      const Row r0 = row_of(canvas, w, row);
      const Row r1 = row_of(canvas, w, row + 1);
      for (std::size_t x = 0; x < w; ++x) {
        // One line of products holds two rows: luminance, shared Cr and Cb, then the second
        // luminance.
        const double y0 = pixel_value(p, rate, 0.00208, s, x, w);
        const double cr = pixel_value(p, rate, s + 0.00208, s, x, w);
        const double cb = pixel_value(p, rate, 2 * s + 0.00208, s, x, w);
        const double y1 = pixel_value(p, rate, 3 * s + 0.00208, s, x, w);
        put_ycc(r0, x, y0, cr, cb);
        put_ycc(r1, x, y1, cr, cb);
      }
      break;
    }
    case ModeFamily::Martin: {
      const Row r = row_of(canvas, w, row);
      for (std::size_t x = 0; x < w; ++x) {
        // Each scan follows another 0.572 ms gap, so blue starts after two gaps and red after
        // three.
        const double g = pixel_value(p, rate, 0.000572, s, x, w);
        const double b = pixel_value(p, rate, s + 0.001144, s, x, w);
        const double red = pixel_value(p, rate, 2 * s + 0.001716, s, x, w);
        put(r, x, red, g, b);
      }
      break;
    }
    case ModeFamily::Scottie: {
      const Row r = row_of(canvas, w, row);
      for (std::size_t x = 0; x < w; ++x) {
        const double red = pixel_value(p, rate, 0.0015, s, x, w);
        // Without a preceding line_start, green and blue are 0 and only red shows.
        put(r, x, red, at_or(state.green, x, 0.0), at_or(state.blue, x, 0.0));
      }
      break;
    }
    case ModeFamily::Robot36: decode_robot36(state, p, rate, w, row, canvas); break;
    case ModeFamily::Robot72: {
      const Row r = row_of(canvas, w, row);
      for (std::size_t x = 0; x < w; ++x) {
        // The colour differences last half as long as luminance but are spread over the same
        // width.
        const double y = pixel_value(p, rate, 0.003, 0.138, x, w);
        const double cr = pixel_value(p, rate, 0.147, 0.069, x, w);
        const double cb = pixel_value(p, rate, 0.222, 0.069, x, w);
        put_ycc(r, x, y, cr, cb);
      }
      break;
    }
    case ModeFamily::Wraase: {
      const Row r = row_of(canvas, w, row);
      for (std::size_t x = 0; x < w; ++x) {
        const double red = pixel_value(p, rate, 0.0005, s, x, w);
        const double g = pixel_value(p, rate, s + 0.0005, s, x, w);
        const double b = pixel_value(p, rate, 2 * s + 0.0005, s, x, w);
        put(r, x, red, g, b);
      }
      break;
    }
  }
}

}  // namespace sstv_modes
