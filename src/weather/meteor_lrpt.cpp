// The code lock: the search over pairings and corrections, Viterbi decoding and the lock checks.
#include "weather/meteor_lrpt.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace meteor_lrpt {

namespace {

// Tries the sixteen pairings and corrections on the oldest pending values until one locks or
// fewer than a search's worth (plus the pairing slack) remain.
void search(LrptState& d) {
  // Pairing offset 1 reads one value past SEARCH_VALUES, so a shorter queue can't be ranked and
  // waits for the next call.
  while (d.pending.size() >= SEARCH_VALUES + 2) {
    const auto candidates = rank_candidates(d.pending);
    const float best = candidates[0].figure;
    d.code_error_rate = best;
    // The best figure is compared with the ninth, not the second: both generators have odd weight,
    // so negating every symbol gives another valid code sequence. Corrections 0 and 2 therefore
    // fit about equally well, and the runner-up is no measure of contrast. The polarity left open
    // here is settled by the frame marker.
    if (best < LOCK_THRESHOLD && best < LOCK_MARGIN * candidates[8].figure) {
      d.code = candidates[0].code;
      d.offset = candidates[0].offset;
      d.locked = 1;
      // Path metrics and decisions from an earlier lock must not reach the new one. The values
      // just searched stay in pending, so the caller decodes them too.
      meteor_fec::reset_viterbi(d.viterbi);
      d.since_check = 0;
      d.code_locked = true;
      return;
    }
    d.pending.erase(d.pending.begin(), d.pending.begin() + SEARCH_ADVANCE);
  }
}

// Leaves the Viterbi state alone, since search resets it on the next lock.
void drop_lock(LrptState& d) {
  d.locked = 0;
  d.code_locked = false;
  d.path = FramePath::Undecided;
  reset_assembler(d.assembler);
}

}  // namespace

std::array<Candidate, 16> rank_candidates(std::span<const std::int8_t> values) {
  // The spans in blocks point into these buffers, so they must not be resized until the figures
  // are computed.
  thread_local std::array<std::vector<meteor_dsp::SoftSymbol>, 16> mapped;
  std::array<std::span<const meteor_dsp::SoftSymbol>, 16> blocks;
  for (std::uint8_t o = 0; o < 2; ++o)
    for (std::uint8_t c = 0; c < 8; ++c) {
      meteor_fec::apply_ambiguity_into(values.subspan(o, SEARCH_VALUES), c, mapped[8 * o + c]);
      blocks[8 * o + c] = mapped[8 * o + c];
    }
  std::array<float, 16> figures;
  meteor_fec::viterbi_decode_blocks(blocks, figures);
  std::array<Candidate, 16> candidates;
  // Undoes the index 8 * o + c: entry 13 is offset 1, code 5.
  for (std::uint8_t i = 0; i < 16; ++i)
    candidates[i] = {figures[i], static_cast<std::uint8_t>(i % 8), static_cast<std::uint8_t>(i / 8)};
  // Stability makes equal figures resolve to the lower index, so a tie between codes 0 and 2 picks
  // 0.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.figure < b.figure; });
  return candidates;
}

LrptDecoder::LrptDecoder(LrptTaps observers) {
  viterbi = meteor_fec::new_viterbi();
  rs = meteor_fec::new_rs_tables();
  taps = std::move(observers);
}

LrptStatus LrptDecoder::status() const {
  return {.first_packet_time = first_packet_time,
          .symbols_fed = symbols_fed,
          .cadus_found = cadus_found,
          .frames_ok = frames_ok,
          .rs_corrections = rs_corrections,
          .image_packets = image_packets,
          .last_packet_time = last_packet_time,
          .code_error_rate = code_error_rate,
          .code_locked = code_locked};
}

void feed_soft_symbols(LrptDecoder& d, std::span<const meteor_dsp::SoftSymbol> symbols) {
  d.symbols_fed += symbols.size();
  static_assert(sizeof(meteor_dsp::SoftSymbol) == 2);
  const std::size_t held = d.pending.size();
  d.pending.resize(held + 2 * symbols.size());
  if (!symbols.empty()) std::memcpy(d.pending.data() + held, symbols.data(), 2 * symbols.size());
  if (!d.locked) {
    search(d);
    if (!d.locked) return;
  }
  if (d.pending.size() < d.offset + 2) return;

  // Pairs from the pairing offset on; with offset 1 the last value taken stays at the front and
  // is skipped as the next call's offset value.
  const std::size_t used = (d.pending.size() - d.offset) & ~std::size_t{1};
  thread_local std::vector<meteor_dsp::SoftSymbol> chunk;
  meteor_fec::apply_ambiguity_into(std::span(d.pending).subspan(d.offset, used), d.code, chunk);
  d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<std::ptrdiff_t>(used));

  d.since_check += chunk.size();
  // A chunk that is too short postpones the check while since_check keeps counting.
  if (d.since_check >= CHECK_INTERVAL && chunk.size() >= CHECK_SYMBOLS) {
    d.since_check = 0;
    d.code_error_rate = meteor_fec::viterbi_decode(std::span(chunk).last(CHECK_SYMBOLS));
    if (d.code_error_rate > LOCK_THRESHOLD) {
      drop_lock(d);
      return;
    }
  }
  const auto bits = meteor_fec::viterbi_step(d.viterbi, chunk);
  if (!bits.empty()) process_bits(d, bits);
}

void finish(LrptDecoder& d) {
  const auto bits = meteor_fec::viterbi_traceback(d.viterbi, std::numeric_limits<std::size_t>::max());
  // The traceback removes nothing, so without this a second call would deliver the same bits
  // again.
  d.viterbi.decisions.clear();
  if (!bits.empty()) process_bits(d, bits);
}

}  // namespace meteor_lrpt
