/*
 * Scores the latest window of samples against a set of reference tones through cosine and sine
 * sums, normalised by the window's own energy. create checks the settings, sizes the ring and has
 * retune build the tables; samples then enter through push or process, and energies reads the
 * window without changing it. The tables hold n_ entries per reference, one reference after
 * another, in the float or the double vectors as precision_ selects.
 */
#include "dsp/tone_correlator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace dsp {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

// Dot product with eight independent float lanes, a shape the vectoriser maps onto SIMD registers.
inline double lane_dot(const float* a, const float* b, std::size_t n) {
  float acc[8] = {};
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8)
    for (std::size_t j = 0; j < 8; ++j) acc[j] += a[k + j] * b[k + j];
  // The remainder is summed first, in double: with n = 20 the lanes take products 0 to 15 and this
  // loop 16 to 19.
  double sum = 0.0;
  for (; k < n; ++k) sum += static_cast<double>(a[k]) * b[k];
  for (float v : acc) sum += v;
  return sum;
}

// Σ x², and Σ x·cos, Σ x·sin of two references in one pass over the window (five independent
// chains), each a double sum in sample order: the same numbers as one pass per sum.
double fused_sums(const float* x, std::size_t n, const double* cos, const double* sin, double* cc, double* ss) {
  double s = 0.0, c0 = 0.0, q0 = 0.0, c1 = 0.0, q1 = 0.0;
  // The second reference's row follows the first directly, so both tables must hold 2n entries.
  const double* cos1 = cos + n;
  const double* sin1 = sin + n;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = x[i];
    s += v * v;
    c0 += v * cos[i];
    q0 += v * sin[i];
    c1 += v * cos1[i];
    q1 += v * sin1[i];
  }
  cc[0] = c0, ss[0] = q0, cc[1] = c1, ss[1] = q1;
  return s;
}

}  // namespace

core::Result<ToneCorrelator> ToneCorrelator::create(double rate, std::size_t window,
                                                    std::span<const double> frequencies, Precision precision) {
  if (!(std::isfinite(rate) && rate > 0.0) || window == 0)
    return core::fail(fmt::format("Corrélateur invalide : fenêtre de {} échantillons à {} Hz", window, rate));
  for (double f : frequencies)
    if (!std::isfinite(f)) return core::fail(fmt::format("Fréquence de référence invalide : {}", f));
  ToneCorrelator c;
  c.rate_ = rate;
  c.precision_ = precision;
  c.n_ = window;
  // The zeros stand for samples not yet pushed, so a partly filled window reads as silence
  // followed by signal.
  c.ring_.assign(2 * window, 0.0f);
  c.retune(frequencies);
  return c;
}

// Leaves the ring alone, so the next energies call scores the samples already held. It relies on
// n_, rate_ and precision_ being set.
void ToneCorrelator::retune(std::span<const double> frequencies) {
  refs_ = frequencies.size();
  const std::size_t size = refs_ * n_;
  if (precision_ == Precision::Single) {
    cos_.assign(size, 0.0f);
    sin_.assign(size, 0.0f);
  } else {
    cos_d_.assign(size, 0.0);
    sin_d_.assign(size, 0.0);
  }
  for (std::size_t r = 0; r < refs_; ++r)
    for (std::size_t k = 0; k < n_; ++k) {
      if (precision_ == Precision::Single) {
        const double a = two_pi * frequencies[r] * static_cast<double>(k) / rate_;
        cos_[r * n_ + k] = static_cast<float>(std::cos(a));
        sin_[r * n_ + k] = static_cast<float>(std::sin(a));
      } else {
        const double t = two_pi * static_cast<double>(k) / rate_;
        cos_d_[r * n_ + k] = std::cos(frequencies[r] * t);
        sin_d_[r * n_ + k] = std::sin(frequencies[r] * t);
      }
    }
}

void ToneCorrelator::process(std::span<const float> x) {
  for (float v : x) push(v);
}

void ToneCorrelator::reset() {
  // Moving write_ alone would not do: energies reads the whole window whatever filled_ says.
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  write_ = 0;
  filled_ = 0;
}

double ToneCorrelator::energies(double* out, double silence) const {
  // With n_ = 4 and six pushes, write_ is 2 and ring_[2 … 5] holds samples 2, 3, 4, 5.
  const float* x = ring_.data() + write_;  // oldest sample first
  const double n = static_cast<double>(n_);
  if (precision_ == Precision::Single) {
    const double s = lane_dot(x, x, n_);
    if (s <= silence || n_ == 0) {
      std::fill(out, out + refs_, 0.0);
      return s;
    }
    for (std::size_t r = 0; r < refs_; ++r) {
      const double cc = lane_dot(x, cos_.data() + r * n_, n_);
      const double ss = lane_dot(x, sin_.data() + r * n_, n_);
      // A steady tone of amplitude A gives cc² + ss² ≈ (A·N/2)² and s ≈ A²·N/2, so the quotient is
      // about 1 whatever A and the phase are.
      out[r] = 2.0 * (cc * cc + ss * ss) / (s * n);
    }
    return s;
  }
  if (refs_ == 2) {  // the FSK pair: one pass
    double cc[2], ss[2];
    // S comes out of the same pass as the correlations, so the silence test can only follow it.
    const double s = fused_sums(x, n_, cos_d_.data(), sin_d_.data(), cc, ss);
    if (s <= silence) {
      std::fill(out, out + refs_, 0.0);
      return s;
    }
    for (std::size_t r = 0; r < refs_; ++r) out[r] = 2.0 * (cc[r] * cc[r] + ss[r] * ss[r]) / (s * n);
    return s;
  }
  double s = 0.0;
  for (std::size_t i = 0; i < n_; ++i) s += static_cast<double>(x[i]) * x[i];
  if (s <= silence || n_ == 0) {
    std::fill(out, out + refs_, 0.0);
    return s;
  }
  for (std::size_t r = 0; r < refs_; ++r) {
    const double* c = cos_d_.data() + r * n_;
    const double* sn = sin_d_.data() + r * n_;
    double cc = 0.0, ss = 0.0;
    for (std::size_t i = 0; i < n_; ++i) {
      const double v = x[i];
      cc += v * c[i];
      ss += v * sn[i];
    }
    out[r] = 2.0 * (cc * cc + ss * ss) / (s * n);
  }
  return s;
}

}  // namespace dsp
