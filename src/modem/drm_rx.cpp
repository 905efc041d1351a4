/*
 * Turns received audio into complex baseband, then into carrier values and the fields of the FAC
 * block. Audio is mixed down, low-pass filtered and brought to the baseband rate, with
 * oscillators, filter and leftover samples carried between calls, so chunks must arrive in order.
 * From that buffer, addressed by absolute sample index, one symbol at a time is transformed to
 * carriers with precomputed tables. Reference cells then give the channel response, which
 * equalises and weights the FAC cells before Viterbi decoding and a CRC check. Failures along that
 * path come back as an empty optional or as zeros.
 */
#include "modem/drm_rx.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/resampler.hpp"
#include "modem/drm_fec.hpp"

namespace drm_rx {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kMixHz = 1560.0;             // centre of the audio band, brought to 0 Hz before the filter
constexpr double kShiftHz = 1210.0;           // then back up, so that 350 Hz (carrier zero) lands at 0 Hz
// Audio from 240 to 2880 Hz passes (1560 ± 1320) and leaves the front end at −110 to 2530 Hz,
// since the two shifts add up to −350 Hz.
constexpr double kPassHz = 1320.0;            // half the filter's pass band
constexpr std::size_t kFrontEndBlock = 4096;  // capture samples filtered at a time

// Samples outside the buffer read as zero, so a window that overlaps its edge cannot fault.
Complex sample_at(std::span<const Complex> baseband, std::uint64_t base, std::int64_t index) {
  // Signed arithmetic matters here: index 990 with base 1000 gives −10 and reads as zero, where an
  // unsigned difference would wrap.
  const auto i = index - static_cast<std::int64_t>(base);
  return i >= 0 && i < static_cast<std::int64_t>(baseband.size()) ? baseband[static_cast<std::size_t>(i)] : Complex{};
}

// Value at `t` from (key, value) pairs sorted by key: exact, linear between neighbours, or the
// nearest end value beyond the ends.
template <class Key>
Complex interpolate(const std::vector<std::pair<Key, Complex>>& points, Key t) {
  // The first point whose key is not below `t`. The list must not be empty, because the next line
  // may read its last element; callers check that.
  const auto after =
      std::lower_bound(points.begin(), points.end(), t, [](const auto& p, Key key) { return p.first < key; });
  if (after == points.end()) return points.back().second;
  if (after->first == t || after == points.begin()) return after->second;
  const auto before = after - 1;
  // Here before < t < after, so the differences cannot wrap even for unsigned keys. With keys 3
  // and 7 and t = 4, w is 0.25: a quarter of the later value, three quarters of the earlier one.
  const float w =
      static_cast<float>(static_cast<double>(t - before->first) / static_cast<double>(after->first - before->first));
  return w * after->second + (1.0f - w) * before->second;
}

}  // namespace

FrontEnd::FrontEnd(std::uint32_t rate) {
  // The filter's length follows the rate: above the highest capture rate there is none and no
  // output, as at a rate of 0.
  if (rate > MAX_CAPTURE_RATE) {
    decimate = true;
    return;
  }
  // Forced odd so that n / 2 is the exact centre tap: 48000 Hz gives 481 taps centred on 240.
  const std::size_t n = (rate / 100) | 1u;
  // Multiples of 12000 are reduced inside the filter, 48000 by a factor of 4. Others, such as
  // 44100, are filtered at full rate and resampled in process().
  decimate = rate % 12000 == 0;
  decim_factor = rate / 12000;
  // A rate of 0 has no filter and gives no output.
  if (auto f = dsp::DecimatingFir::create(dsp::blackman_lowpass_unity(static_cast<double>(n / 2), kPassHz / rate, n),
                                          decimate ? std::max<std::uint64_t>(decim_factor, 1) : 1, kFrontEndBlock))
    fir = std::move(*f);
  fir_out.resize(kFrontEndBlock + 1);
  resample_step = rate / BASEBAND_RATE;
  if (auto nco = dsp::Nco::create(rate, kMixHz)) mixer = *nco;
  // Runs at the output rate, because process() applies it after decimation or resampling.
  shift = *dsp::Nco::create(BASEBAND_RATE, kShiftHz);
}

Receiver Receiver::create(std::uint32_t rate, PacketTap packet_tap) {
  Receiver rx;
  rx.front = FrontEnd(rate);
  rx.packet_tap = std::move(packet_tap);
  for (std::size_t m = 0; m < 3; ++m) {
    rx.narrow_plans[m] = CellPlan::create(static_cast<drm_cells::RobustnessMode>(m), false);
    const std::size_t tu = rx.narrow_plans[m].fft_len / 4;
    // Keyed by tu because demod_symbol() looks its table up by symbol length. The entries go once
    // clockwise round the unit circle, so entry tu / 4 is −j.
    auto& table = rx.twiddles[tu];
    table.resize(tu);
    for (std::size_t k = 0; k < tu; ++k) {
      const double a = -2.0 * kPi * static_cast<double>(k) / static_cast<double>(tu);
      table[k] = Complex(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
    }
  }
  return rx;
}

// Returns a reference, so the unsynced case needs a static empty value that outlives the call. In
// the synced case it points into `sync` and must not be kept across a change of state.
const std::optional<Fac>& Receiver::stored_fac() const {
  static const std::optional<Fac> none;
  const auto* s = std::get_if<Synced>(&sync);
  return s ? s->fac : none;
}

void FrontEnd::process(std::span<const float> samples, std::vector<Complex>& baseband) {
  const auto rotate_out = [&](Complex y) {
    const auto p = shift.step();
    baseband.push_back(y * Complex(static_cast<float>(p.cos), static_cast<float>(p.sin)));
  };
  if (decimate && decim_factor == 0) return;
  for (std::size_t i = 0; i < samples.size(); i += fir.block()) {
    const std::size_t m = std::min(fir.block(), samples.size() - i);
    Complex* in = fir.input().data();
    for (std::size_t k = 0; k < m; ++k) {
      const float x = samples[i + k];
      const auto p = mixer.step();
      // A real tone splits into two halves when mixed; the factor 2 restores the amplitude of the
      // half that is kept. A 1500 Hz tone gives −60 Hz and −3060 Hz: the filter removes the
      // second, and the later shift puts the first at 1150 Hz.
      in[k] = Complex(static_cast<float>(2.0 * x * p.cos), static_cast<float>(-2.0 * x * p.sin));
    }
    const std::size_t held = fir.filter(m, fir_out.data());
    if (decimate)
      for (std::size_t k = 0; k < held; ++k) rotate_out(fir_out[k]);
    else
      filtered.insert(filtered.end(), fir_out.begin(), fir_out.begin() + static_cast<std::ptrdiff_t>(held));
  }
  if (decimate) return;
  // The cubic reads one sample before position i and two after it, hence the margin of 2. Whatever
  // cannot be computed yet waits in `filtered` for the next call.
  while (resample_pos + 2.0 < static_cast<double>(filtered.size())) {
    const auto i = static_cast<std::size_t>(resample_pos);
    const auto t = static_cast<float>(resample_pos - static_cast<double>(i));
    rotate_out(dsp::catmull_rom(filtered[i - 1], filtered[i], filtered[i + 1], filtered[i + 2], t));
    resample_pos += resample_step;
  }
  // Keep the left neighbour of the next output.
  const auto next = static_cast<std::size_t>(resample_pos);
  // At position 7.4, six samples go and the position becomes 1.4, so index i − 1 still exists. A
  // large step can carry the position beyond the buffer; the drop then stops at its size and the
  // position keeps the excess.
  const std::size_t drop = std::min(next > 0 ? next - 1 : 0, filtered.size());
  filtered.erase(filtered.begin(), filtered.begin() + static_cast<std::ptrdiff_t>(drop));
  resample_pos -= static_cast<double>(drop);
}

std::vector<Complex> demod_symbol(const Receiver& rx, double pos, std::uint64_t tu, std::uint64_t tg, double offset,
                                  std::int32_t first, std::int32_t last) {
  const auto& state = rx.inspect();
  return demod_symbol(state.baseband, state.base, state.twiddles, pos, tu, tg, offset, first, last);
}

// A direct DFT of tu samples for carriers `first` to `last` only, not divided by tu. `pos` is
// where the guard interval starts. An inverted range gives an empty vector; a length without a
// table gives zeros.
std::vector<Complex> demod_symbol(std::span<const Complex> baseband, std::uint64_t base, const Twiddles& twiddles,
                                  double pos, std::uint64_t tu, std::uint64_t tg, double offset, std::int32_t first,
                                  std::int32_t last) {
  std::vector<Complex> out;
  if (last < first) return out;
  out.resize(static_cast<std::size_t>(last - first + 1));
  const auto table = twiddles.find(tu);
  if (table == twiddles.end() || tu == 0) return out;
  const auto& w_tab = table->second;
  // The window opens halfway through the guard interval, which repeats the symbol's end, leaving
  // room for timing error on both sides. With pos = 1000.3 and tg = 64, start is 1032 and delta is
  // −32.3.
  const double start = std::max(std::round(pos + static_cast<double>(tg) / 2.0), 0.0);
  const auto d = static_cast<std::int64_t>(start);
  const double delta = start - (pos + static_cast<double>(tg));

  // The offset's phase is a function of the absolute index, so it runs on across symbols.
  std::vector<Complex> w(tu);
  const double step = -2.0 * kPi * offset / BASEBAND_RATE;
  const std::complex<double> rot = std::polar(1.0, step);
  std::complex<double> ph = std::polar(1.0, std::fmod(step * start, 2.0 * kPi));
  for (std::uint64_t i = 0; i < tu; ++i) {
    const auto s = sample_at(baseband, base, d + static_cast<std::int64_t>(i));
    w[i] = s * Complex(static_cast<float>(ph.real()), static_cast<float>(ph.imag()));
    ph *= rot;
  }
  const auto n = static_cast<std::int64_t>(tu);
  for (std::int32_t k = first; k <= last; ++k) {
    // The remainder of a negative carrier is negative, so it is folded into 0 .. tu − 1: carrier
    // −3 with tu = 256 uses bin 253.
    const auto c = static_cast<std::uint64_t>(((k % n) + n) % n);
    Complex acc{};
    std::uint64_t idx = 0;
    for (std::uint64_t i = 0; i < tu; ++i) {
      acc += w[i] * w_tab[idx];
      idx += c;
      // idx follows c·i modulo tu; both terms are below tu, so one subtraction is enough.
      if (idx >= tu) idx -= tu;
    }
    // Opening the window early turns carrier k by an angle proportional to k·delta. This undoes
    // it, including the fraction lost by rounding the start.
    const double a = -2.0 * kPi * k * delta / static_cast<double>(tu);
    out[static_cast<std::size_t>(k - first)] =
        acc * Complex(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
  }
  return out;
}

// Interpolates twice: along time on each carrier that has reference cells, then across carriers
// for each of the n symbols from `a`. Symbols outside that range also contribute their references.
std::vector<std::vector<Complex>> estimate_channel(const CellPlan& plan, const SymbolMap& symbols, std::uint64_t a,
                                                   std::uint64_t n) {
  const std::size_t k_count = plan.carriers();
  const std::uint64_t s_count = plan.symbols;
  std::vector<std::vector<std::pair<std::uint64_t, Complex>>> refs(k_count);
  for (const auto& [j, values] : symbols) {
    // The plan row comes from the absolute symbol number, so symbol numbers must be aligned with
    // the plan: row 0 falls on multiples of s_count.
    const auto row = static_cast<std::size_t>(j % s_count);
    const auto& kinds = plan.kinds[row];
    const auto& pilots = plan.pilots[row];
    for (std::size_t i = 0; i < k_count && i < values.size(); ++i) {
      if (kinds[i] != drm_cells::CELL_REFERENCE) continue;
      const Complex p(static_cast<float>(pilots[i].real()), static_cast<float>(pilots[i].imag()));
      // Received value divided by the known pilot; the floor avoids a division by zero.
      // interpolate() needs these lists in rising j, so the map has to iterate in key order.
      refs[i].emplace_back(j, values[i] * std::conj(p) / std::max(std::norm(p), 1e-12f));
    }
  }
  std::vector<std::vector<Complex>> out(n, std::vector<Complex>(k_count));
  std::vector<std::pair<std::size_t, Complex>> across;
  for (std::uint64_t t = 0; t < n; ++t) {
    across.clear();
    for (std::size_t i = 0; i < k_count; ++i)
      if (!refs[i].empty()) across.emplace_back(i, interpolate(refs[i], a + t));
    // Without a single reference cell the response stays zero.
    if (across.empty()) continue;
    for (std::size_t k = 0; k < k_count; ++k) out[t][k] = interpolate(across, k);
  }
  return out;
}

// Needs all plan.symbols consecutive symbols from `a`. Since rows are taken here by s but in
// estimate_channel() by absolute number, `a` must be a multiple of plan.symbols.
std::optional<Fac> decode_fac(const CellPlan& plan, const SymbolMap& symbols, std::uint64_t a) {
  const std::uint64_t s_count = plan.symbols;
  for (std::uint64_t s = 0; s < s_count; ++s)
    if (!symbols.contains(a + s)) return std::nullopt;
  const auto h = estimate_channel(plan, symbols, a, s_count);
  std::vector<Complex> cells;
  std::vector<float> weights;
  cells.reserve(drm_cells::FAC_CELLS);
  weights.reserve(drm_cells::FAC_CELLS);
  for (std::uint64_t s = 0; s < s_count; ++s) {
    const auto& r = symbols.at(a + s);
    const auto& kinds = plan.kinds[s];
    for (std::size_t i = 0; i < kinds.size() && i < r.size(); ++i) {
      if (kinds[i] != drm_cells::CELL_FAC) continue;
      const Complex hv = h[s][i];
      const float e = std::norm(hv);
      // Equalised cell, with the channel's power as its weight so that faded carriers count less
      // in the decoder. For hv = 0.5 and a received 0.35, the cell is 0.7 and its weight 0.25.
      cells.push_back(r[i] * std::conj(hv) / std::max(e, 1e-12f));
      weights.push_back(e);
    }
  }
  return fac_from_cells(cells, weights);
}

std::optional<Fac> fac_from_cells(std::span<const Complex> cells, std::span<const float> weights) {
  // Built on the first call, then shared by later ones.
  static const drm_fec::CodingPlan plan = drm_fec::fac_plan();
  return parse_fac(drm_fec::viterbi_decode(plan, cells, weights));
}

std::optional<Fac> parse_fac(std::span<const std::uint8_t> bits) {
  if (bits.size() < 48) return std::nullopt;
  std::array<std::uint8_t, 6> bytes{};
  // The first bit received becomes the top bit of its byte: 40 data bits, then the 8 of the CRC.
  // Bits past 48 are ignored.
  for (std::size_t i = 0; i < 48; ++i) bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] << 1 | (bits[i] & 1));
  if (drm_fec::crc(8, std::span(bytes).first(5)) != bytes[5]) return std::nullopt;
  const auto b = [&](std::size_t i) { return static_cast<unsigned>(bits[i] & 1); };
  const auto field = [&](std::size_t from, std::size_t width) {
    unsigned v = 0;
    for (std::size_t i = 0; i < width; ++i) v = v << 1 | b(from + i);
    return v;
  };
  static constexpr std::uint64_t kFrame[] = {0, 1, 2, 0};  // sent as 3, 1, 2; identity 0 reads as 0
  Fac fac;
  fac.frame = kFrame[field(0, 2)];
  fac.bandwidth = b(2) ? Bandwidth::Wide : Bandwidth::Narrow;
  fac.long_interleave = b(3) == 0;
  // Bit 9 counts only when bit 4 is set.
  fac.qam = b(4) == 0 ? Qam::Q64 : b(9) ? Qam::Q4 : Qam::Q16;
  fac.protection = b(5);
  // `turbo` keeps its default when bit 6 is set; otherwise it takes bits 7 and 8.
  if (b(6) == 0) fac.turbo = field(7, 2);
  // Three 7-bit groups, at bits 10, 17 and 24. Bits 31 to 39 are covered by the CRC but not read.
  for (std::size_t c = 0; c < 3; ++c) fac.label[c] = static_cast<std::uint8_t>(field(10 + 7 * c, 7));
  return fac;
}

}  // namespace drm_rx
