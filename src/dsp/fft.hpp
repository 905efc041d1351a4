// Radix-2 complex FFT in single precision, for the spectrum views and the carrier searches.
//
//   auto fft = dsp::Fft::create(4096);      // a power of two ≥ 2, or a French text
//   fft->forward(buffer);                   // in place, buffer.size() == fft->size()
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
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
  // Twiddles of the stage with butterflies `h` apart at [h, 2h): e^(−2πi·j/(2h)), real and
  // imaginary parts apart, each the single-precision value of e^(−2πi·j·(n/2h)/n).
  std::vector<float> twiddle_re_, twiddle_im_;
  std::vector<std::uint32_t> reversed_;  // bit-reversed index of each position
};

}  // namespace dsp
