/*
 * Checks the MOT sender and receiver of drm_mot against each other and against fixed bytes. The
 * tests turn a file into packets of size P with segment_object, or build single groups by hand,
 * then feed them one at a time to decode_data_group. State between packets lives in the
 * MotAssembler, so packet order matters within a test, and an object comes out of the call whose
 * packet completes it. Other tests pin down the header bytes, the sending order, the transport ids
 * and the text of re-send reports.
 */
#include "modem/drm_mot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/file_name.hpp"
#include "modem/drm_fec.hpp"
#include "modem/drm_rs.hpp"
#include "modem/drm_tx.hpp"

namespace {

using drm_mot::Bytes;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The generator's output is fixed by the standard, so the same n and seed give the same bytes;
// tests call it again to rebuild the body they expect.
Bytes pattern(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

// The subtype is nine bits wide: the lowest bit of byte 5 on top, then byte 6. The 0x04 0x01 in
// the example header gives 1.
std::uint64_t subtype(const Bytes& h) { return ((h[5] & 1u) << 8) | h[6]; }

// All packets into a fresh assembler; the objects delivered.
std::vector<drm_mot::MotObject> receive(const std::vector<Bytes>& packets, drm_mot::MotAssembler& rx) {
  // The caller owns rx, so its objects stay for later checks, and a second call continues from
  // them.
  std::vector<drm_mot::MotObject> out;
  for (const auto& p : packets)
    if (auto o = drm_mot::decode_data_group(rx, p)) out.push_back(std::move(*o));
  return out;
}

// Appends the 16-bit checksum high byte first. A test that alters a group needs it afterwards, so
// that the altered field is what gets tested and not a checksum mismatch.
Bytes with_crc(Bytes b) {
  const auto c = drm_fec::crc(16, b);
  b.push_back(static_cast<std::uint8_t>(c >> 8));
  b.push_back(static_cast<std::uint8_t>(c));
  return b;
}

// ---- Header ----

TEST(MotHeader, ExampleBytesAndParse) {
  // The body size fills the top 28 bits, so 1000 appears as 1000 × 16 = 0x3E80. Further on, 0xCC
  // opens the name parameter, 0x06 counts its character-set byte plus the five name bytes, and the
  // name starts at byte 17.
  const Bytes want = {0x00, 0x00, 0x3E, 0x80, 0x0B, 0x04, 0x01, 0x85, 0x00, 0x00, 0x00,
                      0x00, 0x46, 0x00, 0xCC, 0x06, 0x00, 0x78, 0x2E, 0x6A, 0x70, 0x67};
  const auto h = drm_mot::encode_header("x.jpg", 1000);
  EXPECT_EQ(h, want);
  const auto parsed = drm_mot::parse_header(h);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->body_size, 1000u);
  EXPECT_EQ(parsed->content_name, "x.jpg");
}

// Case is ignored and the last extension decides; a name without one gets 1, the same value as
// .jpg.
TEST(MotHeader, SubtypeAndNameCut) {
  EXPECT_EQ(subtype(drm_mot::encode_header("X.PNG", 1)), 3u);
  EXPECT_EQ(subtype(drm_mot::encode_header("a.gif", 1)), 0u);
  EXPECT_EQ(subtype(drm_mot::encode_header("a.Bmp", 1)), 2u);
  EXPECT_EQ(subtype(drm_mot::encode_header("a.jpg", 1)), 1u);
  EXPECT_EQ(subtype(drm_mot::encode_header("sans_point", 1)), 1u);
  EXPECT_EQ(subtype(drm_mot::encode_header("a.png.jpg", 1)), 1u);

  // Cut to 80 bytes; the subtype comes from the cut name.
  const std::string long_png = std::string(76, 'a') + ".png" + ".jpg";
  const auto h = drm_mot::encode_header(long_png, 5);
  // 17 bytes come before the name. The 84-byte name loses its final .jpg and now ends in .png.
  EXPECT_EQ(h.size(), 17u + 80u);
  EXPECT_EQ(subtype(h), 3u);
  EXPECT_EQ(drm_mot::parse_header(h)->content_name, long_png.substr(0, 80));

  // A non-ASCII name is cut on a character boundary and comes back unchanged.
  const std::string accents = std::string(79, 'e') + "é";  // 81 bytes
  const auto ha = drm_mot::encode_header(accents, 5);
  // Keeping 80 bytes would split the two-byte é, so the cut falls back to 79.
  EXPECT_EQ(ha.size(), 17u + 79u);
  EXPECT_EQ(drm_mot::parse_header(ha)->content_name, std::string(79, 'e'));
  EXPECT_EQ(drm_mot::parse_header(drm_mot::encode_header("été.jpg", 5))->content_name, "été.jpg");
}

TEST(MotHeader, ParseEdgeCases) {
  auto h = drm_mot::encode_header("photo.jpg", 77);
  // Latin-1 names from other senders: byte 0xE9 becomes é.
  auto latin = h;
  // 0xE9 followed by a plain letter is not valid UTF-8, so the name cannot be read that way.
  latin[17 + 2] = 0xE9;
  EXPECT_EQ(drm_mot::parse_header(latin)->content_name, "ph\xC3\xA9to.jpg");
  // ContentName claiming more bytes than remain.
  auto claim = h;
  // Byte 15 is the parameter's data length. It was 10, for the character-set byte and nine
  // letters; 127 runs past the end of the header.
  claim[15] = 0x7F;
  EXPECT_FALSE(drm_mot::parse_header(claim));
  // A ContentName of only its character-set byte gives no name.
  const Bytes short_name = {0x00, 0x00, 0x00, 0x50, 0x0A, 0x04, 0x01, 0xCC, 0x01, 0x00};
  // The length of 1 covers just the character set, yet the header is still accepted: the body size
  // is 0x50 / 16 = 5.
  const auto s = drm_mot::parse_header(short_name);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->body_size, 5u);
  EXPECT_EQ(s->content_name, "");
  // HeaderSize below 8: no parameter read.
  auto tiny = h;
  tiny[4] = 0x00;
  tiny[5] = (tiny[5] & 0x0F) | 0x70;  // HeaderSize 7
  const auto t = drm_mot::parse_header(tiny);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->content_name, "");
  EXPECT_FALSE(drm_mot::parse_header(std::span(h).first(6)));
}

// ---- Segments, groups, packets ----

TEST(MotPackets, BodyOfMAndMPlusOneBytes) {
  // Framing costs 14 bytes: 3 for the packet and 11 for the group, which leaves 78 - 14 = 64 for
  // data. At P = 14 nothing would be left, so the segment size has a floor of one byte.
  constexpr std::uint64_t P = 78, m = 64;
  EXPECT_EQ(drm_mot::body_segment_size(P), m);
  EXPECT_EQ(drm_mot::body_segment_size(14), 1u);
  EXPECT_EQ(drm_mot::body_segment_size(3), 1u);

  const auto one = drm_mot::segment_object("a.bin", 1234, pattern(m, 1), P, 1, std::nullopt, false);
  EXPECT_EQ(drm_mot::plan_segments("a.bin", m, P, 1, std::nullopt, false).body_segments, 1u);
  // Every packet has size P; the body packet is full (no padding).
  for (const auto& p : one) EXPECT_EQ(p.size(), P);
  // In a packet without padding the group starts at byte 1, and its first byte is 0x74 for body
  // data or 0x73 for a header. Bit 0x08 of byte 0 marks padding; then byte 1 holds the group's
  // length and the group starts at byte 2.
  const auto body = std::find_if(one.begin(), one.end(), [](const Bytes& p) { return p[1] == 0x74; });
  ASSERT_NE(body, one.end());
  EXPECT_EQ((*body)[0] & 0x08, 0);

  const auto two = drm_mot::segment_object("a.bin", 1234, pattern(m + 1, 1), P, 1, std::nullopt, false);
  EXPECT_EQ(drm_mot::plan_segments("a.bin", m + 1, P, 1, std::nullopt, false).body_segments, 2u);
  int padded_last = 0;
  for (const auto& p : two) {
    EXPECT_EQ(p.size(), P);
    // Bytes 4 and 5 hold the segment number with the last-segment flag in the top bit, so segment
    // 1 as the last one reads 0x80 0x01.
    if ((p[0] & 0x08) && p[2] == 0x74 && p[5] == 0x01) {  // padded group of segment 1, the last
      EXPECT_EQ(p[1], 12);                                // 1 byte + 11 of framing
      EXPECT_EQ(p[4], 0x80);
      ++padded_last;
    }
  }
  EXPECT_GT(padded_last, 0);
  drm_mot::MotAssembler rx;
  const auto got = receive(two, rx);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, pattern(m + 1, 1));
  EXPECT_EQ(got[0].transport_id, 1234);
}

TEST(MotPackets, SmallPacketsStillCarryTheObject) {
  // At P = 4 a packet carries one byte of group, so a body group of 1 + 11 bytes takes twelve
  // packets. At P = 15 that group just fits in one packet, but the 33-byte header group still
  // needs three.
  for (std::uint64_t P : {4u, 5u, 9u, 13u, 14u, 15u}) {
    const auto body = pattern(7, 3);
    const auto packets = drm_mot::segment_object("p.jpg", 77, body, P, 1, std::nullopt, false);
    for (const auto& p : packets) EXPECT_EQ(p.size(), P) << P;
    drm_mot::MotAssembler rx;
    const auto got = receive(packets, rx);
    ASSERT_EQ(got.size(), 1u) << P;
    EXPECT_EQ(got[0].bytes, body);
  }
}

// Packets of more than 258 bytes (mode A 64-QAM, fast mode): a padded packet's length byte cannot
// hold a last body group of 256 bytes or more, so that segment is sent filled to full size.
TEST(MotPackets, LastSegmentTooLongForTheLengthByte) {
  for (std::uint64_t P : {259u, 313u, 440u}) {
    const std::uint64_t m = drm_mot::body_segment_size(P);
    // 245 is the turning point: with 11 bytes of framing it makes a group of 256, one more than a
    // byte can hold, while 244 makes 255. The delivered bytes must end at m + r even where the
    // last segment was filled up.
    for (const std::uint64_t r :
         {std::uint64_t{1}, std::uint64_t{244}, std::uint64_t{245}, std::uint64_t{246}, m - 1}) {
      const auto body = pattern(m + r, 11);
      const auto packets = drm_mot::segment_object("big.jpg", 321, body, P, 1, std::nullopt, false);
      for (const auto& p : packets) EXPECT_EQ(p.size(), P);
      drm_mot::MotAssembler rx;
      const auto got = receive(packets, rx);
      ASSERT_EQ(got.size(), 1u) << P << " " << r;
      EXPECT_EQ(got[0].bytes, body);
    }
  }
}

// In a schedule -1 stands for the header and the other numbers are body segments. The last segment
// travels with the header because its number tells the receiver how many segments there are.
TEST(MotSchedule, LeadMainTailAndResend) {
  // Re-send: header and 9 before and after; 99 dropped; no lead.
  const std::vector<std::int64_t> want = {-1, 9, 5, 5, -1, 9, -1};
  EXPECT_EQ(drm_mot::schedule_segments(1, 10, 1, std::vector<std::uint64_t>{5, 5, 99}, false), want);

  const auto plain = drm_mot::schedule_segments(1, 30, 1, std::nullopt, false);
  std::vector<std::int64_t> lead = {-1, 29};
  for (int k = 0; k <= 22; ++k) lead.push_back(k);
  EXPECT_TRUE(std::equal(lead.begin(), lead.end(), plain.begin()));
  std::vector<std::int64_t> tail = {-1, 29};
  for (int k = 0; k <= 8; ++k) tail.push_back(k);
  EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), plain.rbegin()));
  // The lead is header, last segment and 23 more, the main pass two plus all 30, the tail two plus
  // 9.
  EXPECT_EQ(plain.size(), 25u + (2 + 30) + 11u);

  const auto fast = drm_mot::schedule_segments(1, 30, 1, std::nullopt, true);
  // Fast mode shortens both ends: the lead keeps 7 segments in place of 23, the tail 3 in place of
  // 9.
  EXPECT_EQ(std::vector<std::int64_t>(fast.begin(), fast.begin() + 9),
            (std::vector<std::int64_t>{-1, 29, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(std::vector<std::int64_t>(fast.end() - 5, fast.end()), (std::vector<std::int64_t>{-1, 29, 0, 1, 2}));

  // Header and last segment before every 50 entries of each pass; R = 2 walks twice.
  const auto big = drm_mot::schedule_segments(1, 120, 2, std::nullopt, false);
  const auto main_start = big.begin() + 25;
  for (int pass = 0; pass < 2; ++pass) {
    // A pass over 120 segments falls into blocks of 50, 50 and 20, each with two entries in front,
    // so it is 126 long and the second pass starts at 25 + 126 = 151.
    auto at = main_start + pass * (120 + 3 * 2);
    for (int block = 0; block < 3; ++block) {
      EXPECT_EQ(*at, -1);
      EXPECT_EQ(*(at + 1), 119);
      EXPECT_EQ(*(at + 2), block * 50);
      at += 2 + std::min(50, 120 - block * 50);
    }
  }
  // A short body repeats header, last and the whole body to fill the lead.
  const auto small = drm_mot::schedule_segments(1, 5, 1, std::nullopt, false);
  EXPECT_EQ(std::vector<std::int64_t>(small.begin(), small.begin() + 14),
            (std::vector<std::int64_t>{-1, 4, 0, 1, 2, 3, 4, -1, 4, 0, 1, 2, 3, 4}));
  // An empty body: only header groups.
  const auto empty = drm_mot::segment_object("e.txt", 9, {}, 78, 1, std::nullopt, false);
  // These header groups are short enough to be padded, which puts the group's first byte at index
  // 2.
  for (const auto& p : empty) EXPECT_EQ(p[2], 0x73);
}

TEST(MotTransportId, ReportCounterAndFreshIds) {
  // The only test that draws report ids: ctest runs it in a fresh process.
  EXPECT_EQ(drm_mot::name_transport_id("bsr.bin"), 1);
  const auto packets = drm_mot::segment_object("bsr.bin", std::nullopt, bytes_of("1\n"), 78, 1, std::nullopt, false);
  EXPECT_EQ(packets[0][7], 0);  // padded header packet: group from byte 2, id at 5-6
  EXPECT_EQ(packets[0][8], 2);
  EXPECT_EQ(drm_mot::name_transport_id("bsr.bin"), 0);
  EXPECT_EQ(drm_mot::name_transport_id(""), 0);

  std::vector<std::uint16_t> used;
  for (int i = 0; i < 200; ++i) {
    const auto id = drm_mot::new_transport_id(used);
    EXPECT_GE(id, 3);
    EXPECT_LE(id, 65532);
    EXPECT_EQ(std::count(used.begin(), used.end(), id), 0);
    used.push_back(id);
  }
  // The range 3 to 65532 holds 65530 ids; with 65529 taken, the one left must be found.
  std::vector<std::uint16_t> all_but_one;
  for (std::uint32_t id = 3; id <= 65532; ++id)
    if (id != 4242) all_but_one.push_back(static_cast<std::uint16_t>(id));
  EXPECT_EQ(drm_mot::new_transport_id(all_but_one), 4242);
}

// ---- Receiving ----

TEST(MotBitReader, ReadsAndFailsAtTheEnd) {
  const Bytes b = {0xA5, 0x0F};
  // The reader starts at bit 4, so eight bits take the low half of 0xA5 and the high half of 0x0F:
  // 0x50. Three more leave a single bit; asking for two fails and still moves the position to the
  // end at 16.
  drm_mot::BitReader r(b, 4);
  EXPECT_EQ(r.read(0), 0u);
  EXPECT_EQ(r.read(8), 0x50u);
  EXPECT_EQ(r.read(3), 0x7u);
  EXPECT_FALSE(r.read(2));
  EXPECT_EQ(r.position(), 16u);
  EXPECT_FALSE(r.skip(1));
}

// One body packet of a hand-built group.
Bytes body_packet(std::uint16_t tid, std::uint16_t seg, bool last, const Bytes& data, std::uint64_t P = 78) {
  // The data must fit one packet, so it can have at most P - 14 bytes: 64 at the default size, 6
  // at P = 20.
  return drm_mot::encode_packet(drm_mot::encode_data_group(false, 0, last, seg, tid, data), P, 0);
}
// The encoded header, 17 bytes plus the name, has the same limit of 64 bytes at the default P.
Bytes header_packet(std::uint16_t tid, std::string_view name, std::uint32_t size, std::uint64_t P = 78) {
  return drm_mot::encode_packet(drm_mot::encode_data_group(true, 0, true, 0, tid, drm_mot::encode_header(name, size)),
                                P, 0);
}

TEST(MotAssembler, PacketChecksAndCounts) {
  drm_mot::MotAssembler rx;
  auto good = header_packet(5, "a.jpg", 3);
  auto bad = good;
  // One flipped bit breaks the packet's checksum, so it counts as bad and its group is not used.
  bad[10] ^= 1;
  EXPECT_FALSE(drm_mot::decode_data_group(rx, bad));
  EXPECT_FALSE(drm_mot::decode_data_group(rx, Bytes{1, 2, 3}));
  EXPECT_EQ(rx.packets_bad, 2u);
  // Padding length 8: a valid packet whose group is too short.
  Bytes p(76, 0);
  // 0xC8 sets the first and last flags (0xC0) and the padding flag (0x08). Eight bytes are fewer
  // than the 11 of group framing, so the group is dropped although the checksum holds and
  // packets_ok rises.
  p[0] = 0xC8;
  p[1] = 8;
  const auto padded8 = with_crc(p);
  EXPECT_FALSE(drm_mot::decode_data_group(rx, padded8));
  EXPECT_EQ(rx.packets_ok, 1u);
  EXPECT_TRUE(rx.objects.empty());
  // A group whose segment size runs past its end is dropped.
  auto group = drm_mot::encode_data_group(false, 0, true, 0, 5, bytes_of("abc"));
  // Byte 8 is the low byte of the segment size, really 3. The old checksum is cut off and a new
  // one added, so the size check has to reject the group.
  group[8] = 40;
  group.resize(group.size() - 2);
  EXPECT_FALSE(drm_mot::decode_data_group(rx, drm_mot::encode_packet(with_crc(group), 78, 0)));
  EXPECT_TRUE(rx.objects.empty());
}

TEST(MotAssembler, LastSegmentFirstProgressAndMissing) {
  // 266 bytes make four full segments of 64 and a last one of 10.
  const auto body = pattern(64 * 4 + 10, 9);
  drm_mot::MotAssembler rx;
  auto seg = [&](std::uint16_t s) {
    const auto from = body.begin() + s * 64;
    return Bytes(from, std::min(from + 64, body.end()));
  };
  EXPECT_FALSE(drm_mot::current_progress(rx));
  // The last segment arrives first: its number 4 fixes the total at 5, but its 10 bytes cannot
  // tell the size of the others. Segment 1 supplies the 64, and only then can a report be built.
  EXPECT_FALSE(drm_mot::decode_data_group(rx, body_packet(300, 4, true, seg(4))));
  EXPECT_EQ(drm_mot::current_progress(rx), (std::pair<std::uint64_t, std::uint64_t>{1, 5}));
  EXPECT_FALSE(drm_mot::current_missing_report(rx));  // no full-sized segment yet
  drm_mot::decode_data_group(rx, body_packet(300, 1, false, seg(1)));
  auto miss = drm_mot::current_missing_report(rx);
  ASSERT_TRUE(miss);
  EXPECT_EQ(miss->missing, (std::vector<std::uint64_t>{0, 2, 3}));
  EXPECT_EQ(miss->segment_size, 64u);
  EXPECT_EQ(miss->total, 5u);
  EXPECT_EQ(miss->transport_id, 300);
  EXPECT_FALSE(miss->name);
  auto map = drm_mot::current_received_map(rx);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->received, (std::vector<std::uint8_t>{0, 1, 0, 0, 1}));
  drm_mot::decode_data_group(rx, header_packet(300, "r.bin", static_cast<std::uint32_t>(body.size())));
  EXPECT_EQ(drm_mot::current_missing_report(rx)->name, "r.bin");
  EXPECT_EQ(drm_mot::current_received_map(rx)->name, "r.bin");
  drm_mot::decode_data_group(rx, body_packet(300, 0, false, seg(0)));
  drm_mot::decode_data_group(rx, body_packet(300, 2, false, seg(2)));
  // Segment 3 fills the last gap. Delivery ends the progress and missing reports, while the
  // received map stays and shows five ones.
  const auto done = drm_mot::decode_data_group(rx, body_packet(300, 3, false, seg(3)));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->bytes, body);
  EXPECT_EQ(done->name, "r.bin");
  EXPECT_FALSE(drm_mot::current_progress(rx));
  EXPECT_FALSE(drm_mot::current_missing_report(rx));
  EXPECT_EQ(drm_mot::current_received_map(rx)->received, Bytes(5, 1));
}

TEST(MotAssembler, BodySizeRepeatsAndRestarts) {
  drm_mot::MotAssembler rx;
  // Longer body: cut to body_size.
  drm_mot::decode_data_group(rx, header_packet(10, "a.txt", 5));
  auto got = drm_mot::decode_data_group(rx, body_packet(10, 0, true, bytes_of("abcdefgh")));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, bytes_of("abcde"));
  // A repeat of a delivered segment is ignored; a different one restarts the object.
  EXPECT_FALSE(drm_mot::decode_data_group(rx, body_packet(10, 0, true, bytes_of("abcdefgh"))));
  // The new content discards the old header as well, so the object waits until the b.txt header
  // arrives, and that header completes it.
  EXPECT_FALSE(drm_mot::decode_data_group(rx, body_packet(10, 0, true, bytes_of("zzzzzzzz"))));
  EXPECT_EQ(rx.objects.at(10).body_segments.size(), 1u);
  EXPECT_FALSE(rx.objects.at(10).delivered);
  got = drm_mot::decode_data_group(rx, header_packet(10, "b.txt", 8));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "b.txt");
  EXPECT_EQ(got->bytes, bytes_of("zzzzzzzz"));
  // Shorter body: never delivered.
  drm_mot::decode_data_group(rx, header_packet(11, "c.txt", 20));
  EXPECT_FALSE(drm_mot::decode_data_group(rx, body_packet(11, 0, true, bytes_of("short"))));
  // A segment past the last one never stands in for a missing one.
  drm_mot::decode_data_group(rx, header_packet(12, "d.txt", 5));
  // XYZ and de together also make five bytes, and two segments are expected; completion has to
  // look for segment numbers 0 and 1, not at counts or sizes.
  drm_mot::decode_data_group(rx, body_packet(12, 5, false, bytes_of("XYZ")));
  EXPECT_FALSE(drm_mot::decode_data_group(rx, body_packet(12, 1, true, bytes_of("de"))));
  EXPECT_FALSE(rx.objects.at(12).delivered);
  got = drm_mot::decode_data_group(rx, body_packet(12, 0, false, bytes_of("abc")));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, bytes_of("abcde"));
  // A size beyond what the segment numbers can carry drops the object.
  drm_mot::decode_data_group(rx, body_packet(13, 0, true, bytes_of("x")));
  // 0x0FFFFFFF is the largest value the 28-bit size field can hold. The body segment stored under
  // id 13 goes with the object.
  EXPECT_FALSE(drm_mot::decode_data_group(rx, header_packet(13, "e.rs1", 0x0FFFFFFF)));
  EXPECT_FALSE(rx.objects.contains(13));
}

TEST(MotAssembler, InterleavedIdsAndEviction) {
  const auto a = pattern(500, 1), b = pattern(300, 2);
  const auto pa = drm_mot::segment_object("a.jpg", 100, a, 78, 1, std::nullopt, false);
  const auto pb = drm_mot::segment_object("b.jpg", 200, b, 78, 1, std::nullopt, false);
  std::vector<Bytes> mixed;
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    if (i < pa.size()) mixed.push_back(pa[i]);
    if (i < pb.size()) mixed.push_back(pb[i]);
  }
  drm_mot::MotAssembler rx;
  const auto got = receive(mixed, rx);
  std::set<std::uint16_t> ids;
  for (const auto& o : got) {
    EXPECT_EQ(o.bytes, o.transport_id == 100 ? a : b);
    ids.insert(o.transport_id);
  }
  EXPECT_EQ(ids, (std::set<std::uint16_t>{100, 200}));
  // Switching back and forth keeps both pending objects.
  drm_mot::MotAssembler two;
  // No segment carries the last flag, so neither object can complete and both must stay held.
  for (std::uint16_t s = 0; s < 5; ++s) {
    drm_mot::decode_data_group(two, body_packet(100, s, false, bytes_of("aa")));
    drm_mot::decode_data_group(two, body_packet(200, s, false, bytes_of("bb")));
  }
  EXPECT_EQ(two.objects.at(100).body_segments.size(), 5u);
  EXPECT_EQ(two.objects.at(200).body_segments.size(), 5u);

  // Many pending objects: never more than six held.
  drm_mot::MotAssembler many;
  for (std::uint16_t id = 1; id <= 20; ++id) {
    drm_mot::decode_data_group(many, body_packet(id, 0, false, bytes_of("abc")));
    EXPECT_LE(many.objects.size(), drm_mot::MAX_OBJECTS);
    // Making room must remove an older object, never the one that just arrived.
    EXPECT_TRUE(many.objects.contains(id));
  }
}

TEST(MotAssembler, ProtectedObjectsRepairedFromPartialData) {
  const auto file = pattern(1000, 5);
  const auto body = *drm_rs::encode(file, "jpg", 2);
  // Only the final extension is replaced by rs2; the jpg tag goes into the protected body, from
  // which the receiver restores the name.
  const auto name = drm_tx::rs_file_name("my.photo.jpg", 2);
  ASSERT_EQ(name, "my.photo.rs2");
  const auto packets = drm_mot::segment_object(name, 4000, body, 78, 1, std::nullopt, false);
  // Complete.
  {
    drm_mot::MotAssembler rx;
    const auto got = receive(packets, rx);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "my.photo.jpg");
    EXPECT_EQ(got[0].bytes, file);
  }
  // One whole body segment lost (every copy).
  {
    std::vector<Bytes> lossy;
    // Bytes 3 and 4 are the segment number of an unpadded group, so this removes every copy of
    // segment 3, 64 bytes. The object must then be delivered with that gap repaired from the
    // protection data.
    for (const auto& p : packets)
      if (!(p[1] == 0x74 && p[3] == 0x00 && p[4] == 0x03)) lossy.push_back(p);
    drm_mot::MotAssembler rx;
    const auto got = receive(lossy, rx);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "my.photo.jpg");
    EXPECT_EQ(got[0].bytes, file);
  }
}

// Names and tags from the air are text only; the sanitiser makes them plain names.
TEST(MotAssembler, HostileNameAndTagBecomePlainNames) {
  const auto file = pattern(300, 8);
  const auto body = *drm_rs::encode(file, "/..", 1);
  drm_mot::MotAssembler rx;
  const auto got = receive(drm_mot::segment_object("../../x.rs1", 6000, body, 78, 1, std::nullopt, false), rx);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, file);
  // Delivered names are raw text, as the ../../x below shows, so a caller must pass them through
  // safe_file_name before using one as a path. Each slash turns into an underscore.
  const auto safe = core::safe_file_name(got[0].name);
  EXPECT_EQ(safe.find('/'), std::string::npos);
  EXPECT_EQ(safe.find('\\'), std::string::npos);
  EXPECT_TRUE(safe.starts_with(".._.._x")) << safe;
  const auto plain = receive(drm_mot::segment_object("../../x", 6001, file, 78, 1, std::nullopt, false), rx);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].name, "../../x");
  EXPECT_EQ(core::safe_file_name(plain[0].name), ".._.._x");
}

// Random loss, repeats and reordering of two interleaved objects: exact bytes or nothing.
TEST(MotAssembler, RandomLossRoundTrips) {
  // The fixed seed makes all 60 trials share one sequence of draws; adding or moving a draw
  // changes everything after it.
  std::mt19937 gen(42);
  int delivered = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const std::uint64_t P = 20 + gen() % 200;
    const auto a = pattern(1 + gen() % 3000, trial);
    const auto file = pattern(1 + gen() % 2000, trial + 1000);
    const std::uint64_t level = 1 + gen() % 4;
    const auto protected_body = *drm_rs::encode(file, "png", level);
    const auto pa = drm_mot::segment_object("a.bin", 1000, a, P, 1, std::nullopt, trial % 2);
    const auto pb = drm_mot::segment_object(drm_tx::rs_file_name("f.png", level), 2000, protected_body, P, 1,
                                            std::nullopt, trial % 2);
    // Every third trial loses nothing; the others get a loss rate of 0 to 39 percent.
    const double loss = trial % 3 == 0 ? 0.0 : (gen() % 40) / 100.0;
    std::vector<Bytes> stream;
    std::bernoulli_distribution drop(loss), repeat(0.1), swap(0.2);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
      for (const auto* src : {&pa, &pb}) {
        if (i >= src->size() || drop(gen)) continue;
        stream.push_back((*src)[i]);
        if (repeat(gen)) stream.push_back((*src)[i]);
      }
    }
    // Working forward, a packet swapped once can be swapped again at the next step, so it may fall
    // several places behind, while a packet that overtakes gains just one place.
    for (std::size_t i = 1; i < stream.size(); ++i)
      if (swap(gen)) std::swap(stream[i - 1], stream[i]);
    drm_mot::MotAssembler rx;
    const auto got = receive(stream, rx);
    for (const auto& o : got) {
      if (o.transport_id == 1000) {
        EXPECT_EQ(o.bytes, a);
        EXPECT_EQ(o.name, "a.bin");
      } else {
        EXPECT_EQ(o.transport_id, 2000);
        EXPECT_EQ(o.bytes, file);
        EXPECT_EQ(o.name, "f.png");
      }
    }
    // Without loss, repeats and reordering still give both objects (a delivered object evicted
    // when the other id arrives may be delivered again by its later segments).
    std::set<std::uint16_t> ids;
    for (const auto& o : got) ids.insert(o.transport_id);
    if (loss == 0.0) {
      EXPECT_EQ(ids.size(), 2u) << trial;
    }
    // A trial adds at most two ids, so 120 is the ceiling. The check after the loop keeps the test
    // from passing on empty results.
    delivered += static_cast<int>(ids.size());
  }
  EXPECT_GT(delivered, 20);
}

// ---- Data groups over several packets ----

TEST(MotSplitGroups, LongNamesInEveryPacketSize) {
  for (std::uint64_t P = 4; P <= 260; ++P) {
    for (std::size_t n = 1; n <= 80; ++n) {
      const std::string name = std::string(n - 1, 'n') + "x";
      const auto group = drm_mot::encode_data_group(true, 0, true, 0, 77, drm_mot::encode_header(name, 1));
      std::uint8_t counter = 0;
      const auto packets = drm_mot::encode_packets(group, P, counter);
      // Each packet takes P - 3 bytes of group, rounded up. For an 80-byte name the group is 17 +
      // 80 + 11 = 108 bytes, so P = 20 needs (108 + 16) / 17 = 7 packets.
      ASSERT_EQ(packets.size(), std::max<std::size_t>(1, (group.size() + P - 4) / (P - 3))) << P << " " << n;
      EXPECT_EQ(drm_mot::packets_for_group(group.size(), P), packets.size());
      drm_mot::MotAssembler rx;
      for (const auto& p : packets) {
        ASSERT_EQ(p.size(), P);
        drm_mot::decode_data_group(rx, p);
        // Other objects' single-packet groups between the parts.
        drm_mot::decode_data_group(rx, body_packet(900, 0, false, bytes_of("abc"), 20));
      }
      ASSERT_TRUE(rx.objects.contains(77)) << P << " " << n;
      ASSERT_EQ(rx.objects.at(77).header_segments.size(), 1u);
      // With no body for id 77 the object stays incomplete, so the joined header can be read from
      // the assembler.
      EXPECT_EQ(drm_mot::parse_header(rx.objects.at(77).header_segments.at(0))->content_name, name);
    }
  }
  // The program's own picture name in the smallest packets.
  const auto body = pattern(300, 4);
  // The 26-byte name gives a group of 54 bytes, over the 46 that a packet of 49 holds, so the
  // header is split in two.
  const auto packets = drm_mot::segment_object("20250303140509-Q1AAA-P.jpg", 5, body, 49, 1, std::nullopt, false);
  drm_mot::MotAssembler rx;
  const auto got = receive(packets, rx);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "20250303140509-Q1AAA-P.jpg");
  EXPECT_EQ(got[0].bytes, body);
}

TEST(MotSplitGroups, MissingPartDropsOnlyThatGroup) {
  const std::string name(60, 'q');
  const auto group = drm_mot::encode_data_group(true, 0, true, 0, 88, drm_mot::encode_header(name, 3));
  std::uint8_t counter = 6;  // counter wraps past 7
  // A group of 88 bytes at 17 a packet makes six parts. Bit 0x80 marks the first and 0x40 the
  // last; middle parts have neither.
  const auto parts = drm_mot::encode_packets(group, 20, counter);
  ASSERT_GE(parts.size(), 4u);
  EXPECT_EQ(parts.front()[0] & 0xC0, 0x80);
  EXPECT_EQ(parts.back()[0] & 0xC0, 0x40);
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) EXPECT_EQ(parts[i][0] & 0xC0, 0x00);

  drm_mot::MotAssembler rx;
  // The jump from part 1 to part 3 breaks the sequence, and the parts after it cannot start a
  // group, so nothing is stored for id 88.
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (i != 2) drm_mot::decode_data_group(rx, parts[i]);
  EXPECT_FALSE(rx.objects.contains(88));
  // A part repeated is a gap too.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    drm_mot::decode_data_group(rx, parts[i]);
    if (i == 1) drm_mot::decode_data_group(rx, parts[i]);
  }
  EXPECT_FALSE(rx.objects.contains(88));
  // The body of the same object is unaffected, and the next whole header completes it.
  drm_mot::decode_data_group(rx, body_packet(88, 0, true, bytes_of("xyz"), 20));
  EXPECT_TRUE(rx.objects.contains(88));
  std::optional<drm_mot::MotObject> got;
  // The first part starts the group afresh after the two failed tries. got keeps the result of the
  // last call, the one that finishes the header.
  for (const auto& p : parts) got = drm_mot::decode_data_group(rx, p);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, name);
  EXPECT_EQ(got->bytes, bytes_of("xyz"));
}

// ---- Re-send reports ----

std::optional<drm_mot::BsrRequest> parse(std::string_view text) { return drm_mot::parse_bsr(bytes_of(text)); }

TEST(MotBsr, ExampleBothWays) {
  drm_mot::MissingReport r;
  r.transport_id = 4711;
  r.segment_size = 180;
  r.missing = {3, 7, 8, 9, 12};
  // The lines are transport id, H_OK, segment size, then the missing segments. 7, -1, 9 is the run
  // 7 to 9, and -99 ends the list.
  const auto text = drm_mot::build_bsr(r);
  EXPECT_EQ(std::string(text.begin(), text.end()), "4711\nH_OK\n180\n3\n7\n-1\n9\n12\n-99\n");
  const auto back = drm_mot::parse_bsr(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->transport_id, 4711);
  EXPECT_EQ(back->segments, (std::vector<std::uint64_t>{3, 7, 8, 9, 12}));
  const auto crlf = parse("\r\n 4711 \r\n\r\nH_OK\r\n180\r\n\t3\r\n7\r\n-1\r\n  9\r\n12\r\n-99\r\n");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->segments, back->segments);
  // The closing -99 may be absent, and one leading plus sign is allowed.
  EXPECT_EQ(parse("+4711\nH_OK\n180\n+3\n")->segments, (std::vector<std::uint64_t>{3}));
}

TEST(MotBsr, UnreadableAndEmptyForms) {
  const char* nothing[] = {
      "4711\nH_ok\n180\n3\n-99\n",
      "65536\nH_OK\n180\n3\n-99\n",
      "x\nH_OK\n180\n3\n-99\n",
      "4711\nH_OK\n180\n-99\n",
      "4711\nH_OK\n180\n3\n12a\n-99\n",
      "4711\nH_OK\n180\n+\n-99\n",
      "4711\n",
      "",
      "4711\nH_OK\n180\n32768\n-99\n",
      "4711\nH_OK\n180\n99999999999999999999\n",
      "1\nH_OK\n0\n0\n-1\n9223372036854775807\n-99\n",
      "4711\nH_OK\n180\n-1\n-99\n",
      // 20 digits overflow 64 bits whatever their sign.
      "4711\nH_OK\n180\n3\n-20000000000000000000\n9\n-99\n",
      // One sign at most.
      "4711\nH_OK\n180\n++5\n-99\n",
      "4711\nH_OK\n180\n3\n-+1\n9\n-99\n",
  };
  // One bad line before the end mark, or a list with no segment, rejects the whole report. Ids end
  // at 65535 and segment numbers at 32767.
  for (const char* t : nothing) EXPECT_FALSE(parse(t)) << t;
  // Reading stops at -99, so the unreadable line after it does not matter.
  EXPECT_EQ(parse("4711\nH_OK\n180\n3\n-99\n12a\n")->segments, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(parse("4711\nH_OK\n180\n3\n-1\n-99\n")->segments, (std::vector<std::uint64_t>{3}));
  // A run marker with no number before it is ignored.
  EXPECT_EQ(parse("4711\nH_OK\n180\n-1\n5\n-1\n7\n")->segments, (std::vector<std::uint64_t>{5, 6, 7}));
  // The third line, the segment size, may be unreadable; the segments after it still count.
  EXPECT_EQ(parse("1\nH_OK\n\xFF\n2\n")->segments, (std::vector<std::uint64_t>{2}));
}

TEST(MotBsr, ExpansionIsBounded) {
  // The run from 0 to 32767 includes both ends, which makes 32768 numbers.
  const auto full = parse("1\nH_OK\n0\n0\n-1\n32767\n-99\n");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->segments.size(), 32768u);
  EXPECT_EQ(full->segments.back(), 32767u);
  std::string hostile = "1\nH_OK\n0\n";
  // These 22000 bytes describe 2000 full runs, which would expand to 65,536,000 entries without
  // the cap.
  for (int i = 0; i < 2000; ++i) hostile += "0\n-1\n32767\n";
  const auto capped = parse(hostile);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->segments.size(), drm_mot::MAX_SEGMENTS);
}

TEST(MotBsr, CollectNonemptyLines) {
  // The result holds views into the text, which must outlive them; here it is a literal.
  const auto lines = drm_mot::collect_nonempty_lines("12\n\n  H_OK \t\n\n-99\n");
  EXPECT_EQ(lines, (std::vector<std::string_view>{"12", "H_OK", "-99"}));
  EXPECT_TRUE(drm_mot::collect_nonempty_lines("").empty());
  // C2 A0 is a no-break space in UTF-8 and counts as blank too.
  EXPECT_TRUE(drm_mot::collect_nonempty_lines("\n \n\xC2\xA0\n").empty());
}

}  // namespace
