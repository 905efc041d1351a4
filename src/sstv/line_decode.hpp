// Turning the demodulated products of one SSTV line into pixels, per mode family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sstv/sstv_modes.hpp"
#include "sstv/vis.hpp"

namespace sstv {

enum class ChromaKind : std::uint8_t { None, Cr, Cb };

// What the line decoder carries from one line to the next (Scottie scans before the sync,
// Robot 36 colour differences sent on alternate lines).
struct LineDecoderState {
  std::vector<double> green;
  std::vector<double> blue;
  std::vector<double> saved_luminance;
  std::vector<double> saved_cr;
  std::vector<double> saved_cb;
  ChromaKind previous_kind = ChromaKind::None;
};

// Products read through a repetition: sample i is data[(i + skip) / repeat], for i < n. The slant
// redraw reads its decimated store this way, each stored sum standing for `repeat` samples.
struct ProductView {
  const vis::Product* data = nullptr;
  std::size_t n = 0;
  std::size_t repeat = 1;
  std::size_t skip = 0;

  ProductView() = default;
  ProductView(std::span<const vis::Product> p) : data(p.data()), n(p.size()) {}
  ProductView(const std::vector<vis::Product>& p) : data(p.data()), n(p.size()) {}
  ProductView(const vis::Product* d, std::size_t count, std::size_t rep, std::size_t first)
      : data(d), n(count), repeat(rep), skip(first) {}
};

// Mean frequency of pixel x of a scan starting t seconds after index 0 and lasting d seconds,
// mapped to 0 … 255 (1500 Hz → 0, 2300 Hz → 255); 0 where there is no signal.
double pixel_value(const ProductView& products, double rate, double t, double d, std::size_t x, std::size_t width);

// Scottie: green and blue of the current line from the products that end at the new sync.
void line_start(LineDecoderState& state, const ProductView& products, double rate, const sstv_modes::SstvMode& mode);

// Value to byte: rounded half away from zero, limited to 0 … 255.
std::uint8_t to_byte(double v);

}  // namespace sstv

namespace sstv_modes {

// Writes row `row` (and row + 1 for Pd; may rewrite row − 1 for Robot 36) of an RGB canvas of the
// mode's width; rows at or beyond the canvas height are not written.
void decode_line(sstv::LineDecoderState& state, const sstv::ProductView& products, double rate, const SstvMode& mode,
                 std::size_t row, std::span<std::uint8_t> canvas);

}  // namespace sstv_modes
