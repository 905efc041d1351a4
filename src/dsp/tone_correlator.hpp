// Sliding tone correlator: the last N samples against complex references at a set of frequencies
// (no window function). The normalised energy of reference f over the window x[0 … N−1], oldest
// first, with S = Σ x²:  E(f) = 2·((Σ x·cos)² + (Σ x·sin)²) / (S·N), about 1 for a steady tone at
// f filling the window and about 0 far from it.
//
//   auto c = dsp::ToneCorrelator::create(48000, 192, std::vector{1200.0, 1500.0});
//   c->push(x);                 // one sample; process(span) for several
//   double e[2]; c->energies(e);
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace dsp {

class ToneCorrelator {
 public:
  // Single: float references at angle 2π·f·k/rate and sums in eight float lanes (fast).
  // Double: double references at angle f·(2π·k/rate) and double sums in sample order.
  enum class Precision { Single, Double };

  ToneCorrelator() = default;  // no window, no references
  static core::Result<ToneCorrelator> create(double rate, std::size_t window, std::span<const double> frequencies,
                                             Precision precision = Precision::Single);

  void push(float x) {
    if (n_ == 0) return;
    // Stored twice over so that the window, oldest sample first, is contiguous at write_.
    ring_[write_] = x;
    ring_[write_ + n_] = x;
    write_ = write_ + 1 == n_ ? 0 : write_ + 1;
    if (filled_ < n_) ++filled_;
  }
  void process(std::span<const float> x);

  // E(f) of every reference into out (references() values) and S as the result; all energies are
  // 0 when S ≤ silence.
  double energies(double* out, double silence = 1e-12) const;
  // The same window against new frequencies (same count or not, same rate and precision).
  void retune(std::span<const double> frequencies);
  // Back to an empty (zero) window.
  void reset();

  std::size_t window() const { return n_; }
  std::size_t references() const { return refs_; }
  // N samples have been pushed since creation or reset.
  bool full() const { return filled_ == n_; }

 private:
  double rate_ = 0.0;
  Precision precision_ = Precision::Single;
  std::size_t n_ = 0;
  std::size_t refs_ = 0;
  std::size_t write_ = 0;
  std::size_t filled_ = 0;
  std::vector<float> ring_;  // 2N samples
  std::vector<float> cos_;   // refs × N (Single)
  std::vector<float> sin_;
  std::vector<double> cos_d_;  // refs × N (Double)
  std::vector<double> sin_d_;
};

}  // namespace dsp
