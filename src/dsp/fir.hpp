// Windowed-sinc FIR design and a FIR filter for complex samples through real taps.
//
//   auto taps = dsp::lowpass_hamming(48000, 1000, 121);   // odd length, unity gain at 0 Hz
//   auto fir = dsp::Fir::create(*taps);
//   std::complex<double> y = fir->filter(x);               // one sample, newest against taps[0]
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace dsp {

// Hamming-windowed sinc low-pass of `length` taps (odd), cut-off `cutoff_hz` at `rate`:
// tap n = w(n)·s(n − c), c = (length − 1)/2, s(t) = sin(2π·cutoff·t/rate)/(π·t) and 2·cutoff/rate
// at t = 0, w(n) = 0.54 − 0.46·cos(2π·n/(length − 1)); divided by their sum.
core::Result<std::vector<double>> lowpass_hamming(double rate, double cutoff_hz, std::size_t length);

class Fir {
 public:
  // A filter that passes its input unchanged (one tap of 1).
  Fir() : Fir(std::vector<double>{1.0}) {}
  static core::Result<Fir> create(std::vector<double> taps);

  // One sample in, one out: Σ taps[k]·x[n − k].
  std::complex<double> filter(std::complex<double> x) {
    // Real and imaginary parts interleaved, each sample stored twice (at w and w + L), so the
    // newest L samples are contiguous; reversed taps then read them forwards.
    double* line = line_.data();
    const std::size_t w = write_, n = length_;
    line[2 * w] = x.real();
    line[2 * w + 1] = x.imag();
    line[2 * (w + n)] = x.real();
    line[2 * (w + n) + 1] = x.imag();
    const double* l = line + 2 * (w + 1);
    const double* h = reversed_.data();
    double acc[4] = {};
    std::size_t k = 0;
    for (; k + 2 <= n; k += 2) {
      acc[0] += h[k] * l[2 * k];
      acc[1] += h[k] * l[2 * k + 1];
      acc[2] += h[k + 1] * l[2 * k + 2];
      acc[3] += h[k + 1] * l[2 * k + 3];
    }
    for (; k < n; ++k) {
      acc[0] += h[k] * l[2 * k];
      acc[1] += h[k] * l[2 * k + 1];
    }
    write_ = w + 1 == n ? 0 : w + 1;
    return {acc[0] + acc[2], acc[1] + acc[3]};
  }
  // In place.
  void process(std::span<std::complex<double>> x);
  // Back to a zero history.
  void reset();

  std::span<const double> taps() const { return taps_; }
  std::size_t length() const { return length_; }

 private:
  explicit Fir(std::vector<double> taps);
  std::vector<double> taps_;
  std::vector<double> reversed_;
  std::vector<double> line_;  // 4L values
  std::size_t length_ = 0;
  std::size_t write_ = 0;
};

}  // namespace dsp
