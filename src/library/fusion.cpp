/*
 * Merges several receptions of one picture row by row, and groups look-alike pictures by small
 * brightness fingerprints. For a merge, rows holding signal are flagged first, the fullest
 * reception becomes the reference, the others are shifted onto it, and each output row then comes
 * from the least noisy copies. For grouping, fingerprints are compared by correlation under small
 * shifts, and pairs that reach a threshold are joined into sets. The two paths share the luminance
 * and the row flags, and no state outlives a call.
 */
#include "library/fusion.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace fusion {

namespace {

using image::RgbPicture;

// Key of the IEEE total order: -NaN < -inf < … < -0 < +0 < … < +inf < +NaN.
std::int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  // Positive floats already order like their bits read as integers, negative ones in reverse, so
  // the low 31 bits of a negative are flipped: -1.0f gives 0xC07FFFFF, above the 0xBFFFFFFF of
  // -2.0f.
  return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

bool in_range(std::int64_t value, std::int64_t size) { return value >= 0 && value < size; }

// Ascending; the lists here are short (one value per reception).
void insertion_sort(std::span<std::uint8_t> values) {
  for (std::size_t i = 1; i < values.size(); ++i) {
    const std::uint8_t v = values[i];
    std::size_t j = i;
    for (; j > 0 && values[j - 1] > v; --j) values[j] = values[j - 1];
    values[j] = v;
  }
}

}  // namespace

float luminance(const std::uint8_t* rgb) {
  const float r = rgb[0], g = rgb[1], b = rgb[2];
  return (0.299f * r + 0.587f * g) + 0.114f * b;
}

std::vector<float> luminance_plane(const RgbPicture& picture) {
  const std::size_t count = picture.width * picture.height;
  std::vector<float> plane(count);
  for (std::size_t i = 0; i < count; ++i) plane[i] = luminance(picture.rgb.data() + i * 3);
  return plane;
}

std::vector<bool> received_rows(const RgbPicture& picture) {
  std::vector<bool> rows(picture.height, false);
  if (picture.width == 0) return rows;
  const float width = static_cast<float>(picture.width);
  for (std::size_t y = 0; y < picture.height; ++y) {
    float sum = 0.0f, peak = 0.0f;
    for (std::size_t x = 0; x < picture.width; ++x) {
      const float l = luminance(picture.pixel(x, y));
      sum += l;
      peak = std::max(peak, l);
    }
    // The peak saves a dark row with one bright detail: a single white pixel among 320 black ones
    // averages about 0.8 but peaks near 255. The average saves an evenly dim row.
    rows[y] = peak >= 40.0f || sum / width >= 6.0f;
  }
  return rows;
}

Shift find_shift(std::span<const float> reference_plane, const std::vector<bool>& reference_rows,
                 std::span<const float> plane, const std::vector<bool>& rows, std::size_t width, std::size_t height) {
  const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
  float best = std::numeric_limits<float>::max();
  Shift best_shift;
  std::vector<float> row_means;
  row_means.reserve(height);
  for (std::int32_t dy = -kMaxShiftY; dy <= kMaxShiftY; ++dy) {
    for (std::int32_t dx = -kMaxShiftX; dx <= kMaxShiftX; ++dx) {
      // Even columns x with x − dx inside the picture.
      std::int64_t x_first = std::max<std::int64_t>(0, dx);
      // Rounded up to an even column. With w = 320 and dx = 3, x_first goes from 3 to 4, the
      // columns run 4, 6, … 318, and terms is (319 − 4) / 2 + 1 = 158.
      x_first += x_first & 1;
      const std::int64_t x_last = std::min(w - 1, w - 1 + dx);
      if (x_first > x_last) continue;
      const float terms = static_cast<float>((x_last - x_first) / 2 + 1);
      row_means.clear();
      for (std::int64_t y = 0; y < h; ++y) {
        const std::int64_t yp = y - dy;
        if (!in_range(yp, h) || !reference_rows[y] || !rows[yp]) continue;
        const float* r = reference_plane.data() + y * w;
        const float* p = plane.data() + yp * w;
        float sum = 0.0f;
        for (std::int64_t x = x_first; x <= x_last; x += 2) sum += std::fabs(r[x] - p[x - dx]);
        row_means.push_back(sum / terms);
      }
      if (row_means.size() < 10) continue;
      std::sort(row_means.begin(), row_means.end());
      // Averaging just the better half, rounded up, keeps rows spoiled by noise in either copy
      // from hiding a good match: 11 shared rows count their best 6.
      const std::size_t half = (row_means.size() + 1) / 2;
      float sum = 0.0f;
      for (std::size_t i = 0; i < half; ++i) sum += row_means[i];
      const float score = sum / static_cast<float>(half);
      const bool clearly_lower = best - score > 0.001f;
      // Near-equal scores go to the shorter move, so a flat picture does not drift. When each
      // shift scores 0, dx = −16 with dy = −8 is taken first, shorter moves replace it down to (0,
      // 0), and no later one is shorter.
      const bool smaller_move = std::fabs(score - best) <= 0.001f &&
                                std::abs(dx) + std::abs(dy) < std::abs(best_shift.dx) + std::abs(best_shift.dy);
      if (clearly_lower || smaller_move) {
        best = score;
        best_shift = {dx, dy};
      }
    }
  }
  return best_shift;
}

AlignedReception align(const RgbPicture& picture, const std::vector<bool>& rows, Shift shift) {
  const auto w = static_cast<std::int64_t>(picture.width), h = static_cast<std::int64_t>(picture.height);
  AlignedReception out{RgbPicture::filled(picture.width, picture.height, 0, 0, 0),
                       std::vector<bool>(picture.height, false)};
  for (std::int64_t y = 0; y < h; ++y) {
    const std::int64_t source = y - shift.dy;
    // A row without a received source stays black and unflagged, so the merge leaves this copy out
    // for that row instead of scoring the black fill.
    if (!in_range(source, h) || !rows[source]) continue;
    out.received[y] = true;
    for (std::int64_t x = 0; x < w; ++x) {
      const std::int64_t column = std::clamp<std::int64_t>(x - shift.dx, 0, w - 1);
      std::copy_n(picture.pixel(column, source), 3, out.picture.pixel(x, y));
    }
  }
  return out;
}

float line_noise_score(const AlignedReception& reception, std::size_t row) {
  const RgbPicture& picture = reception.picture;
  const std::size_t w = picture.width, h = picture.height;
  if (w < 3 || row >= h) return 0.0f;
  const std::uint8_t* p = picture.pixel(0, row);
  const std::size_t values = 3 * w;

  std::size_t clipped = 0;
  for (std::size_t i = 0; i < values; ++i) clipped += p[i] < 3 || p[i] > 252;

  float rough = 0.0f;
  for (std::size_t x = 1; x + 1 < w; ++x)
    for (std::size_t c = 0; c < 3; ++c) {
      const float here = p[x * 3 + c], left = p[(x - 1) * 3 + c], right = p[(x + 1) * 3 + c];
      // The second difference ignores smooth ramps and marks spikes: 10, 20, 30 gives 0, while 10,
      // 200, 10 gives 380.
      rough += std::fabs(2.0f * here - left - right);
    }
  // The loop adds 3 × (w − 2) terms, which is values − 6; the width check at the top keeps this
  // from being zero.
  const float roughness = rough / static_cast<float>(values - 6);

  // A row that was not received is black in the aligned copy, so comparing with it would make a
  // clean row look noisy.
  const std::uint8_t* above = row > 0 && reception.received[row - 1] ? picture.pixel(0, row - 1) : nullptr;
  const std::uint8_t* below = row + 1 < h && reception.received[row + 1] ? picture.pixel(0, row + 1) : nullptr;
  float neighbour = 0.0f;
  if (above || below) {
    const float k = static_cast<float>((above ? 1 : 0) + (below ? 1 : 0));
    float sum = 0.0f;
    for (std::size_t i = 0; i < values; ++i) {
      const float around = above && below ? static_cast<float>(above[i]) + static_cast<float>(below[i])
                                          : static_cast<float>(above ? above[i] : below[i]);
      sum += std::fabs(static_cast<float>(p[i]) - around / k);
    }
    neighbour = sum / static_cast<float>(values) * 0.5f;
  }
  return roughness + neighbour + 40.0f * static_cast<float>(clipped) / static_cast<float>(values);
}

core::Result<FusionResult> merge_receptions(std::span<const RgbPicture> receptions) {
  if (receptions.size() < 2) return core::fail(std::string(kTooFewReceptions));
  const std::size_t w = receptions[0].width, h = receptions[0].height;
  for (const RgbPicture& r : receptions)
    if (r.width != w || r.height != h) return core::fail(std::string(kSizesDiffer));

  std::vector<std::vector<bool>> rows;
  rows.reserve(receptions.size());
  for (const RgbPicture& r : receptions) rows.push_back(received_rows(r));

  FusionResult result;
  std::size_t most = 0;
  for (std::size_t i = 0; i < receptions.size(); ++i) {
    const auto count = static_cast<std::size_t>(std::count(rows[i].begin(), rows[i].end(), true));
    if (i == 0 || count > most) {
      most = count;
      result.reference_index = i;
    }
  }
  const std::size_t ref = result.reference_index;

  const std::vector<float> reference_plane = luminance_plane(receptions[ref]);
  std::vector<AlignedReception> aligned;
  aligned.reserve(receptions.size());
  for (std::size_t i = 0; i < receptions.size(); ++i) {
    Shift shift;
    if (i != ref) shift = find_shift(reference_plane, rows[ref], luminance_plane(receptions[i]), rows[i], w, h);
    result.shifts.push_back(shift);
    aligned.push_back(align(receptions[i], rows[i], shift));
  }

  result.fused = RgbPicture::filled(w, h, 0, 0, 0);
  result.lines_taken.assign(receptions.size(), 0);
  struct Candidate {
    std::size_t index;
    float score;
  };
  std::vector<Candidate> candidates;
  std::vector<std::size_t> close;
  std::vector<std::uint8_t> values;
  for (std::size_t y = 0; y < h; ++y) {
    candidates.clear();
    for (std::size_t i = 0; i < aligned.size(); ++i)
      if (aligned[i].received[y]) candidates.push_back({i, line_noise_score(aligned[i], y)});
    if (candidates.empty()) {
      ++result.missing_lines;
      continue;
    }
    const Candidate* best = &candidates[0];
    // The strict comparison keeps the earliest copy on equal scores. The integer keys give a total
    // order, which plain float comparison does not.
    for (const Candidate& c : candidates)
      if (total_order_key(c.score) < total_order_key(best->score)) best = &c;
    // The constant 5 keeps near-perfect copies together when the best score is close to 0. A best
    // of 4 gives a limit of 13; the best copy itself is within the limit because scores are not
    // negative.
    const float limit = 2.0f * best->score + 5.0f;
    close.clear();
    for (const Candidate& c : candidates)
      if (c.score <= limit) close.push_back(c.index);

    std::uint8_t* out = result.fused.pixel(0, y);
    // A median of two would just pick one of the two values, so with one or two close copies the
    // cleanest row is copied whole.
    if (close.size() < 3) {
      std::copy_n(aligned[best->index].picture.pixel(0, y), 3 * w, out);
      ++result.lines_taken[best->index];
      continue;
    }
    ++result.median_lines;
    values.resize(close.size());
    for (std::size_t v = 0; v < 3 * w; ++v) {
      for (std::size_t k = 0; k < close.size(); ++k) values[k] = aligned[close[k]].picture.pixel(0, y)[v];
      insertion_sort(values);
      // For an even number this is the upper middle value: of 4 sorted values, the third. The
      // median is taken separately for each colour channel, so an output pixel may mix copies.
      out[v] = values[values.size() / 2];
    }
  }
  // The move comes last because the row loop above still reads the reference's aligned copy.
  result.reference = std::move(aligned[ref].picture);
  return result;
}

Fingerprint fingerprint(const RgbPicture& picture) {
  Fingerprint print;
  print.width = static_cast<std::uint32_t>(picture.width);
  print.height = static_cast<std::uint32_t>(picture.height);
  const std::uint64_t w = picture.width, h = picture.height;
  const std::vector<bool> rows = received_rows(picture);
  const std::vector<float> plane = luminance_plane(picture);
  std::vector<std::size_t> band_rows;
  for (std::uint64_t b = 0; b < kBands; ++b) {
    // Integer edges spread the rows over the bands: 256 rows give 0 to 5, 5 to 10, 10 to 16 and so
    // on, the end excluded. Below 48 rows the minimum of one row makes bands share rows: at height
    // 24, bands 0 and 1 both use row 0.
    const std::uint64_t r0 = h * b / kBands;
    const std::uint64_t r1 = std::min(std::max(h * (b + 1) / kBands, r0 + 1), h);
    band_rows.clear();
    for (std::uint64_t y = r0; y < r1; ++y)
      if (rows[y]) band_rows.push_back(y);
    const std::uint64_t m = band_rows.size();
    // The 80 % test in whole numbers: a band of 6 rows needs 5 of them, since 25 ≥ 24 but 20 < 24.
    print.usable[b] = 5 * m >= 4 * (r1 - r0);
    if (m == 0) continue;
    for (std::uint64_t i = 0; i < kCells; ++i) {
      const std::uint64_t c0 = w * i / kCells;
      const std::uint64_t c1 = std::min(std::max(w * (i + 1) / kCells, c0 + 1), w);
      if (c1 <= c0) continue;
      float sum = 0.0f;
      for (std::size_t y : band_rows)
        for (std::uint64_t x = c0; x < c1; ++x) sum += plane[y * w + x];
      print.cells[b * kCells + i] = sum / static_cast<float>((c1 - c0) * m);
    }
  }
  return print;
}

namespace {

constexpr int kBandCount = static_cast<int>(kBands), kCellCount = static_cast<int>(kCells), kReach = 2;
constexpr int kShifts = 2 * kReach + 1;

// The five sums of one shift, each accumulated in the order of bands, then cells.
struct ShiftSums {
  double a = 0, b = 0, aa = 0, bb = 0, ab = 0;
};
// For each row shift dy: the counted band pairs and the sums of its five column shifts.
struct PairSums {
  std::array<std::size_t, kShifts> pairs{};
  std::array<std::array<ShiftSums, kShifts>, kShifts> sums{};  // [dy][dx]
};

// All 25 shifts of a pair. The five column shifts of one row shift run side by side; the cells
// away from the edges take every column shift. With kCrossOnly only the sums of products are kept.
template <bool kCrossOnly>
PairSums pair_sums(const Fingerprint& a, const Fingerprint& b) {
  PairSums out;
  for (int dy = -kReach; dy <= kReach; ++dy) {
    std::array<ShiftSums, kShifts>& s = out.sums[dy + kReach];
    auto add = [&](int j, double va, double vb) {
      if constexpr (!kCrossOnly) {
        s[j].a += va;
        s[j].b += vb;
        s[j].aa += va * va;
        s[j].bb += vb * vb;
      }
      s[j].ab += va * vb;
    };
    // Near an edge some column shifts fall outside the row and are left out, which best_score has
    // to allow for in its count.
    auto edge_cell = [&](const float* row_a, const float* row_b, int c) {
      for (int j = 0; j < kShifts; ++j) {
        const int cb = c + j - kReach;
        if (cb >= 0 && cb < kCellCount) add(j, row_a[c], row_b[cb]);
      }
    };
    std::size_t& pairs = out.pairs[dy + kReach];
    for (int k = 0; k < kBandCount; ++k) {
      const int kb = k + dy;
      if (kb < 0 || kb >= kBandCount || !a.usable[k] || !b.usable[kb]) continue;
      ++pairs;
      const float* row_a = a.cells.data() + k * kCellCount;
      const float* row_b = b.cells.data() + kb * kCellCount;
      for (int c = 0; c < kReach; ++c) edge_cell(row_a, row_b, c);
      // From cell 2 to cell 61 the shifted index stays within 0 to 63, so no bounds test is
      // needed.
      for (int c = kReach; c < kCellCount - kReach; ++c) {
        const double va = row_a[c];
        for (int j = 0; j < kShifts; ++j) add(j, va, row_b[c + j - kReach]);
      }
      for (int c = kCellCount - kReach; c < kCellCount; ++c) edge_cell(row_a, row_b, c);
    }
  }
  return out;
}

std::optional<float> best_score(const PairSums& p) {
  std::optional<float> best;
  for (int dy = 0; dy < kShifts; ++dy) {
    if (p.pairs[dy] < 12) continue;
    for (int j = 0; j < kShifts; ++j) {
      // A column shift of 2 loses 2 cells per band, so 48 band pairs give 48 × 62 = 2976 products.
      // The count must match what pair_sums added.
      const std::size_t count = p.pairs[dy] * static_cast<std::size_t>(kCellCount - std::abs(j - kReach));
      if (count < 2) continue;
      const ShiftSums& s = p.sums[dy][j];
      const double n = static_cast<double>(count);
      const double f = (s.bb - s.b * s.b / n) * (s.aa - s.a * s.a / n);
      // Written as a negation so that a NaN is refused too. A flat picture has no variance, so it
      // gets no score here rather than a division by zero.
      if (!(f > 0.000001)) continue;
      const auto r = static_cast<float>((s.ab - s.a * s.b / n) / std::sqrt(f));
      if (!best || r > *best) best = r;
    }
  }
  return best;
}

bool comparable(const GroupingRecord& a, const GroupingRecord& b) {
  return a.mode == b.mode && a.print.width == b.print.width && a.print.height == b.print.height;
}

bool all_usable(const Fingerprint& f) {
  return std::all_of(f.usable.begin(), f.usable.end(), [](bool u) { return u; });
}

}  // namespace

std::optional<float> similarity(const GroupingRecord& a, const GroupingRecord& b) {
  if (!comparable(a, b)) return std::nullopt;
  return best_score(pair_sums<false>(a.print, b.print));
}

std::vector<std::vector<std::size_t>> group_similar(std::span<const GroupingRecord> records, float threshold) {
  // When every band of both pictures is usable, the band pairs of a shift do not depend on the
  // other picture, so each picture's own sums are the same in every pair: they are taken once,
  // from the picture against itself (the same additions in the same order), and a pair only adds
  // its products.
  std::vector<std::optional<PairSums>> own(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    if (all_usable(records[i].print)) own[i] = pair_sums<false>(records[i].print, records[i].print);
  auto similar = [&](std::size_t i, std::size_t j) {
    if (!comparable(records[i], records[j])) return false;
    std::optional<float> score;
    if (own[i] && own[j]) {
      PairSums p = pair_sums<true>(records[i].print, records[j].print);
      for (int dy = 0; dy < kShifts; ++dy)
        for (int dx = 0; dx < kShifts; ++dx) {
          ShiftSums& s = p.sums[dy][dx];
          // Each side comes from its own record at the same shift index, since the cells and bands
          // that take part differ from one shift to another: a from record i as first picture, b
          // from record j as second. The pair counts stay those of the cross pass.
          s.a = own[i]->sums[dy][dx].a;
          s.aa = own[i]->sums[dy][dx].aa;
          s.b = own[j]->sums[dy][dx].b;
          s.bb = own[j]->sums[dy][dx].bb;
        }
      score = best_score(p);
    } else {
      // With an unusable band, the cells summed depend on both pictures, so all five sums are
      // computed for this pair.
      score = similarity(records[i], records[j]);
    }
    return score && *score >= threshold;
  };

  std::vector<std::size_t> parent(records.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  // Follows parents to the set's representative and shortens the path on the way, by pointing
  // visited positions at their grandparents.
  auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  // Joining is transitive: if 0 resembles 1 and 1 resembles 2, all three share a group even when 0
  // and 2 score below the threshold.
  for (std::size_t i = 0; i < records.size(); ++i)
    for (std::size_t j = i + 1; j < records.size(); ++j)
      if (similar(i, j)) parent[root(i)] = root(j);

  std::vector<std::vector<std::size_t>> groups;
  // records.size() marks a root without a group yet; a real group index is smaller. Scanning
  // positions upwards is what puts members in ascending order.
  std::vector<std::size_t> group_of_root(records.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::size_t& g = group_of_root[root(i)];
    if (g == records.size()) {
      g = groups.size();
      groups.emplace_back();
    }
    groups[g].push_back(i);
  }
  std::erase_if(groups, [](const auto& g) { return g.size() < 2; });
  // Largest first; equal sizes keep the order of their first (lowest, unique) member.
  std::sort(groups.begin(), groups.end(), [](const auto& x, const auto& y) {
    return x.size() != y.size() ? x.size() > y.size() : x.front() < y.front();
  });
  return groups;
}

}  // namespace fusion
