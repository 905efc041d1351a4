// Fractional resampler by band-limited interpolation: output sample n is the input at time
// n / ratio input samples (ratio > 1 gives more samples, as a receiver whose clock runs fast
// records). 48-tap Kaiser-windowed sinc, cut-off at 0.95 of the input's Nyquist frequency, a table
// of 1024 fractional delays with linear interpolation between neighbours. Meant for ratios near 1
// and for rising rates: below 1, content above the new Nyquist frequency folds back.
//
//   auto r = dsp::Resampler::create(1.002);
//   auto out = r->process(block);   // the outputs whose input neighbourhood has arrived
//   auto rest = r->flush();         // the rest, input beyond the end taken as silence
//   auto whole = dsp::resample(signal, 1.002);
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace dsp {

class Resampler {
 public:
  // ratio within 0.5 … 2.
  static core::Result<Resampler> create(double ratio);

  std::vector<float> process(std::span<const float> input);
  // Ends the signal: with what process gave, floor(input count × ratio) outputs in all.
  // The resampler is then back at its start.
  std::vector<float> flush();
  void reset();

  double ratio() const { return ratio_; }

 private:
  explicit Resampler(double ratio) : ratio_(ratio) {}
  // Output n from the held input; samples outside 0 … total − 1 count as 0.
  float output(std::uint64_t n, std::int64_t total) const;
  void drop_consumed();

  double ratio_ = 1.0;
  std::vector<float> held_;  // input from held_start_ on
  std::int64_t held_start_ = 0;
  std::int64_t received_ = 0;  // input samples so far
  std::uint64_t next_ = 0;     // next output index
};

// Catmull-Rom cubic through p1 (t = 0) and p2 (t = 1), with p0 and p3 as the outer neighbours;
// for complex values the real and imaginary parts are interpolated alike.
template <class T, class R>
T catmull_rom(const T& p0, const T& p1, const T& p2, const T& p3, R t) {
  return p1 + t * (R(0.5) * (p2 - p0) + t * ((R(2) * p2 + p0 - R(2.5) * p1 - R(0.5) * p3) +
                                             t * (R(1.5) * p1 - R(1.5) * p2 + R(0.5) * p3 - R(0.5) * p0)));
}

// The whole signal resampled: floor(input.size() × ratio) samples (empty for a ratio outside 0.5 … 2).
std::vector<float> resample(std::span<const float> input, double ratio);

}  // namespace dsp
