/*
 * Degrades clean signals the way a transmission would: Gaussian noise straight onto complex cells,
 * or a chain of optional impairments on audio, where each enabled step feeds its result to the
 * next. Random draws come from the caller's seed, so a run can be repeated.
 */
#include "support/channel.hpp"

#include <cmath>
#include <random>

#include "dsp/resampler.hpp"
#include "support/signal.hpp"

namespace test_support {

// At 10 dB with es = 1, N0 is 0.1, each part gets 0.05 of variance, and sigma is about 0.224.
double cell_noise_sigma(double es_n0_db, double es) { return std::sqrt(es / std::pow(10.0, es_n0_db / 10.0) / 2.0); }

std::vector<std::complex<float>> add_cell_noise(std::span<const std::complex<float>> cells, double es_n0_db,
                                                std::uint64_t seed, double es) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> dist(0.0, cell_noise_sigma(es_n0_db, es));
  std::vector<std::complex<float>> out(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Separate statements fix the order of the two draws, so a seed keeps giving the same noise.
    const double re = dist(gen);
    const double im = dist(gen);
    out[i] = {static_cast<float>(cells[i].real() + re), static_cast<float>(cells[i].imag() + im)};
  }
  return out;
}

std::vector<float> through_channel(std::span<const float> audio, double rate, const AudioChannel& channel) {
  std::vector<float> x(audio.begin(), audio.end());
  if (channel.echo) x = add_echo(x, rate, channel.echo->delay_s, channel.echo->gain, channel.echo->drift_hz);
  if (channel.offset_hz != 0.0) x = shift_frequency(x, channel.offset_hz, rate);
  // 100 ppm gives a ratio of 1.0001; zero skips resampling.
  if (channel.clock_ppm != 0.0) x = dsp::resample(x, 1.0 + channel.clock_ppm * 1e-6);
  if (channel.snr_db) x = add_noise(x, *channel.snr_db, rate, channel.seed, channel.signal_power, channel.band_hz);
  return x;
}

}  // namespace test_support
