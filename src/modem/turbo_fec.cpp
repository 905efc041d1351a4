/*
 * Turns information bits into QAM cells, and noisy cells back into bits, with an LDPC code rebuilt
 * from numbers alone. LdpcCode::create gathers the parity structure, the bit order and the axis
 * levels, which encode and decode then only read. The pseudo-random draws define the code, so
 * their seeds, number and order must be the same at both ends of the link. Parity structures sit
 * in a process-wide cache behind a mutex, while the decoder's changing state lives in the caller's
 * DecodeWork.
 */
#include "modem/turbo_fec.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <tuple>
#include <utility>

namespace turbo_fec {

namespace {

// Xorshift step that changes the state in place and returns it. Zero maps to itself, so the seed
// must not be 0; a nonzero state never reaches 0.
std::uint64_t advance(std::uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

using CacheKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

// The mutex guards the map alone: the entries point to const data, which holders read without the
// lock.
struct Cache {
  std::mutex lock;
  std::map<CacheKey, std::shared_ptr<const ParityChecks>> entries;
};

Cache& cache() {
  static Cache c;
  return c;
}

// Stable sort of `order` by the current list length of each check: the lengths are small
// integers, so a counting sort gives the stable order in linear time.
void sort_by_length(std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& scratch,
                    const std::vector<std::vector<std::uint32_t>>& checks, std::vector<std::size_t>& counts) {
  std::size_t longest = 0;
  for (const auto c : order) longest = std::max(longest, checks[c].size());
  counts.assign(longest + 2, 0);
  // Counting one place up makes counts[L], after the running sum, the number of checks shorter
  // than L, which is the first slot for length L. For lengths 1, 0, 1 the sums are 0, 1, 3, so the
  // checks go to slots 1, 0 and 2.
  for (const auto c : order) ++counts[checks[c].size() + 1];
  for (std::size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];
  scratch.resize(order.size());
  for (const auto c : order) scratch[counts[checks[c].size()]++] = c;
  order.swap(scratch);
}

bool shares_bit(const std::vector<std::vector<std::uint32_t>>& partners, std::uint32_t a, std::uint32_t b) {
  const auto& p = partners[std::min(a, b)];
  return std::find(p.begin(), p.end(), std::max(a, b)) != p.end();
}

}  // namespace

Rate code_rate(std::uint64_t rate_index) {
  switch (rate_index) {
    case 0: return {1, 2};
    case 1: return {2, 3};
    case 2: return {3, 4};
    default: return {5, 6};
  }
}

ParityChecks build_parity_checks(std::uint64_t n, Rate rate) {
  ParityChecks pc;
  pc.n = n;
  pc.k = rate.numerator * n / rate.denominator;
  const std::uint64_t k = pc.k;
  const std::uint64_t m = n - k;
  pc.checks.resize(m);

  std::vector<std::uint32_t> order(m);
  std::iota(order.begin(), order.end(), 0u);
  std::vector<std::uint32_t> scratch;
  std::vector<std::size_t> counts;
  // partners[low] holds every higher check that already shares an information bit with `low`.
  std::vector<std::vector<std::uint32_t>> partners(m);

  std::uint64_t x = k ^ (n << 20) ^ K0;
  for (std::uint64_t e = 0; e < k; ++e) {
    if (m >= 2) {
      // The shuffle breaks ties and the stable sort then puts the shortest lists first, which
      // keeps check sizes close. It starts from the order the previous bit left, so resetting
      // `order` here would give another code.
      for (std::uint64_t i = m; i >= 2; --i) std::swap(order[i - 1], order[advance(x) % i]);
      sort_by_length(order, scratch, pc.checks, counts);
    }
    std::uint32_t chosen[3];
    std::size_t count = 0;
    for (const auto c : order) {
      if (count == 3) break;
      bool ok = true;
      for (std::size_t r = 0; r < count && ok; ++r) {
        const auto other = chosen[r];
        // Checks j − 1 and j already share parity bit j − 1, so a common information bit would
        // close a cycle of four edges, as would a second common bit between any two checks. Short
        // cycles weaken message passing.
        ok = c != other && c + 1 != other && other + 1 != c && !shares_bit(partners, c, other);
      }
      if (ok) chosen[count++] = c;
    }
    // When those rules leave fewer than three checks, the least loaded others are taken despite
    // the cycles. Only m < 3 gives a bit fewer than three edges.
    if (count < 3) {
      for (const auto c : order) {
        if (count == 3) break;
        if (std::find(chosen, chosen + count, c) == chosen + count) chosen[count++] = c;
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      pc.checks[chosen[i]].push_back(static_cast<std::uint32_t>(e));
      for (std::size_t later = i + 1; later < count; ++later) {
        const auto lo = std::min(chosen[i], chosen[later]);
        const auto hi = std::max(chosen[i], chosen[later]);
        if (!shares_bit(partners, lo, hi)) partners[lo].push_back(hi);
      }
    }
  }

  pc.offsets.reserve(m + 1);
  pc.offsets.push_back(0);
  for (std::uint64_t j = 0; j < m; ++j) {
    pc.variables.insert(pc.variables.end(), pc.checks[j].begin(), pc.checks[j].end());
    pc.variables.push_back(static_cast<std::uint32_t>(k + j));
    // Check 0 starts the accumulator chain and has no earlier parity bit. With k = 4, check 1 ends
    // with variables 5 and 4.
    if (j >= 1) pc.variables.push_back(static_cast<std::uint32_t>(k + j - 1));
    pc.offsets.push_back(static_cast<std::uint32_t>(pc.variables.size()));
  }
  return pc;
}

std::shared_ptr<const ParityChecks> cached_parity_checks(std::uint64_t n, Rate rate) {
  auto& c = cache();
  const std::lock_guard guard(c.lock);
  const auto it = c.entries.find({n, rate.numerator, rate.denominator});
  return it == c.entries.end() ? nullptr : it->second;
}

std::shared_ptr<const ParityChecks> parity_cache(std::uint64_t n, Rate rate) {
  if (auto found = cached_parity_checks(n, rate)) return found;
  // Built outside the lock: two threads may build the same entry, and the later, equal one stays.
  auto built = std::make_shared<const ParityChecks>(build_parity_checks(n, rate));
  auto& c = cache();
  const std::lock_guard guard(c.lock);
  c.entries.insert_or_assign(CacheKey{n, rate.numerator, rate.denominator}, built);
  return built;
}

// Fisher–Yates shuffle seeded from n alone, so codes of equal length share one order whatever
// their rate.
std::vector<std::uint32_t> bit_permutation(std::uint64_t n) {
  std::vector<std::uint32_t> p(n);
  std::iota(p.begin(), p.end(), 0u);
  std::uint64_t x = n ^ K1;
  for (std::uint64_t i = n; i >= 2; --i) std::swap(p[i - 1], p[advance(x) % i]);
  return p;
}

std::vector<float> axis_amplitudes(std::uint64_t b) {
  const std::uint64_t size = std::uint64_t{1} << b;
  // Gives a cell of two axes a mean energy of 1. For b = 2 the scale is √10, and the levels −3,
  // −1, 1, 3 become about −0.95, −0.32, 0.32, 0.95.
  const double scale = std::sqrt(2.0 * (static_cast<double>(size * size) - 1.0) / 3.0);
  std::vector<float> amps(size);
  for (std::uint64_t label = 0; label < size; ++label) {
    // g is the level whose Gray code is `label`, so neighbouring levels differ in one bit. For b =
    // 2 the labels 0, 1, 2, 3 map to levels 0, 1, 3, 2.
    std::uint64_t g = 0;
    for (std::uint64_t s = label; s != 0; s >>= 1) g ^= s;
    amps[label] = static_cast<float>((2.0 * static_cast<double>(g) - static_cast<double>(size - 1)) / scale);
  }
  return amps;
}

LdpcCode LdpcCode::create(std::uint64_t cells, std::uint64_t bits_per_axis, std::uint64_t rate_index) {
  LdpcCode code;
  code.cells = cells;
  code.bits_per_axis = std::clamp<std::uint64_t>(bits_per_axis, 1, 3);
  const std::uint64_t n = 2 * code.bits_per_axis * cells;
  code.parity = parity_cache(n, code_rate(rate_index));
  code.permutation = bit_permutation(n);
  code.amplitudes = axis_amplitudes(code.bits_per_axis);
  return code;
}

std::vector<std::complex<float>> encode(const LdpcCode& code, std::span<const std::uint8_t> bits) {
  const auto& pc = *code.parity;
  const std::size_t n = pc.n, k = pc.k, m = n - k;
  std::vector<std::uint8_t> word(n, 0);
  for (std::size_t i = 0; i < k && i < bits.size(); ++i) word[i] = bits[i] & 1u;
  // acc carries over between checks, so parity bit j is parity bit j − 1 XOR the information bits
  // of check j, and each check sums to even.
  std::uint8_t acc = 0;
  for (std::size_t j = 0; j < m; ++j) {
    for (const auto i : pc.checks[j]) acc ^= word[i];
    word[k + j] = acc;
  }
  const std::size_t b = code.bits_per_axis;
  std::vector<std::complex<float>> cells(code.cells);
  std::size_t p = 0;
  // Takes the next b bits in sent order, the first as the label's most significant bit; the masks
  // in decode rely on this.
  auto label = [&] {
    std::size_t l = 0;
    for (std::size_t t = 0; t < b; ++t) l = l << 1 | word[code.permutation[p++]];
    return code.amplitudes[l];
  };
  for (auto& cell : cells) {
    const float in_phase = label();
    cell = {in_phase, label()};
  }
  return cells;
}

// Demaps the cells to one soft value per codeword bit, positive in favour of 0, then sweeps the
// checks until all hold or MAX_ITERATIONS is spent. The returned view lasts until `work` is used
// again or destroyed; on failure work.bits keeps its earlier content.
std::optional<std::span<const std::uint8_t>> decode(const LdpcCode& code, std::span<const std::complex<float>> cells,
                                                    std::span<const float> weights, DecodeWork& work) {
  const auto& pc = *code.parity;
  const std::size_t n = pc.n, k = pc.k, m = n - k;
  const std::size_t b = code.bits_per_axis;
  const std::size_t labels = code.amplitudes.size();

  auto& post = work.posterior;
  post.assign(n, 0.0f);
  const std::size_t received = std::min<std::size_t>(code.cells, cells.size());
  std::size_t p = 0;
  float dist[8];
  auto demap = [&](float z, float w) {
    for (std::size_t l = 0; l < labels; ++l) {
      const float d = z - code.amplitudes[l];
      dist[l] = d * d;
    }
    for (std::size_t t = 0; t < b; ++t) {
      const std::size_t mask = std::size_t{1} << (b - 1 - t);
      float d0 = std::numeric_limits<float>::infinity(), d1 = d0;
      for (std::size_t l = 0; l < labels; ++l) {
        float& d = (l & mask) != 0 ? d1 : d0;
        d = std::min(d, dist[l]);
      }
      // Compares the nearest level with bit 1 to the nearest with bit 0. For b = 1, z = −0.5 and w
      // = 1, the levels ±0.707 give 1.457 − 0.043 = 1.414, so 0 is favoured.
      post[code.permutation[p++]] = (d1 - d0) * w;
    }
  };
  for (std::size_t i = 0; i < received; ++i) {
    const float w = i < weights.size() ? weights[i] : 0.0f;
    demap(cells[i].real(), w);
    demap(cells[i].imag(), w);
  }

  auto& msg = work.messages;
  msg.assign(pc.variables.size(), 0.0f);
  std::size_t widest = 0;
  for (std::size_t j = 0; j < m; ++j) widest = std::max<std::size_t>(widest, pc.offsets[j + 1] - pc.offsets[j]);
  work.extrinsic.resize(widest);
  const float inf = std::numeric_limits<float>::infinity();
  work.iterations = 0;
  for (std::size_t iter = 0; iter < MAX_ITERATIONS; ++iter) {
    work.iterations = iter + 1;
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t begin = pc.offsets[j], end = pc.offsets[j + 1];
      float min1 = inf, min2 = inf;
      std::size_t at = begin;
      bool negative = false;
      float* ext = work.extrinsic.data();
      for (std::size_t e = begin; e < end; ++e) {
        // Subtracting this check's previous message leaves what the channel and the other checks
        // say; otherwise the check would confirm itself.
        const float x = post[pc.variables[e]] - msg[e];
        ext[e - begin] = x;
        const float mag = std::fabs(x);
        if (mag < min1) {
          min2 = min1;
          min1 = mag;
          at = e;
        } else if (mag < min2) {
          min2 = mag;
        }
        negative ^= x < 0.0f;
      }
      const float out1 = MIN_SUM_SCALE * min1, out2 = MIN_SUM_SCALE * min2;
      for (std::size_t e = begin; e < end; ++e) {
        const float x = ext[e - begin];
        // Each edge gets the smallest magnitude and the sign product of the other edges, so only
        // the smallest edge itself needs min2. Inputs 0.5, −2, 1 give −0.8, 0.4 and −0.4.
        const float mag = e == at ? out2 : out1;
        const float r = (x < 0.0f) != negative ? -mag : mag;
        msg[e] = r;
        // Written back at once, so later checks in the same sweep already use the new value.
        post[pc.variables[e]] = r + x;
      }
    }
    bool satisfied = true;
    for (std::size_t j = 0; j < m && satisfied; ++j) {
      bool odd = false;
      for (std::size_t e = pc.offsets[j]; e < pc.offsets[j + 1]; ++e) odd ^= post[pc.variables[e]] < 0.0f;
      satisfied = !odd;
    }
    if (satisfied) {
      work.bits.resize(k);
      for (std::size_t i = 0; i < k; ++i) work.bits[i] = post[i] < 0.0f ? 1 : 0;
      return std::span<const std::uint8_t>(work.bits);
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> decode(const LdpcCode& code, std::span<const std::complex<float>> cells,
                                                std::span<const float> weights) {
  DecodeWork work;
  const auto bits = decode(code, cells, weights, work);
  if (!bits) return std::nullopt;
  // The view points into the local `work`, so the bits are copied out before it is destroyed.
  return std::vector<std::uint8_t>(bits->begin(), bits->end());
}

}  // namespace turbo_fec
