// Synthetic channels: complex white Gaussian noise on QAM cells at a chosen Es/N0 per cell, for
// the coding tests; and an audio channel for the receivers, applied to the transmitted audio itself:
// a second path, a frequency offset, a sample-clock error and noise in the occupied band.
//
//   auto heard = test_support::through_channel(audio, 48000,
//       {.echo = test_support::Echo{.delay_s = 0.0053, .gain = 0.5}, .offset_hz = 120, .clock_ppm = -100,
//        .snr_db = 12, .band_hz = 2100, .signal_power = frames_power});
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace test_support {

// Noise standard deviation of each of the in-phase and quadrature parts that gives `es_n0_db`
// for cells of mean energy `es`: N0 = es / 10^(Es/N0 / 10), split evenly between the two parts.
double cell_noise_sigma(double es_n0_db, double es = 1.0);

// The cells plus seeded complex white Gaussian noise at `es_n0_db` (cell energy `es`).
std::vector<std::complex<float>> add_cell_noise(std::span<const std::complex<float>> cells, double es_n0_db,
                                                std::uint64_t seed, double es = 1.0);

struct Echo {
  double delay_s = 0.0;
  double gain = 0.5;
  double drift_hz = 0.0;  // the second path's phase turns at this rate
};

struct AudioChannel {
  std::optional<Echo> echo{};
  double offset_hz = 0.0;          // every frequency moved by this much
  double clock_ppm = 0.0;          // the receiver's clock runs fast by this much
  std::optional<double> snr_db{};  // none: no noise
  double band_hz = 2500.0;         // the band in which the SNR holds
  double signal_power = 0.0;       // > 0: the power the SNR refers to; else the mean square
  std::uint64_t seed = 1;
};

// The audio as a receiver hears it through the channel, in this order: second path, frequency
// offset, clock error, noise. Not thread-safe (FFTW planning).
std::vector<float> through_channel(std::span<const float> audio, double rate, const AudioChannel& channel);

}  // namespace test_support
