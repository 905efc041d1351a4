#include "modem/ofdm_probe.hpp"

#include <cmath>
#include <numbers>

namespace test_support {

std::vector<std::complex<double>> symbol_cells(std::span<const float> samples, const drm_cells::CellPlan& plan,
                                               std::size_t frame, std::size_t symbol, double gain, std::size_t offset) {
  using C = std::complex<double>;
  const std::size_t n = plan.fft_len, guard = plan.guard_len, count = plan.carriers();
  const double w = 2.0 * std::numbers::pi * 350.0 / 48000.0;
  const std::size_t start = offset + frame * drm_cells::FRAME_SAMPLES + symbol * (n + guard) + guard;
  const double m0 = static_cast<double>(start - offset);
  const auto carrier = [&](std::size_t c) { return static_cast<double>(plan.kmin + static_cast<int>(c)); };

  // Correlation with each carrier's tone b_k(t) = e^(j(2πkt/n + w(m0 + t))).
  std::vector<C> corr(count);
  for (std::size_t c = 0; c < count; ++c) {
    C acc{};
    for (std::size_t t = 0; t < n; ++t) {
      const double a = 2.0 * std::numbers::pi * carrier(c) * static_cast<double>(t) / static_cast<double>(n) +
                       w * (m0 + static_cast<double>(t));
      acc += static_cast<double>(samples[start + t]) * std::polar(1.0, -a);
    }
    corr[c] = 2.0 * acc / gain;
  }
  // Leakage of the mirrored tone of carrier k into the correlation with carrier q:
  // Σ_t e^(−j(2π(k + q)t/n + 2w(m0 + t))), a geometric series.
  std::vector<C> leak(count * count);
  for (std::size_t q = 0; q < count; ++q)
    for (std::size_t k = 0; k < count; ++k) {
      const double alpha = 2.0 * std::numbers::pi * (carrier(k) + carrier(q)) / static_cast<double>(n) + 2.0 * w;
      const C r = std::polar(1.0, -alpha);
      const C sum = (1.0 - std::pow(r, static_cast<double>(n))) / (1.0 - r);
      leak[q * count + k] = std::polar(1.0, -2.0 * w * m0) * sum;
    }
  std::vector<C> z(count), next(count);
  for (std::size_t c = 0; c < count; ++c) z[c] = corr[c] / static_cast<double>(n);
  for (int round = 0; round < 40; ++round) {
    for (std::size_t q = 0; q < count; ++q) {
      C mirrored{};
      for (std::size_t k = 0; k < count; ++k) mirrored += leak[q * count + k] * std::conj(z[k]);
      next[q] = (corr[q] - mirrored) / static_cast<double>(n);
    }
    z.swap(next);
  }
  return z;
}

std::vector<std::complex<double>> frame_cells(std::span<const float> samples, const drm_cells::CellPlan& plan,
                                              std::size_t frame, double gain, std::size_t offset) {
  std::vector<std::complex<double>> out;
  for (std::size_t s = 0; s < plan.symbols; ++s) {
    const auto cells = symbol_cells(samples, plan, frame, s, gain, offset);
    out.insert(out.end(), cells.begin(), cells.end());
  }
  return out;
}

}  // namespace test_support
