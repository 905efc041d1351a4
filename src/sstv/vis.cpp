/*
 * Measures received audio sample by sample for SSTV decoding: whether the 1200 Hz sync tone is
 * there, which VIS code a header carries, and the momentary frequency. For the header, an
 * evaluation of the bank first passes the leader and start-bit logic; a start bit after a
 * confirmed leader opens ten 30 ms slots, whose energies are summed and decoded together at the
 * end. The objects keep state between calls, so samples must come in order and without gaps.
 */
#include "sstv/vis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vis {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr double tone_floor = 0.12;

}  // namespace

std::uint64_t round_count(double x) {
  if (!(x > 0.0)) return 0;  // negative, zero and NaN
  double r = std::round(x);
  // As a double the literal is 2^64, so whatever gets past this test fits the cast, which is
  // undefined for larger values.
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

namespace {

// Degenerate rates (no whole sample in the window) give an empty correlator: every energy stays 0.
dsp::ToneCorrelator correlator(double rate, std::size_t n, const std::vector<double>& frequencies) {
  auto c = dsp::ToneCorrelator::create(rate, n, frequencies);
  return c ? std::move(*c) : dsp::ToneCorrelator();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SyncToneDetector

SyncToneDetector build_detector(double rate, double offset) {
  SyncToneDetector d;
  // At 48 kHz this gives a window of 192 samples, a step of 12 and a hold limit of 36.
  d.window = static_cast<std::size_t>(round_count(rate * 0.004));
  d.correlator = correlator(rate, d.window, {1200.0 + offset, 1500.0 + offset, 900.0 + offset});
  d.step = std::max<std::uint64_t>(1, round_count(rate * 0.00025));
  d.hold_limit = round_count(rate * 0.00075);
  return d;
}

bool SyncToneDetector::process(float x) {
  correlator.push(x);
  ++count;
  if (count % step != 0) return present;
  double e[3] = {};
  correlator.energies(e);
  e1200 = e[0];
  e1500 = e[1];
  e900 = e[2];
  // Hysteresis: an e1200 of 0.18 keeps a present tone alive but cannot start one, so levels near
  // one threshold do not make the result flicker.
  const double level = present ? 0.16 : 0.22;
  const double ratio = present ? 1.15 : 1.5;
  if (e1200 > level && e1200 > ratio * e1500 && e1200 > ratio * e900) {
    present = true;
    hold = 0;
  } else {
    // A miss counts as a whole step: at 48 kHz the third in a row reaches 36 and ends the tone.
    hold += step;
    if (hold >= hold_limit) present = false;
  }
  return present;
}

// ---------------------------------------------------------------------------------------------
// VIS correlator bank and detector

namespace {

std::vector<double> tone_frequencies(double offset) {
  std::vector<double> f;
  for (double t : vis_tones) f.push_back(t + offset);
  return f;
}

}  // namespace

VisDetector build_vis_filter(double rate) {
  VisDetector d;
  VisCorrelatorBank& b = d.bank;
  b.rate = rate;
  b.window = static_cast<std::size_t>(round_count(rate * 0.01));
  b.step = std::max<std::uint64_t>(1, round_count(rate * 0.002));
  // The first evaluation waits for a full window. A window of 0 is never evaluated, because count
  // is already 1 at the first comparison.
  b.next_evaluation = b.window;
  b.tones = correlator(rate, b.window, tone_frequencies(0.0));
  std::vector<double> leaders;
  for (int i = 0; i <= 16; ++i) leaders.push_back(1700.0 + 25.0 * i);
  b.leaders = correlator(rate, b.window, leaders);
  return d;
}

// The leader correlators stay where they are, so offsets are still measured against the nominal
// 1900 Hz.
void VisCorrelatorBank::retune(double offset) { tones.retune(tone_frequencies(offset)); }

bool VisCorrelatorBank::process(float x, VisEnergies& out) {
  tones.push(x);
  leaders.push(x);
  ++count;
  if (count != next_evaluation) return false;
  next_evaluation += step;
  tones.energies(out.tone.data());
  leaders.energies(out.leader.data());
  return true;
}

std::optional<std::uint8_t> VisDetector::process(float x) {
  VisEnergies e;
  if (!bank.process(x, e)) return std::nullopt;
  evaluate(e);
  if (!vis_active) return std::nullopt;
  const double rate = bank.rate;
  const double t = static_cast<double>(bank.count - vis_start) / rate;
  const double k = std::floor(t / 0.03);
  // Slots 0 and 9 are the start and stop bits, 1 to 7 the data, 8 the parity. Evaluations ending
  // 12 to 22 ms into a slot have a 10 ms window lying wholly inside it; t = 0.075 s gives slot 2,
  // 15 ms in, and is summed.
  if (k < 10.0) {
    const double within = t - 0.03 * k;
    if (within >= 0.012 && within < 0.022) {
      auto slot = static_cast<std::size_t>(k);
      for (std::size_t i = 0; i < 4; ++i) slot_sums[slot][i] += e.tone[i];
      ++slot_counts[slot];
    }
  }
  if (t >= 0.3) {
    vis_active = false;
    return decode_header();
  }
  return std::nullopt;
}

void VisDetector::evaluate(const VisEnergies& e) {
  const double rate = bank.rate;
  std::size_t b = 0;
  for (std::size_t i = 1; i < e.leader.size(); ++i)
    if (e.leader[i] >= e.leader[b]) b = i;
  const double eb = e.leader[b];
  const double e1100 = e.tone[0], e1200 = e.tone[1], e1300 = e.tone[2], e1900 = e.tone[3];
  if (eb > tone_floor && eb > std::max({e1100, e1200, e1300})) {
    // A parabola through the peak and its neighbours refines the 25 Hz grid. With a = 0.2, eb =
    // 0.5, c = 0.4 at b = 8, delta is 0.25 and the offset 8.25 * 25 - 200 = 6.25 Hz.
    double delta = 0.0;
    if (b > 0 && b < 16) {
      const double a = e.leader[b - 1], c = e.leader[b + 1];
      const double d = a - 2.0 * eb + c;
      if (std::fabs(d) > 1e-12) delta = std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
    }
    const double offset = (static_cast<double>(b) + delta) * 25.0 - 200.0;
    if (leader_time != 0 && std::fabs(offset - smoothed_offset) <= 40.0) {
      stray_leader = false;
      smoothed_offset += 0.08 * (offset - smoothed_offset);
      leader_time += bank.step;
      non_leader_time = 0;
      // Leaving here keeps confirmed_offset and the tuning fixed for the rest of this leader.
      if (leader_confirmed) return;
    } else if (leader_confirmed && !stray_leader) {
      // The window straddling the leader's end and the start bit can peak off the leader in
      // noise; one such evaluation does not cost the confirmation, a second in a row does.
      stray_leader = true;
      return;
    } else {
      stray_leader = false;
      smoothed_offset = offset;
      leader_confirmed = false;
      leader_time = bank.step;
      non_leader_time = 0;
    }
    if (!leader_confirmed && static_cast<double>(leader_time) >= 0.18 * rate) {
      leader_confirmed = true;
      confirmed_offset = smoothed_offset;
      bank.retune(confirmed_offset);
    }
    return;
  }
  stray_leader = false;
  non_leader_time += bank.step;
  if (e1200 >= e1100 && e1200 > e1300 && e1200 > tone_floor && e1200 > e1900 && leader_confirmed) {
    vis_active = true;
    // The start bit wins once it fills about half the window, so its edge is put half a window
    // back: 5 ms. The slot timing hangs on this estimate.
    vis_start = bank.count - bank.window / 2;
    leader_time = 0;
    for (auto& s : slot_sums) s.fill(0.0);
    slot_counts.fill(0);
    leader_confirmed = false;
  }
  if (static_cast<double>(non_leader_time) > 0.025 * rate) {
    leader_time = 0;
    leader_confirmed = false;
  }
}

std::optional<std::uint8_t> VisDetector::decode_header() const {
  int bits[10] = {};
  for (std::size_t k = 0; k < 10; ++k) {
    // Also keeps the mean below from dividing by zero.
    if (slot_counts[k] == 0) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < 4; ++i)
      if (slot_sums[k][i] >= slot_sums[k][best]) best = i;
    if (slot_sums[k][best] / slot_counts[k] < tone_floor) return std::nullopt;
    const double tone = vis_tones[best];
    if (k == 0 || k == 9) {
      if (tone != 1200.0) return std::nullopt;
    } else if (tone == 1100.0) {
      bits[k] = 1;
    } else if (tone == 1300.0) {
      bits[k] = 0;
    } else {
      return std::nullopt;
    }
  }
  // Data bits come lowest first with even parity: ones in slots 3, 4 and 6 give 4 + 8 + 32 = 44
  // and need a 1 in slot 8.
  int parity = 0, code = 0;
  for (int k = 1; k <= 7; ++k) {
    parity ^= bits[k];
    code |= bits[k] << (k - 1);
  }
  if (parity != bits[8]) return std::nullopt;
  return static_cast<std::uint8_t>(code);
}

// ---------------------------------------------------------------------------------------------
// FmDemodulator

FmDemodulator build_smoothing_window(double rate, double offset) {
  FmDemodulator d;
  d.rate = rate;
  d.offset = offset;
  // Rates too low for the 1000 Hz cut-off keep the pass-through filter and the still mixer.
  if (auto taps = dsp::lowpass_hamming(rate, 1000.0, static_cast<std::size_t>(round_count(rate * 0.0025)) | 1u))
    d.lowpass = std::move(*dsp::Fir::create(std::move(*taps)));
  if (auto nco = dsp::Nco::create(rate, 1900.0 + offset)) d.mixer = *nco;
  return d;
}

FmDemodulator::Output FmDemodulator::process(float x) {
  const std::complex<double> f = lowpass.filter(mixer.mix_down(x));
  const double fi = f.real(), fq = f.imag();
  // The angle of this product is the phase advance over one sample; a 1/120 turn at 48 kHz is 400
  // Hz, read as 2300. The mixer has already removed the offset, so the result is on the nominal
  // scale.
  const double pr = fi * prev_i + fq * prev_q;
  const double pi = fq * prev_i - fi * prev_q;
  // Stored before the silence exit, so the next product still pairs adjacent samples.
  prev_i = fi;
  prev_q = fq;
  if (fi * fi + fq * fq < 1e-12) return {0.0f, Product(0.0f, 0.0f)};
  const float pr32 = static_cast<float>(pr), pi32 = static_cast<float>(pi);
  const float f32 = static_cast<float>(1900.0 + rate * std::atan2(pi32, pr32) / two_pi);
  return {f32, Product(pr32, pi32)};
}

}  // namespace vis
