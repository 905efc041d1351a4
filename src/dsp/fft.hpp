// Radix-2 complex FFT in single precision, for the spectrum views and the carrier searches.
//
//   auto fft = dsp::Fft::create(4096);      // a power of two ≥ 2, or a French text
//   fft->forward(buffer);                   // in place, buffer.size() == fft->size()
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace dsp {

class Fft {
 public:
  static core::Result<Fft> create(std::size_t n);

  std::size_t size() const { return n_; }

  // Forward transform in place (decimation in time, no scaling): X[k] = Σ x[j]·e^(−2πi·jk/n).
  void forward(std::span<std::complex<float>> x) const;

 private:
  explicit Fft(std::size_t n);
  std::size_t n_ = 0;
  std::vector<std::complex<float>> twiddles_;  // e^(−2πi·j/n), j < n/2
};

}  // namespace dsp
