#include "weather/meteor_lrpt.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace meteor_lrpt {

namespace {

// Tries the sixteen pairings and corrections on the oldest pending values until one locks or
// fewer than a search's worth (plus the pairing slack) remain.
void search(LrptDecoder& d) {
  while (d.pending.size() >= SEARCH_VALUES + 2) {
    const auto candidates = rank_candidates(d.pending);
    const float best = candidates[0].figure;
    d.code_error_rate = best;
    if (best < LOCK_THRESHOLD && best < LOCK_MARGIN * candidates[8].figure) {
      d.code = candidates[0].code;
      d.offset = candidates[0].offset;
      d.locked = 1;
      meteor_fec::reset_viterbi(d.viterbi);
      d.since_check = 0;
      d.code_locked = true;
      return;
    }
    d.pending.erase(d.pending.begin(), d.pending.begin() + SEARCH_ADVANCE);
  }
}

void drop_lock(LrptDecoder& d) {
  d.locked = 0;
  d.code_locked = false;
  d.path = FramePath::Undecided;
  reset_assembler(d.assembler);
}

void handle_frame(LrptDecoder& d, meteor_fec::Frame& frame, FramePath path) {
  ++d.cadus_found;
  meteor_fec::derandomize(frame);
  const auto fixed = meteor_fec::rs_decode_interleaved(d.rs, frame);
  if (!fixed) {
    reset_assembler(d.assembler);
    return;
  }
  ++d.frames_ok;
  d.rs_corrections += *fixed;
  d.path = path;
  assemble_frame(d, frame);
}

}  // namespace

std::array<Candidate, 16> rank_candidates(std::span<const std::int8_t> values) {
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
  for (std::uint8_t i = 0; i < 16; ++i) candidates[i] = {figures[i], static_cast<std::uint8_t>(i % 8), static_cast<std::uint8_t>(i / 8)};
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.figure < b.figure; });
  return candidates;
}

LrptDecoder new_decoder() {
  LrptDecoder d;
  d.viterbi = meteor_fec::new_viterbi();
  d.rs = meteor_fec::new_rs_tables();
  return d;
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
  d.viterbi.decisions.clear();
  if (!bits.empty()) process_bits(d, bits);
}

void process_bits(LrptDecoder& d, std::span<const std::uint8_t> bits) {
  if (d.bits_tap) d.bits_tap(bits);
  std::vector<meteor_fec::Frame> direct, differential;
  if (d.path != FramePath::Differential) direct = meteor_fec::frame_sync(d.direct, bits);
  if (d.path != FramePath::Direct && !bits.empty()) {
    std::vector<std::uint8_t> diff(bits.size());
    std::uint8_t prev = d.carry;
    for (std::size_t i = 0; i < bits.size(); ++i) {
      const std::uint8_t b = bits[i] & 1u;
      diff[i] = b ^ prev;
      prev = b;
    }
    d.carry = prev;
    differential = meteor_fec::frame_sync(d.differential, diff);
  }
  for (auto& f : direct) handle_frame(d, f, FramePath::Direct);
  for (auto& f : differential) handle_frame(d, f, FramePath::Differential);
}

void reset_assembler(PacketAssembler& a) {
  a.offset = 0;
  a.collected = 0;
  a.state = 0;
}

void assemble_frame(LrptDecoder& d, std::span<const std::uint8_t, meteor_fec::FRAME_BYTES> frame) {
  const std::uint8_t vcid = frame[5] & 0x3F;
  // Fill frames (VCID 63) carry no packet data: taking them in would corrupt a packet spanning frames.
  if (frame[4] < 64 || vcid == 0 || vcid == FILL_VCID) return;
  const std::uint16_t fhp = static_cast<std::uint16_t>(((frame[12] & 7u) << 8) | frame[13]);
  const bool fhp_valid = fhp != NO_HEADER && frame[12] < 8;
  const auto zone = frame.subspan<ZONE_START, ZONE_BYTES>();
  PacketAssembler& a = d.assembler;
  while (true) {
    const bool frame_start = fhp_valid && a.offset == 0;
    if (a.collected >= BODY_BYTES + HEADER_BYTES) {
      reset_assembler(a);
      return;
    }
    if (a.state == 0) {
      if (!fhp_valid || fhp > ZONE_BYTES) return;
      a.offset = fhp;
      a.collected = 0;
      a.state = 1;
    } else if (a.state == 1) {
      const std::uint64_t need = HEADER_BYTES - a.collected;
      if (a.offset + need >= ZONE_BYTES) {
        const std::uint64_t n = ZONE_BYTES - a.offset;
        std::copy_n(zone.begin() + static_cast<std::ptrdiff_t>(a.offset), n, a.header.begin() + static_cast<std::ptrdiff_t>(a.collected));
        a.collected += n;
        a.offset = 0;
        return;
      }
      std::copy_n(zone.begin() + static_cast<std::ptrdiff_t>(a.offset), need, a.header.begin() + static_cast<std::ptrdiff_t>(a.collected));
      a.collected = 0;
      a.offset += need;
      a.state = 2;
    } else {
      const std::uint64_t length = (std::uint64_t{a.header[4]} << 8) | a.header[5];
      const std::uint64_t wanted = std::min<std::uint64_t>(BODY_BYTES, length + 1);
      const std::uint64_t remaining = wanted > a.collected ? wanted - a.collected : 0;
      // A packet ending exactly at the zone's end is complete now, not with the next frame,
      // which may fail Reed-Solomon.
      if (a.offset + remaining <= ZONE_BYTES) {
        std::copy_n(zone.begin() + static_cast<std::ptrdiff_t>(a.offset), remaining, a.body.begin() + static_cast<std::ptrdiff_t>(a.collected));
        a.collected = 0;
        a.offset += remaining;
        a.state = frame_start ? 0 : 1;
        const unsigned apid = (a.header[0] & 7u) * 256u + a.header[1];
        if (apid >= 64 && apid <= 69 && length >= 13) image_packet(d, a.header, a.body);
        continue;
      }
      const std::uint64_t room = a.collected < BODY_BYTES ? BODY_BYTES - a.collected : 0;
      const std::uint64_t n = std::min<std::uint64_t>(room, ZONE_BYTES - a.offset);
      std::copy_n(zone.begin() + static_cast<std::ptrdiff_t>(a.offset), n, a.body.begin() + static_cast<std::ptrdiff_t>(a.collected));
      a.collected += ZONE_BYTES - a.offset;
      a.offset = 0;
      if (!frame_start) {
        a.state = 2;
        return;
      }
      a.state = 0;  // the frame's first header takes over; the unfinished packet is dropped
    }
  }
}

void image_packet(LrptDecoder& d, std::span<const std::uint8_t, HEADER_BYTES> header, std::span<const std::uint8_t> body) {
  if (d.packet_tap) d.packet_tap(header, body);
}

}  // namespace meteor_lrpt
