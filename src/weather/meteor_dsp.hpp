// QPSK / offset-QPSK demodulator for Meteor-M LRPT: complex baseband samples in, soft symbol pairs
// out at the symbol rate. It finds the carrier by itself (FFT search, then a Costas loop), follows
// Doppler, recovers the symbol timing and leaves the phase ambiguity to the code-lock stage.
//
//   meteor_dsp::DemodDesign d(250000, /*oqpsk=*/false, 72000.0f);
//   std::vector<meteor_dsp::SoftSymbol> soft;
//   d.demodulate(block, soft);   // block by block; the state carries over
//   float hz = d.status().carrier_offset_hz;
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dsp/agc.hpp"
#include "dsp/costas.hpp"
#include "dsp/decimator.hpp"
#include "dsp/fft.hpp"
#include "dsp/lowpass.hpp"
#include "dsp/symbol_timing.hpp"

namespace meteor_dsp {

struct SoftSymbol {
  std::int8_t first = 0;   // I rail (the I kept from the half-symbol event for OQPSK)
  std::int8_t second = 0;  // Q rail
  bool operator==(const SoftSymbol&) const = default;
};

inline constexpr std::size_t SEARCH_SIZE = 4096;  // carrier-search transform length
// Samples larger than this in size (and non-finite ones) are corrupt data, and their pair is taken
// as 0. Integer PCM reads within ±1, and float recordings are written on that scale or, by a few
// tools, in converter counts (at most 32 768 in size). The gain control (down to 10⁻⁶) cannot
// bring samples more than some two hundred times above the bound to its level anyway.
inline constexpr float ABSURD_SAMPLE = 1e6f;
inline constexpr std::size_t MF_PHASES = 5;                         // fractional positions of the matched filter
inline constexpr std::size_t MF_LENGTH = 65;                        // taps per position
inline constexpr std::size_t MF_PROTOTYPE = MF_PHASES * MF_LENGTH;  // 325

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

// The demodulator's running state.
struct DemodState {
  // Decimating low-pass in front of everything (only for rates of 400 kHz and more): 16·D + 1 taps.
  std::optional<dsp::DecimatingFir> decimator{};
  CarrierSearch search;
  MatchedFilter filter;
  double nco_phase = 0.0;  // radians, in [0, 2π)
  float coarse_offset_hz = 0.0f;
  float dc_i = 0.0f, dc_q = 0.0f;
  dsp::Agc agc;             // gain and count of updates
  dsp::CostasLoop carrier;  // updated at u = Rs (QPSK) or 2·Rs (OQPSK)
  dsp::SymbolTiming timing;
  bool oqpsk = false;
  int event = 1;        // OQPSK: 1 = next event is the half event, 2 = the full one
  float kept_i = 0.0f;  // I from the half event
  // Mixing by a rotating phasor, renewed from the exact NCO phase.
  std::complex<double> phasor{1.0, 0.0};
  std::complex<double> phasor_step{1.0, 0.0};
  double nco_step = 0.0;          // 2π·offset/fs', radians per decimated sample
  double phasor_offset_hz = 0.0;  // offset the steps were built for
  std::uint32_t phasor_age = 0;
  std::uint64_t zeroed_pairs = 0;  // non-finite or absurd pairs taken as 0
};

// What the decode job shows of the demodulator.
struct DemodStatus {
  float carrier_offset_hz = 0.0f;
  bool carrier_locked = false;
  std::uint64_t zeroed_pairs = 0;  // pairs with a non-finite or absurd part, taken as 0
};

class DemodDesign {
 public:
  // The design for a recording at `sample_rate` (Hz) and a symbol rate in Hz (72 000 for LRPT).
  DemodDesign(std::uint32_t sample_rate, bool oqpsk, float symbol_rate);

  // Processes complex baseband samples (I, Q) and appends the soft symbols produced to `out`.
  void demodulate(std::span<const std::complex<float>> samples, std::vector<SoftSymbol>& out);
  // One step of the carrier loop with the rotated rail values.
  void costas_update(float i, float q);

  DemodStatus status() const;
  // Read-only view of the whole state, for tests and diagnostics.
  const DemodState& inspect() const { return s_; }

 private:
  DemodState s_;
};

// The calls by the demodulator's stage names.
inline DemodDesign design_demodulator(std::uint32_t sample_rate, bool oqpsk, float symbol_rate) {
  return DemodDesign(sample_rate, oqpsk, symbol_rate);
}
inline void demodulate(DemodDesign& design, std::span<const std::complex<float>> samples,
                       std::vector<SoftSymbol>& out) {
  design.demodulate(samples, out);
}

// Windowed-sinc low-pass: sin(2π·fc·(n − c)) / (π·(n − c)) (2·fc at n = c) times the Blackman window.
inline std::vector<float> blackman_sinc_taps(double centre, double cutoff, std::size_t count) {
  return dsp::blackman_lowpass(centre, cutoff, count);
}

// Matched-filter output for fractional position `phase` (0..4) against the ring, oldest sample first.
std::complex<float> fir_dot(const DemodDesign& design, std::size_t phase);

// One step of the carrier loop with the rotated rail values.
inline void costas_update(DemodDesign& design, float i, float q) { design.costas_update(i, q); }

// The carrier estimate in Hz: loop frequency · u / 2π + coarse offset.
inline float carrier_offset_hz(const DemodDesign& design) { return design.status().carrier_offset_hz; }

// Decimated rate fs' in Hz.
inline float decimated_rate(const DemodDesign& design) { return design.inspect().search.rate; }

}  // namespace meteor_dsp
