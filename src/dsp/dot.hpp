// FIR dot products of real taps with complex samples, laid out so the compiler can vectorise them.
//
//   auto paired = dsp::paired_taps(taps);          // each tap twice: h0 h0 h1 h1 …
//   std::complex<float> y = dsp::dot(paired, x);   // Σ taps[k]·x[k], x.size() ≥ taps.size()
//   dsp::dot4(paired, x, stride, y4);              // the same at x, x + stride, x + 2·stride, x + 3·stride
//
// Interleaved complex samples are a float stream re0 im0 re1 im1 …; against the paired taps the
// product is one float dot product whose even lanes sum the real part and odd lanes the imaginary
// part. Eight independent partial sums keep the additions from waiting on each other; the
// summation order differs from a plain loop only by float rounding. `dot4` computes four products
// side by side (one dependency chain rarely fills the processor) with the same partial sums in the
// same order, so each of its results has the same bits as `dot`.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace dsp {

inline std::vector<float> paired_taps(std::span<const float> taps) {
  std::vector<float> out(2 * taps.size());
  for (std::size_t k = 0; k < taps.size(); ++k) out[2 * k] = out[2 * k + 1] = taps[k];
  return out;
}

// Σ h[k]·x[k] over the paired.size() / 2 taps; x must hold at least that many samples.
inline std::complex<float> dot(std::span<const float> paired, const std::complex<float>* x) {
  const float* xf = reinterpret_cast<const float*>(x);
  const float* h = paired.data();
  const std::size_t n = paired.size();
  float acc[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (std::size_t j = 0; j < 8; ++j) acc[j] += h[i + j] * xf[i + j];
  float re = (acc[0] + acc[4]) + (acc[2] + acc[6]), im = (acc[1] + acc[5]) + (acc[3] + acc[7]);
  for (; i + 1 < n; i += 2) {
    re += h[i] * xf[i];
    im += h[i + 1] * xf[i + 1];
  }
  return {re, im};
}

// out[m] = dot(paired, x + m·stride) for m < 4.
void dot4(std::span<const float> paired, const std::complex<float>* x, std::size_t stride, std::complex<float>* out);

inline std::complex<float> dot(std::span<const float> paired, std::span<const std::complex<float>> x) {
  return x.size() * 2 < paired.size() ? std::complex<float>{} : dot(paired, x.data());
}

}  // namespace dsp
