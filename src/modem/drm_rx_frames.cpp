// The data half of the receiver's frame step: the station label, the data cells (ratio,
// constellation, cell de-interleaving over 1 or 5 frames, MSC decoding, MOT assembly) and what the
// status shows of it; the pilot ratio, the printed form of a FAC and the debug traces.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/callsign.hpp"
#include "modem/drm_rx.hpp"

namespace drm_rx {

namespace {

constexpr std::size_t kCellInterleaverT0 = 5;
constexpr std::size_t kMaxConstellation = 600;

// The amplitude of the table nearest to v; on a tie the one listed first.
float nearest(std::span<const float> table, float v) {
  // The table must hold at least one amplitude, because the first is read without a check.
  float best = table[0];
  float dist = std::abs(v - best);
  for (const float a : table.subspan(1)) {
    const float d = std::abs(v - a);
    if (d < dist) best = a, dist = d;
  }
  return best;
}

}  // namespace

drm_fec::CodingPlan msc_decoder_setup(Qam qam, std::uint64_t protection, std::size_t cells) {
  return drm_fec::msc_plan(qam, protection == 0 ? 0 : 1, cells);
}

float modulation_error_ratio(Qam qam, std::span<const Complex> cells) {
  if (cells.empty()) return -std::numeric_limits<float>::infinity();
  const auto table = drm_fec::amplitudes(qam);
  double a = 0.0, e = 0.0;
  for (const Complex c : cells) {
    // Real and imaginary parts are decided separately against the same amplitudes. The reference
    // is the decided point, not the one sent, so a cell pushed over a decision boundary adds a
    // smaller error than it really has, and the ratio reads high on a poor signal.
    const Complex d(nearest(table, c.real()), nearest(table, c.imag()));
    a += std::norm(d);
    e += std::norm(c - d);
  }
  // The floor keeps the ratio finite when the cells lie exactly on their points.
  return static_cast<float>(10.0 * std::log10(a / std::max(e, 1e-9)));
}

std::vector<Complex> constellation_points(std::span<const Complex> cells) {
  // Rounding the division up holds the limit: 601 cells give step 2 and 301 points, 1500 give step
  // 3 and 500. The lower bound of 1 matters for an empty input, where a step of 0 would be divided
  // by below.
  const std::size_t step = std::max<std::size_t>((cells.size() + kMaxConstellation - 1) / kMaxConstellation, 1);
  std::vector<Complex> out;
  out.reserve(cells.size() / step + 1);
  for (std::size_t i = 0; i < cells.size(); i += step) out.push_back(cells[i]);
  return out;
}

// Two passes: the first measures the channel at the reference cells of all buffered symbols, so
// references at the edges of the frame can have neighbours outside it; the second predicts each
// reference of the frame from those neighbours and sums the error.
double pilot_snr_db(const CellPlan& plan, const SymbolMap& symbols, std::uint64_t fs) {
  const std::size_t k_count = plan.carriers();
  const std::uint64_t s_count = plan.symbols;
  struct Ref {
    std::uint64_t symbol;
    Complex h;    // the channel this reference measures
    float power;  // |p|²
  };
  std::vector<std::vector<Ref>> refs(k_count);
  for (const auto& [j, values] : symbols) {
    // Symbol numbers count from t0, so the remainder is the row in the plan. The second pass uses
    // s itself as the row, which matches only when fs is a multiple of the symbols per frame.
    const auto row = static_cast<std::size_t>(j % s_count);
    for (std::size_t i = 0; i < k_count && i < values.size(); ++i) {
      if (plan.kinds[row][i] != drm_cells::CELL_REFERENCE) continue;
      const Complex p(static_cast<float>(plan.pilots[row][i].real()), static_cast<float>(plan.pilots[row][i].imag()));
      const float power = std::max(std::norm(p), 1e-12f);
      // Multiplying by conj(p)/|p|² divides by the pilot: p = 2i received as 2 gives h = −i. The
      // map is walked in ascending symbol order, so each list is sorted by time and its adjacent
      // entries are the nearest references.
      refs[i].push_back({j, values[i] * std::conj(p) / power, power});
    }
  }
  double e = 0.0;
  std::uint64_t n = 0;
  for (std::uint64_t s = 0; s < s_count; ++s) {
    const std::uint64_t j = fs + s;
    const auto found = symbols.find(j);
    if (found == symbols.end()) continue;
    for (std::size_t i = 0; i < k_count && i < found->second.size(); ++i) {
      if (plan.kinds[s][i] != drm_cells::CELL_REFERENCE) continue;
      const auto& list = refs[i];
      // The references of this carrier just before and just after this one, itself left out.
      const auto at = std::find_if(list.begin(), list.end(), [&](const Ref& r) { return r.symbol == j; });
      if (at == list.end()) continue;
      const Ref* before = at != list.begin() ? &*(at - 1) : nullptr;
      const Ref* after = at + 1 != list.end() ? &*(at + 1) : nullptr;
      if (!before && !after) continue;
      Complex h;
      double spread = 0.0;  // Σ a²·|p|²/|p_k|² of the estimate's weights a
      if (before && after) {
        // Linear interpolation in time: with references at symbols 2 and 8 and this one at 4, w =
        // 1/3, so h is two thirds of the earlier value and one third of the later.
        const float w = static_cast<float>(static_cast<double>(j - before->symbol) /
                                           static_cast<double>(after->symbol - before->symbol));
        h = before->h + w * (after->h - before->h);
        // Noise power adds with the squared weights. For w = 1/3 and equal pilot powers the spread
        // is 4/9 + 1/9 = 5/9, so the error is divided by 14/9; a lone neighbour of equal power
        // gives 1 and halves it.
        spread = ((1.0 - w) * (1.0 - w) / before->power + static_cast<double>(w) * w / after->power) * at->power;
      } else {
        const Ref* only = before ? before : after;
        h = only->h;
        spread = at->power / only->power;
      }
      const Complex p(static_cast<float>(plan.pilots[s][i].real()), static_cast<float>(plan.pilots[s][i].imag()));
      const Complex y = found->second[i] * std::conj(h) / std::max(std::norm(h), 1e-12f);
      // The error holds the cell's own noise and, scaled by the pilot, the estimate's.
      e += std::norm(y - p) / (1.0 + spread);
      ++n;
    }
  }
  // This is the inverse of the mean error per reference: 100 references with a summed error of 1
  // give 20 dB. The sum also stays 0 when no reference could be counted, which gives 40 dB as
  // well.
  return e > 0.0 ? 10.0 * std::log10(static_cast<double>(n) / e) : 40.0;
}

std::string_view qam_name(Qam qam) {
  switch (qam) {
    case Qam::Q4: return "Q4";
    case Qam::Q16: return "Q16";
    case Qam::Q64: return "Q64";
  }
  return "Q16";
}

char mode_letter(std::uint8_t mode) { return mode == 0 ? 'A' : mode == 1 ? 'B' : 'E'; }

std::string format_fac(const Fac& fac) {
  return fmt::format(
      "Fac {{ frame: {}, bandwidth: {}, long_interleave: {}, qam: {}, protection: {}, label: [{}, {}, {}], turbo: {} "
      "}}",
      fac.frame, fac.bandwidth == Bandwidth::Wide ? "Wide" : "Narrow", fac.long_interleave, qam_name(fac.qam),
      fac.protection, fac.label[0], fac.label[1], fac.label[2],
      fac.turbo ? fmt::format("Some({})", *fac.turbo) : std::string("None"));
}

void trace(std::string_view line) {
  if (!std::getenv("DRM_DEBUG")) return;
  // The line feed is joined on first so that a single write carries the complete line.
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

std::optional<std::string> add_label_third(std::array<bool, 3>& parts, std::array<std::uint8_t, 9>& bytes,
                                           const Fac& fac) {
  // The clamp keeps the copy inside the nine bytes: frame 1 fills bytes 3 to 5, and 2 or more
  // fills 6 to 8.
  const std::size_t third = static_cast<std::size_t>(std::min<std::uint64_t>(fac.frame, 2));
  std::copy(fac.label.begin(), fac.label.end(), bytes.begin() + static_cast<std::ptrdiff_t>(3 * third));
  parts[third] = true;
  // The thirds may arrive in any order. The flags are not cleared here, so once all are set each
  // further FAC replaces its third and the whole text is checked again.
  if (!(parts[0] && parts[1] && parts[2])) return std::nullopt;
  std::string text;
  // A zero byte ends the text, so a station label may be shorter than nine characters.
  for (const auto b : bytes) {
    if (b == 0) break;
    text.push_back(static_cast<char>(b));
  }
  if (!callsign::is_valid_callsign(text)) return std::nullopt;
  return text;
}

void Receiver::update_label(const Fac& fac) {
  // Without a valid text the label already shown stays.
  if (auto text = add_label_third(label_parts, label_bytes, fac)) shown().label = std::move(*text);
}

std::optional<std::span<const std::uint8_t>> Receiver::decode_msc(const Fac& params, std::span<const Complex> cells,
                                                                  std::span<const float> weights) {
  // Only the fields that shape the decoder are compared; the frame number and label third change
  // from frame to frame and would force a rebuild each time.
  const bool same = msc.key && msc.cells == cells.size() && msc.key->qam == params.qam &&
                    msc.key->protection == params.protection && msc.key->turbo == params.turbo;
  if (!same) {
    msc.key = params;
    msc.cells = cells.size();
    msc.ldpc.reset();
    if (params.turbo)
      msc.ldpc = turbo_fec::LdpcCode::create(cells.size(), static_cast<std::uint64_t>(params.qam) + 1, *params.turbo);
    else
      msc.conv = msc_decoder_setup(params.qam, params.protection, cells.size());
  }
  if (!params.turbo) return drm_fec::viterbi_decode(msc.conv, cells, weights, msc.conv_work);
  const auto bits = turbo_fec::decode(*msc.ldpc, cells, weights, msc.ldpc_work);
  if (!bits) return std::nullopt;
  // The decoder's buffer is ours until the next call: descramble it in place.
  const std::span<std::uint8_t> own(msc.ldpc_work.bits.data(), bits->size());
  drm_fec::disperse(own);
  return std::span<const std::uint8_t>(own);
}

void Receiver::decode_data(std::uint64_t f, const Fac& params, FrameCells data) {
  auto& status = shown();
  // Taken before the cells are moved into the map, since the checks and buffers below need it.
  const std::size_t n = data.cells.size();
  status.mer_db = modulation_error_ratio(params.qam, data.cells);
  status.constellation = constellation_points(data.cells);
  frame_cells[f] = std::move(data);

  const std::uint64_t depth = params.long_interleave ? 5 : 1;
  // Guards the unsigned subtraction below: at depth 5, frame 3 returns and frame 4 is the first
  // with a full span, 0 to 4.
  if (f + 1 < depth) return;
  const std::uint64_t first = f + 1 - depth;
  bool complete = true;
  for (std::uint64_t g = first; g <= f; ++g)
    complete = complete && frame_cells.contains(g) && frame_cells[g].cells.size() == n;
  // A missing frame or one with another cell count skips decoding, but the old frames are still
  // dropped below.
  if (complete) {
    const auto permutation = drm_fec::interleaver_permutation(n, kCellInterleaverT0);
    std::vector<Complex> cells(n);
    std::vector<float> weights(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Consecutive cells come from successive frames: for f = 10 at depth 5, first is 6 and cell
      // 7 is taken from frame 8. Each weight must follow its cell through the same permutation.
      const auto& from = frame_cells[first + i % depth];
      cells[permutation[i]] = from.cells[i];
      weights[permutation[i]] = from.weights[i];
    }
    if (const auto bits = decode_msc(params, cells, weights)) {
      // Bits are packed with the first one highest, so 1,0,1,0,0,0,0,1 becomes 0xA1; a remainder
      // of fewer than eight bits is dropped.
      std::vector<std::uint8_t> bytes(bits->size() / 8, 0);
      for (std::size_t i = 0; i < bytes.size() * 8; ++i)
        bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | ((*bits)[i] & 1u) << (7 - i % 8));
      // The tap runs before assembly, so it sees packets that complete no object too.
      if (packet_tap) packet_tap(f, bytes);
      if (auto object = drm_mot::decode_data_group(mot, bytes)) objects.push_back(std::move(*object));
    }
    status.progress = drm_mot::current_progress(mot);
    status.missing = drm_mot::current_missing_report(mot);
    if (auto map = drm_mot::current_received_map(mot)) {
      status.segment_flags = std::move(map->received);
      status.object_name = std::move(map->name);
      status.total_known =
          status.progress.has_value() ||
          std::all_of(status.segment_flags.begin(), status.segment_flags.end(), [](std::uint8_t v) { return v == 1; });
    }
  }
  // At depth 5, frame 10 leaves 6 to 10, which covers the 7 to 10 that frame 11 needs. Adding the
  // depth rather than subtracting it avoids unsigned wraparound.
  std::erase_if(frame_cells, [&](const auto& e) { return e.first + depth <= f; });
}

}  // namespace drm_rx
