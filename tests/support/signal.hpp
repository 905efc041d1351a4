// Signal helpers for tests: tone power, noise at a given SNR, frequency translation and picture
// PSNR. Clock errors are made with dsp::resample (a receiver whose clock runs ppm fast records the
// signal resampled by 1 + ppm·10⁻⁶).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace test_support {

// Power of the tone `hz` over the samples by the Goertzel recurrence, as the squared amplitude of
// that component: a sine of amplitude A on the tone reads about A².
double goertzel_power(std::span<const float> samples, double hz, double rate);

// Mean of x² (0 for no samples).
double mean_power(std::span<const float> samples);

// Seeded white Gaussian noise of standard deviation `sigma`.
std::vector<float> white_noise(std::size_t count, double sigma, std::uint64_t seed);

// The signal plus white Gaussian noise such that signal power over noise power within
// `bandwidth_hz` (2.5 kHz unless given: the band the signal occupies) is `snr_db` at `rate`. The
// signal power is the mean square of all samples unless `signal_power` is given (> 0), e.g.
// measured over the tone part alone.
std::vector<float> add_noise(std::span<const float> signal, double snr_db, double rate, std::uint64_t seed,
                             double signal_power = 0.0, double bandwidth_hz = 2500.0);

// Noise standard deviation that gives `snr_db` in `bandwidth_hz` for a signal of power `signal_power`.
double noise_sigma_for_snr(double signal_power, double snr_db, double rate, double bandwidth_hz = 2500.0);

// Every frequency of the real signal moved by `hz` (negative: down): the analytic signal, by FFT,
// mixed with e^(i·2π·hz·t), real part kept. Content within 100 Hz of 0 Hz or of the Nyquist
// frequency is faded out. Not thread-safe (FFTW planning).
std::vector<float> shift_frequency(std::span<const float> input, double hz, double rate);

// The analytic signal of a real one (positive frequencies doubled, negative ones removed), by FFT
// blocks; content within 100 Hz of 0 Hz or of the Nyquist frequency is faded out. Its real part is
// the input. Not thread-safe (FFTW planning).
std::vector<std::complex<float>> analytic_signal(std::span<const float> input, double rate);

// The signal plus a second path `delay_s` later with amplitude `gain`, whose phase turns at
// `drift_hz` (0: a fixed echo); the delay is rounded to whole samples.
std::vector<float> add_echo(std::span<const float> input, double rate, double delay_s, double gain,
                            double drift_hz = 0.0);

// Peak signal-to-noise ratio in dB of two 8-bit pictures of the same layout (e.g. RGB bytes);
// +infinity when identical, NaN when the sizes differ or are zero.
double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace test_support
