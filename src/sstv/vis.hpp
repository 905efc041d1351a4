// Measuring front end of the SSTV decoder, built on the dsp objects: the 1200 Hz sync tone
// detector, the VIS correlator bank with the leader and VIS header logic, and the FM demodulator.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

#include "dsp/fir.hpp"
#include "dsp/nco.hpp"
#include "dsp/tone_correlator.hpp"

namespace vis {

// Demodulator output kept for line decoding: filtered sample times the conjugate of the previous one.
using Product = std::complex<float>;

struct SyncToneDetector {
  dsp::ToneCorrelator correlator;  // 1200, 1500, 900 Hz plus the offset
  std::size_t window = 0;
  std::uint64_t step = 1;
  std::uint64_t count = 0;
  std::uint64_t hold = 0;
  std::uint64_t hold_limit = 0;
  double e1200 = 0.0;
  double e1500 = 0.0;
  double e900 = 0.0;
  bool present = false;

  bool process(float x);
};

struct VisEnergies {
  std::array<double, 4> tone{};     // 1100, 1200, 1300, 1900 Hz
  std::array<double, 17> leader{};  // 1700 + 25 i Hz
};

// The VIS correlator bank: 10 ms window evaluated every 2 ms.
struct VisCorrelatorBank {
  dsp::ToneCorrelator tones;
  dsp::ToneCorrelator leaders;
  double rate = 0.0;
  std::size_t window = 0;
  std::uint64_t step = 1;
  std::uint64_t count = 0;
  std::uint64_t next_evaluation = 0;

  // One sample; true when an evaluation took place and `out` holds its energies.
  bool process(float x, VisEnergies& out);
  void retune(double offset);
};

inline constexpr std::array<double, 4> vis_tones{1100.0, 1200.0, 1300.0, 1900.0};

struct VisDetector {
  VisCorrelatorBank bank;
  double smoothed_offset = 0.0;
  double confirmed_offset = 0.0;
  std::uint64_t leader_time = 0;
  std::uint64_t non_leader_time = 0;
  std::array<std::array<double, 4>, 10> slot_sums{};
  std::array<std::uint32_t, 10> slot_counts{};
  bool leader_confirmed = false;
  bool vis_active = false;
  std::uint64_t vis_start = 0;
  // A confirmed leader has just had one evaluation far from its frequency.
  bool stray_leader = false;

  // One sample; the VIS code when a header was accepted on this sample.
  std::optional<std::uint8_t> process(float x);
  // Header decoding from the slot sums; absent for a rejected header.
  std::optional<std::uint8_t> decode_header() const;
  // Leader and start-bit logic of one evaluation of the bank.
  void evaluate(const VisEnergies& e);
};

// Mixer down by 1900 Hz plus the offset, the 1000 Hz Hamming low-pass, and the discriminator.
struct FmDemodulator {
  dsp::Nco mixer;
  dsp::Fir lowpass;  // L taps, unity gain at 0 Hz
  double prev_i = 0.0;
  double prev_q = 0.0;
  double rate = 0.0;
  double offset = 0.0;

  struct Output {
    float frequency;
    Product product;
  };
  Output process(float x);
};

SyncToneDetector build_detector(double rate, double offset);
VisDetector build_vis_filter(double rate);
FmDemodulator build_smoothing_window(double rate, double offset);

// Rounding half away from zero to a count; negative and NaN give 0, large values saturate.
std::uint64_t round_count(double x);

}  // namespace vis
