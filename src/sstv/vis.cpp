#include "sstv/vis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vis {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr double silence_floor = 1e-12;
constexpr double tone_floor = 0.12;

}  // namespace

std::uint64_t round_count(double x) {
  if (!(x > 0.0)) return 0;  // negative, zero and NaN
  double r = std::round(x);
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

// ---------------------------------------------------------------------------------------------
// ToneCorrelator

ToneCorrelator::ToneCorrelator(double rate, std::size_t n, const std::vector<double>& frequencies)
    : n_(n), ring_(2 * n, 0.0f) {
  retune(rate, frequencies);
}

void ToneCorrelator::retune(double rate, const std::vector<double>& frequencies) {
  refs_ = frequencies.size();
  cos_.assign(refs_ * n_, 0.0f);
  sin_.assign(refs_ * n_, 0.0f);
  for (std::size_t r = 0; r < refs_; ++r) {
    for (std::size_t k = 0; k < n_; ++k) {
      double a = two_pi * frequencies[r] * static_cast<double>(k) / rate;
      cos_[r * n_ + k] = static_cast<float>(std::cos(a));
      sin_[r * n_ + k] = static_cast<float>(std::sin(a));
    }
  }
}

void ToneCorrelator::push(float x) {
  if (n_ == 0) return;
  ring_[write_] = x;
  ring_[write_ + n_] = x;
  write_ = write_ + 1 == n_ ? 0 : write_ + 1;
}

namespace {

// Dot product with eight independent float lanes, a shape the vectoriser maps onto SIMD registers.
inline double dot(const float* a, const float* b, std::size_t n) {
  float acc[8] = {};
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8)
    for (std::size_t j = 0; j < 8; ++j) acc[j] += a[k + j] * b[k + j];
  double sum = 0.0;
  for (; k < n; ++k) sum += static_cast<double>(a[k]) * b[k];
  for (float v : acc) sum += v;
  return sum;
}

}  // namespace

void ToneCorrelator::energies(double* out) const {
  const float* x = ring_.data() + write_;  // oldest sample first
  const double s_acc = dot(x, x, n_);
  if (s_acc <= silence_floor || n_ == 0) {
    std::fill(out, out + refs_, 0.0);
    return;
  }
  for (std::size_t r = 0; r < refs_; ++r) {
    const double cc = dot(x, cos_.data() + r * n_, n_);
    const double ss = dot(x, sin_.data() + r * n_, n_);
    out[r] = 2.0 * (cc * cc + ss * ss) / (s_acc * static_cast<double>(n_));
  }
}

// ---------------------------------------------------------------------------------------------
// SyncToneDetector

SyncToneDetector build_detector(double rate, double offset) {
  SyncToneDetector d;
  d.window = static_cast<std::size_t>(round_count(rate * 0.004));
  d.correlator = ToneCorrelator(rate, d.window, {1200.0 + offset, 1500.0 + offset, 900.0 + offset});
  d.step = std::max<std::uint64_t>(1, round_count(rate * 0.00025));
  d.hold_limit = round_count(rate * 0.00075);
  return d;
}

bool SyncToneDetector::process(float x) {
  correlator.push(x);
  ++count;
  if (count % step != 0) return present;
  double e[3];
  correlator.energies(e);
  e1200 = e[0];
  e1500 = e[1];
  e900 = e[2];
  const double level = present ? 0.16 : 0.22;
  const double ratio = present ? 1.15 : 1.5;
  if (e1200 > level && e1200 > ratio * e1500 && e1200 > ratio * e900) {
    present = true;
    hold = 0;
  } else {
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
  b.next_evaluation = b.window;
  b.tones = ToneCorrelator(rate, b.window, tone_frequencies(0.0));
  std::vector<double> leaders;
  for (int i = 0; i <= 16; ++i) leaders.push_back(1700.0 + 25.0 * i);
  b.leaders = ToneCorrelator(rate, b.window, leaders);
  return d;
}

void VisCorrelatorBank::retune(double offset) { tones.retune(rate, tone_frequencies(offset)); }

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
  d.length = static_cast<std::size_t>(round_count(rate * 0.0025)) | 1u;
  const std::size_t len = d.length;
  const double c = static_cast<double>(len - 1) / 2.0;
  std::vector<double> h(len);
  double sum = 0.0;
  for (std::size_t n = 0; n < len; ++n) {
    const double t = static_cast<double>(n) - c;
    const double s = t == 0.0 ? 2.0 * 1000.0 / rate : std::sin(two_pi * 1000.0 * t / rate) / (std::numbers::pi * t);
    const double w =
        len > 1 ? 0.54 - 0.46 * std::cos(two_pi * static_cast<double>(n) / static_cast<double>(len - 1)) : 1.0;
    h[n] = w * s;
    sum += h[n];
  }
  // Stored reversed: the filter then reads its doubled delay line forwards.
  d.taps.resize(len);
  for (std::size_t n = 0; n < len; ++n) d.taps[n] = h[len - 1 - n] / sum;
  d.iq_line.assign(4 * len, 0.0);
  d.phase_step = two_pi * (1900.0 + offset) / rate;
  d.sin_step = std::sin(d.phase_step);
  d.cos_step = std::cos(d.phase_step);
  return d;
}

FmDemodulator::Output FmDemodulator::process(float x) {
  // sin φ and cos φ by rotating the previous pair, recomputed from φ itself every 256 samples;
  // φ follows the exact modulo recurrence, so the rotation error never exceeds ~1e-13.
  if (resync == 0) {
    sin_phase = std::sin(phase);
    cos_phase = std::cos(phase);
    resync = 256;
  }
  const double s = sin_phase;
  const double c = cos_phase;
  --resync;
  sin_phase = s * cos_step + c * sin_step;
  cos_phase = c * cos_step - s * sin_step;
  phase = std::fmod(phase + phase_step, two_pi);
  if (phase < 0.0) phase += two_pi;

  // In-phase and quadrature interleaved, each sample stored twice (at w and w + L).
  const double xi = x * c;
  const double xq = -x * s;
  double* line = iq_line.data();
  line[2 * write] = xi;
  line[2 * write + 1] = xq;
  line[2 * (write + length)] = xi;
  line[2 * (write + length) + 1] = xq;
  // Newest sample first against h[0]: with reversed taps that is line[write+1 … write+L].
  const double* l = line + 2 * (write + 1);
  const double* h = taps.data();
  double acc[4] = {};
  std::size_t k = 0;
  for (; k + 2 <= length; k += 2) {
    acc[0] += h[k] * l[2 * k];
    acc[1] += h[k] * l[2 * k + 1];
    acc[2] += h[k + 1] * l[2 * k + 2];
    acc[3] += h[k + 1] * l[2 * k + 3];
  }
  for (; k < length; ++k) {
    acc[0] += h[k] * l[2 * k];
    acc[1] += h[k] * l[2 * k + 1];
  }
  write = write + 1 == length ? 0 : write + 1;

  const double fi = acc[0] + acc[2];
  const double fq = acc[1] + acc[3];
  const double pr = fi * prev_i + fq * prev_q;
  const double pi = fq * prev_i - fi * prev_q;
  prev_i = fi;
  prev_q = fq;
  if (fi * fi + fq * fq < 1e-12) return {0.0f, Product(0.0f, 0.0f)};
  const float pr32 = static_cast<float>(pr), pi32 = static_cast<float>(pi);
  const float f = static_cast<float>(1900.0 + rate * std::atan2(pi32, pr32) / two_pi);
  return {f, Product(pr32, pi32)};
}

}  // namespace vis
