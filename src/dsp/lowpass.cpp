/*
 * Samples a Blackman-windowed sinc around a given centre and, in the second function, scales the
 * taps to unit sum.
 */
#include "dsp/lowpass.hpp"

#include <cmath>
#include <numbers>

namespace dsp {

std::vector<float> blackman_lowpass(double centre, double cutoff, std::size_t count) {
  constexpr double pi = std::numbers::pi;
  std::vector<float> taps(count);
  const double span = count > 1 ? static_cast<double>(count - 1) : 1.0;
  for (std::size_t n = 0; n < count; ++n) {
    const double x = static_cast<double>(n);
    // The window depends on count alone, so the taps are symmetric only when centre is (count − 1)
    // / 2, as 240 is for 481.
    const double w =
        count > 1 ? 0.42 - 0.5 * std::cos(2.0 * pi * x / span) + 0.08 * std::cos(4.0 * pi * x / span) : 1.0;
    const double d = x - centre;
    const double s = d == 0.0 ? 2.0 * cutoff : std::sin(2.0 * pi * cutoff * d) / (pi * d);
    taps[n] = static_cast<float>(w * s);
  }
  return taps;
}

std::vector<float> blackman_lowpass_unity(double centre, double cutoff, std::size_t count) {
  auto taps = blackman_lowpass(centre, cutoff, count);
  // With count 0 both loops are skipped and the zero sum divides nothing.
  double sum = 0.0;
  for (const float t : taps) sum += t;
  for (float& t : taps) t = static_cast<float>(t / sum);
  return taps;
}

}  // namespace dsp
