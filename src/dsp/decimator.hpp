// Decimating FIR for complex float samples through real taps: one output for every `factor`-th
// input, each the dot product of the taps (the first against the oldest sample) with the newest
// taps.size() inputs, zeros before the first. The taps are stored paired for dsp::dot, the history
// is linear, and outputs are computed four at a time with dsp::dot4, which gives each the same
// bits as dsp::dot.
//
//   auto fir = dsp::DecimatingFir::create(dsp::blackman_lowpass_unity(40, 0.084, 81), 5, 1280);
//   std::copy(x.begin(), x.end(), fir->input().begin());      // up to block() new samples …
//   std::size_t n = fir->filter(x.size(), out);                // … filtered: n outputs in out
//   fir->process(samples, outputs);                            // any count, outputs appended
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace dsp {

class DecimatingFir {
 public:
  DecimatingFir() : DecimatingFir(std::vector<float>{1.0f}, 1, 1) {}
  // Taps not empty and finite, factor ≥ 1, block ≥ 1 (the most input samples of one `filter`).
  static core::Result<DecimatingFir> create(std::vector<float> taps, std::size_t factor, std::size_t block);

  // Room for the next block() input samples.
  std::span<std::complex<float>> input() { return {history_.data() + keep_, block_}; }
  // Filters the first `count` (≤ block()) samples written to input(); writes the outputs they
  // complete to `out` (room for count / factor + 1) and returns their number.
  std::size_t filter(std::size_t count, std::complex<float>* out);
  // Any number of samples; the outputs are appended.
  void process(std::span<const std::complex<float>> in, std::vector<std::complex<float>>& out);
  // Back to a zero history and the phase of a new filter.
  void reset();

  std::span<const float> taps() const { return taps_; }
  std::size_t factor() const { return factor_; }
  std::size_t block() const { return block_; }

 private:
  DecimatingFir(std::vector<float> taps, std::size_t factor, std::size_t block);
  std::vector<float> taps_;
  std::vector<float> paired_;
  // The last taps.size() − 1 inputs, oldest first, then room for a block of new ones.
  std::vector<std::complex<float>> history_;
  std::size_t keep_ = 0;
  std::size_t factor_ = 1;
  std::size_t block_ = 1;
  std::size_t count_ = 0;  // inputs since the last output
};

}  // namespace dsp
