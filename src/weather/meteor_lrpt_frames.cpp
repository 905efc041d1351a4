// Transfer frames and space packets: frame cutting on both paths, Reed-Solomon, the packet assembler.
#include "weather/meteor_lrpt.hpp"

#include <algorithm>
#include <vector>

namespace meteor_lrpt {

namespace {

// `s` is the state of `d`.
void handle_frame(LrptDecoder& d, LrptState& s, meteor_fec::Frame& frame, FramePath path) {
  // Counted before any test, so `cadus_found` minus `frames_ok` is the number of frames
  // Reed-Solomon refused.
  ++s.cadus_found;
  // The randomising sequence was laid over the coded frame, check symbols included, so it has to
  // come off before Reed-Solomon can work.
  meteor_fec::derandomize(frame);
  const auto fixed = meteor_fec::rs_decode_interleaved(s.rs, frame);
  if (!fixed) {
    // A lost frame leaves a hole in any packet that spans it, so the partial packet is dropped and
    // the assembler waits for the next first-header pointer.
    reset_assembler(s.assembler);
    return;
  }
  ++s.frames_ok;
  s.rs_corrections += *fixed;
  // The first good frame settles the path, and `process_bits` then stops searching the other one
  // from its next batch on.
  s.path = path;
  if (s.taps.frame_tap) s.taps.frame_tap(frame);
  assemble_frame(d, frame);
}

}  // namespace

void process_bits(LrptDecoder& d, std::span<const std::uint8_t> bits) {
  if (d.taps.bits_tap) d.taps.bits_tap(bits);
  std::vector<meteor_fec::Frame> direct, differential;
  if (d.path != FramePath::Differential) direct = meteor_fec::frame_sync(d.direct, bits);
  if (d.path != FramePath::Direct && !bits.empty()) {
    std::vector<std::uint8_t> diff(bits.size());
    // Each output bit is the input bit XOR the one before it, which also cancels a stream that
    // arrives inverted. With carry 1, bits 1 0 0 1 give 0 1 0 1. The carry links batches, so the
    // first bit of a batch is compared with the last bit of the previous one.
    std::uint8_t prev = d.carry;
    for (std::size_t i = 0; i < bits.size(); ++i) {
      const std::uint8_t b = bits[i] & 1u;
      diff[i] = b ^ prev;
      prev = b;
    }
    d.carry = prev;
    differential = meteor_fec::frame_sync(d.differential, diff);
  }
  for (auto& f : direct) handle_frame(d, d, f, FramePath::Direct);
  for (auto& f : differential) handle_frame(d, d, f, FramePath::Differential);
}

// Header and body bytes stay as they were: state 0 leads to a new header, which overwrites them.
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
    // True only while standing at the start of a zone that has a first-header pointer. A packet
    // continued from an earlier frame is then followed by a jump to that pointer, not by trust in
    // its own length.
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
      // A header cut by the zone's end is finished from the next frame: at offset 880, 2 bytes are
      // taken now and 4 later. One that ends exactly at the end also returns here, and the next
      // call copies 0 bytes and moves on to the body.
      if (a.offset + need >= ZONE_BYTES) {
        const std::uint64_t n = ZONE_BYTES - a.offset;
        std::copy_n(zone.begin() + static_cast<std::ptrdiff_t>(a.offset), n,
                    a.header.begin() + static_cast<std::ptrdiff_t>(a.collected));
        a.collected += n;
        a.offset = 0;
        return;
      }
      std::copy_n(zone.begin() + static_cast<std::ptrdiff_t>(a.offset), need,
                  a.header.begin() + static_cast<std::ptrdiff_t>(a.collected));
      a.collected = 0;
      a.offset += need;
      a.state = 2;
    } else {
      // The length field holds the data size minus one, so 99 means 100 bytes. The cap keeps the
      // copies inside the body buffer.
      const std::uint64_t length = (std::uint64_t{a.header[4]} << 8) | a.header[5];
      const std::uint64_t wanted = std::min<std::uint64_t>(BODY_BYTES, length + 1);
      const std::uint64_t remaining = wanted > a.collected ? wanted - a.collected : 0;
      // A packet ending exactly at the zone's end is complete now, not with the next frame,
      // which may fail Reed-Solomon.
      if (a.offset + remaining <= ZONE_BYTES) {
        std::copy_n(zone.begin() + static_cast<std::ptrdiff_t>(a.offset), remaining,
                    a.body.begin() + static_cast<std::ptrdiff_t>(a.collected));
        a.collected = 0;
        a.offset += remaining;
        a.state = frame_start ? 0 : 1;
        const unsigned apid = (a.header[0] & 7u) * 256u + a.header[1];
        // A length field of 13 means 14 data bytes, just enough for the image header. The body
        // buffer is never cleared, so bytes past the packet's length belong to earlier packets.
        if (apid >= 64 && apid <= 69 && length >= 13) image_packet(d, a.header, a.body);
        continue;
      }
      const std::uint64_t room = a.collected < BODY_BYTES ? BODY_BYTES - a.collected : 0;
      const std::uint64_t n = std::min<std::uint64_t>(room, ZONE_BYTES - a.offset);
      std::copy_n(zone.begin() + static_cast<std::ptrdiff_t>(a.offset), n,
                  a.body.begin() + static_cast<std::ptrdiff_t>(a.collected));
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

}  // namespace meteor_lrpt
