// Transfer frames to space packets through `process_bits`: the direct and differential paths, the
// Reed-Solomon outcome, and the packet assembler's cases, with frames from the test builder.
#include <gtest/gtest.h>

#include <random>

#include "support/lrpt_code.hpp"
#include "support/lrpt_frames.hpp"
#include "weather/meteor_lrpt.hpp"

namespace {

namespace lrpt = test_support::lrpt;
using Cadu = std::array<std::uint8_t, 1024>;

struct Delivered {
  unsigned apid;
  std::vector<std::uint8_t> data;
  bool operator==(const Delivered&) const = default;
};

// Lets a failed comparison print a short summary instead of thousands of byte values.
std::ostream& operator<<(std::ostream& os, const Delivered& d) {
  return os << "APID " << d.apid << ", " << d.data.size() << " bytes";
}

// The tap captures `this`, so a Receiver must stay where it was built: a copy's decoder would
// still append to the first object's packets.
struct Receiver {
  meteor_lrpt::LrptDecoder d{
      {.packet_tap = [this](std::span<const std::uint8_t, 6> h, std::span<const std::uint8_t> body) {
        EXPECT_EQ(body.size(), meteor_lrpt::BODY_BYTES);
        // The length field holds the data size minus one: 99 stands for 100 bytes. A field of 2999
        // asks for 3000 and is cut to 2056, the same cap that `expect` applies to the sent side.
        const std::size_t wanted = std::min<std::size_t>(2056, ((h[4] << 8) | h[5]) + 1u);
        packets.push_back({(h[0] & 7u) * 256u + h[1], {body.begin(), body.begin() + static_cast<long>(wanted)}});
      }}};
  std::vector<Delivered> packets;
};

// The step of 7 is odd, so the values repeat only after 256 bytes, and a body shifted by a few
// bytes or joined wrongly does not compare equal.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return out;
}

Delivered expect(const lrpt::SpacePacket& p) {
  return {p.apid, {p.data.begin(), p.data.begin() + static_cast<long>(std::min<std::size_t>(p.data.size(), 2056))}};
}

// Errors beyond correction in codeword 2 (the frame's RS check fails).
void break_codeword(Cadu& c) {
  // After the 4 marker bytes, four codewords are interleaved, so byte j of codeword i is at 4 + i
  // + 4j. This hits bytes 0, 10, ... 160 of codeword 2: 17 errors, one more than the code can
  // correct.
  for (std::size_t k = 0; k < 17; ++k) c[4 + 2 + 4 * (10 * k)] ^= 0x5A;
}

std::vector<std::uint8_t> stream_of(std::span<const Cadu> frames) {
  std::vector<std::uint8_t> bits;
  for (const auto& f : frames) lrpt::append_bits(bits, f);
  // The marker that would open a further frame follows the last one, so every frame in the stream
  // has a marker at both ends.
  lrpt::append_bits(bits, std::array<std::uint8_t, 4>{0x1A, 0xCF, 0xFC, 0x1D});
  return bits;
}

std::vector<Cadu> frames_of(std::span<const lrpt::Zone> zones) {
  std::vector<Cadu> out;
  for (std::size_t i = 0; i < zones.size(); ++i)
    out.push_back(lrpt::cadu({.counter = static_cast<std::uint32_t>(i), .zone = zones[i]}));
  return out;
}

TEST(LrptFrames, DifferentialStreamIsDecodedOnItsPathOnly) {
  const auto zones = lrpt::pack_packets(std::vector<lrpt::SpacePacket>{{.apid = 64, .data = bytes(3000, 1)}});
  const auto frames = frames_of(zones);
  for (const bool differential : {false, true}) {
    SCOPED_TRACE(differential);
    auto bits = stream_of(frames);
    std::uint8_t level = 0;
    if (differential) bits = lrpt::nrz_m(bits, level);
    Receiver r;
    // The cut falls 4000 bits into the second frame, after its marker. By then the first frame has
    // been checked and the path chosen, while the 3000-byte packet is still incomplete and has to
    // survive the break between the two calls.
    meteor_lrpt::process_bits(r.d, std::span(bits).first(8192 + 4000));
    EXPECT_EQ(r.d.inspect().frames_ok, 1u);
    EXPECT_EQ(r.d.inspect().path, differential ? meteor_lrpt::FramePath::Differential : meteor_lrpt::FramePath::Direct);
    // This has to be a copy: it is the snapshot that the synchroniser's state is compared with
    // after the second call.
    const auto idle = differential ? r.d.inspect().direct : r.d.inspect().differential;
    meteor_lrpt::process_bits(r.d, std::span(bits).subspan(8192 + 4000));
    // The other synchroniser no longer runs.
    const auto& after = differential ? r.d.inspect().direct : r.d.inspect().differential;
    EXPECT_EQ(after.bits, idle.bits);
    EXPECT_EQ(after.reg, idle.reg);
    EXPECT_EQ(r.d.inspect().cadus_found, frames.size());
    EXPECT_EQ(r.d.inspect().frames_ok, frames.size());
    EXPECT_EQ(r.packets, std::vector{expect({.apid = 64, .data = bytes(3000, 1)})});
  }
}

TEST(LrptFrames, CorrectionsAreCountedAndAFailedFrameResetsTheAssembler) {
  const auto zones = lrpt::pack_packets(std::vector<lrpt::SpacePacket>{{.apid = 65, .data = bytes(2000, 2)}});
  auto frames = frames_of(zones);
  std::mt19937 rng(8);
  // Each codeword gets 16 errors, the most that can be corrected, at bytes 15k + c, which are
  // distinct and at most 228. The XOR value runs from 1 to 255, so each chosen byte really changes
  // and the count is exactly 4 * 16 = 64.
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t k = 0; k < 16; ++k)
      frames[0][4 + c + 4 * (15 * k + c)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
  Receiver r;
  const auto first = stream_of(std::span(frames).first(1));
  meteor_lrpt::process_bits(r.d, first);
  EXPECT_EQ(r.d.inspect().rs_corrections, 64u);
  EXPECT_EQ(r.d.inspect().assembler.state, 2);
  // 16 errors corrected in three codewords, the fourth beyond repair: dropped, assembly abandoned.
  for (std::size_t c : {0, 1, 3})
    for (std::size_t k = 0; k < 16; ++k) frames[1][4 + c + 4 * (15 * k)] ^= 0x77;
  break_codeword(frames[1]);
  std::vector<std::uint8_t> rest;
  // The first stream ended with a marker and frames[1] starts with its own, so two markers arrive
  // back to back. The cadus_found check below also shows that this does not count as an extra
  // frame.
  for (std::size_t i = 1; i < frames.size(); ++i) lrpt::append_bits(rest, frames[i]);
  lrpt::append_bits(rest, std::array<std::uint8_t, 4>{0x1A, 0xCF, 0xFC, 0x1D});
  meteor_lrpt::process_bits(r.d, rest);
  EXPECT_EQ(r.d.inspect().cadus_found, frames.size());
  EXPECT_EQ(r.d.inspect().frames_ok, frames.size() - 1);
  // The total stays at 64: the 48 errors in the three repairable codewords of the dropped frame
  // are not added.
  EXPECT_EQ(r.d.inspect().rs_corrections, 64u);
  EXPECT_TRUE(r.packets.empty());
}

// One case: the frames in order (each a zone with its VCDU fields, possibly broken), and the
// packets that must come out.
struct Case {
  const char* name;
  std::vector<lrpt::Vcdu> frames;
  std::vector<Delivered> packets;
  std::vector<std::size_t> broken{};  // frames whose Reed-Solomon check fails
};

std::vector<lrpt::Vcdu> vcdus(std::span<const lrpt::Zone> zones) {
  std::vector<lrpt::Vcdu> out;
  for (const auto& z : zones) out.push_back({.zone = z});
  return out;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  const lrpt::SpacePacket small{.apid = 66, .data = bytes(100, 3)};
  {
    // 874 + 6 bytes, then a header with 2 bytes in the first zone and 4 in the second.
    const std::vector<lrpt::SpacePacket> p{{.apid = 64, .data = bytes(874, 4)}, small};
    out.push_back({"header split 2 + 4", vcdus(lrpt::pack_packets(p)), {expect(p[0]), expect(p[1])}});
  }
  {
    // The second header ends exactly at the first zone's end; its body starts the next zone.
    const std::vector<lrpt::SpacePacket> p{{.apid = 64, .data = bytes(870, 5)}, small};
    out.push_back({"header ends at the zone end", vcdus(lrpt::pack_packets(p)), {expect(p[0]), expect(p[1])}});
  }
  {
    // With its header the packet takes 2006 bytes. It fills two zones of 882 and ends 242 bytes
    // into the third, so no packet starts in the middle zone.
    const std::vector<lrpt::SpacePacket> p{{.apid = 67, .data = bytes(2000, 6)}, small};
    auto f = vcdus(lrpt::pack_packets(p));
    EXPECT_EQ(f[1].zone.fhp, 0x7FF);
    out.push_back({"pointer 0x7FF inside a long packet", f, {expect(p[0]), expect(p[1])}});
  }
  {
    // A long packet is under way when a frame with a valid pointer does not finish it.
    const std::vector<lrpt::SpacePacket> p{{.apid = 67, .data = bytes(2000, 7)}};
    auto f = vcdus(lrpt::pack_packets(p));
    lrpt::Zone z;
    z.fhp = 100;
    const auto s = lrpt::serialise(small);
    std::copy(s.begin(), s.end(), z.bytes.begin() + 100);
    // An idle packet fills the rest of the zone: 882 - 100 - 106 - 6 leaves 670 data bytes. It
    // must not be delivered, so only `small` is expected.
    const auto idle = lrpt::serialise({.apid = 0x7FF, .data = std::vector<std::uint8_t>(882 - 100 - s.size() - 6, 0)});
    std::copy(idle.begin(), idle.end(), z.bytes.begin() + 100 + static_cast<long>(s.size()));
    out.push_back({"valid pointer drops an unfinished packet", {f[0], {.zone = z}}, {expect(small)}});
  }
  for (const auto& [name, other] :
       {std::pair{"VCID 0 ignored", lrpt::Vcdu{.vcid = 0}}, std::pair{"version 00 ignored", lrpt::Vcdu{.version = 0}},
        std::pair{"fill frame ignored", lrpt::Vcdu{.vcid = 63}}}) {
    const std::vector<lrpt::SpacePacket> p{{.apid = 68, .data = bytes(2000, 8)}};
    auto f = vcdus(lrpt::pack_packets(p));
    lrpt::Vcdu junk = other;
    // If the frame were not ignored, its valid pointer of 0 would make the assembler drop the
    // packet under way, as in the case above.
    junk.zone.fhp = 0;
    junk.zone.bytes.fill(0x44);
    // The junk goes between the first two frames, in the middle of the packet. It is still a sound
    // frame for Reed-Solomon, so it counts in frames_ok.
    f.insert(f.begin() + 1, junk);
    out.push_back({name, f, {expect(p[0])}});
  }
  {
    // All four packets fit in one zone, and only the last may come out: the first is one byte too
    // short, and APIDs 70 and 63 lie just outside the accepted 64 to 69.
    const std::vector<lrpt::SpacePacket> p{{.apid = 64, .data = bytes(13, 9)},  // length field 12
                                           {.apid = 70, .data = bytes(300, 9)},
                                           {.apid = 63, .data = bytes(300, 9)},
                                           {.apid = 69, .data = bytes(14, 10)}};  // length field 13
    out.push_back({"APID and length limits", vcdus(lrpt::pack_packets(p)), {expect(p[3])}});
  }
  {
    // The packet takes 3006 bytes, but its 2056 kept bytes are complete in the third zone. The
    // rest must be passed over until `small`, which starts at byte 360 of the fourth zone.
    const std::vector<lrpt::SpacePacket> p{{.apid = 64, .data = bytes(3000, 11)}, small};
    out.push_back({"overlong packet cut to 2056 bytes", vcdus(lrpt::pack_packets(p)), {expect(p[0]), expect(p[1])}});
  }
  {
    // Ends exactly at the zone's end: handed on at once, though the next frame is lost.
    const std::vector<lrpt::SpacePacket> p{{.apid = 65, .data = bytes(876, 12)}, small};
    out.push_back({"packet ending at the zone end", vcdus(lrpt::pack_packets(p)), {expect(p[0])}, {1}});
  }
  {
    // The first packet's start was missed: skipped until the next pointer.
    const std::vector<lrpt::SpacePacket> p{{.apid = 64, .data = bytes(1000, 13)}, small};
    auto f = vcdus(lrpt::pack_packets(p));
    // Without its first frame the stream opens with the last 124 bytes of the long packet, and the
    // pointer leads past them to `small`.
    f.erase(f.begin());
    out.push_back({"missed start skipped", f, {expect(small)}});
  }
  return out;
}

TEST(LrptFrames, PacketAssemblerCases) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<Cadu> frames;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      lrpt::Vcdu v = c.frames[i];
      // Counters follow the final order, so inserted or erased frames leave no gap in them. The
      // cases therefore depend on the pointers and frame fields, not on a jump in the counter.
      v.counter = static_cast<std::uint32_t>(i);
      frames.push_back(lrpt::cadu(v));
      if (std::find(c.broken.begin(), c.broken.end(), i) != c.broken.end()) break_codeword(frames.back());
    }
    Receiver r;
    meteor_lrpt::process_bits(r.d, stream_of(frames));
    EXPECT_EQ(r.d.inspect().cadus_found, frames.size());
    EXPECT_EQ(r.d.inspect().frames_ok, frames.size() - c.broken.size());
    EXPECT_EQ(r.packets, c.packets);
  }
}

TEST(LrptFrames, HeaderEndingAtTheZoneEndWaitsInStateOne) {
  // 876 bytes and a 6-byte header fill the zone of 882. Only the first frame is sent, so the
  // second packet's header is complete but none of its body has arrived.
  const std::vector<lrpt::SpacePacket> p{{.apid = 64, .data = bytes(870, 5)}, {.apid = 64, .data = bytes(50, 1)}};
  const auto frames = frames_of(lrpt::pack_packets(p));
  Receiver r;
  meteor_lrpt::process_bits(r.d, stream_of(std::span(frames).first(1)));
  EXPECT_EQ(r.d.inspect().assembler.state, 1);
  EXPECT_EQ(r.d.inspect().assembler.collected, 6u);
  EXPECT_EQ(r.d.inspect().assembler.offset, 0u);
}

// Soft symbols to packets: coded frames (NRZ-M and plain) through the code lock, then noise, which
// loses the lock and sets the frame path back to undecided.
TEST(LrptFrames, SoftSymbolsToPacketsAndLostLock) {
  std::vector<lrpt::SpacePacket> sent;
  // The sizes run from 500 to 1943 bytes, all below the cap of 2056, so each packet can be
  // compared whole.
  for (std::uint16_t i = 0; i < 40; ++i)
    sent.push_back({.apid = static_cast<std::uint16_t>(64 + i % 6),
                    .sequence = i,
                    .data = bytes(500 + 37 * i, static_cast<std::uint8_t>(i))});
  auto zones = lrpt::pack_packets(sent);
  std::vector<Cadu> frames;
  for (std::size_t i = 0; i < zones.size(); ++i) {
    frames.push_back(lrpt::cadu({.counter = static_cast<std::uint32_t>(i), .zone = zones[i]}));
    // Fill frames are mixed in after zones 1, 5, 9 and so on, often inside a packet, and must not
    // disturb its assembly.
    if (i % 4 == 1) frames.push_back(lrpt::fill_cadu(static_cast<std::uint32_t>(i)));
  }
  for (const bool differential : {false, true}) {
    SCOPED_TRACE(differential);
    auto bits = stream_of(frames);
    std::uint8_t level = 0;
    if (differential) bits = lrpt::nrz_m(bits, level);
    lrpt::ConvEncoder enc;
    const auto values = lrpt::soft_values(lrpt::encode(enc, bits), {.es_n0_db = 6.0, .rotation = 3, .seed = 4});
    std::vector<meteor_dsp::SoftSymbol> symbols(values.size() / 2);
    for (std::size_t i = 0; i < symbols.size(); ++i) symbols[i] = {values[2 * i], values[2 * i + 1]};
    Receiver r;
    for (std::size_t i = 0; i < symbols.size(); i += 16384)
      meteor_lrpt::feed_soft_symbols(r.d,
                                     std::span(symbols).subspan(i, std::min<std::size_t>(16384, symbols.size() - i)));
    // The decoder is flushed before the checks, yet the same one takes the noise further down.
    meteor_lrpt::finish(r.d);
    ASSERT_TRUE(r.d.inspect().code_locked);
    EXPECT_EQ(r.d.inspect().path, differential ? meteor_lrpt::FramePath::Differential : meteor_lrpt::FramePath::Direct);
    // The frames cut before the lock are lost; the rest come through whole.
    EXPECT_GE(r.d.inspect().frames_ok, frames.size() - 2);
    ASSERT_GE(r.packets.size(), sent.size() - 4);
    // Packets are matched from the end, since only the earliest may be missing: if 38 of the 40
    // arrive, the first received must equal sent[2]. A loss in the middle would shift the rest and
    // fail.
    for (std::size_t k = 0; k < r.packets.size(); ++k)
      EXPECT_EQ(r.packets[k], expect(sent[sent.size() - r.packets.size() + k])) << k;

    std::mt19937 rng(3);
    std::vector<meteor_dsp::SoftSymbol> noise(80000);
    // The unsigned subtraction wraps, and the cast brings it back to -128 to 127: a draw of 5
    // gives -123.
    for (auto& s : noise)
      s = {static_cast<std::int8_t>(rng() % 256 - 128), static_cast<std::int8_t>(rng() % 256 - 128)};
    for (std::size_t i = 0; i < noise.size(); i += 16384)
      meteor_lrpt::feed_soft_symbols(r.d, std::span(noise).subspan(i, std::min<std::size_t>(16384, noise.size() - i)));
    EXPECT_FALSE(r.d.inspect().code_locked);
    EXPECT_EQ(r.d.inspect().path, meteor_lrpt::FramePath::Undecided);
    EXPECT_EQ(r.d.inspect().assembler.state, 0);
  }
}

}  // namespace
