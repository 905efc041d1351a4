// QPSK / offset-QPSK demodulator for Meteor-M LRPT: complex baseband samples in, soft symbol pairs
// out at the symbol rate. It finds the carrier by itself (FFT search, then a Costas loop), follows
// Doppler, recovers the symbol timing and leaves the phase ambiguity to the code-lock stage.
//
//   auto d = meteor_dsp::design_demodulator(250000, /*oqpsk=*/false, 72000.0f);
//   std::vector<meteor_dsp::SoftSymbol> soft;
//   meteor_dsp::demodulate(d, block, soft);   // block by block; the state carries over
//   float hz = meteor_dsp::carrier_offset_hz(d);
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dsp/agc.hpp"
#include "dsp/fft.hpp"
#include "dsp/loop_filter.hpp"

namespace meteor_dsp {

struct SoftSymbol {
  std::int8_t first = 0;   // I rail (the I kept from the half-symbol event for OQPSK)
  std::int8_t second = 0;  // Q rail
  bool operator==(const SoftSymbol&) const = default;
};

inline constexpr std::size_t SEARCH_SIZE = 4096;                    // carrier-search transform length
inline constexpr std::size_t MF_PHASES = 5;                         // fractional positions of the matched filter
inline constexpr std::size_t MF_LENGTH = 65;                        // taps per position
inline constexpr std::size_t MF_PROTOTYPE = MF_PHASES * MF_LENGTH;  // 325

// Decimating low-pass in front of everything (only for rates of 400 kHz and more).
struct Decimator {
  std::vector<float> taps{};    // 16·D + 1, sum 1
  std::vector<float> paired{};  // the taps laid out for dsp::dot
  // The last taps.size() − 1 input samples, oldest first (zeros before the first), followed by room
  // for a run of new ones, so the window of every output is contiguous.
  std::vector<std::complex<float>> history{};
  std::uint32_t count = 0;   // input samples since the last output
  std::uint32_t factor = 1;  // D
};

struct CarrierSearch {
  std::size_t filled = 0;      // decimated samples gathered, up to SEARCH_SIZE
  std::vector<float> power{};  // SEARCH_SIZE bins of accumulated |X|²
  std::uint32_t transforms = 0;
  float rate = 0.0f;         // fs', Hz
  float symbol_rate = 0.0f;  // Rs, Hz
  float limit_hz = 0.0f;
  std::optional<float> previous{};          // previous coarse estimate, Hz
  std::uint32_t disagreements = 0;          // consecutive estimates more than 800 Hz off
  std::uint32_t handoff_count = 0;          // decimated samples, 0..4095
  std::vector<float> window{};              // Hann window of SEARCH_SIZE points
  std::vector<std::complex<float>> work{};  // the gathered samples, windowed as they arrive
  dsp::Fft fft;
};

struct MatchedFilter {
  std::vector<float> prototype{};                      // MF_PROTOTYPE root-raised-cosine taps
  std::array<std::vector<float>, MF_PHASES> bank{};    // row r: prototype taps r, r + 5, …, r + 320
  std::array<std::vector<float>, MF_PHASES> paired{};  // the rows laid out for dsp::dot
  // The last MF_LENGTH mixed samples, oldest first, followed by room for a run of new ones.
  std::vector<std::complex<float>> line{};
  std::size_t position = 0;  // start of the window of the newest sample
};

struct CarrierLoop {
  dsp::PhaseLoop loop{};  // phase (rad) and frequency (rad per update), current gains
  dsp::LoopGains wide{}, narrow{};
  float metric = 1000.0f;
  float direction = 1.0f;        // sweep direction, ±1
  float frequency_clamp = 0.0f;  // rad per update
  float sweep_limit = 0.0f;      // rad per update
  float update_rate = 0.0f;      // u, Hz
  bool locked = false;
  bool locked_once = false;
};

struct Timing {
  float accumulator = 0.0f;           // radians
  float step = 0.0f, nominal = 0.0f;  // radians per sub-step
  float deviation = 0.0f;             // allowed |step − nominal|
  float phase_gain = 0.00004f;
  float step_gain = 0.0000000004f;
  float previous_q = 0.0f;
};

struct DemodDesign {
  std::optional<Decimator> decimator{};
  CarrierSearch search;
  MatchedFilter filter;
  double nco_phase = 0.0;  // radians, in [0, 2π)
  float coarse_offset_hz = 0.0f;
  float dc_i = 0.0f, dc_q = 0.0f;
  dsp::Agc agc;  // gain and count of updates
  CarrierLoop carrier;
  Timing timing;
  bool oqpsk = false;
  int event = 1;        // OQPSK: 1 = next event is the half event, 2 = the full one
  float kept_i = 0.0f;  // I from the half event
  // Mixing by a rotating phasor, renewed from the exact NCO phase.
  std::complex<double> phasor{1.0, 0.0};
  std::complex<double> phasor_step{1.0, 0.0};
  double nco_step = 0.0;          // 2π·offset/fs', radians per decimated sample
  double phasor_offset_hz = 0.0;  // offset the steps were built for
  std::uint32_t phasor_age = 0;
};

// The design for a recording at `sample_rate` (Hz) and a symbol rate in Hz (72 000 for LRPT).
DemodDesign design_demodulator(std::uint32_t sample_rate, bool oqpsk, float symbol_rate);

// Processes complex baseband samples (I, Q) and appends the soft symbols produced to `out`.
void demodulate(DemodDesign& design, std::span<const std::complex<float>> samples, std::vector<SoftSymbol>& out);

// Windowed-sinc low-pass: sin(2π·fc·(n − c)) / (π·(n − c)) (2·fc at n = c) times the Blackman window.
std::vector<float> blackman_sinc_taps(double centre, double cutoff, std::size_t count);

// Matched-filter output for fractional position `phase` (0..4) against the ring, oldest sample first.
std::complex<float> fir_dot(const DemodDesign& design, std::size_t phase);

// One step of the carrier loop with the rotated rail values.
void costas_update(DemodDesign& design, float i, float q);

// The carrier estimate in Hz: loop frequency · u / 2π + coarse offset.
float carrier_offset_hz(const DemodDesign& design);

// Decimated rate fs' in Hz.
inline float decimated_rate(const DemodDesign& design) { return design.search.rate; }

}  // namespace meteor_dsp
