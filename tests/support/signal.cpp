#include "support/signal.hpp"

#include <cmath>
#include <numbers>

namespace test_support {

double goertzel_power(std::span<const float> samples, double hz, double rate) {
  if (samples.empty()) return 0.0;
  const double w = 2.0 * std::numbers::pi * hz / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (const float x : samples) {
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  const double n = static_cast<double>(samples.size());
  return 4.0 * power / (n * n);
}

}  // namespace test_support
