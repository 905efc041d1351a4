/*
 * Makes and measures test signals: tone and mean power, seeded noise scaled to a wanted SNR,
 * frequency shifts, echoes and picture PSNR. add_noise takes the power from mean_power when none
 * is given, turns it into a deviation with noise_sigma_for_snr and adds white_noise of that
 * deviation. shift_frequency and an echo with drift both go through analytic_signal, which works
 * in FFT blocks, then turn the phase of the complex samples and keep the real part.
 */
#include "support/signal.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>

namespace test_support {

namespace {
constexpr double kPi = std::numbers::pi;
}

double goertzel_power(std::span<const float> samples, double hz, double rate) {
  if (samples.empty()) return 0.0;
  const double w = 2.0 * kPi * hz / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (const float x : samples) {
    // A resonator tuned to the tone; the last two states are all that the power formula below
    // needs.
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Squared DFT magnitude at hz, taken from the last two states. A sine of amplitude A has
  // magnitude about A·n/2, so 4/n² brings the result back to A².
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  const double n = static_cast<double>(samples.size());
  return 4.0 * power / (n * n);
}

double mean_power(std::span<const float> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (const float x : samples) sum += static_cast<double>(x) * x;
  return sum / static_cast<double>(samples.size());
}

std::vector<float> white_noise(std::size_t count, double sigma, std::uint64_t seed) {
  // A new generator per call, so a seed repeats its noise whatever was drawn before.
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> dist(0.0, sigma);
  std::vector<float> out(count);
  for (auto& v : out) v = static_cast<float>(dist(gen));
  return out;
}

double noise_sigma_for_snr(double signal_power, double snr_db, double rate, double bandwidth_hz) {
  // White noise of variance σ² spreads evenly over 0 .. rate/2; a band B of it holds σ²·B/(rate/2).
  const double noise_in_band = signal_power / std::pow(10.0, snr_db / 10.0);
  // With power 0.5, 10 dB, rate 48000 and a 2500 Hz band: 0.05 in the band, 0.05 · 24000 / 2500 =
  // 0.48 over the whole spectrum, sigma about 0.69.
  return std::sqrt(noise_in_band * (rate / 2.0) / bandwidth_hz);
}

std::vector<float> add_noise(std::span<const float> signal, double snr_db, double rate, std::uint64_t seed,
                             double signal_power, double bandwidth_hz) {
  // Silence lowers the mean: a tone that fills half the samples measures half its power and gets 3
  // dB less noise, unless the caller passes the tone's own power.
  const double ps = signal_power > 0.0 ? signal_power : mean_power(signal);
  const auto noise = white_noise(signal.size(), noise_sigma_for_snr(ps, snr_db, rate, bandwidth_hz), seed);
  std::vector<float> out(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) out[i] = signal[i] + noise[i];
  return out;
}

std::vector<std::complex<float>> analytic_signal(std::span<const float> input, double rate) {
  // Block by block: each FFT block keeps only its centre.
  constexpr std::size_t kSize = 1 << 16, kGuard = 8192, kKeep = kSize - 2 * kGuard;
  std::vector<std::complex<float>> out(input.size());
  if (input.empty()) return out;
  // Both plans work in place on this one buffer, so each block must be filled, transformed, masked
  // and transformed back before the next.
  fftwf_complex* buf = fftwf_alloc_complex(kSize);
  const fftwf_plan fwd = fftwf_plan_dft_1d(kSize, buf, buf, FFTW_FORWARD, FFTW_ESTIMATE);
  const fftwf_plan inv = fftwf_plan_dft_1d(kSize, buf, buf, FFTW_BACKWARD, FFTW_ESTIMATE);
  // Positive frequencies doubled, negative ones removed. The mask rolls off smoothly over the
  // lowest and highest kEdgeHz so the kernel is short and the block edges cannot be heard.
  constexpr double kEdgeHz = 100.0;
  std::vector<double> mask(kSize / 2);
  for (std::size_t k = 0; k < kSize / 2; ++k) {
    const double f = static_cast<double>(k) * rate / kSize;
    const double d = std::min(f, rate / 2.0 - f) / kEdgeHz;
    // Raised cosine from 0 at the band's ends to 2 at 100 Hz inside: at 50 Hz d is 0.5 and the
    // gain 1. It meets the flat part without a step, as 1 - cos(π) is 2.
    mask[k] = d >= 1.0 ? 2.0 : 1.0 - std::cos(kPi * d);
  }
  const auto n = static_cast<std::int64_t>(input.size());
  for (std::int64_t keep_start = 0; keep_start < n; keep_start += kKeep) {
    // The block begins 8192 samples before the part it fills, so the circular wrap of the FFT
    // lands mostly in the guards, which are dropped. Kept parts follow one another every 65536 -
    // 16384 = 49152 samples.
    const std::int64_t block_start = keep_start - static_cast<std::int64_t>(kGuard);
    for (std::size_t k = 0; k < kSize; ++k) {
      const std::int64_t i = block_start + static_cast<std::int64_t>(k);
      // The first block starts at -8192 and the last may run past the end; both read silence
      // there.
      buf[k][0] = i >= 0 && i < n ? input[static_cast<std::size_t>(i)] : 0.0f;
      buf[k][1] = 0.0f;
    }
    fftwf_execute(fwd);
    for (std::size_t k = 0; k < kSize; ++k) {
      // Bins from kSize / 2 up are the Nyquist bin and the negative frequencies.
      const float g = k < kSize / 2 ? static_cast<float>(mask[k]) : 0.0f;
      buf[k][0] *= g, buf[k][1] *= g;
    }
    fftwf_execute(inv);
    for (std::size_t k = kGuard; k < kGuard + kKeep; ++k) {
      const std::int64_t i = block_start + static_cast<std::int64_t>(k);
      if (i >= n) break;
      // FFTW does not normalise: forward then backward multiplies by kSize.
      out[static_cast<std::size_t>(i)] = {buf[k][0] / static_cast<float>(kSize), buf[k][1] / static_cast<float>(kSize)};
    }
  }
  fftwf_destroy_plan(fwd);
  fftwf_destroy_plan(inv);
  fftwf_free(buf);
  return out;
}

std::vector<float> shift_frequency(std::span<const float> input, double hz, double rate) {
  const auto z = analytic_signal(input, rate);
  std::vector<float> out(input.size());
  for (std::size_t i = 0; i < z.size(); ++i) {
    // The phase comes from the index rather than from a running sum, so rounding errors do not
    // pile up over long signals.
    const double ph = std::fmod(2.0 * kPi * hz * static_cast<double>(i) / rate, 2.0 * kPi);
    out[i] = static_cast<float>((std::complex<double>(z[i]) * std::polar(1.0, ph)).real());
  }
  return out;
}

std::vector<float> add_echo(std::span<const float> input, double rate, double delay_s, double gain, double drift_hz) {
  // A negative delay becomes 0; one longer than the input leaves the signal unchanged, since the
  // loops below then never run.
  const auto d = static_cast<std::size_t>(std::max(std::round(delay_s * rate), 0.0));
  std::vector<float> out(input.begin(), input.end());
  if (drift_hz == 0.0) {
    // Reads input and not out, otherwise the echo would itself be echoed.
    for (std::size_t i = d; i < out.size(); ++i) out[i] += static_cast<float>(gain * input[i - d]);
    return out;
  }
  const auto z = analytic_signal(input, rate);
  for (std::size_t i = d; i < out.size(); ++i) {
    const double ph = std::fmod(2.0 * kPi * drift_hz * static_cast<double>(i) / rate, 2.0 * kPi);
    out[i] += static_cast<float>(gain * (std::complex<double>(z[i - d]) * std::polar(1.0, ph)).real());
  }
  return out;
}

double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size() || a.empty()) return std::numeric_limits<double>::quiet_NaN();
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  // Identical pictures would divide by zero below.
  if (sum == 0.0) return std::numeric_limits<double>::infinity();
  const double mse = sum / static_cast<double>(a.size());
  // 255 is the peak of a byte: a mean squared error of 1 gives about 48.1 dB.
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace test_support
