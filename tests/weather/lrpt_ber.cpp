/*
 * Scores demodulated soft symbols against the sent channel bits. For each chunk it tries the eight
 * transforms over a window of offsets, picks the pair with the fewest errors on the chunk's start,
 * then counts the whole chunk with that choice. The choice carries over to centre the next chunk's
 * window, so chunks must be taken in order. A choice that breaks with the one before counts as a
 * change.
 */
#include "lrpt_ber.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace lrpt_ber {

namespace {

// The eight transforms of a pair: optional swap of the two values, then a sign on each.
std::array<std::uint8_t, 2> hard(meteor_dsp::SoftSymbol s, int transform) {
  // The swap comes before the signs: with transform 5, (10, −20) becomes (−20, 10), then (20, 10),
  // and reads as bits 0, 0.
  int a = s.first, b = s.second;
  if (transform & 4) std::swap(a, b);
  if (transform & 1) a = -a;
  if (transform & 2) b = -b;
  return {static_cast<std::uint8_t>(a < 0), static_cast<std::uint8_t>(b < 0)};
}

struct Choice {
  int transform = 0;
  long offset = 0;  // channel-bit index of the chunk's first soft value
  bool operator==(const Choice&) const = default;
};

std::size_t errors_in(std::span<const meteor_dsp::SoftSymbol> soft, std::span<const std::uint8_t> bits, Choice c,
                      std::size_t limit) {
  std::size_t errors = 0;
  for (std::size_t j = 0; j < std::min(limit, soft.size()); ++j) {
    const auto h = hard(soft[j], c.transform);
    for (std::size_t r = 0; r < 2; ++r) {
      const long at = c.offset + static_cast<long>(2 * j + r);
      // Positions outside the sent bits count as errors, so an offset cannot win by comparing
      // fewer bits.
      if (at < 0 || at >= static_cast<long>(bits.size())) {
        ++errors;
        continue;
      }
      errors += h[r] != bits[static_cast<std::size_t>(at)];
    }
  }
  return errors;
}

}  // namespace

Count count_errors(std::span<const meteor_dsp::SoftSymbol> soft, std::span<const std::uint8_t> bits, std::size_t first,
                   long expected_offset, long search, std::size_t chunk) {
  Count count;
  std::optional<Choice> previous;
  struct Chunk {
    std::size_t errors, bits;
    bool changed;  // resolved differently from the chunk before
  };
  std::vector<Chunk> chunks;
  for (std::size_t start = first; start < soft.size(); start += chunk) {
    const auto part = soft.subspan(start, std::min(chunk, soft.size() - start));
    const long centre = previous ? previous->offset + static_cast<long>(2 * chunk) : expected_offset;
    const long range = previous ? 64 : search;
    Choice best;
    std::size_t best_errors = std::numeric_limits<std::size_t>::max();
    for (int t = 0; t < 8; ++t)
      for (long d = centre - range; d <= centre + range; ++d) {
        // The first 500 symbols, 1000 bits, decide the choice, which keeps the search cheap. On a
        // tie the earlier candidate stays.
        const std::size_t e = errors_in(part, bits, {t, d}, 500);
        if (e < best_errors) {
          best_errors = e;
          best = {t, d};
        }
      }
    const long end = best.offset + static_cast<long>(2 * part.size());
    if (best.offset < 0 || end > static_cast<long>(bits.size())) break;  // past the signal
    const bool changed = previous && (previous->transform != best.transform ||
                                      previous->offset + static_cast<long>(2 * chunk) != best.offset);
    count.changes += changed;
    previous = best;
    const std::size_t e = errors_in(part, bits, best, part.size());
    chunks.push_back({e, 2 * part.size(), changed});
    count.errors += e;
    count.bits += 2 * part.size();
  }
  // Chunks on either side of a change hold the slip itself.
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    // If chunk 3 is marked changed, chunks 2 and 3 are both left out: the choice is made on a
    // chunk's start, so the slip may lie in the later part of chunk 2.
    if (chunks[k].changed || (k + 1 < chunks.size() && chunks[k + 1].changed)) continue;
    count.steady_errors += chunks[k].errors;
    count.steady_bits += chunks[k].bits;
  }
  return count;
}

}  // namespace lrpt_ber
