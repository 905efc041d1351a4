#include "support/lrpt_signal.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace test_support::lrpt {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int kTablePerSymbol = 4096;

// The pulse tabulated finely enough that linear interpolation stays within 1e-6 of it.
struct PulseTable {
  // Entry i holds the pulse at i / 4096 − span symbols. The last two entries are the end point and
  // one spare, so at() can read values[i + 1] even if rounding puts x on the end point.
  std::vector<double> values;
  int span = 0;
  PulseTable(double roll_off, int span_symbols) : values(2 * span_symbols * kTablePerSymbol + 2), span(span_symbols) {
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = rrc_pulse(static_cast<double>(i) / kTablePerSymbol - span, roll_off);
  }
  double at(double tau) const {
    if (tau <= -span || tau >= span) return 0.0;
    const double x = (tau + span) * kTablePerSymbol;
    const auto i = static_cast<std::size_t>(x);
    const double f = x - static_cast<double>(i);
    return values[i] + f * (values[i + 1] - values[i]);
  }
};

// Closed-form integral of the Doppler term in carrier_hz from 0 to t, times 2π. Subtracting the s0
// term makes it zero at t = 0, so phase_rad stays the phase there. Without the early return a zero
// peak would give tau = 0 and a division 0 / 0.
double doppler_phase(const Channel& c, double t) {
  if (c.doppler_peak_hz == 0.0) return 0.0;
  const double tau = c.doppler_peak_hz / c.doppler_rate_hz_s;
  const double s = t - c.doppler_centre_s, s0 = -c.doppler_centre_s;
  return -2.0 * kPi * c.doppler_peak_hz * tau *
         (std::sqrt(s * s / (tau * tau) + 1.0) - std::sqrt(s0 * s0 / (tau * tau) + 1.0));
}

double fade_gain(const Channel& c, double t) {
  if (!c.fade) return 1.0;
  const Fade& f = *c.fade;
  const double x = t - f.start_s;
  if (x <= 0.0 || x >= f.duration_s) return 1.0;
  const double bottom = std::isinf(f.depth_db) ? 0.0 : std::pow(10.0, -f.depth_db / 20.0);
  // Capped at half the duration so that the two ramps meet in the middle instead of overlapping.
  // For 20 dB the bottom gain is 0.1, and halfway down a ramp depth is 0.5, giving 1 − 0.5 · 0.9 =
  // 0.55.
  const double ramp = std::min(f.ramp_s, f.duration_s / 2.0);
  double depth = 1.0;  // 0 at the edges, 1 at the bottom
  if (ramp > 0.0 && x < ramp) depth = 0.5 - 0.5 * std::cos(kPi * x / ramp);
  if (ramp > 0.0 && f.duration_s - x < ramp) depth = 0.5 - 0.5 * std::cos(kPi * (f.duration_s - x) / ramp);
  return 1.0 - depth * (1.0 - bottom);
}

}  // namespace

double rrc_pulse(double tau, double b) {
  // The general formula is 0 / 0 here; this is its limit, about 1.164 for b = 0.6.
  if (tau == 0.0) return 1.0 - b + 4.0 * b / kPi;
  // The factor 1 − x² also vanishes at |tau| = 1 / (4b), 0.4167 for b = 0.6, so the limit is used
  // close to it. Testing b > 0 first avoids dividing by zero.
  if (b > 0.0 && std::abs(std::abs(tau) - 1.0 / (4.0 * b)) < 1e-9)
    return b / std::numbers::sqrt2 *
           ((1.0 + 2.0 / kPi) * std::sin(kPi / (4.0 * b)) + (1.0 - 2.0 / kPi) * std::cos(kPi / (4.0 * b)));
  const double x = 4.0 * b * tau;
  return (std::sin(kPi * tau * (1.0 - b)) + 4.0 * b * tau * std::cos(kPi * tau * (1.0 + b))) /
         (kPi * tau * (1.0 - x * x));
}

double carrier_hz(const Channel& c, double t) {
  double f = c.offset_hz;
  if (c.doppler_peak_hz != 0.0) {
    const double tau = c.doppler_peak_hz / c.doppler_rate_hz_s;
    const double s = t - c.doppler_centre_s;
    f -= c.doppler_peak_hz * s / std::sqrt(s * s + tau * tau);
  }
  // Swapping the rails turns s into j · conj(s), which reverses the rotation.
  return c.swap_iq ? -f : f;
}

IqSignal modulate_stream(std::span<const std::uint8_t> bits, const Modulation& m, const Channel& c,
                         const std::function<void(std::span<const std::complex<float>>)>& sink) {
  IqSignal out;
  out.sample_rate = m.sample_rate;
  out.symbol_rate = m.symbol_rate * (1.0 + c.clock_ppm * 1e-6);
  out.symbols = (bits.size() + 1) / 2;
  // The first peak comes span_symbols after the lead, so its pulse starts right at lead_s.
  out.first_symbol_s = c.lead_s + m.span_symbols / out.symbol_rate;
  out.signal_power = 2.0 * m.amplitude * m.amplitude;
  // The −0.5 is the last index, symbols − 1, plus the half symbol by which an offset Q rail runs
  // late. One symbol at 72 000 Hz with span 8 and no lead or tail ends at 16.5 / 72 000 s, which
  // is 57.3 and so 58 samples at 250 kHz.
  const double last = out.first_symbol_s + (static_cast<double>(out.symbols) - 0.5) / out.symbol_rate;
  const double signal_end = out.symbols ? last + m.span_symbols / out.symbol_rate : c.lead_s;
  const auto count = static_cast<std::size_t>(std::ceil((signal_end + c.tail_s) * m.sample_rate));

  // Rail value of symbol k: bit 0 → +A.
  const auto level = [&](std::size_t bit) { return bit < bits.size() && bits[bit] ? -m.amplitude : m.amplitude; };
  const PulseTable pulse(m.roll_off, m.span_symbols);
  const auto rail = [&](std::size_t which, double tau) {
    // Only symbols whose pulse reaches tau are summed. The bounds are signed because hi can be −1
    // at the very start of the offset Q rail, which must give an empty sum.
    const auto lo = static_cast<long>(std::max(0.0, std::ceil(tau - m.span_symbols)));
    const auto hi = std::min(static_cast<long>(out.symbols) - 1, static_cast<long>(std::floor(tau + m.span_symbols)));
    double sum = 0.0;
    for (long k = lo; k <= hi; ++k)
      sum += level(2 * static_cast<std::size_t>(k) + which) * pulse.at(tau - static_cast<double>(k));
    return sum;
  };

  std::mt19937_64 gen(c.seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  double sigma = 0.0;
  if (c.es_n0_db) {
    out.noise_variance = out.signal_power * m.sample_rate / (m.symbol_rate * std::pow(10.0, *c.es_n0_db / 10.0));
    sigma = std::sqrt(out.noise_variance / 2.0);
  }
  std::vector<std::complex<float>> piece;
  piece.reserve(65536);
  for (std::size_t n = 0; n < count; ++n) {
    const double t = static_cast<double>(n) / m.sample_rate;
    std::complex<double> s{};
    if (t >= c.lead_s && t < signal_end) {
      const double tau = (t - out.first_symbol_s) * out.symbol_rate;
      s = {rail(0, tau), rail(1, m.oqpsk ? tau - 0.5 : tau)};
      const double phase = c.phase_rad + 2.0 * kPi * c.offset_hz * t + doppler_phase(c, t);
      s *= fade_gain(c, t) * std::polar(1.0, std::fmod(phase, 2.0 * kPi));
    }
    // Noise comes after the fade, so a fade lowers the signal-to-noise ratio. DC comes after the
    // swap because it belongs to the recorded channels.
    if (sigma > 0.0) s += std::complex<double>(sigma * normal(gen), sigma * normal(gen));
    if (c.swap_iq) s = {s.imag(), s.real()};
    s += c.dc;
    piece.push_back(std::complex<float>(s));
    // The second condition flushes the last, shorter piece. The buffer is reused, so a sink must
    // copy what it wants to keep.
    if (piece.size() == 65536 || n + 1 == count) {
      sink(piece);
      piece.clear();
    }
  }
  return out;
}

IqSignal modulate(std::span<const std::uint8_t> bits, const Modulation& m, const Channel& c) {
  std::vector<std::complex<float>> samples;
  auto out = modulate_stream(bits, m, c, [&](std::span<const std::complex<float>> piece) {
    samples.insert(samples.end(), piece.begin(), piece.end());
  });
  out.samples = std::move(samples);
  return out;
}

std::vector<std::uint8_t> random_bits(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<std::uint8_t> bits(count);
  // Each generator word gives 64 bits, lowest first, so with one seed a shorter request is a
  // prefix of a longer one.
  for (std::size_t i = 0; i < count; i += 64) {
    const std::uint64_t w = gen();
    for (std::size_t j = 0; j < 64 && i + j < count; ++j) bits[i + j] = static_cast<std::uint8_t>((w >> j) & 1);
  }
  return bits;
}

double qpsk_bit_error_rate(double es_n0_db) {
  // Q(x) = erfc(x / √2) / 2, hence the division by 2 under the root; 0 dB gives about 0.159.
  return 0.5 * std::erfc(std::sqrt(std::pow(10.0, es_n0_db / 10.0) / 2.0));
}

}  // namespace test_support::lrpt
