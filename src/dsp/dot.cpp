/*
 * Computes four dot products at once, for windows of complex samples that start stride samples
 * apart, with the same additions in the same order as dot. The public entry picks an AVX or an SSE
 * version by processor; both accumulate blocks of eight floats and pass their sums to a common
 * ending that adds the lanes and the leftover pairs. Because the order of rounding is part of the
 * result, the sums must not be regrouped.
 */
#include "dsp/dot.hpp"

#include <immintrin.h>

namespace dsp {

namespace {

// Partial sum j of `dot` lives in lane j of the accumulator (lanes 0..3 in `lo`, 4..7 in `hi`).
// The end is that of `dot`: (s0 + s4) + (s2 + s6) and (s1 + s5) + (s3 + s7), then the pairs left
// over, one product at a time, each lane rounded as the scalar operation.
inline std::complex<float> finish(__m128 lo, __m128 hi, const float* h, const float* xf, std::size_t i, std::size_t n) {
  const __m128 s = _mm_add_ps(lo, hi);
  // Even lanes hold real parts and odd lanes imaginary parts, so folding lanes 2 and 3 onto 0 and
  // 1 keeps the two apart. The upper lanes of t are not used afterwards.
  __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
  for (; i + 1 < n; i += 2) {
    // Loads just two floats, one complex sample, and zeroes the rest, so nothing past the end is
    // read.
    const __m128 hv = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(h + i)));
    const __m128 xv = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(xf + i)));
    t = _mm_add_ps(t, _mm_mul_ps(hv, xv));
  }
  alignas(16) float r[4];
  _mm_store_ps(r, t);
  return {r[0], r[1]};
}

void dot4_sse(std::span<const float> paired, const std::complex<float>* x, std::size_t stride,
              std::complex<float>* out) {
  const float* h = paired.data();
  // Counts floats, not complex samples: each window spans n / 2 samples, and the last one starts
  // at x + 3 * stride.
  const std::size_t n = paired.size();
  const auto* x0 = reinterpret_cast<const float*>(x);
  const auto* x1 = reinterpret_cast<const float*>(x + stride);
  const auto* x2 = reinterpret_cast<const float*>(x + 2 * stride);
  const auto* x3 = reinterpret_cast<const float*>(x + 3 * stride);
  __m128 lo0 = _mm_setzero_ps(), lo1 = lo0, lo2 = lo0, lo3 = lo0, hi0 = lo0, hi1 = lo0, hi2 = lo0, hi3 = lo0;
  std::size_t i = 0;
  // Stops at the last full block of eight and leaves i there for finish. With n = 10, one pass
  // runs and finish adds the pair at 8.
  for (; i + 8 <= n; i += 8) {
    // The coefficients are loaded once for all four windows. Loads are unaligned because a window
    // may start at any sample.
    const __m128 hl = _mm_loadu_ps(h + i), hh = _mm_loadu_ps(h + i + 4);
    lo0 = _mm_add_ps(lo0, _mm_mul_ps(hl, _mm_loadu_ps(x0 + i)));
    hi0 = _mm_add_ps(hi0, _mm_mul_ps(hh, _mm_loadu_ps(x0 + i + 4)));
    lo1 = _mm_add_ps(lo1, _mm_mul_ps(hl, _mm_loadu_ps(x1 + i)));
    hi1 = _mm_add_ps(hi1, _mm_mul_ps(hh, _mm_loadu_ps(x1 + i + 4)));
    lo2 = _mm_add_ps(lo2, _mm_mul_ps(hl, _mm_loadu_ps(x2 + i)));
    hi2 = _mm_add_ps(hi2, _mm_mul_ps(hh, _mm_loadu_ps(x2 + i + 4)));
    lo3 = _mm_add_ps(lo3, _mm_mul_ps(hl, _mm_loadu_ps(x3 + i)));
    hi3 = _mm_add_ps(hi3, _mm_mul_ps(hh, _mm_loadu_ps(x3 + i + 4)));
  }
  out[0] = finish(lo0, hi0, h, x0, i, n);
  out[1] = finish(lo1, hi1, h, x1, i, n);
  out[2] = finish(lo2, hi2, h, x2, i, n);
  out[3] = finish(lo3, hi3, h, x3, i, n);
}

// No fused multiply-add: each product is rounded before its addition, as in `dot`.
__attribute__((target("avx"))) void dot4_avx(std::span<const float> paired, const std::complex<float>* x,
                                             std::size_t stride, std::complex<float>* out) {
  const float* h = paired.data();
  const std::size_t n = paired.size();
  const auto* x0 = reinterpret_cast<const float*>(x);
  const auto* x1 = reinterpret_cast<const float*>(x + stride);
  const auto* x2 = reinterpret_cast<const float*>(x + 2 * stride);
  const auto* x3 = reinterpret_cast<const float*>(x + 3 * stride);
  // One eight-lane sum per window stands for the lo and hi pair of the SSE version, with the same
  // partial sum in each lane.
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 hv = _mm256_loadu_ps(h + i);
    a0 = _mm256_add_ps(a0, _mm256_mul_ps(hv, _mm256_loadu_ps(x0 + i)));
    a1 = _mm256_add_ps(a1, _mm256_mul_ps(hv, _mm256_loadu_ps(x1 + i)));
    a2 = _mm256_add_ps(a2, _mm256_mul_ps(hv, _mm256_loadu_ps(x2 + i)));
    a3 = _mm256_add_ps(a3, _mm256_mul_ps(hv, _mm256_loadu_ps(x3 + i)));
  }
  // Splits the sum into lanes 0..3 and 4..7, the form finish expects.
  out[0] = finish(_mm256_castps256_ps128(a0), _mm256_extractf128_ps(a0, 1), h, x0, i, n);
  out[1] = finish(_mm256_castps256_ps128(a1), _mm256_extractf128_ps(a1, 1), h, x1, i, n);
  out[2] = finish(_mm256_castps256_ps128(a2), _mm256_extractf128_ps(a2, 1), h, x2, i, n);
  out[3] = finish(_mm256_castps256_ps128(a3), _mm256_extractf128_ps(a3, 1), h, x3, i, n);
}

}  // namespace

void dot4(std::span<const float> paired, const std::complex<float>* x, std::size_t stride, std::complex<float>* out) {
  // The processor is queried once, on the first call. dot4_avx must stay behind this test, since
  // its instructions fault on a processor without AVX.
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx)
    dot4_avx(paired, x, stride, out);
  else
    dot4_sse(paired, x, stride, out);
}

}  // namespace dsp
