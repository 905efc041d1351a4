/*
 * Turns the newest samples of a ring into a level spectrum up to about 3500 Hz, with RMS and peak.
 * make_ring fixes the capacity, push_sample_ring keeps that many recent samples, and compute_frame
 * transforms them; until the ring is full it returns an empty frame.
 */
#include "sstv/spectrum.hpp"

#include "dsp/fft.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace spectrum {

namespace {

// Limits levels to -100 dB at the lowest and keeps zero out of the logarithm.
constexpr float kFloor = 0.00001f;

float to_db(float amplitude) { return 20.0f * std::log10(std::max(amplitude, kFloor)); }

}  // namespace

// About 85 ms of samples, rounded up to a power of two for the transform: 48000 Hz gives 4080,
// hence 4096, while 8000 Hz gives 680 and gets the minimum of 1024.
std::uint64_t ring_capacity(std::uint32_t sample_rate) {
  const float scaled = static_cast<float>(sample_rate) * 0.085f;
  constexpr float kMax = 18446744073709551615.0f;
  const std::uint64_t n =
      scaled >= kMax ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(scaled);
  if (n < 2) return 1024;
  std::uint64_t size = 1;
  while (size < n && size < 16384) size <<= 1;
  return std::clamp<std::uint64_t>(size, 1024, 16384);
}

SpectrumRing make_ring(std::uint32_t sample_rate) {
  SpectrumRing ring;
  ring.capacity = ring_capacity(sample_rate);
  ring.sample_rate = sample_rate;
  return ring;
}

SpectrumFrame compute_frame(const SpectrumRing& ring) {
  const std::uint64_t n64 = ring.capacity;
  if (n64 < 2 || ring.samples.size() < n64) return {};
  const auto n = static_cast<std::size_t>(n64);
  // The newest N samples (the ring never holds more, but a hand-built one might).
  const auto first = ring.samples.end() - static_cast<std::ptrdiff_t>(n);

  float sum = 0.0f;
  for (auto it = first; it != ring.samples.end(); ++it) sum += *it;
  const float mean = sum / static_cast<float>(n);

  std::vector<std::complex<float>> x(n);
  double w_sum = 0.0, squares = 0.0;
  float peak = 0.0f;
  const double denom = static_cast<double>(n - 1);
  std::size_t i = 0;
  for (auto it = first; it != ring.samples.end(); ++it, ++i) {
    const float v = *it;
    const auto w = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / denom));
    // The mean is removed for the spectrum only; RMS and peak keep any constant offset.
    x[i] = {(v - mean) * w, 0.0f};
    w_sum += w;
    squares += static_cast<double>(v) * v;
    peak = std::max(peak, std::abs(v));
  }
  // n is a power of two ≥ 2 here (the ring sizes are), so the transform exists.
  if (auto fft = dsp::Fft::create(n))
    fft->forward(x);
  else
    return {};

  SpectrumFrame frame;
  frame.bin_hz = static_cast<float>(ring.sample_rate) / static_cast<float>(n);
  // The quotient is infinite for a rate of 0; compare before truncating it.
  const float below_3500 = 3500.0f / frame.bin_hz;
  // At 48000 Hz and 4096 samples a bin is 11.72 Hz wide, so 299 bins are kept, the last at 3492
  // Hz.
  const std::size_t bins = below_3500 >= static_cast<float>(n / 2) ? n / 2 : static_cast<std::size_t>(below_3500) + 1;
  frame.bins_db.resize(bins);
  const auto w_total = static_cast<float>(w_sum);
  for (std::size_t k = 0; k < bins; ++k) {
    const float re = x[k].real(), im = x[k].imag();
    // Dividing by the window's sum and doubling makes a full-scale sine read about 0 dB.
    frame.bins_db[k] = to_db(2.0f * std::sqrt(re * re + im * im) / w_total);
  }
  frame.rms_dbfs = to_db(static_cast<float>(std::sqrt(squares / static_cast<double>(n))));
  frame.peak_dbfs = to_db(peak);
  frame.clipped = peak >= 0.99f;
  return frame;
}

}  // namespace spectrum

namespace sstv {

void push_sample_ring(spectrum::SpectrumRing& ring, std::span<const float> samples) {
  for (const float s : samples) {
    // With capacity 0 the loop below would pop from an empty ring.
    if (ring.capacity == 0) return;
    while (ring.samples.size() >= ring.capacity) ring.samples.pop_front();
    // A single NaN would spread through the mean into every bin.
    ring.samples.push_back(std::isfinite(s) ? s : 0.0f);
  }
}

}  // namespace sstv
