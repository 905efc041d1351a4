// Voice messages as bytes: the Ogg pages written and read, the Opus headers, encoding and
// decoding lengths and levels, and the resampler.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <opus.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "radio/voice.hpp"
#include "support/signal.hpp"

namespace {

using voice::Bytes;

// The tests compare these texts whole with the errors the voice code returns, so a change of
// wording, accent or apostrophe on either side has to be made on both.
constexpr const char* kTooShort = "Message trop court (moins d’une demi-seconde).";
constexpr const char* kNothing = "Aucun son enregistré : vérifier le micro choisi.";
constexpr const char* kUnreadable = "Fichier Ogg illisible.";
constexpr const char* kNotOpus = "Ce fichier Ogg n’est pas un message Opus.";

// The Ogg CRC-32 bit by bit: polynomial 0x04C11DB7, initial 0, not reflected, no final inversion.
std::uint32_t ogg_crc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  for (const std::uint8_t b : bytes) {
    // The byte enters at the top of the register because this CRC is not reflected: bits are taken
    // highest first, and the bit shifted out at 0x80000000 decides whether the polynomial is
    // applied.
    crc ^= static_cast<std::uint32_t>(b) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// Reads an unsigned little-endian number by going from the last byte down to the first, so the
// first byte ends up lowest: 0x38, 0x01 gives 0x0138, or 312. There is no bounds check; the caller
// must know that at + bytes fits.
std::uint64_t le(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// One page as found in a file. `crc` is the stored value, not a computed one, and `offset` lets a
// test go back and alter the page's bytes in the file itself, since `bytes` and `body` are copies.
struct Page {
  std::size_t offset = 0;
  std::uint8_t version = 0, type = 0;
  std::uint64_t granule = 0;
  std::uint32_t serial = 0, sequence = 0, crc = 0;
  std::vector<std::uint8_t> lacing;
  Bytes bytes;  // the whole page
  Bytes body;
};

// Splits a file into its pages; an empty list when a page does not parse.
std::vector<Page> pages_of(const Bytes& file) {
  std::vector<Page> pages;
  std::size_t at = 0;
  while (at < file.size()) {
    // 27 bytes is the fixed part of a page header, up to and including the segment count at byte
    // 26, so this test must come before the field reads below. It is stricter than the voice
    // reader: even a few trailing bytes make the whole list empty.
    if (file.size() - at < 27 || std::memcmp(file.data() + at, "OggS", 4) != 0) return {};
    Page p;
    p.offset = at;
    p.version = file[at + 4];
    p.type = file[at + 5];
    p.granule = le(file, at + 6, 8);
    p.serial = static_cast<std::uint32_t>(le(file, at + 14, 4));
    p.sequence = static_cast<std::uint32_t>(le(file, at + 18, 4));
    p.crc = static_cast<std::uint32_t>(le(file, at + 22, 4));
    const std::size_t segments = file[at + 26];
    // The lacing table has to lie inside the file before it is copied; its values then give the
    // body length, so the end of the page can only be checked afterwards.
    if (at + 27 + segments > file.size()) return {};
    p.lacing.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 27),
                    file.begin() + static_cast<std::ptrdiff_t>(at + 27 + segments));
    // The header stores no body length; it is the sum of the lacing values. A table of 255 and 45
    // means 300 bytes.
    std::size_t body = 0;
    for (const auto v : p.lacing) body += v;
    const std::size_t end = at + 27 + segments + body;
    if (end > file.size()) return {};
    p.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(end));
    p.body.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 27 + segments),
                  file.begin() + static_cast<std::ptrdiff_t>(end));
    pages.push_back(std::move(p));
    // `end` is at least 27 past `at`, so the loop moves on even for a page with no segments.
    at = end;
  }
  return pages;
}

// The checksum covers the page with its own four bytes, 22 to 25, set to zero. The page is taken
// by value so that the caller's copy keeps the stored CRC for the comparison.
std::uint32_t crc_with_field_zero(Bytes page) {
  std::fill(page.begin() + 22, page.begin() + 26, 0);
  return ogg_crc(page);
}

// Lacing values of one packet: ⌊n ÷ 255⌋ × 255, then n mod 255.
std::size_t lacing_count(std::size_t n) { return n / 255 + 1; }

// The encoder's look-ahead with the message's settings.
int encoder_lookahead() {
  int error = 0;
  // Rate and application affect the look-ahead, so they must match what the voice code uses.
  // Asking the library keeps the expected headers right if its delay changes.
  OpusEncoder* e = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
  opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(10));
  opus_encoder_ctl(e, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  // Counted in samples at 16 kHz, while Ogg Opus positions count at 48 kHz; hence the factor 3
  // wherever the tests use it. A look-ahead of 104 becomes a pre-skip of 312.
  opus_int32 look = 0;
  opus_encoder_ctl(e, OPUS_GET_LOOKAHEAD(&look));
  opus_encoder_destroy(e);
  return look;
}

// Voiced syllables: a 180 Hz buzz with harmonics under a 4 Hz envelope, peak about `level`.
std::vector<float> speech_like(std::size_t n, double rate, double level = 0.5) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0.0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * std::numbers::pi * 180.0 * h * t) / h;
    // The envelope is zero at every multiple of 0.25 s and 1 halfway between, for example at 0.125
    // s. SpeechKeepsItsShape picks its two measuring points from this.
    const double envelope = 0.5 * (1.0 - std::cos(2 * std::numbers::pi * 4.0 * t));
    // 2.45 is 1 + 1/2 + 1/3 + 1/4 + 1/5 + 1/6, the sum of the harmonics' weights, so no sample can
    // exceed `level`.
    x[i] = static_cast<float>(level * envelope * v / 2.45);
  }
  return x;
}

std::vector<float> tone(std::size_t n, double hz, double rate, double amplitude) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return x;
}

// Callers compare the result with the amplitude of a sine, so this relies on goertzel_power being
// scaled to the squared amplitude.
double amplitude_at(std::span<const float> x, double hz, double rate) {
  return std::sqrt(test_support::goertzel_power(x, hz, rate));
}

// A failure is recorded but does not stop the test, because a function that returns a value cannot
// use the ASSERT macros. The caller then gets empty bytes, which pages_of turns into an empty
// list, so callers check sizes before indexing.
Bytes encode_or_die(std::span<const float> x, std::uint32_t rate, std::int32_t bitrate = 8000) {
  auto bytes = voice::encode_message(x, rate, bitrate);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error());
  return bytes ? *bytes : Bytes{};
}

// ---------------------------------------------------------------------------------------------
// Pages as written

TEST(VoicePages, HeaderPagesAreByteExact) {
  const auto file = encode_or_die(speech_like(16000, 16000), 16000);
  const auto pages = pages_of(file);
  ASSERT_GE(pages.size(), 3u);
  const int look = encoder_lookahead();
  ASSERT_GT(look, 0);

  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "OggS");
  // The first body starts at byte 28: 27 bytes of fixed header and a single lacing value.
  EXPECT_EQ(std::string(file.begin() + 28, file.begin() + 36), "OpusHead");

  const Page& head = pages[0];
  EXPECT_EQ(head.version, 0);
  EXPECT_EQ(head.type, 0x02);
  EXPECT_EQ(head.granule, 0u);
  EXPECT_EQ(head.sequence, 0u);
  // The serial is compared as raw bytes rather than through le(), so the order in which it is
  // stored is checked too.
  EXPECT_EQ(std::vector<std::uint8_t>(head.bytes.begin() + 14, head.bytes.begin() + 18),
            (std::vector<std::uint8_t>{0x56, 0x54, 0x53, 0x53}));
  EXPECT_EQ(head.lacing, std::vector<std::uint8_t>{19});
  // The pre-skip is counted at 48 kHz and stored low byte first: with a look-ahead of 104 it is
  // 312, 0x0138, and the two bytes are 0x38 and 0x01.
  const auto skip = static_cast<std::uint16_t>(3 * look);
  // After the magic come version 1, one channel, the pre-skip, the input rate 16000 as 0x80 0x3E 0
  // 0, a gain of 0 and mapping family 0: 19 bytes, which is the lacing value expected above.
  const Bytes opus_head{'O',
                        'p',
                        'u',
                        's',
                        'H',
                        'e',
                        'a',
                        'd',
                        1,
                        1,
                        static_cast<std::uint8_t>(skip & 0xFF),
                        static_cast<std::uint8_t>(skip >> 8),
                        0x80,
                        0x3E,
                        0,
                        0,
                        0,
                        0,
                        0};
  EXPECT_EQ(head.body, opus_head);

  const Page& tags = pages[1];
  EXPECT_EQ(tags.type, 0x00);
  EXPECT_EQ(tags.granule, 0u);
  EXPECT_EQ(tags.sequence, 1u);
  // 8 bytes of magic, 4 of vendor length, 7 of vendor text and 4 for a comment count of zero make
  // 23.
  EXPECT_EQ(tags.lacing, std::vector<std::uint8_t>{23});
  const Bytes opus_tags{'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 7, 0, 0, 0,
                        'Q', 'u', 'e', 'l', 'm', 'a', 'r', 0,   0, 0, 0};
  EXPECT_EQ(tags.body, opus_tags);
}

// N samples at 16 kHz: ceil((N + L) ÷ 960) packets, pre-skip 3L, last granule 3N + 3L on the only
// page marked 0x04; pages close as the lacing rule says and never split a packet.
TEST(VoicePages, AudioPagesFollowTheRules) {
  const int look = encoder_lookahead();
  struct Case {
    std::size_t n;
    std::int32_t bitrate;
  };
  // 8000: the shortest; 480000: 30 s, 500 packets over two pages; 64 kbit/s: packets of two
  // lacing values and more, so a page may end below 255 when the next packet would pass it.
  for (const Case c :
       {Case{8000, 6000}, Case{16001, 8000}, Case{160000, 12000}, Case{480000, 8000}, Case{480000, 64000}}) {
    SCOPED_TRACE(fmt::format("N = {}, {} bit/s", c.n, c.bitrate));
    const auto file = encode_or_die(speech_like(c.n, 16000), 16000, c.bitrate);
    const auto pages = pages_of(file);
    ASSERT_GE(pages.size(), 3u);
    const std::uint64_t skip = 3 * static_cast<std::uint64_t>(look);
    EXPECT_EQ(le(pages[0].body, 10, 2), skip);
    // The end position includes the pre-skip, since a player subtracts it again. With N = 16001
    // and a look-ahead of 104 it is 48003 + 312 = 48315.
    const std::uint64_t final_granule = 3 * c.n + skip;

    std::vector<std::size_t> packet_sizes;  // audio packets, rebuilt from the lacing
    std::vector<std::size_t> page_ends;     // packets up to and including each audio page
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const Page& p = pages[i];
      SCOPED_TRACE(fmt::format("page {}", i));
      EXPECT_EQ(p.sequence, i);
      EXPECT_EQ(p.serial, voice::kSerial);
      EXPECT_EQ(p.crc, crc_with_field_zero(p.bytes));
      EXPECT_EQ(p.type & 0x01, 0) << "continued packet";
      ASSERT_FALSE(p.lacing.empty());
      EXPECT_LT(p.lacing.back(), 255) << "a packet runs into the next page";
      // The two header pages share the checks above, but their packets must stay out of the audio
      // counts, and their granules and types follow other rules.
      if (i < 2) continue;
      // Starting from zero on each page is right only because no packet crosses a page, which the
      // check on the last lacing value has just covered.
      std::size_t size = 0;
      for (const auto v : p.lacing) {
        size += v;
        // Only a value below 255 ends a packet. That is why a packet of exactly 255 bytes needs a
        // closing 0.
        if (v < 255) {
          packet_sizes.push_back(size);
          size = 0;
        }
      }
      page_ends.push_back(packet_sizes.size());
      const bool last = i + 1 == pages.size();
      EXPECT_EQ(p.type, last ? 0x04 : 0x00);
      // A 60 ms packet is 2880 samples at 48 kHz, and a page's granule counts all audio packets up
      // to its own end. The minimum keeps a page before the last one from claiming more than the
      // message holds.
      EXPECT_EQ(p.granule, last ? final_granule : std::min<std::uint64_t>(2880 * packet_sizes.size(), final_granule));
    }
    // Integer form of rounding up, with 960 samples in 60 ms at 16 kHz. For N = 8000 and a
    // look-ahead of 104, (8104 + 959) / 960 gives 9 packets. The look-ahead is included so that
    // the delayed end of the message is coded as well.
    EXPECT_EQ(packet_sizes.size(), (c.n + static_cast<std::size_t>(look) + 959) / 960);
    // A page takes packets while their lacing values stay within 255; the next one would pass it.
    std::size_t first = 0;
    for (std::size_t page = 0; page < page_ends.size(); ++page) {
      std::size_t values = 0;
      for (std::size_t k = first; k < page_ends[page]; ++k) values += lacing_count(packet_sizes[k]);
      EXPECT_LE(values, 255u);
      // The last page may close with room to spare. Any earlier page must have been so full that
      // the first packet of the next page could not have fitted.
      if (page_ends[page] < packet_sizes.size()) {
        EXPECT_GT(values + lacing_count(packet_sizes[page_ends[page]]), 255u);
      }
      first = page_ends[page];
    }
    // At this bit rate a packet averages about 60 bytes and takes one lacing value, so the first
    // audio page should be filled to the limit of 255.
    if (c.n == 480000 && c.bitrate == 8000) {
      EXPECT_EQ(pages[2].lacing.size(), 255u);
    }
    // 60 ms at 64 kbit/s averages 480 bytes. This makes sure the case really produces packets with
    // more than one lacing value; otherwise the page rule above would be tested on single values
    // only.
    if (c.bitrate == 64000) {
      EXPECT_TRUE(std::any_of(packet_sizes.begin(), packet_sizes.end(), [](std::size_t n) { return n >= 255; }));
    }
  }
}

TEST(VoicePages, LacingOfOnePacket) {
  struct Case {
    std::size_t size;
    std::vector<std::uint8_t> lacing;
  };
  // The sizes sit around the multiples of 255. An empty packet still takes one value, and 1500 is
  // 5 × 255 + 225, so it takes six.
  for (const auto& c : std::vector<Case>{{0, {0}},
                                         {1, {1}},
                                         {254, {254}},
                                         {255, {255, 0}},
                                         {256, {255, 1}},
                                         {510, {255, 255, 0}},
                                         {1500, {255, 255, 255, 255, 255, 225}}}) {
    SCOPED_TRACE(c.size);
    Bytes packet(c.size);
    // Neighbouring bytes differ, so a body that is shifted or has a piece out of place does not
    // compare equal.
    for (std::size_t i = 0; i < c.size; ++i) packet[i] = static_cast<std::uint8_t>(i * 7);
    Bytes out;
    voice::write_ogg_page(out, 0x00, 1234, 9, std::vector<Bytes>{packet});
    const auto pages = pages_of(out);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].lacing, c.lacing);
    EXPECT_EQ(pages[0].body, packet);
    EXPECT_EQ(pages[0].granule, 1234u);
    EXPECT_EQ(pages[0].sequence, 9u);
    EXPECT_EQ(pages[0].type, 0x00);
    EXPECT_EQ(pages[0].crc, crc_with_field_zero(pages[0].bytes));
  }
}

TEST(VoicePages, TwoHundredFiftyFiveSmallPacketsFillOnePage) {
  for (const std::size_t count : {255u, 256u}) {
    SCOPED_TRACE(count);
    std::vector<Bytes> packets;
    // Sizes run from 1 to 200, so each packet takes exactly one lacing value and the number of
    // packets is the number of values. The 256th packet is then the one that forces a second page.
    for (std::size_t i = 0; i < count; ++i) packets.push_back(Bytes(i % 200 + 1, static_cast<std::uint8_t>(i)));
    Bytes out;
    voice::write_ogg_page(out, 0x04, 777, 2, packets);
    const auto pages = pages_of(out);
    ASSERT_EQ(pages.size(), count == 255 ? 1u : 2u);
    EXPECT_EQ(pages[0].lacing.size(), 255u);
    // When the writer splits the packets, the end mark 0x04 belongs on the final page alone, and
    // the sequence number goes up by one from the 2 passed in.
    if (count == 256) {
      EXPECT_EQ(pages[0].type, 0x00);
      EXPECT_EQ(pages[1].lacing.size(), 1u);
      EXPECT_EQ(pages[1].sequence, 3u);
      EXPECT_EQ(pages[1].type, 0x04);
    } else {
      EXPECT_EQ(pages[0].type, 0x04);
    }
    for (const auto& p : pages) EXPECT_EQ(p.crc, crc_with_field_zero(p.bytes));
    auto read = voice::read_ogg_packets(out);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->packets, packets);
    EXPECT_EQ(read->last_granule, 777u);
  }
}

// ---------------------------------------------------------------------------------------------
// Reading

Bytes page(std::uint8_t type, std::uint64_t granule, std::uint32_t sequence, std::vector<Bytes> packets) {
  Bytes out;
  voice::write_ogg_page(out, type, granule, sequence, packets);
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(VoiceRead, TrailingBytesAndBrokenPages) {
  const auto file = encode_or_die(speech_like(16000, 16000), 16000);
  const auto seconds = voice::message_seconds(file);
  ASSERT_TRUE(seconds);
  struct Case {
    const char* what;
    Bytes bytes;
    bool readable;
  };
  // With one byte missing, the body is shorter than the last page's lacing values declare.
  Bytes truncated(file.begin(), file.end() - 1);
  // The 40 extra bytes hold a full header, its lacing value of 19 and only 12 of the 19 body
  // bytes, so the page claims 47 bytes and ends early.
  Bytes half_page = concat({file, Bytes(file.begin(), file.begin() + 40)});
  // The limit lies at the size of a page header: up to 26 leftover bytes cannot hold one and are
  // ignored, even if they begin with OggS, while 27 are read as a page and must parse.
  const std::vector<Case> cases = {
      {"as written", file, true},
      {"26 trailing bytes", concat({file, Bytes(26, 'x')}), true},
      {"26 trailing bytes starting OggS", concat({file, Bytes{'O', 'g', 'g', 'S'}, Bytes(22, 0)}), true},
      {"27 trailing bytes", concat({file, Bytes(27, 'x')}), false},
      {"a page cut short", truncated, false},
      {"a second page header whose lacing runs past the end", half_page, false},
      {"garbage before the first page", concat({Bytes{0}, file}), false},
      {"nothing", Bytes{}, false},
      {"26 bytes only", Bytes(26, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto decoded = voice::decode_message(c.bytes);
    if (c.readable) {
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded->size(), 48000u);
      // Leftover bytes must not change the duration either.
      EXPECT_EQ(voice::message_seconds(c.bytes), seconds);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), kUnreadable);
      EXPECT_FALSE(voice::message_seconds(c.bytes));
    }
  }
}

TEST(VoiceRead, PagesWithoutACompletePacketAreUnreadable) {
  // A single lacing value of 255 starts a packet that never ends.
  const auto open = page(0x02, 0, 0, {Bytes(255, 'a')});
  Bytes cut = open;
  // Drop the closing 0 lacing value: segment count 1, one value 255, 255 bytes.
  cut[26] = 1;
  // Byte 27 is the 255 and byte 28 the closing 0. Without it the page still has the right length
  // for its table, so the refusal comes from the unfinished packet, not from a short page.
  cut.erase(cut.begin() + 28);
  EXPECT_FALSE(voice::read_ogg_packets(cut));
  EXPECT_EQ(voice::decode_message(cut).error(), kUnreadable);
  // A page with no segments at all.
  Bytes empty = Bytes(open.begin(), open.begin() + 27);
  // A segment count of zero makes a whole page of 27 bytes that carries no packet.
  empty[26] = 0;
  EXPECT_FALSE(voice::read_ogg_packets(empty));
}

TEST(VoiceRead, PacketsContinueAcrossPagesWhateverTheFlagsAndChecks) {
  // 300 bytes laced 255 on one page and 45 on the next; the second page's CRC is wrong and its
  // serial differs: the reader checks neither.
  Bytes packet(300);
  for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(i);
  Bytes first = page(0x02, 0, 0, {Bytes{'A'}});
  // Built by hand because write_ogg_page closes its packets. The type bytes of this page and the
  // next stay 0, so nothing but the lacing value of 255 says that the packet goes on.
  Bytes second(27 + 1 + 255);
  std::memcpy(second.data(), "OggS", 4);
  second[26] = 1;
  second[27] = 255;
  std::memcpy(second.data() + 28, packet.data(), 255);
  std::fill(second.begin() + 6, second.begin() + 14, 0xFF);  // no packet ends here
  Bytes third(27 + 1 + 45);
  std::memcpy(third.data(), "OggS", 4);
  third[6] = 42;
  third[14] = 1;     // another serial
  third[22] = 0xDE;  // not the CRC
  third[26] = 1;
  third[27] = 45;
  std::memcpy(third.data() + 28, packet.data() + 255, 45);
  const auto file = concat({first, second, third});
  auto read = voice::read_ogg_packets(file);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->packets.size(), 2u);
  EXPECT_EQ(read->packets[0], Bytes{'A'});
  EXPECT_EQ(read->packets[1], packet);
  // The granule comes from the page where the packet ends, not from the all-ones field of the page
  // before.
  EXPECT_EQ(read->last_granule, 42u);
}

// libogg's reader verifies every page's CRC and skips what fails, which is why the reader is our
// own: a message whose CRC was damaged still plays.
TEST(VoiceRead, AWrongCrcIsIgnoredWhereLibOggDropsThePage) {
  auto file = encode_or_die(speech_like(16000, 16000), 16000);
  const auto pages = pages_of(file);
  ASSERT_GE(pages.size(), 3u);
  // Flipping all the bits of one CRC byte is certain to change it, while the audio itself stays
  // intact.
  file[pages[2].offset + 22] ^= 0xFF;

  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  int libogg_pages = 0;
  ogg_page og;
  // ogg_sync_pageout returns 1 for a page, a negative value when it had to skip bytes and 0 when
  // it needs more data. The loop goes on past the skip and counts only real pages, so exactly one
  // is missing.
  for (int r; (r = ogg_sync_pageout(&sync, &og)) != 0;)
    if (r > 0) ++libogg_pages;
  ogg_sync_clear(&sync);
  EXPECT_EQ(libogg_pages, static_cast<int>(pages.size()) - 1);

  const auto decoded = voice::decode_message(file);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->size(), 48000u);
}

TEST(VoiceRead, FirstPacketMustBeAnOpusHead) {
  struct Case {
    const char* what;
    Bytes head;
    std::optional<float> seconds;
  };
  // The duration needs the pre-skip at bytes 10 and 11 and a head of full length: with 18 bytes
  // there is none, and with 19 it is (48312 - 312) / 48000 = 1 second, whatever the magic says.
  Bytes head19{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0x38, 0x01, 0x80, 0x3E, 0, 0, 0, 0, 0};  // pre-skip 312
  Bytes not_opus = head19;
  not_opus[0] = 'o';
  const Bytes head18(head19.begin(), head19.end() - 1);
  const std::vector<Case> cases = {
      {"18 bytes", head18, std::nullopt},
      // The duration reads the pre-skip without the magic.
      {"another magic", not_opus, static_cast<float>(48312 - 312) / 48000.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file =
        concat({page(0x02, 0, 0, {c.head}), page(0x00, 0, 1, {Bytes(23, 't')}), page(0x04, 48312, 2, {Bytes{0xF8}})});
    EXPECT_EQ(voice::decode_message(file).error(), kNotOpus);
    EXPECT_EQ(voice::message_seconds(file), c.seconds);
  }
}

TEST(VoiceRead, AllOnesGranulesGiveNothingToPlay) {
  auto file = encode_or_die(speech_like(32000, 16000), 16000);
  // pages_of is called once, before the loop body alters anything, and its offsets stay valid
  // because the file keeps its length. Bytes 6 to 13 of each page are the granule; all ones there
  // means that no packet ends on the page.
  for (const auto& p : pages_of(file))
    std::fill(file.begin() + static_cast<std::ptrdiff_t>(p.offset + 6),
              file.begin() + static_cast<std::ptrdiff_t>(p.offset + 14), 0xFF);
  const auto decoded = voice::decode_message(file);
  // A message without any stated end is still readable: it gives an empty result and a duration of
  // 0, not an error.
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(decoded->empty());
  EXPECT_EQ(voice::message_seconds(file), 0.0f);
}

// Peak resident size of the process so far, in bytes.
std::size_t peak_resident() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in units of 1024 bytes.
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// A flood of packets, each one byte (a 60 ms frame without data, which the decoder still turns
// into 2880 samples) or a copy of real speech, under a granule position near the packets' start
// or far beyond them: the decoder keeps the declared length, never more than the longest decode,
// and decodes no further (decoding everything first would hold 20 000 × 2880 floats, 230 MB).
TEST(VoiceRead, DecodingStopsAtTheDeclaredLength) {
  const auto file = encode_or_die(speech_like(480000, 16000), 16000);
  auto read = voice::read_ogg_packets(file);
  ASSERT_TRUE(read);
  const auto head = read->packets[0];
  const auto skip = le(head, 10, 2);
  std::vector<Bytes> speech;
  while (speech.size() < 20000) speech.insert(speech.end(), read->packets.begin() + 2, read->packets.end());
  // The copies start at packet 2, past the two headers, and are added a whole message at a time,
  // so the list overshoots and is cut back to 20,000.
  speech.resize(20000);
  const std::vector<Bytes> tiny(20000, Bytes{0x18});  // SILK narrowband, 60 ms, one frame of 0 bytes
  struct Case {
    const char* what;
    const std::vector<Bytes>* packets;
    std::uint64_t granule;
    std::size_t expected;
  };
  // The pre-skip is added to the granule because the decoder drops it: skip + 4800 leaves 4800
  // samples, 0.1 s at 48 kHz. The far end is one below all ones, since all ones would count as no
  // position at all.
  const std::vector<Case> cases = {
      {"tiny packets, 0.1 s declared", &tiny, skip + 4800, 4800},
      {"tiny packets, no end declared", &tiny, ~std::uint64_t{0} - 1, voice::kLongestDecode},
      {"speech, 0.1 s declared", &speech, skip + 4800, 4800},
      {"speech, no end declared", &speech, ~std::uint64_t{0} - 1, voice::kLongestDecode},
  };
  // The peak only rises: the first case that decoded too much is the one that shows it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes crafted = concat({page(0x02, 0, 0, {head}), page(0x00, 0, 1, {read->packets[1]})});
    std::uint32_t seq = 2;
    // 250 packets of one lacing value each stay under the 255 of a page, so each call writes a
    // single page and `seq` keeps in step. All 80 pages carry the same granule.
    for (std::size_t at = 0; at < c.packets->size(); at += 250) {
      voice::write_ogg_page(
          crafted, 0x00, c.granule, seq++,
          std::span<const Bytes>(c.packets->data() + at, std::min<std::size_t>(250, c.packets->size() - at)));
    }
    const std::size_t before = peak_resident();
    const auto decoded = voice::decode_message(crafted);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->size(), c.expected);
    // The difference is how far this decode pushed the process's peak. The limit of 64 MiB leaves
    // room for normal work but not for the 230 MB that decoding everything would take.
    EXPECT_LT(peak_resident() - before, std::size_t{64} << 20);
  }
}

// ---------------------------------------------------------------------------------------------
// Encoding and decoding

TEST(VoiceCodec, RefusalsBeforeCoding) {
  struct Case {
    const char* what;
    std::vector<float> samples;
    std::uint32_t rate;
    const char* error;  // null: accepted
  };
  std::vector<float> alternating(24000);
  // The signs alternate over an even number of samples, so the mean is zero and removing it leaves
  // the peak at 0.0001.
  for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? -0.0001f : 0.0001f;
  std::vector<float> below = alternating;
  for (float& v : below) v *= 0.99f;
  auto with_infinity = speech_like(16000, 16000);
  with_infinity[100] = std::numeric_limits<float>::infinity();
  // The length is judged at the input rate, against rate >> 1: 24000 samples at 48 kHz, 11025 at
  // 22050 Hz and 0 at rate 1, so a single sample gets past it there. At rate 0 the answer is that
  // nothing was recorded, even with no samples, whereas an empty recording at 48 kHz is too short.
  const std::vector<Case> cases = {
      {"rate 0, nothing", {}, 0, kNothing},
      {"rate 0 with samples", speech_like(48000, 48000), 0, kNothing},
      {"exactly half a second at 48 kHz", speech_like(24000, 48000), 48000, nullptr},
      {"one sample fewer", speech_like(23999, 48000), 48000, kTooShort},
      {"odd rate: 22050 >> 1 samples", speech_like(11025, 22050), 22050, nullptr},
      {"odd rate: one fewer", speech_like(11024, 22050), 22050, kTooShort},
      {"empty at 48 kHz", {}, 48000, kTooShort},
      {"rate 1: one sample, a constant once resampled", {0.5f}, 1, kNothing},
      {"a constant offset", std::vector<float>(24000, 0.3f), 16000, kNothing},
      {"peak exactly 0.0001", alternating, 16000, nullptr},
      {"peak below 0.0001", below, 16000, kNothing},
      // Infinite once the mean is removed: gain 0, and the NaN it makes is coded as silence.
      {"an infinite sample", with_infinity, 16000, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = voice::encode_message(c.samples, c.rate, 8000);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
  }
}

TEST(VoiceCodec, DecodingGivesThreeTimesTheCodedLength) {
  struct Case {
    std::size_t n;
    std::uint32_t rate;
    std::size_t coded;  // samples at 16 kHz
  };
  for (const Case c :
       {Case{8000, 16000, 8000}, Case{16001, 16000, 16001}, Case{48000, 48000, 16000}, Case{48001, 48000, 16000},
        Case{44100, 44100, 16000}, Case{4000, 8000, 8000}, Case{480000, 16000, 480000}}) {
    SCOPED_TRACE(fmt::format("{} samples at {} Hz", c.n, c.rate));
    const auto file = encode_or_die(speech_like(c.n, c.rate), c.rate);
    const auto decoded = voice::decode_message(file);
    ASSERT_TRUE(decoded) << decoded.error();
    // Decoding runs at 48 kHz and coding at 16 kHz. Only the coded length counts: 48001 samples at
    // 48 kHz become 16000, so the odd one is lost before coding, and 48000 come back. Neither the
    // pre-skip nor the padding of the last packet may show.
    EXPECT_EQ(decoded->size(), 3 * c.coded);
    const auto seconds = voice::message_seconds(file);
    ASSERT_TRUE(seconds);
    EXPECT_FLOAT_EQ(*seconds, static_cast<float>(c.coded) / 16000.0f);
  }
  EXPECT_FALSE(voice::message_seconds(Bytes{'R', 'I', 'F', 'F'}));
}

// The level after normalisation: a peak at 0.9 of full scale, or 30 times a quiet one. A tone
// measures the level through the codec; its pitch must survive too.
TEST(VoiceCodec, GainRules) {
  struct Case {
    const char* what;
    double amplitude;
    double expected;
  };
  // The gain is 0.9 ÷ peak, held to 30. An amplitude of 0.5 gets 1.8 and 2.0 gets 0.45; 0.001
  // would need 900, so it gets 30 and ends at 0.03; 0.9 / 29 needs 29 and still reaches 0.9.
  for (const Case c : {Case{"loud", 0.5, 0.9}, Case{"beyond full scale", 2.0, 0.9}, Case{"quiet", 0.001, 0.03},
                       Case{"just under the cap", 0.9 / 29.0, 0.9}}) {
    SCOPED_TRACE(c.what);
    const auto x = tone(48000, 400.0, 16000, c.amplitude);
    const auto decoded = voice::decode_message(encode_or_die(x, 16000, 12000));
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->size(), 144000u);
    // Half a second is left out at each end, so that the codec's start and finish do not weigh on
    // the measured level.
    const std::span<const float> middle(decoded->data() + 24000, 96000);
    const double level = amplitude_at(middle, 400.0, 48000);
    // One decibel either way, about 12 %, allows for what a lossy codec does to the level.
    EXPECT_NEAR(20 * std::log10(level / c.expected), 0.0, 1.0) << level;
    EXPECT_LT(amplitude_at(middle, 800.0, 48000), 0.05 * level);
    // The comparison is by magnitude but the element keeps its sign, hence the second fabs in the
    // check.
    const float peak =
        *std::max_element(middle.begin(), middle.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_LT(std::fabs(peak), 1.0f);
  }
}

TEST(VoiceCodec, SpeechKeepsItsShape) {
  const auto x = speech_like(3 * 16000, 16000);
  const auto decoded = voice::decode_message(encode_or_die(x, 16000, 8000));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 3 * x.size());
  // The envelope: loud in the middle of a syllable, near silence between syllables.
  auto rms_at = [&](double t) {
    const auto at = static_cast<std::size_t>(t * 48000);
    // The window is 20 ms centred on t, so t must be at least 0.01 s from either end of the
    // decoded message.
    return std::sqrt(test_support::mean_power(std::span<const float>(decoded->data() + at - 480, 960)));
  };
  EXPECT_GT(rms_at(1.125), 10 * rms_at(1.0));
  // One second holds whole periods of both the 180 Hz buzz and the 4 Hz envelope, so the
  // fundamental is measured without smearing.
  EXPECT_GT(amplitude_at(std::span<const float>(decoded->data() + 48000, 48000), 180.0, 48000), 0.2);
}

// ---------------------------------------------------------------------------------------------
// The resampler

// The filtered value at `i` as the format defines it.
float filtered_at(std::span<const float> x, std::size_t i, double fc) {
  float sum = 0.0f;
  for (int k = -32; k <= 32; ++k) {
    const auto j = static_cast<std::ptrdiff_t>(i) + k;
    // Samples beyond the ends count as zero and the other taps are not scaled up to make good, so
    // values near the ends come out lower.
    if (j < 0 || j >= static_cast<std::ptrdiff_t>(x.size())) continue;
    // `fc` is a fraction of the input rate. At k = 0 the sinc is 0 ÷ 0, so its limit 2fc is used.
    const double ideal = k == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * k) / (std::numbers::pi * k);
    // A Blackman window over 65 taps: 1 in the middle and 0.42 - 0.5 + 0.08 = 0 at k = ±32.
    const double w = 0.42 + 0.5 * std::cos(std::numbers::pi * k / 32) + 0.08 * std::cos(2 * std::numbers::pi * k / 32);
    sum += static_cast<float>(ideal * w) * x[static_cast<std::size_t>(j)];
  }
  return sum;
}

TEST(VoiceResample, RateCases) {
  const auto x = speech_like(4801, 48000);

  const auto same = voice::resample(x, 48000, 48000);
  EXPECT_EQ(same, x);

  const auto down = voice::resample(x, 48000, 16000);
  ASSERT_EQ(down.size(), 4801u / 3);
  // Output i is centred on input 3i, and the length is rounded down: 4801 / 3 is 1600.
  for (std::size_t i = 0; i < down.size(); ++i) ASSERT_NEAR(down[i], filtered_at(x, 3 * i, 0.15), 1e-6) << i;

  const std::vector<float> small{0.0f, 1.0f, -1.0f, 0.5f};
  // Raising the rate interpolates in a straight line: between 0 and 1 comes 0.5, between -1 and
  // 0.5 comes -0.25. The last sample has no right neighbour and is repeated. These values are
  // exact in binary, so equality can be asked for.
  EXPECT_EQ(voice::resample(small, 8000, 16000),
            (std::vector<float>{0.0f, 0.5f, 1.0f, 0.0f, -1.0f, -0.25f, 0.5f, 0.5f}));

  // A rate of zero on either side gives an empty result.
  for (const auto& [from, to] : {std::pair{0u, 16000u}, std::pair{48000u, 0u}}) {
    SCOPED_TRACE(fmt::format("{} → {}", from, to));
    EXPECT_TRUE(voice::resample(x, from, to).empty());
  }
  EXPECT_EQ(voice::resample(std::vector<float>{}, 48000, 16000), std::vector<float>{});
  EXPECT_EQ(voice::resample(std::vector<float>{0.25f}, 8000, 16000), (std::vector<float>{0.25f, 0.25f}));
}

TEST(VoiceResample, LowPassBeforeLoweringTheRate) {
  // fc = 0.15 at 48 kHz: 7.2 kHz. A 3 kHz tone passes at the taps' DC gain; 12 kHz, which would
  // fold to 4 kHz at 16 kHz, is stopped.
  const auto pass = voice::resample(tone(48000, 3000, 48000, 0.5), 48000, 16000);
  const auto stop = voice::resample(tone(48000, 12000, 48000, 0.5), 48000, 16000);
  // 100 output samples are dropped at each end. The taps reach 32 input samples, about 11 at the
  // output, so the measured part is clear of the weakened ends.
  const std::span<const float> p(pass.data() + 100, pass.size() - 200), s(stop.data() + 100, stop.size() - 200);
  EXPECT_NEAR(amplitude_at(p, 3000, 16000), 0.5, 0.01);
  // A thousandth of the input amplitude, that is 60 dB down, measured at 4 kHz because that is
  // where the 12 kHz tone would appear.
  EXPECT_LT(amplitude_at(s, 4000, 16000), 0.5e-3);
}

}  // namespace
