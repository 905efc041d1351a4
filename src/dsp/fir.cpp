/*
 * Designs odd-length low-pass taps and prepares the state on which the header's inline filter
 * runs. create checks the taps before the constructor lays out a reversed copy and a zeroed delay
 * line. process passes samples through filter in order, so history carries from one block to the
 * next until reset.
 */
#include "dsp/fir.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace dsp {

core::Result<std::vector<double>> lowpass_hamming(double rate, double cutoff_hz, std::size_t length) {
  if (length == 0 || length % 2 == 0) return core::fail(fmt::format("Longueur de filtre invalide : {}", length));
  // The negated test also refuses a NaN cut-off, since comparisons with NaN are false.
  if (!(std::isfinite(rate) && rate > 0.0 && cutoff_hz > 0.0 && cutoff_hz < rate / 2.0))
    return core::fail(fmt::format("Coupure de filtre invalide : {} Hz à {} Hz", cutoff_hz, rate));
  constexpr double two_pi = 2.0 * std::numbers::pi;
  // Whole because length is odd, so t is exactly 0 at the middle tap: 121 taps give c = 60.
  const double c = static_cast<double>(length - 1) / 2.0;
  std::vector<double> h(length);
  double sum = 0.0;
  for (std::size_t n = 0; n < length; ++n) {
    const double t = static_cast<double>(n) - c;
    const double s =
        t == 0.0 ? 2.0 * cutoff_hz / rate : std::sin(two_pi * cutoff_hz * t / rate) / (std::numbers::pi * t);
    const double w =
        length > 1 ? 0.54 - 0.46 * std::cos(two_pi * static_cast<double>(n) / static_cast<double>(length - 1)) : 1.0;
    h[n] = w * s;
    sum += h[n];
  }
  for (double& v : h) v /= sum;
  return h;
}

core::Result<Fir> Fir::create(std::vector<double> taps) {
  if (taps.empty()) return core::fail("Filtre sans coefficient");
  if (!std::all_of(taps.begin(), taps.end(), [](double v) { return std::isfinite(v); }))
    return core::fail("Coefficient de filtre invalide");
  return Fir(std::move(taps));
}

// taps_ is declared first and so initialised first; the other members must read it, not the
// moved-from parameter.
Fir::Fir(std::vector<double> taps)
    : taps_(std::move(taps)),
      reversed_(taps_.rbegin(), taps_.rend()),
      line_(4 * taps_.size(), 0.0),
      length_(taps_.size()) {}

void Fir::process(std::span<std::complex<double>> x) {
  for (auto& v : x) v = filter(v);
}

void Fir::reset() {
  std::fill(line_.begin(), line_.end(), 0.0);
  write_ = 0;
}

}  // namespace dsp
