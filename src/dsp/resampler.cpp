/*
 * Resamples a stream by weighting 48 neighbouring inputs per output with a shared windowed-sinc
 * table. process appends a block to the held input, emits the outputs whose neighbourhood is
 * complete, then drops input that later outputs no longer read. flush emits the remainder and
 * resets. Input positions count from the start of the stream, and held_start_ maps them to indices
 * in held_, so the way the input is cut into blocks does not change the result.
 */
#include "dsp/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace dsp {

namespace {

// 2·kHalf taps per phase, kPhases + 1 phases (the last one closes the interpolation).
class SincTable {
 public:
  static constexpr int kHalf = 24;
  static constexpr int kPhases = 1024;

  SincTable() : taps_((kPhases + 1) * 2 * kHalf) {
    constexpr double beta = 9.0, cutoff = 0.95;  // cut-off as a fraction of the Nyquist frequency
    const double i0b = bessel_i0(beta);
    for (int p = 0; p <= kPhases; ++p) {
      const double frac = static_cast<double>(p) / kPhases;
      for (int k = 0; k < 2 * kHalf; ++k) {
        // At phase 0, t is 0 for k = 23, the tap on x[i]; at phase 1024 it is 0 for k = 24, the
        // tap on x[i + 1].
        const double t = (k - kHalf + 1) - frac;  // tap k holds x[i + k - kHalf + 1]
        const double u = t / kHalf;
        const double win = std::abs(u) >= 1.0 ? 0.0 : bessel_i0(beta * std::sqrt(1.0 - u * u)) / i0b;
        const double arg = std::numbers::pi * cutoff * t;
        const double sinc = t == 0.0 ? 1.0 : std::sin(arg) / arg;
        taps_[p * 2 * kHalf + k] = static_cast<float>(cutoff * sinc * win);
      }
    }
  }
  const float* phase(int p) const { return taps_.data() + p * 2 * kHalf; }

 private:
  static double bessel_i0(double x) {
    double sum = 1.0, term = 1.0;
    // Sums the power series, each term made from the one before; for x up to 9 the terms shrink
    // from k = 5 on.
    for (int k = 1; k < 50; ++k) {
      term *= (x / (2.0 * k)) * (x / (2.0 * k));
      sum += term;
    }
    return sum;
  }
  std::vector<float> taps_;
};

const SincTable& table() {
  static const SincTable t;
  return t;
}

constexpr std::int64_t H = SincTable::kHalf;

}  // namespace

core::Result<Resampler> Resampler::create(double ratio) {
  if (!(ratio >= 0.5 && ratio <= 2.0))
    return core::fail(fmt::format("Rapport de rééchantillonnage invalide : {}", ratio));
  // Builds the table here, so the first output does not have to wait for it.
  table();
  return Resampler(ratio);
}

float Resampler::output(std::uint64_t n, std::int64_t total) const {
  // For example, n = 3 at ratio 2 gives t = 1.5, so i = 1, p = 512 and w = 0.
  const double t = static_cast<double>(n) / ratio_;
  const double base = std::floor(t);
  const auto i = static_cast<std::int64_t>(base);
  const double pf = (t - base) * SincTable::kPhases;
  const int p = std::min(static_cast<int>(pf), SincTable::kPhases - 1);
  const double w = pf - p;
  const float* a = table().phase(p);
  const float* b = table().phase(p + 1);
  double acc = 0.0;
  for (std::int64_t k = 0; k < 2 * H; ++k) {
    const std::int64_t j = i + k - H + 1;
    // The range test comes first because j can be negative near the start or reach total during
    // flush; inside the range, drop_consumed has kept every sample still needed.
    const float x = j >= 0 && j < total ? held_[static_cast<std::size_t>(j - held_start_)] : 0.0f;
    acc += x * ((1.0 - w) * a[k] + w * b[k]);
  }
  return static_cast<float>(acc);
}

void Resampler::drop_consumed() {
  // The next output reads from floor(next / ratio) − H + 1 on.
  const auto first = static_cast<std::int64_t>(std::floor(static_cast<double>(next_) / ratio_)) - H + 1;
  const std::int64_t drop = std::clamp<std::int64_t>(first - held_start_, 0, static_cast<std::int64_t>(held_.size()));
  // Erasing moves the whole tail, so it waits until 4096 samples or half of the buffer can go: of
  // 100 held, 40 stay but 50 are erased.
  if (drop < 4096 && drop * 2 < static_cast<std::int64_t>(held_.size())) return;
  held_.erase(held_.begin(), held_.begin() + drop);
  held_start_ += drop;
}

std::vector<float> Resampler::process(std::span<const float> input) {
  held_.insert(held_.end(), input.begin(), input.end());
  received_ += static_cast<std::int64_t>(input.size());
  std::vector<float> out;
  // Output n reads up to input floor(n / ratio) + H.
  while (static_cast<std::int64_t>(std::floor(static_cast<double>(next_) / ratio_)) + H < received_)
    out.push_back(output(next_++, received_));
  drop_consumed();
  return out;
}

std::vector<float> Resampler::flush() {
  // With 100 inputs at ratio 1.002 the total is 100; process has given outputs 0 to 76, and 77 to
  // 99 follow here.
  const auto total = static_cast<std::uint64_t>(std::floor(static_cast<double>(received_) * ratio_));
  std::vector<float> out;
  while (next_ < total) out.push_back(output(next_++, received_));
  reset();
  return out;
}

void Resampler::reset() {
  held_.clear();
  held_start_ = 0;
  received_ = 0;
  next_ = 0;
}

std::vector<float> resample(std::span<const float> input, double ratio) {
  auto r = Resampler::create(ratio);
  if (!r) return {};
  std::vector<float> out = r->process(input);
  const std::vector<float> rest = r->flush();
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

}  // namespace dsp
