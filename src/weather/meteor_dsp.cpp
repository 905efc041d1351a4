#include "weather/meteor_dsp.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "dsp/dot.hpp"

namespace meteor_dsp {

namespace {

constexpr double PI = std::numbers::pi;
constexpr float TWO_PI_F = 2.0f * std::numbers::pi_v<float>;
constexpr float PI_F = std::numbers::pi_v<float>;

// Root-raised-cosine of roll-off 0.5 at u symbols from the centre, before window and scale.
double rrc_half(double u) {
  if (u == 0.0) return 0.5 + 2.0 / PI;  // limit of the expression below
  if (std::abs(1.0 - (2.0 * u) * (2.0 * u)) < 0.0001) u += 0.001;
  return (std::sin(0.5 * PI * u) + 2.0 * u * std::cos(1.5 * PI * u)) / ((1.0 - (2.0 * u) * (2.0 * u)) * PI * u);
}

constexpr std::size_t HANDOFF_PERIOD = 4096;    // decimated samples between frequency hand-offs
constexpr std::uint32_t PHASOR_RENEWAL = 1024;  // mixer phasor rebuilt from the NCO phase this often
constexpr std::size_t DECIMATED_RUN = 256;      // decimated samples handed on at a time

DemodState initial_state(std::uint32_t sample_rate, bool oqpsk, float symbol_rate) {
  const std::uint32_t d = sample_rate / 200000;
  std::optional<dsp::DecimatingFir> decimator;
  std::uint32_t factor = 1;
  if (d >= 2) {
    factor = d;
    decimator =
        *dsp::DecimatingFir::create(dsp::blackman_lowpass_unity(8.0 * d, 0.42 / d, 16 * d + 1), d, DECIMATED_RUN * d);
  }
  const float fs = static_cast<float>(sample_rate) / static_cast<float>(factor);
  const float rs = symbol_rate;

  CarrierSearch search{.fft = *dsp::Fft::create(SEARCH_SIZE)};
  search.power.assign(SEARCH_SIZE, 0.0f);
  search.rate = fs;
  search.symbol_rate = rs;
  search.limit_hz = std::clamp(0.42f * fs - 0.5f * rs - 1000.0f, 0.0f, 40000.0f);
  search.window.resize(SEARCH_SIZE);
  for (std::size_t n = 0; n < SEARCH_SIZE; ++n)
    search.window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * PI * n / SEARCH_SIZE));
  search.work.resize(SEARCH_SIZE);

  MatchedFilter filter;
  filter.prototype.resize(MF_PROTOTYPE);
  const double per_symbol = 5.0 * static_cast<double>(fs) / static_cast<double>(rs);
  for (std::size_t n = 0; n < MF_PROTOTYPE; ++n) {
    const double u = std::abs(static_cast<double>(n) - 162.0) / per_symbol;
    const double w = 0.42 - 0.5 * std::cos(2.0 * PI * n / 324.0) + 0.08 * std::cos(4.0 * PI * n / 324.0);
    filter.prototype[n] = static_cast<float>(w * rrc_half(u) * 0.4);
  }
  for (std::size_t r = 0; r < MF_PHASES; ++r) {
    filter.bank[r].resize(MF_LENGTH);
    for (std::size_t k = 0; k < MF_LENGTH; ++k) filter.bank[r][k] = filter.prototype[r + MF_PHASES * k];
    filter.paired[r] = dsp::paired_taps(filter.bank[r]);
  }
  filter.line.assign(MF_LENGTH + DECIMATED_RUN, {});

  const double u = oqpsk ? 2.0 * rs : rs;
  const double v = oqpsk ? rs : 2.0 * rs;
  const dsp::CostasLoop carrier = *dsp::CostasLoop::create({.wide = dsp::loop_gains(2.0 * PI * 20.0 / v),
                                                            .narrow = dsp::loop_gains(2.0 * PI / v),
                                                            .frequency_clamp = oqpsk ? 0.15f : 0.3f,
                                                            .sweep_limit = static_cast<float>(2.0 * PI * 1200.0 / u),
                                                            .update_rate = static_cast<float>(u)});

  const auto nominal = static_cast<float>(2.0 * PI * rs / (5.0 * fs));
  const dsp::SymbolTiming timing = *dsp::SymbolTiming::create({.nominal = nominal, .deviation = nominal / 4096.0f});

  return DemodState{
      .decimator = std::move(decimator),
      .search = std::move(search),
      .filter = std::move(filter),
      .agc = *dsp::Agc::create({.target = 190.0f,
                                .fast_rate = 0.005f,
                                .slow_rate = 0.0002f,
                                .fast_updates = 10000,
                                .min_gain = 1e-6f,
                                .max_gain = 1e9f,
                                .initial_gain = 1.0f}),
      .carrier = carrier,
      .timing = timing,
      .oqpsk = oqpsk,
  };
}

std::complex<float> matched_output(const DemodState& design, std::size_t phase) {
  const MatchedFilter& f = design.filter;
  return dsp::dot(f.paired[phase], f.line.data() + f.position);
}

float offset_hz(const DemodState& design) { return design.carrier.offset_hz() + design.coarse_offset_hz; }

// The loop may lock once the gain control has left its fast start, and only while the gain is below
// its upper bound: at the bound there is nothing to level (silence, or samples that were zeroed),
// and rails of 0 give a loop error of 0, which alone would read as a lock.
void carrier_step(DemodState& design, float i, float q) {
  const bool signal = design.agc.gain() < design.agc.settings().max_gain;
  design.carrier.update(i, q, signal && design.agc.updates() > 9999);
  if (!signal && design.carrier.locked()) design.carrier.drop_lock();
}

// Carrier search over the accumulated power spectrum (about every half second).
void evaluate_search(DemodState& design) {
  CarrierSearch& s = design.search;
  const auto n = static_cast<long>(SEARCH_SIZE);
  const auto at = [&](long t) { return static_cast<double>(s.power[static_cast<std::size_t>(((t % n) + n) % n)]); };
  const double bin = static_cast<double>(s.rate) / static_cast<double>(SEARCH_SIZE);
  // Bounded so that any design (even one for a rate far below the symbol rate) stays in range.
  const long e = std::clamp(static_cast<long>(std::trunc(0.5 * s.symbol_rate / bin)), 1L, n / 2 - 1);
  const long big_e = std::max(0L, std::min(n / 2 - 1 - e, static_cast<long>(std::trunc(s.limit_hz / bin))));

  double score = 0.0;
  for (long t = -big_e - e; t <= -big_e + e; ++t) score += at(t);
  long best = -big_e;
  double best_score = score, smallest = score;
  for (long k = -big_e + 1; k <= big_e; ++k) {
    score += at(k + e) - at(k - e - 1);
    if (score >= best_score) {
      best_score = score;
      best = k;
    }
    smallest = std::min(smallest, score);
  }
  const double floor = smallest / static_cast<double>(2 * e + 1);
  const auto centroid = [&](long centre) {
    double num = 0.0, den = 0.0;
    for (long t = centre - e; t <= centre + e; ++t) {
      const double p = std::max(0.0, at(t) - floor);
      num += static_cast<double>(t) * p;
      den += p;
    }
    return den > 0.0 ? num / den : static_cast<double>(centre);
  };
  double c = centroid(best);
  c = centroid(std::lround(c));
  std::fill(s.power.begin(), s.power.end(), 0.0f);

  if (!(best_score > 1.3 * smallest)) return;
  auto b = static_cast<float>(c * bin);
  if (s.previous && std::abs(b - *s.previous) < 2000.0f) b = 0.4f * b + 0.6f * *s.previous;
  s.previous = b;
  dsp::CostasLoop& loop = design.carrier;
  const float r = std::abs(b - offset_hz(design));
  s.disagreements = r > 800.0f ? s.disagreements + 1 : 0;
  if (s.disagreements >= 2 && loop.locked()) loop.drop_lock();
  if (r > 1000.0f && !loop.locked()) {
    design.coarse_offset_hz = b;
    loop.set_frequency(0.0f);
  }
}

// A full search buffer: transform, accumulate, and evaluate about every half second.
[[gnu::noinline]] void search_transform(DemodState& design) {
  CarrierSearch& s = design.search;
  s.fft.forward(s.work);
  for (std::size_t k = 0; k < SEARCH_SIZE; ++k) {
    const float re = s.work[k].real(), im = s.work[k].imag();
    s.power[k] += re * re + im * im;
  }
  ++s.transforms;
  s.filled = 0;
  if (static_cast<float>(s.transforms + 1) >= s.rate / 8192.0f) {
    evaluate_search(design);
    s.transforms = 0;
  }
}

// One symbol event at sub-step `a`.
[[gnu::noinline]] void symbol_event(DemodState& design, std::size_t a, std::vector<SoftSymbol>& out) {
  std::complex<float> v = matched_output(design, MF_PHASES - 1 - a);
  design.dc_i += (v.real() - design.dc_i) * 0.001f;
  design.dc_q += (v.imag() - design.dc_q) * 0.001f;
  v -= std::complex<float>(design.dc_i, design.dc_q);
  v = design.agc.process(v);
  dsp::CostasLoop& loop = design.carrier;
  const float cs = std::cos(loop.phase()), sn = std::sin(loop.phase());
  const float i = v.real() * cs + v.imag() * sn;
  const float q = v.imag() * cs - v.real() * sn;
  loop.advance();
  if (design.oqpsk && design.event == 1) {
    design.kept_i = i;
    design.event = 2;
    return;
  }
  design.event = 1;

  design.timing.update(q);

  const float first = design.oqpsk ? design.kept_i : i;
  carrier_step(design, first, q);
  const auto soft = [](float x) { return static_cast<std::int8_t>(std::trunc(std::clamp(0.5f * x, -127.0f, 127.0f))); };
  out.push_back({soft(first), soft(q)});
}

void renew_phasor(DemodState& design) {
  design.phasor = std::polar(1.0, -design.nco_phase);
  design.phasor_offset_hz = design.coarse_offset_hz;
  design.nco_step = 2.0 * PI * design.phasor_offset_hz / static_cast<double>(design.search.rate);
  design.phasor_step = std::polar(1.0, -design.nco_step);
  design.phasor_age = 0;
}

// The hand-off of up to 20 Hz from the locked loop into the coarse offset.
void hand_off(DemodState& design) {
  if (design.carrier.locked()) design.coarse_offset_hz += design.carrier.hand_off(20.0f);
}

// x · e^(−jθ) into `to`, then θ += 2π·offset/fs', sample by sample. The phasor follows θ and is
// rebuilt from it regularly and whenever the coarse offset has moved.
void mix(DemodState& design, const std::complex<float>* xs, std::size_t count, std::complex<float>* to) {
  double phr = design.phasor.real(), phi = design.phasor.imag();
  double str = design.phasor_step.real(), sti = design.phasor_step.imag();
  double nco = design.nco_phase, nco_step = design.nco_step;
  std::uint32_t age = design.phasor_age;
  const bool moved = static_cast<double>(design.coarse_offset_hz) != design.phasor_offset_hz;
  for (std::size_t n = 0; n < count; ++n) {
    if (age >= PHASOR_RENEWAL || (moved && n == 0)) {
      design.nco_phase = nco;
      renew_phasor(design);
      phr = design.phasor.real();
      phi = design.phasor.imag();
      str = design.phasor_step.real();
      sti = design.phasor_step.imag();
      nco_step = design.nco_step;
      age = 0;
    }
    const std::complex<float> x = xs[n];
    const auto pr = static_cast<float>(phr), pi = static_cast<float>(phi);
    to[n] = {x.real() * pr - x.imag() * pi, x.real() * pi + x.imag() * pr};
    const double next_r = phr * str - phi * sti;
    phi = phr * sti + phi * str;
    phr = next_r;
    ++age;
    nco += nco_step;
    // θ mod 2π in [0, 2π). Below 4π the remainder is θ − 2π exactly; above −2π it is θ itself.
    if (nco >= 2.0 * PI) {
      nco = nco < 4.0 * PI ? nco - 2.0 * PI : std::fmod(nco, 2.0 * PI);
    } else if (nco < 0.0) {
      if (nco <= -2.0 * PI) nco = std::fmod(nco, 2.0 * PI);
      if (nco < 0.0) nco += 2.0 * PI;
    }
  }
  design.phasor = {phr, phi};
  design.nco_phase = nco;
  design.phasor_age = age;
}

// The symbol clock over the `count` samples mixed last (the newest at line[MF_LENGTH − 1 + count − 1]).
void clock(DemodState& design, std::size_t count, std::vector<SoftSymbol>& out) {
  MatchedFilter& f = design.filter;
  dsp::SymbolTiming& t = design.timing;
  const auto threshold = [&] { return design.oqpsk && design.event == 1 ? PI_F : TWO_PI_F; };
  float acc = t.accumulator(), step = t.step(), limit = threshold();
  for (std::size_t n = 0; n < count; ++n)
    for (std::size_t a = 0; a < MF_PHASES; ++a) {
      acc += step;
      if (acc < limit) continue;
      f.position = n + 1;
      t.set_accumulator(acc);
      symbol_event(design, a, out);
      acc = t.accumulator();
      step = t.step();
      limit = threshold();
    }
  t.set_accumulator(acc);
}

// Decimated samples through the carrier search, the hand-off, the mixer and the symbol clock. The
// mixer of a sample follows the search transform and the hand-off due at it, and its symbol events
// follow the mixer; nothing else depends on the order, so the samples between two such instants go
// through each stage in turn.
void decimated_run(DemodState& design, const std::complex<float>* xs, std::size_t count, std::vector<SoftSymbol>& out) {
  CarrierSearch& s = design.search;
  MatchedFilter& f = design.filter;
  std::complex<float>* line = f.line.data();
  for (std::size_t done = 0; done < count;) {
    // Samples before the one that fills the search buffer or is due for the hand-off.
    std::size_t m = std::min({count - done, SEARCH_SIZE - 1 - s.filled, HANDOFF_PERIOD - 1 - s.handoff_count});
    if (m == 0) {
      const std::complex<float> x = xs[done];
      s.work[s.filled] = {x.real() * s.window[s.filled], x.imag() * s.window[s.filled]};
      if (++s.filled == SEARCH_SIZE) search_transform(design);
      if (++s.handoff_count == HANDOFF_PERIOD) {
        s.handoff_count = 0;
        hand_off(design);
      }
      m = 1;
    } else {
      for (std::size_t n = 0; n < m; ++n) {
        const std::complex<float> x = xs[done + n];
        const float w = s.window[s.filled + n];
        s.work[s.filled + n] = {x.real() * w, x.imag() * w};
      }
      s.filled += m;
      s.handoff_count += m;
    }
    mix(design, xs + done, m, line + MF_LENGTH);
    clock(design, m, out);
    std::memmove(line, line + m, MF_LENGTH * sizeof(std::complex<float>));
    f.position = 0;
    done += m;
  }
}

// A non-finite or absurd sample would poison every running estimate for the rest of the recording:
// such a pair becomes 0. Two pairs at a time: a pair is kept where both its parts are at most
// ABSURD_SAMPLE in size (false for infinities and NaN). Returns the number of pairs zeroed.
std::uint64_t copy_sane(const std::complex<float>* in, std::size_t count, std::complex<float>* out) {
  const auto* from = reinterpret_cast<const float*>(in);
  auto* to = reinterpret_cast<float*>(out);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 largest = _mm_set1_ps(ABSURD_SAMPLE);
  std::uint64_t zeroed = 0;
  std::size_t n = 0;
  for (; n + 2 <= count; n += 2) {
    const __m128 v = _mm_loadu_ps(from + 2 * n);
    const __m128 ok = _mm_cmple_ps(_mm_and_ps(v, magnitude), largest);
    const __m128 pair_ok = _mm_and_ps(ok, _mm_shuffle_ps(ok, ok, _MM_SHUFFLE(2, 3, 0, 1)));
    _mm_storeu_ps(to + 2 * n, _mm_and_ps(v, pair_ok));
    // Two mask bits per pair.
    zeroed += static_cast<std::uint64_t>(4 - __builtin_popcount(static_cast<unsigned>(_mm_movemask_ps(pair_ok)))) / 2;
  }
  for (; n < count; ++n) {
    const std::complex<float> x = in[n];
    const bool sane = std::abs(x.real()) <= ABSURD_SAMPLE && std::abs(x.imag()) <= ABSURD_SAMPLE;
    out[n] = sane ? x : std::complex<float>{};
    zeroed += !sane;
  }
  return zeroed;
}

}  // namespace

DemodDesign::DemodDesign(std::uint32_t sample_rate, bool oqpsk, float symbol_rate)
    : s_(initial_state(sample_rate, oqpsk, symbol_rate)) {}

std::complex<float> fir_dot(const DemodDesign& design, std::size_t phase) {
  return matched_output(design.inspect(), phase);
}

DemodStatus DemodDesign::status() const { return {offset_hz(s_), s_.carrier.locked(), s_.zeroed_pairs}; }

void DemodDesign::costas_update(float i, float q) { carrier_step(s_, i, q); }

void DemodDesign::demodulate(std::span<const std::complex<float>> samples, std::vector<SoftSymbol>& out) {
  DemodState& design = s_;
  std::array<std::complex<float>, DECIMATED_RUN> run;
  if (!design.decimator) {
    for (std::size_t i = 0; i < samples.size(); i += DECIMATED_RUN) {
      const std::size_t n = std::min(DECIMATED_RUN, samples.size() - i);
      design.zeroed_pairs += copy_sane(samples.data() + i, n, run.data());
      decimated_run(design, run.data(), n, out);
    }
    return;
  }
  // Runs of DECIMATED_RUN·D input samples: at most DECIMATED_RUN outputs each.
  dsp::DecimatingFir& d = *design.decimator;
  for (std::size_t i = 0; i < samples.size(); i += d.block()) {
    const std::size_t m = std::min(d.block(), samples.size() - i);
    design.zeroed_pairs += copy_sane(samples.data() + i, m, d.input().data());
    decimated_run(design, run.data(), d.filter(m, run.data()), out);
  }
}

}  // namespace meteor_dsp
