// Synthetic Meteor-M LRPT recordings for tests, built layer by layer. This layer turns channel bits
// into complex baseband IQ samples at the recording's rate: QPSK or offset QPSK with root-raised-
// cosine pulses computed in continuous time (no resampler, so any rate works), then the channel's
// impairments, each a parameter. It shares no code with the receiver.
//
//   auto bits = test_support::lrpt::random_bits(2 * 72000 * 5, 7);
//   auto sig = test_support::lrpt::modulate(bits, {.sample_rate = 250000, .oqpsk = true},
//                                           {.offset_hz = 5000, .es_n0_db = 6.0});
//   // sig.samples: I and Q as complex floats; sig.carrier_hz(t) is the true offset at t seconds.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace test_support::lrpt {

struct Modulation {
  double sample_rate = 250000.0;  // Hz
  bool oqpsk = false;             // Q rail delayed by half a symbol
  double symbol_rate = 72000.0;   // nominal, Hz
  double roll_off = 0.6;
  double amplitude = 0.3;  // per rail: a symbol is (±A, ±A) at the pulse peaks before filtering
  int span_symbols = 8;    // each pulse is cut at ± this many symbols
};

// A drop of the signal (not of the noise) in the middle of a pass, with raised-cosine ramps.
struct Fade {
  double start_s = 0.0;
  double duration_s = 0.0;  // ramps included
  double depth_db = 20.0;   // attenuation at the bottom; infinity for a full drop-out
  double ramp_s = 0.05;
};

struct Channel {
  double phase_rad = 0.0;  // carrier phase at t = 0
  double offset_hz = 0.0;  // constant carrier offset
  // Doppler of a pass: −peak·s / √(s² + τ²) with s = t − doppler_centre_s and τ = peak / rate,
  // so the frequency falls from +peak to −peak, fastest (at `doppler_rate_hz_s`) at the centre.
  double doppler_peak_hz = 0.0;
  double doppler_rate_hz_s = 50.0;
  double doppler_centre_s = 0.0;     // from the start of the recording
  double clock_ppm = 0.0;            // the symbol clock runs this much fast
  bool swap_iq = false;              // the recorder swapped its channels
  std::complex<double> dc{};         // added to the recorded I and Q
  std::optional<double> es_n0_db{};  // white Gaussian noise over the whole band; none when empty
  double lead_s = 0.0;               // noise alone before the signal
  double tail_s = 0.0;               // and after it
  std::optional<Fade> fade{};        // times from the start of the recording
  std::uint64_t seed = 1;
};

struct IqSignal {
  std::vector<std::complex<float>> samples{};
  double sample_rate = 0.0;
  double first_symbol_s = 0.0;  // peak of the first symbol's I pulse, from the start
  double symbol_rate = 0.0;     // as sent, clock error included
  double signal_power = 0.0;    // mean |s|² of the modulated signal without noise or fade: 2·A²
  double noise_variance = 0.0;  // complex noise variance: Ps·fs / (Rs·Es/N0)
  std::size_t symbols = 0;
};

// Channel bits (one per byte, 0 or 1) to IQ: bit 2k on I and 2k + 1 on Q of symbol k, bit 0 → +A.
// An odd count is completed with a 0 bit.
IqSignal modulate(std::span<const std::uint8_t> channel_bits, const Modulation& modulation, const Channel& channel);

// The same signal handed to `sink` in pieces of at most 65 536 samples, for recordings too long to
// hold; the returned description has no samples.
IqSignal modulate_stream(std::span<const std::uint8_t> channel_bits, const Modulation& modulation,
                         const Channel& channel, const std::function<void(std::span<const std::complex<float>>)>& sink);

// The true carrier offset (Hz) seen in the recording at t seconds from its start (negated by an I/Q swap).
double carrier_hz(const Channel& channel, double t);

// Root-raised-cosine pulse of unit energy at tau symbols from its centre.
double rrc_pulse(double tau, double roll_off);

// Seeded random channel bits.
std::vector<std::uint8_t> random_bits(std::size_t count, std::uint64_t seed);

// Theoretical bit error rate of coherent Gray-coded QPSK at Es/N0 in dB: Q(√(Es/N0)).
double qpsk_bit_error_rate(double es_n0_db);

}  // namespace test_support::lrpt
