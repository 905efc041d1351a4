#include "dsp/fft.hpp"

#include <immintrin.h>

#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace dsp {

namespace {

// Every butterfly is b' = a − w·b, a' = a + w·b with w·b = (wr·br − wi·bi, wr·bi + wi·br), in that
// order of operations whatever the path, so all paths give the same bits. The work is done on the
// real and imaginary parts in separate arrays.

// Stages with butterflies 1 and 2 apart, scalar (for n < 16).
void first_stages(float* re, float* im, std::size_t n, const float* wr, const float* wi) {
  for (std::size_t h = 1; h <= 2 && h < n; h <<= 1)
    for (std::size_t s = 0; s < n; s += 2 * h)
      for (std::size_t j = 0; j < h; ++j) {
        const std::size_t a = s + j, b = a + h;
        const float tr = wr[h + j] * re[b] - wi[h + j] * im[b];
        const float ti = wr[h + j] * im[b] + wi[h + j] * re[b];
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
}

// b' = a − w·b, a' = a + w·b on four lanes.
inline void butterfly(__m128& a_re, __m128& a_im, __m128& b_re, __m128& b_im, __m128 w_re, __m128 w_im) {
  const __m128 tr = _mm_sub_ps(_mm_mul_ps(w_re, b_re), _mm_mul_ps(w_im, b_im));
  const __m128 ti = _mm_add_ps(_mm_mul_ps(w_re, b_im), _mm_mul_ps(w_im, b_re));
  b_re = _mm_sub_ps(a_re, tr);
  b_im = _mm_sub_ps(a_im, ti);
  a_re = _mm_add_ps(a_re, tr);
  a_im = _mm_add_ps(a_im, ti);
}

// The same two stages on four groups of four at a time (n ≥ 16): each group transposed into lanes.
void first_stages_sse(float* re, float* im, std::size_t n, const float* wr, const float* wi) {
  const __m128 w1_re = _mm_set1_ps(wr[1]), w1_im = _mm_set1_ps(wi[1]);
  const __m128 w2_re = _mm_set1_ps(wr[2]), w2_im = _mm_set1_ps(wi[2]);
  const __m128 w3_re = _mm_set1_ps(wr[3]), w3_im = _mm_set1_ps(wi[3]);
  for (std::size_t s = 0; s < n; s += 16) {
    __m128 r0 = _mm_loadu_ps(re + s), r1 = _mm_loadu_ps(re + s + 4), r2 = _mm_loadu_ps(re + s + 8),
           r3 = _mm_loadu_ps(re + s + 12);
    __m128 i0 = _mm_loadu_ps(im + s), i1 = _mm_loadu_ps(im + s + 4), i2 = _mm_loadu_ps(im + s + 8),
           i3 = _mm_loadu_ps(im + s + 12);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
    butterfly(r0, i0, r1, i1, w1_re, w1_im);
    butterfly(r2, i2, r3, i3, w1_re, w1_im);
    butterfly(r0, i0, r2, i2, w2_re, w2_im);
    butterfly(r1, i1, r3, i3, w3_re, w3_im);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
    _mm_storeu_ps(re + s, r0), _mm_storeu_ps(re + s + 4, r1), _mm_storeu_ps(re + s + 8, r2),
        _mm_storeu_ps(re + s + 12, r3);
    _mm_storeu_ps(im + s, i0), _mm_storeu_ps(im + s + 4, i1), _mm_storeu_ps(im + s + 8, i2),
        _mm_storeu_ps(im + s + 12, i3);
  }
}

// One stage with butterflies h apart, four at a time (h ≥ 4).
void stage_sse(float* re, float* im, std::size_t n, std::size_t h, const float* wr, const float* wi) {
  for (std::size_t s = 0; s < n; s += 2 * h)
    for (std::size_t j = 0; j < h; j += 4) {
      const std::size_t a = s + j, b = a + h;
      const __m128 w_re = _mm_loadu_ps(wr + h + j), w_im = _mm_loadu_ps(wi + h + j);
      __m128 b_re = _mm_loadu_ps(re + b), b_im = _mm_loadu_ps(im + b);
      __m128 a_re = _mm_loadu_ps(re + a), a_im = _mm_loadu_ps(im + a);
      butterfly(a_re, a_im, b_re, b_im, w_re, w_im);
      _mm_storeu_ps(re + b, b_re);
      _mm_storeu_ps(im + b, b_im);
      _mm_storeu_ps(re + a, a_re);
      _mm_storeu_ps(im + a, a_im);
    }
}

// The same, eight at a time (h ≥ 8). No fused multiply-add: the products are rounded as above.
__attribute__((target("avx"))) void stage_avx(float* re, float* im, std::size_t n, std::size_t h, const float* wr,
                                              const float* wi) {
  for (std::size_t s = 0; s < n; s += 2 * h)
    for (std::size_t j = 0; j < h; j += 8) {
      const std::size_t a = s + j, b = a + h;
      const __m256 w_re = _mm256_loadu_ps(wr + h + j), w_im = _mm256_loadu_ps(wi + h + j);
      const __m256 b_re = _mm256_loadu_ps(re + b), b_im = _mm256_loadu_ps(im + b);
      const __m256 a_re = _mm256_loadu_ps(re + a), a_im = _mm256_loadu_ps(im + a);
      const __m256 tr = _mm256_sub_ps(_mm256_mul_ps(w_re, b_re), _mm256_mul_ps(w_im, b_im));
      const __m256 ti = _mm256_add_ps(_mm256_mul_ps(w_re, b_im), _mm256_mul_ps(w_im, b_re));
      _mm256_storeu_ps(re + b, _mm256_sub_ps(a_re, tr));
      _mm256_storeu_ps(im + b, _mm256_sub_ps(a_im, ti));
      _mm256_storeu_ps(re + a, _mm256_add_ps(a_re, tr));
      _mm256_storeu_ps(im + a, _mm256_add_ps(a_im, ti));
    }
}

}  // namespace

core::Result<Fft> Fft::create(std::size_t n) {
  if (n < 2 || (n & (n - 1)) != 0) return core::fail(fmt::format("Taille de FFT invalide : {}", n));
  return Fft(n);
}

Fft::Fft(std::size_t n) : n_(n), twiddle_re_(n), twiddle_im_(n), reversed_(n) {
  // e^(−2πi·j/n) for j < n/2, then each stage takes every (n/2h)-th of them.
  std::vector<std::complex<float>> base(n / 2);
  for (std::size_t j = 0; j < n / 2; ++j) {
    const double a = -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n);
    base[j] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
  }
  for (std::size_t h = 1; h < n; h <<= 1)
    for (std::size_t j = 0; j < h; ++j) {
      twiddle_re_[h + j] = base[j * (n / (2 * h))].real();
      twiddle_im_[h + j] = base[j * (n / (2 * h))].imag();
    }
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < n) ++bits;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t r = 0;
    for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    reversed_[i] = static_cast<std::uint32_t>(r);
  }
}

void Fft::forward(std::span<std::complex<float>> x) const {
  const std::size_t n = n_;
  if (x.size() != n) return;
  static const bool avx = __builtin_cpu_supports("avx");
  // Scratch of the calling thread, kept between calls.
  thread_local std::vector<float> work;
  if (work.size() < 2 * n) work.resize(2 * n);
  float* re = work.data();
  float* im = re + n;
  for (std::size_t i = 0; i < n; ++i) {
    const std::complex<float> v = x[reversed_[i]];
    re[i] = v.real();
    im[i] = v.imag();
  }
  const float* wr = twiddle_re_.data();
  const float* wi = twiddle_im_.data();
  if (n >= 16)
    first_stages_sse(re, im, n, wr, wi);
  else
    first_stages(re, im, n, wr, wi);
  for (std::size_t h = 4; h < n; h <<= 1) {
    if (avx && h >= 8)
      stage_avx(re, im, n, h, wr, wi);
    else
      stage_sse(re, im, n, h, wr, wi);
  }
  float* out = reinterpret_cast<float*>(x.data());
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 r = _mm_loadu_ps(re + i), m = _mm_loadu_ps(im + i);
    _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(r, m));
    _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(r, m));
  }
  for (; i < n; ++i) x[i] = {re[i], im[i]};
}

}  // namespace dsp
