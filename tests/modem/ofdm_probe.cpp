/*
 * Recovers complex carrier cells from real samples by correlating each symbol's useful part with
 * the shifted carrier tones. The tables hold what depends on the plan alone; cells_of() applies
 * them to one symbol, first correlating, then removing the mirrored tones by iteration. The two
 * public functions differ in how many symbols share one set of tables, and nothing is kept between
 * calls.
 */
#include "modem/ofdm_probe.hpp"

#include <cmath>
#include <numbers>

namespace test_support {

namespace {

using C = std::complex<double>;

// Phase advance of the 350 Hz shift in radians per sample at 48000 samples per second, about
// 0.0458.
constexpr double kShift = 2.0 * std::numbers::pi * 350.0 / 48000.0;

double carrier(const drm_cells::CellPlan& plan, std::size_t c) {
  return static_cast<double>(plan.kmin + static_cast<int>(c));
}

// e^(−j(2πkt/n + w·t)) for every carrier and t, and the mirrored tones' leakage
// Σ_t e^(−j(2π(k + q)t/n + 2w·t)) (a geometric series); both without the symbol's start phase.
struct Tables {
  std::vector<C> tones;
  // Row q, column k: what the mirror of carrier k adds to the correlation for carrier q.
  std::vector<C> leak;
};

Tables tables(const drm_cells::CellPlan& plan) {
  const std::size_t n = plan.fft_len, count = plan.carriers();
  Tables t;
  t.tones.resize(count * n);
  for (std::size_t c = 0; c < count; ++c)
    for (std::size_t i = 0; i < n; ++i)
      t.tones[c * n + i] = std::polar(
          1.0, -(2.0 * std::numbers::pi * carrier(plan, c) * static_cast<double>(i) / static_cast<double>(n) +
                 kShift * static_cast<double>(i)));
  t.leak.resize(count * count);
  for (std::size_t q = 0; q < count; ++q)
    for (std::size_t k = 0; k < count; ++k) {
      const double alpha =
          2.0 * std::numbers::pi * (carrier(plan, k) + carrier(plan, q)) / static_cast<double>(n) + 2.0 * kShift;
      const C r = std::polar(1.0, -alpha);
      // Sum of n terms in closed form; it needs alpha not to be a multiple of 2π, where the
      // denominator is zero.
      t.leak[q * count + k] = (1.0 - std::pow(r, static_cast<double>(n))) / (1.0 - r);
    }
  return t;
}

std::vector<C> cells_of(const Tables& t, std::span<const float> samples, const drm_cells::CellPlan& plan,
                        std::size_t frame, std::size_t symbol, double gain, std::size_t offset) {
  const std::size_t n = plan.fft_len, guard = plan.guard_len, count = plan.carriers();
  const std::size_t m0 = frame * drm_cells::FRAME_SAMPLES + symbol * (n + guard) + guard;
  const float* x = samples.data() + offset + m0;
  // The phase counts from the start of frame 0, so offset moves the read pointer but not the
  // phase.
  const C start = std::polar(1.0, -kShift * static_cast<double>(m0));
  std::vector<C> corr(count);
  for (std::size_t c = 0; c < count; ++c) {
    C acc{};
    for (std::size_t i = 0; i < n; ++i) acc += static_cast<double>(x[i]) * t.tones[c * n + i];
    // A real sample carries half of each complex tone, hence the 2. This makes corr[q] = n·z[q] +
    // start2·Σ leak·conj(z[k]), which the rounds below solve for z.
    corr[c] = 2.0 * acc * start / gain;
  }
  const C start2 = start * start;
  std::vector<C> z(count), next(count);
  for (std::size_t c = 0; c < count; ++c) z[c] = corr[c] / static_cast<double>(n);
  // Each round fills next from the previous z only, so carrier order does not matter; the round
  // count is fixed, without a convergence test.
  for (int round = 0; round < 40; ++round) {
    for (std::size_t q = 0; q < count; ++q) {
      C mirrored{};
      for (std::size_t k = 0; k < count; ++k) mirrored += t.leak[q * count + k] * std::conj(z[k]);
      next[q] = (corr[q] - start2 * mirrored) / static_cast<double>(n);
    }
    z.swap(next);
  }
  return z;
}

}  // namespace

std::vector<std::complex<double>> symbol_cells(std::span<const float> samples, const drm_cells::CellPlan& plan,
                                               std::size_t frame, std::size_t symbol, double gain, std::size_t offset) {
  return cells_of(tables(plan), samples, plan, frame, symbol, gain, offset);
}

std::vector<std::complex<double>> frame_cells(std::span<const float> samples, const drm_cells::CellPlan& plan,
                                              std::size_t frame, double gain, std::size_t offset) {
  const auto t = tables(plan);
  std::vector<std::complex<double>> out;
  for (std::size_t s = 0; s < plan.symbols; ++s) {
    const auto cells = cells_of(t, samples, plan, frame, s, gain, offset);
    out.insert(out.end(), cells.begin(), cells.end());
  }
  return out;
}

}  // namespace test_support
