#include "dsp/fft.hpp"

#include <cmath>
#include <numbers>
#include <utility>

#include <fmt/format.h>

namespace dsp {

core::Result<Fft> Fft::create(std::size_t n) {
  if (n < 2 || (n & (n - 1)) != 0) return core::fail(fmt::format("Taille de FFT invalide : {}", n));
  return Fft(n);
}

Fft::Fft(std::size_t n) : n_(n), twiddles_(n / 2) {
  for (std::size_t j = 0; j < n / 2; ++j) {
    const double a = -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n);
    twiddles_[j] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
  }
}

void Fft::forward(std::span<std::complex<float>> x) const {
  const std::size_t n = n_;
  if (x.size() != n) return;
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  // Stage B uses every (n / B)-th twiddle of the largest stage.
  for (std::size_t b = 2; b <= n; b <<= 1) {
    const std::size_t half = b / 2, stride = n / b;
    for (std::size_t s = 0; s < n; s += b)
      for (std::size_t j = 0; j < half; ++j) {
        const std::complex<float> t = twiddles_[j * stride] * x[s + j + half];
        x[s + j + half] = x[s + j] - t;
        x[s + j] += t;
      }
  }
}

}  // namespace dsp
