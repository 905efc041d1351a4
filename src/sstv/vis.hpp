// Measuring front end of the SSTV decoder: the 1200 Hz sync tone detector, the VIS
// correlator bank with the leader and VIS header logic, and the FM demodulator.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

namespace vis {

// Demodulator output kept for line decoding: filtered sample times the conjugate of the previous one.
using Product = std::complex<float>;

// A sliding window of the last n samples with complex references at a set of frequencies.
// The ring is stored twice over so that the window, oldest sample first, is contiguous.
class ToneCorrelator {
 public:
  ToneCorrelator() = default;
  ToneCorrelator(double rate, std::size_t n, const std::vector<double>& frequencies);

  void push(float x);
  // Normalised energy of every reference over the current window; all 0 when the window is silent.
  void energies(double* out) const;
  void retune(double rate, const std::vector<double>& frequencies);

  std::size_t window() const { return n_; }
  std::size_t references() const { return refs_; }

 private:
  std::size_t n_ = 0;
  std::size_t refs_ = 0;
  std::size_t write_ = 0;
  std::vector<float> ring_;  // 2n samples
  std::vector<float> cos_;   // refs × n
  std::vector<float> sin_;
};

struct SyncToneDetector {
  ToneCorrelator correlator;  // 1200, 1500, 900 Hz plus the offset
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
  ToneCorrelator tones;
  ToneCorrelator leaders;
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

struct FmDemodulator {
  std::vector<double> taps;     // L low-pass taps, unity gain at 0 Hz
  std::vector<double> iq_line;  // in-phase and quadrature interleaved, 2L samples: each written twice
  std::size_t length = 0;
  std::size_t write = 0;
  double phase = 0.0;
  double phase_step = 0.0;
  double sin_step = 0.0;
  double cos_step = 1.0;
  double sin_phase = 0.0;
  double cos_phase = 1.0;
  unsigned resync = 0;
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
