// The control loop of the receiver: mode search and lock, the frame step's tracking and FAC
// bookkeeping, resynchronisation and buffer trimming.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <utility>

#include "modem/drm_rx.hpp"

namespace drm_rx {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::uint64_t kSearchWindow = 18400;  // samples needed before a search
constexpr std::uint64_t kSearchStep = 4800;     // one search every 400 ms
constexpr std::uint64_t kCorrelated = 14400;    // samples of the guard correlation
constexpr float kMinMetric = 0.3f;
constexpr std::int32_t kIntegerSpan = 10;       // carriers either side of the fine estimate
constexpr std::uint64_t kKeptSamples = 480000;  // 40 s
constexpr std::uint64_t kTrimStep = 12000;

struct GuardPeak {
  std::uint64_t lag = 0;
  float metric = 0.0f;
  std::complex<double> c;
};

// Correlation of each sample with the one Tu later, folded modulo Ts, summed over Tg lags: peaks
// where the cyclic prefix repeats the end of its symbol.
GuardPeak guard_correlation(const Complex* x, std::uint64_t count, std::uint64_t tu, std::uint64_t tg) {
  const std::uint64_t ts = tu + tg;
  std::vector<std::complex<double>> corr(ts);
  std::vector<double> energy(ts);
  for (std::uint64_t n = 0; n < count; ++n) {
    const Complex a = x[n], b = x[n + tu];
    corr[n % ts] += std::complex<double>(a * std::conj(b));
    energy[n % ts] += (std::norm(a) + std::norm(b)) / 2.0;
  }
  GuardPeak best;
  for (std::uint64_t u = 0; u < ts; ++u) {
    // Summed afresh at every lag, so that equal lags stay exactly equal and the first one wins.
    std::complex<double> c = 0.0;
    double e = 0.0;
    for (std::uint64_t k = 0; k < tg; ++k) c += corr[(u + k) % ts], e += energy[(u + k) % ts];
    const float metric = static_cast<float>(std::abs(c) / std::max(e, 1e-9));
    if (metric > best.metric || u == 0) best = {u, metric, c};
  }
  return best;
}

double to_double(std::uint64_t v) { return static_cast<double>(v); }

// A position truncated toward zero to a sample index, saturated to the unsigned range.
std::uint64_t to_index(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

bool same_parameters(const Fac& a, const Fac& b) {
  return a.bandwidth == b.bandwidth && a.long_interleave == b.long_interleave && a.qam == b.qam &&
         a.protection == b.protection;
}

void show_parameters(DrmRxStatus& status, const Fac& fac) {
  status.bandwidth = fac.bandwidth;
  status.qam = static_cast<std::uint8_t>(fac.qam);
  status.long_interleave = fac.long_interleave;
  status.protection = fac.protection;
  status.turbo = fac.turbo;
}

}  // namespace

std::vector<drm_mot::MotObject> Receiver::process(std::span<const float> samples) {
  front.process(samples, baseband);
  for (;;) {
    if (!locked()) {
      if (!search_step()) break;
      continue;
    }
    if (resync) {
      if (!resync_window_ready()) break;
      resync = false;
      if (stored_fac()) resynchronise();
    }
    if (!frame_step()) break;
  }
  trim();
  return std::exchange(objects, {});
}

ModePeak search_mode(const Receiver& rx, std::uint64_t start) {
  const auto& state = rx.inspect();
  auto peak = search_mode(std::span(state.baseband).subspan(start - state.base), state.narrow_plans);
  peak.pos += start;
  return peak;
}

ModePeak search_mode(std::span<const Complex> window, const std::array<CellPlan, 3>& narrow_plans) {
  ModePeak best;
  if (window.size() < kCorrelated) return best;
  for (std::size_t m = 0; m < 3; ++m) {
    const auto& p = narrow_plans[m];
    const std::uint64_t tu = p.fft_len / 4, tg = p.guard_len / 4;
    const auto peak = guard_correlation(window.data(), kCorrelated - tu, tu, tg);
    // Ties go to the earlier mode.
    if (m == 0 || peak.metric > best.metric)
      best = {static_cast<std::uint8_t>(m), peak.lag, peak.metric,
              -std::arg(peak.c) * BASEBAND_RATE / (2.0 * kPi * to_double(tu))};
  }
  return best;
}

BandwidthStep bandwidth_step(bool plan_wide, Bandwidth announced, bool redecoding) {
  if ((announced == Bandwidth::Wide) == plan_wide) return BandwidthStep::Keep;
  return redecoding ? BandwidthStep::Contradicted : BandwidthStep::Rebuild;
}

bool consistent_pair(const Fac& first, const Fac& second) {
  return second.frame == (first.frame + 1) % 3 && same_parameters(first, second);
}

bool Receiver::search_step() {
  const std::uint64_t start = std::max(next_search, base);
  if (end() < start + kSearchWindow) return false;
  next_search = start + kSearchStep;

  const auto found = search_mode(*this, start);
  if (!(found.metric >= kMinMetric)) return true;
  const std::size_t best_mode = found.mode;
  const double fine = found.fine_hz;
  const CellPlan& p = narrow_plans[best_mode];
  const std::uint64_t s_count = p.symbols, mtu = p.fft_len / 4, mtg = p.guard_len / 4, mts = mtu + mtg;
  const std::uint64_t run = 3 * s_count + 8;
  const std::uint64_t pos = found.pos;
  if (end() < pos + mts + run * mts) {
    next_search = start;
    return false;
  }

  // Integer offset: the frequency references turn by the same phase from symbol to symbol.
  const std::int32_t lo = p.kmin - kIntegerSpan, hi = p.kmax + kIntegerSpan;
  std::vector<std::vector<Complex>> wide(run);
  for (std::uint64_t s = 0; s < run; ++s)
    wide[s] = demod_symbol(*this, to_double(pos + s * mts), mtu, mtg, fine, lo, hi);
  const bool mode_e = best_mode == 2;
  double best_score = -1.0;
  std::int32_t best_o = 0;
  for (std::int32_t o = -kIntegerSpan; o <= kIntegerSpan; ++o) {
    double score = 0.0;
    for (std::uint64_t s = 1; s < run; ++s) {
      Complex acc{};
      for (std::size_t q = 0; q < 3; ++q) {
        const auto k = static_cast<std::size_t>(static_cast<std::int32_t>(p.freq_pilot_index[q]) + kIntegerSpan + o);
        const Complex v = wide[s][k] * std::conj(wide[s - 1][k]);
        acc += mode_e && q < 2 ? -v : v;
      }
      score += std::abs(acc);
    }
    if (score > best_score) best_score = score, best_o = o;
  }
  const double offset = fine + best_o * BASEBAND_RATE / to_double(mtu);

  std::vector<std::vector<Complex>> symbols(run);
  for (std::uint64_t s = 0; s < run; ++s)
    symbols[s] = demod_symbol(*this, to_double(pos + s * mts), mtu, mtg, offset, p.kmin, p.kmax);

  // Frame start: the symbol whose time references hold the most of its energy.
  std::vector<double> score(s_count, 0.0);
  for (std::uint64_t s = 0; s < run; ++s) {
    double refs = 0.0, all = 0.0;
    for (const auto k : p.time_ref_index) refs += std::norm(symbols[s][k]);
    for (const auto& v : symbols[s]) all += std::norm(v);
    score[s % s_count] += refs / std::max(all, 1e-12);
  }
  std::vector<std::uint64_t> order(s_count);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](auto a, auto b) { return score[a] > score[b] || (score[a] == score[b] && a < b); });

  for (const std::uint64_t i : order) {
    SymbolMap map;
    for (std::uint64_t s = 0; s < run; ++s) map.emplace(s + s_count - i, symbols[s]);
    const auto first = decode_fac(p, map, s_count);
    if (!first) continue;
    const auto second = decode_fac(p, map, 2 * s_count);
    if (!second || !consistent_pair(*first, *second)) continue;

    trace(fmt::format("search: mode {} metric {:.2f} pos {} frac {:.2f} o {} frame start {} fac {}",
                      mode_letter(static_cast<std::uint8_t>(best_mode)), found.metric, pos, fine, best_o, i,
                      format_fac(*first)));

    sync = Synced{};
    mode = static_cast<std::uint8_t>(best_mode);
    plan = p;
    tu = mtu;
    tg = mtg;
    t0 = to_double(pos + i * mts);
    ts = to_double(mts);
    freq_offset = offset;
    symbol_cache.clear();
    frame_cells.clear();
    frame_index = 0;
    fac_failures = 0;
    label_parts = {};
    label_bytes = {};
    resync = false;
    redecoded.reset();
    shown().synced = true;
    shown().mode = mode;
    shown().freq_offset = offset;
    return true;
  }
  return true;
}

bool Receiver::resync_window_ready() const {
  const double s = to_double(plan->symbols);
  return to_double(end()) > t0 + ((to_double(frame_index) + 2.0) * s + 8.0) * ts + 2.0 * ts;
}

void Receiver::resynchronise() {
  const Fac stored = *stored_fac();
  const std::uint64_t s_count = plan->symbols;
  const double s = to_double(s_count);
  const double f_start = t0 + to_double(frame_index) * s * ts;
  const std::uint64_t half = s_count / 2;
  if (!(to_double(base) <= f_start - to_double(half + 7) * ts && to_double(end()) > f_start + (2.0 * s + 8.0) * ts))
    return;

  const std::uint64_t nts = tu + tg;
  const auto p = static_cast<std::int64_t>(std::round(f_start));
  const std::int64_t room = static_cast<std::int64_t>(end()) - 1 - (p + static_cast<std::int64_t>(tu));
  const std::int64_t count = std::min(static_cast<std::int64_t>(8 * nts), room);
  if (count <= 0 || p < static_cast<std::int64_t>(base)) return;
  const auto peak = guard_correlation(baseband.data() + (static_cast<std::uint64_t>(p) - base),
                                      static_cast<std::uint64_t>(count), tu, tg);
  if (!(peak.metric >= kMinMetric)) return;
  const double off = peak.lag <= nts / 2 ? to_double(peak.lag) : to_double(peak.lag) - to_double(nts);

  for (std::uint64_t step = 0; step <= 2 * half; ++step) {
    // 0, −1, +1, −2, +2, …
    const auto c = step == 0 ? 0 : (step % 2 == 1 ? -1 : 1) * static_cast<std::int64_t>((step + 1) / 2);
    const double x = f_start + off + static_cast<double>(c) * ts;
    SymbolMap map;
    for (std::uint64_t j = s_count - 6; j <= 2 * s_count + 5; ++j)
      map.emplace(j, demod_symbol(*this, x + (to_double(j) - s) * ts, tu, tg, freq_offset, plan->kmin, plan->kmax));
    const auto fac = decode_fac(*plan, map, s_count);
    if (!fac || !same_parameters(*fac, stored) || fac->turbo != stored.turbo) continue;
    if (std::abs(off) >= 0.5 || c != 0) {
      trace(fmt::format("resync: {:.1f} samples, {} symbols", off, c));
      t0 += static_cast<double>(c) * ts + off;
      symbol_cache.clear();
      frame_cells.clear();
      fac_failures = 0;
    }
    return;
  }
}

bool Receiver::frame_step() {
  const CellPlan& p = *plan;
  const std::uint64_t s_count = p.symbols, f = frame_index, fs = f * s_count;
  const std::size_t k_count = p.carriers();

  for (std::uint64_t j = fs >= 6 ? fs - 6 : 0; j <= fs + s_count + 5; ++j) {
    if (symbol_cache.contains(j)) continue;
    const double x = t0 + to_double(j) * ts;
    const std::uint64_t xi = to_index(x);
    if (xi < base) {
      // The samples are gone (only after a pathological timing jump): start again from the search.
      lose_lock(f);
      return true;
    }
    if (xi + tu + tg + 2 > end()) return false;
    symbol_cache.emplace(j, demod_symbol(*this, x, tu, tg, freq_offset, p.kmin, p.kmax));
  }

  const auto h = estimate_channel(p, symbol_cache, fs, s_count);
  FrameCells data;
  data.cells.reserve(p.count(drm_cells::CELL_DATA));
  data.weights.reserve(data.cells.capacity());
  std::vector<Complex> fac_cells;
  std::vector<float> fac_weights;
  for (std::uint64_t s = 0; s < s_count; ++s) {
    const auto& r = symbol_cache.at(fs + s);
    for (std::size_t k = 0; k < k_count; ++k) {
      const auto kind = p.kinds[s][k];
      if (kind == drm_cells::CELL_REFERENCE) continue;
      const Complex hv = h[s][k];
      const float e = std::norm(hv);
      const Complex y = r[k] * std::conj(hv) / std::max(e, 1e-12f);
      auto& cells = kind == drm_cells::CELL_FAC ? fac_cells : data.cells;
      auto& weights = kind == drm_cells::CELL_FAC ? fac_weights : data.weights;
      cells.push_back(y);
      weights.push_back(e);
    }
  }

  std::complex<double> pf = 0.0, qt = 0.0;
  for (std::uint64_t s = 1; s < s_count; ++s)
    for (const auto q : p.freq_pilot_index) pf += std::complex<double>(h[s][q] * std::conj(h[s - 1][q]));
  for (std::uint64_t s = 0; s < s_count; ++s)
    for (std::size_t k = 1; k < k_count; ++k) qt += std::complex<double>(h[s][k] * std::conj(h[s][k - 1]));
  const double df = std::arg(pf) / (2.0 * kPi * ts / BASEBAND_RATE);
  const double dt = std::arg(qt) * to_double(tu) / (2.0 * kPi);
  // Against estimates that leave each reference out: its own measurement would always match it.
  const double snr = pilot_snr_db(p, symbol_cache, fs);

  auto fac = fac_from_cells(fac_cells, fac_weights);
  // A frame decoded again on the plan its FAC named must name that plan's bandwidth: one that
  // names the other bandwidth on each plan contradicts itself and counts as failed, on the plan it
  // was first decoded on (its data cells, equalised on this one, are left out).
  const bool contradicted =
      fac && bandwidth_step(p.wide, fac->bandwidth, redecoded == f) == BandwidthStep::Contradicted;
  redecoded.reset();
  if (contradicted) {
    fac.reset();
    plan = CellPlan::create(static_cast<drm_cells::RobustnessMode>(mode), !p.wide);
  }
  // A non-finite sample in the frame's symbols can leave the errors without a value.
  if (fac && std::isfinite(df) && std::isfinite(dt)) {
    freq_offset += 0.5 * std::clamp(df, -3.0, 3.0);
    const double e = std::clamp(dt, -3.0, 3.0);
    const double period_step = -0.02 * e / to_double(s_count);
    // The period turns about the middle of the measured frame, where t0 + j·ts stays put: its
    // share moves the next frame by 0.02·e whatever the frame's number. Turned about symbol 0 it
    // moved frame f by 0.02·e·f, so the loop overshot from frame 85 on and its swing left the
    // guard interval of long transmissions.
    const double pivot = to_double(fs) + (to_double(s_count) - 1.0) / 2.0;
    t0 += -0.3 * e - period_step * pivot;
    ts += period_step;
  }
  symbol_cache.clear();
  trace(fmt::format(
      "frame {} t0 {:.2f} ts {:.4f} freq {:.3f} snr {:.1f} fac {}", f, t0, ts, freq_offset, snr,
      fac ? fmt::format("Some(({}, {}, {}))", fac->frame, qam_name(fac->qam), fac->bandwidth == Bandwidth::Wide)
          : std::string("None")));
  frame_index = f + 1;
  shown().snr_db = static_cast<float>(snr);
  shown().freq_offset = freq_offset;

  auto& synced = std::get<Synced>(sync);
  if (!fac) {
    ++fac_failures;
    ++shown().fac_errors;
    if (!synced.fac) {
      if (fac_failures > 8) lose_lock(f);
      return true;
    }
    resync = true;
    if (fac_failures > 15) {
      lose_lock(f);
      return true;
    }
    show_parameters(shown(), *synced.fac);
    if (!contradicted) decode_data(f, *synced.fac, std::move(data));
    return true;
  }
  fac_failures = 0;
  ++shown().fac_ok;
  update_label(*fac);
  show_parameters(shown(), *fac);
  const bool wide = fac->bandwidth == Bandwidth::Wide;
  if (wide != p.wide) {
    // Locks are made on the narrow plan; a wide transmission is decoded again on its own plan.
    plan = CellPlan::create(static_cast<drm_cells::RobustnessMode>(mode), wide);
    symbol_cache.clear();
    frame_cells.clear();
    frame_index = f;
    redecoded = f;
    return true;
  }
  synced.fac = fac;
  decode_data(f, *fac, std::move(data));
  return true;
}

void Receiver::lose_lock(std::uint64_t failed_frame) {
  next_search = to_index(t0 + to_double((failed_frame + 1) * (plan ? plan->symbols : 0)) * ts);
  plan.reset();
  symbol_cache.clear();
  frame_cells.clear();
  sync = NotSynced{};
  resync = false;
  shown().synced = false;
}

std::uint64_t trimmed_base(std::uint64_t base, std::uint64_t end, std::uint64_t next_search,
                           const std::optional<LockTiming>& lock) {
  std::uint64_t keep = 0;
  if (!lock) {
    keep = next_search > 24000 ? next_search - 24000 : 0;
  } else {
    const std::uint64_t back = lock->frame_index > 6 ? lock->frame_index - 6 : 0;
    keep = to_index(lock->t0 + to_double(back * lock->symbols) * lock->ts);
  }
  if (end > kKeptSamples) keep = std::max(keep, end - kKeptSamples);
  if (keep <= base + kTrimStep) return base;
  return std::min(keep, end);
}

void Receiver::trim() {
  std::optional<LockTiming> lock;
  if (locked()) lock = LockTiming{t0, ts, frame_index, plan->symbols};
  const std::uint64_t drop = trimmed_base(base, end(), next_search, lock) - base;
  baseband.erase(baseband.begin(), baseband.begin() + static_cast<std::ptrdiff_t>(drop));
  base += drop;
}

}  // namespace drm_rx
