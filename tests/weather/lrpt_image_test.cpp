// Image packets to channel strips and products: passes coded by the test encoder go through the
// frame layer (or straight into `image_packet`), and every pixel is checked against the encoder's
// own quantised coefficients taken through an inverse DCT in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <set>

#include "support/lrpt_code.hpp"
#include "support/lrpt_frames.hpp"
#include "support/lrpt_picture.hpp"
#include "weather/meteor_lrpt.hpp"

namespace {

namespace lrpt = test_support::lrpt;
using meteor_lrpt::IMAGE_WIDTH;
using meteor_lrpt::STRIP_BYTES;

// Microseconds between the stamps of successive lines, 1.22 s. A pass of three lines therefore
// ends with the stamp T0 + 2 × LINE_US.
constexpr std::uint64_t LINE_US = 1'220'000;
// Day 19000 at 10:00:00, in microseconds: 36,000 s into the day, far enough from midnight that the
// passes built on it do not roll over.
constexpr std::uint64_t T0 = 19000ull * 86'400'000'000 + 36'000'000'000;

const lrpt::JpegTables& tables() {
  // Built on the first call and then shared, so the encoder and the expected values use the same
  // tables throughout the run.
  static const auto t = lrpt::turbojpeg_tables();
  return t;
}

using Truth = lrpt::ChannelTruth;
using lrpt::packet_truth;
using lrpt::put_packet;

// The expected channels when the kept packets of the pass land in the strip of their line.
std::map<std::uint16_t, Truth> pass_truth(const lrpt::Pass& pass, auto keep, std::size_t strips_down = 0) {
  // A packet that `keep` rejects is not put down, so its slot stays black, and a channel with no
  // kept packets gets no entry at all. `strips_down` moves the whole pass lower.
  std::map<std::uint16_t, Truth> out;
  for (const auto& p : pass.packets)
    if (p.image() && keep(p)) put_packet(out[p.packet.apid], p.line + strips_down, p.mcu, packet_truth(p.coded));
  return out;
}

::testing::AssertionResult same_pixels(const std::vector<std::uint8_t>& got, const Truth& want) {
  // Sizes are compared first, so a missing or surplus strip is reported as such and the pixel
  // comparison works on buffers of equal length.
  if (got.size() != want.pixels.size())
    return ::testing::AssertionFailure() << got.size() << " bytes instead of " << want.pixels.size();
  std::size_t first = 0;
  const std::size_t wrong = lrpt::differing_pixels(got, want, first);
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " pixels differ, first at row " << first / IMAGE_WIDTH << " column "
                                       << first % IMAGE_WIDTH << ": " << int{got[first]} << " instead of "
                                       << int{want.pixels[first]};
}

// Through the frame layer: packets packed into zones, frames, bits.
void send(meteor_lrpt::LrptDecoder& d, std::span<const lrpt::SpacePacket> packets) {
  // Dropped packets are gone before this packing, and the frame counters run on without a gap. The
  // decoder can notice a loss only from the packets' own sequence counts and stamps.
  const auto zones = lrpt::pack_packets(packets);
  std::vector<std::uint8_t> bits;
  for (std::size_t i = 0; i < zones.size(); ++i)
    lrpt::append_bits(bits, lrpt::cadu({.counter = static_cast<std::uint32_t>(i), .zone = zones[i]}));
  lrpt::append_bits(bits, std::array<std::uint8_t, 4>{0x1A, 0xCF, 0xFC, 0x1D});
  meteor_lrpt::process_bits(d, bits);
}

// Straight into the image-packet decoder, as the assembler hands a packet on.
void deliver(meteor_lrpt::LrptDecoder& d, const lrpt::SpacePacket& p) {
  const auto bytes = lrpt::serialise(p);
  std::array<std::uint8_t, 6> header{};
  std::copy_n(bytes.begin(), 6, header.begin());
  // The body always has BODY_BYTES bytes: short packets are followed by zeros and longer ones are
  // cut. The end of the real data has to come from the header's length field.
  std::vector<std::uint8_t> body(meteor_lrpt::BODY_BYTES, 0);
  std::copy_n(bytes.begin() + 6, std::min<std::size_t>(bytes.size() - 6, body.size()), body.begin());
  meteor_lrpt::image_packet(d, header, body);
}

// `value` is called row by row from the left, one call per pixel. Generators with state, such as
// the noise, depend on that order to give the same picture in each run.
std::vector<std::uint8_t> picture(std::size_t strips, auto value) {
  std::vector<std::uint8_t> out(strips * STRIP_BYTES);
  for (std::size_t y = 0; y < strips * 8; ++y)
    for (std::size_t x = 0; x < IMAGE_WIDTH; ++x) out[y * IMAGE_WIDTH + x] = static_cast<std::uint8_t>(value(x, y));
  return out;
}

// Runs from 0 to 200 across the width and rises by 3 a row. In a picture of four strips the last
// row adds 93, so the right edge reaches the cap at 255.
std::vector<std::uint8_t> gradient(std::size_t strips) {
  return picture(strips,
                 [](std::size_t x, std::size_t y) { return std::min<std::size_t>(255, x * 200 / 1567 + 3 * y); });
}

// Cells of 5 pixels do not line up with the blocks of 8, so edges fall inside blocks and at
// changing places.
std::vector<std::uint8_t> checkerboard(std::size_t strips) {
  return picture(strips, [](std::size_t x, std::size_t y) { return (x / 5 + y / 5) % 2 ? 225 : 25; });
}

// Sharp edges, a band of noise dense enough for packets longer than a packet zone, thin lines.
std::vector<std::uint8_t> edges_and_noise(std::size_t strips) {
  // The noise covers columns 300 to 635, which fills the packets at 336 to 447 and 448 to 559
  // completely. Those are the ones that grow longest at quality 95.
  std::mt19937 rng(41);
  return picture(strips, [&](std::size_t x, std::size_t y) -> unsigned {
    if (x < 300) return x / 37 % 2 ? 250 : 5;
    if (x < 636) return rng() % 256;
    return (x + 3 * y) % 61 < 4 ? 255 : 40;
  });
}

std::vector<lrpt::ChannelPicture> three_channels(std::size_t strips) {
  return {{.apid = 64, .pixels = gradient(strips), .quality = 80},
          {.apid = 65, .pixels = checkerboard(strips), .quality = 50},
          {.apid = 66, .pixels = edges_and_noise(strips), .quality = 95}};
}

const auto everything = [](const lrpt::PassPacket&) { return true; };

TEST(LrptImage, PassOfThreeChannelsDecodesExactly) {
  // The sequence count has 14 bits: 16300 + 84 = 16384, so it returns to 0 near the end of the
  // second line of 43 counts.
  const auto pass = lrpt::encode_pass(three_channels(3), {.first_sequence = 16300}, tables());  // the counter wraps
  std::size_t longest = 0;
  for (const auto& p : pass.packets) longest = std::max(longest, p.packet.data.size());
  // Checks the test data, not the decoder: unless a packet is longer than one zone, the joining of
  // packets across frames would go untested.
  ASSERT_GT(longest, 882u + 14u);
  ASSERT_LE(longest, 2056u);

  auto d = meteor_lrpt::new_decoder();
  send(d, lrpt::packets_of(pass, everything));
  EXPECT_EQ(d.inspect().image_packets, 3u * 14u * 3u);
  EXPECT_EQ(d.inspect().first_packet_time, T0);
  EXPECT_EQ(d.inspect().last_packet_time, T0 + 2 * LINE_US);
  const auto truth = pass_truth(pass, everything);
  ASSERT_EQ(d.inspect().channels.size(), 3u);
  for (const auto& [apid, want] : truth) {
    SCOPED_TRACE(apid);
    const auto& c = d.inspect().channels.at(apid);
    EXPECT_EQ(c.strip, 3u);  // the packet with MCU 182 closed each line
    EXPECT_EQ(c.position, 0u);
    EXPECT_TRUE(same_pixels(c.pixels, want));
  }
}

TEST(LrptImage, SoftSymbolsOfAPassGiveItsPictures) {
  // The whole chain after the demodulator: fill frames while the code lock is searched, then the
  // pass, convolutionally coded, through a noisy channel turned a quarter turn.
  const auto pass = lrpt::encode_pass(three_channels(2), {}, tables());
  const auto zones = lrpt::pack_packets(lrpt::packets_of(pass, everything));
  std::vector<std::uint8_t> bits;
  // Four fill frames give the code lock 4 × 8192 bits to settle on before the first image packet
  // arrives. The counters of the pass carry on from 4, so no gap appears between the two.
  for (std::uint32_t i = 0; i < 4; ++i) lrpt::append_bits(bits, lrpt::fill_cadu(i));
  for (std::size_t i = 0; i < zones.size(); ++i)
    lrpt::append_bits(bits, lrpt::cadu({.counter = static_cast<std::uint32_t>(4 + i), .zone = zones[i]}));
  lrpt::append_bits(bits, lrpt::fill_cadu(99));
  lrpt::ConvEncoder enc;
  const auto values = lrpt::soft_values(lrpt::encode(enc, bits), {.es_n0_db = 5.0, .rotation = 1, .seed = 41});
  std::vector<meteor_dsp::SoftSymbol> symbols(values.size() / 2);
  for (std::size_t i = 0; i < symbols.size(); ++i) symbols[i] = {values[2 * i], values[2 * i + 1]};

  auto d = meteor_lrpt::new_decoder();
  // At two channel bits per data bit a frame takes 8192 symbols, so blocks of 10000 end at
  // changing places inside frames and the decoder has to carry its state over.
  for (std::size_t i = 0; i < symbols.size(); i += 10000)
    meteor_lrpt::feed_soft_symbols(d, std::span(symbols).subspan(i, std::min<std::size_t>(10000, symbols.size() - i)));
  meteor_lrpt::finish(d);
  EXPECT_EQ(d.inspect().image_packets, 3u * 14u * 2u);
  const auto truth = pass_truth(pass, everything);
  for (const auto& [apid, want] : truth) {
    SCOPED_TRACE(apid);
    EXPECT_TRUE(same_pixels(d.inspect().channels.at(apid).pixels, want));
  }
  const auto images = meteor_lrpt::build_images(d);
  ASSERT_EQ(images.size(), 5u);  // natural colours, composite 321, three channels
  // Red in composite 321 comes from channel 66, so this pixel at column 5 of row 9 must equal that
  // channel's own value.
  EXPECT_EQ(images[1].picture.pixel(5, 9)[0], truth.at(66).pixels[9 * IMAGE_WIDTH + 5]);
}

TEST(LrptImage, LostPacketsAndLinesLeaveBlackSlots) {
  const auto pass = lrpt::encode_pass(three_channels(4), {}, tables());
  struct Loss {
    const char* name;
    std::function<bool(const lrpt::PassPacket&)> lost;
  };
  const std::vector<Loss> losses{
      {"one packet in mid-line", [](const auto& p) { return p.packet.apid == 64 && p.line == 1 && p.mcu == 56; }},
      {"the first packet of a line", [](const auto& p) { return p.packet.apid == 65 && p.line == 2 && p.mcu == 0; }},
      {"the last of a line and the first of the next",
       [](const auto& p) {
         return p.packet.apid == 66 && ((p.line == 1 && p.mcu == 182) || (p.line == 2 && p.mcu == 0));
       }},
      {"a whole line", [](const auto& p) { return p.line == 1; }},
      {"two lines of one channel", [](const auto& p) { return p.packet.apid == 65 && (p.line == 1 || p.line == 2); }},
      {"the telemetry only", [](const auto& p) { return !p.image(); }},
  };
  for (const auto& loss : losses) {
    SCOPED_TRACE(loss.name);
    // The same predicate filters what is sent and what is expected, so the two cannot drift apart.
    // MCU 182 and MCU 0 matter most among the losses: they close and open a line, and without both
    // the line change has to be found from the sequence count.
    const auto keep = [&](const lrpt::PassPacket& p) { return !loss.lost(p); };
    auto d = meteor_lrpt::new_decoder();
    send(d, lrpt::packets_of(pass, keep));
    auto truth = pass_truth(pass, keep);
    for (const auto& [apid, want] : truth) {
      SCOPED_TRACE(apid);
      EXPECT_TRUE(same_pixels(d.inspect().channels.at(apid).pixels, want));
    }
  }
}

TEST(LrptImage, ChannelStartingLateStartsStripsDown) {
  // Channel 65 appears 2.5 s after the first image packet: two lines late, so two strips down.
  const auto pass = lrpt::encode_pass(
      std::vector<lrpt::ChannelPicture>{{.apid = 64, .pixels = gradient(4)}, {.apid = 65, .pixels = checkerboard(4)}},
      {}, tables());
  // With 0 the late channel starts at the left edge; with 28 its first two packets are missing
  // too, so both the strip and the column must be worked out.
  for (const std::size_t first_mcu : {0u, 28u}) {
    SCOPED_TRACE(first_mcu);
    const auto keep = [&](const lrpt::PassPacket& p) {
      return p.packet.apid != 65 || p.line > 2 || (p.line == 2 && p.mcu >= first_mcu);
    };
    auto late = pass;
    // The stamp moves from 2.44 s to 2.5 s after T0, and 2.5 / 1.22 = 2.05 must come down to two
    // whole lines. The expected pixels come from the untouched pass, since the stamp changes
    // neither line nor content.
    for (auto& p : late.packets)
      if (p.packet.apid == 65 && p.line == 2) lrpt::set_time_stamp(p.packet, T0 + 2'500'000);
    auto d = meteor_lrpt::new_decoder();
    send(d, lrpt::packets_of(late, keep));
    const auto truth = pass_truth(pass, keep);
    EXPECT_TRUE(same_pixels(d.inspect().channels.at(64).pixels, truth.at(64)));
    EXPECT_TRUE(same_pixels(d.inspect().channels.at(65).pixels, truth.at(65)));
    // Two full strips, then the first row of the third up to the first packet: for MCU 28 that is
    // 28 × 8 = 224 more pixels, all of them black.
    EXPECT_EQ(std::count(d.inspect().channels.at(65).pixels.begin(),
                         d.inspect().channels.at(65).pixels.begin() + 2 * STRIP_BYTES + first_mcu * 8, 0),
              static_cast<long>(2 * STRIP_BYTES + first_mcu * 8));
  }
}

lrpt::SpacePacket flat_packet(std::uint16_t apid, std::uint16_t sequence, std::uint8_t mcu, int value,
                              std::uint64_t t) {
  // Q = 100 (step 1): a flat block of value v is the DC 8·(v − 128).
  lrpt::BlockCoefficients blocks{};
  // For a value of 200 the DC is 8 × 72 = 576, and decoding gives 576 / 8 + 128 = 200 again,
  // without rounding.
  for (auto& b : blocks) b[0] = 8 * (value - 128);
  lrpt::BitWriter w;
  lrpt::entropy_code(blocks, tables(), w);
  return {.apid = apid, .sequence = sequence, .data = lrpt::image_data(t, mcu, 100, w.finish())};
}

// Counts within one packet's area of 112 × 8 = 896 pixels. The column is in blocks, so 14 means x
// = 112. Places beyond the buffer are skipped, so a strip that was not created gives a low count
// rather than a read out of bounds.
std::size_t count_of(const std::vector<std::uint8_t>& pixels, std::size_t strip, std::size_t column,
                     std::uint8_t value) {
  std::size_t n = 0;
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t x = 0; x < 112; ++x)
      if (strip * STRIP_BYTES + y * IMAGE_WIDTH + column * 8 + x < pixels.size())
        n += pixels[strip * STRIP_BYTES + y * IMAGE_WIDTH + column * 8 + x] == value;
  return n;
}

TEST(LrptImage, PacketsStampedBeforeTheFirstAreDroppedUnlessHalfADayEarlier) {
  const std::uint64_t first = 19000ull * 86'400'000'000 + 86'399'000'000;  // 23:59:59
  struct Row {
    const char* name;
    std::uint64_t t;
    bool accepted;
  };
  // A stamp 12 h or more before the first is taken as a day count that has not moved on yet. The
  // last row is such a case: 0.22 s after midnight against 86,399 s is 86,398.78 s earlier, and it
  // is accepted. Smaller steps back are refused, down to the microsecond at the limit.
  const Row rows[]{
      {"one second later", first + 1'000'000, true},
      {"one second earlier", first - 1'000'000, false},
      {"just under 12 h earlier", first - 43'200'000'000 + 1, false},
      {"12 h earlier", first - 43'200'000'000, true},
      {"after midnight without a new day count", 19000ull * 86'400'000'000 + 220'000, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto d = meteor_lrpt::new_decoder();
    deliver(d, flat_packet(64, 0, 0, 200, first));
    deliver(d, flat_packet(64, 1, 14, 100, row.t));
    EXPECT_EQ(d.inspect().first_packet_time, first);
    EXPECT_EQ(d.inspect().image_packets, row.accepted ? 2u : 1u);
    // An accepted roll-over stamp is stored as it came, so the last time may be smaller than the
    // first.
    EXPECT_EQ(d.inspect().last_packet_time, row.accepted ? row.t : first);
    const auto& c = d.inspect().channels.at(64);
    EXPECT_EQ(count_of(c.pixels, 0, 0, 200), 112u * 8u);
    EXPECT_EQ(count_of(c.pixels, 0, 14, row.accepted ? 100 : 0), 112u * 8u);
    EXPECT_EQ(c.position, row.accepted ? 28u : 14u);
  }
  // A channel whose first packet is stamped before the pass began (roll-over) starts at the top.
  auto d = meteor_lrpt::new_decoder();
  deliver(d, flat_packet(64, 0, 0, 200, first));
  deliver(d, flat_packet(65, 20, 0, 90, 19000ull * 86'400'000'000 + 220'000));
  EXPECT_EQ(count_of(d.inspect().channels.at(65).pixels, 0, 0, 90), 112u * 8u);
}

// Covers three kinds of content: five blocks of hard edges, five of a smooth ramp and four of
// noise. The ramp peaks at 60 + 2 × 79 + 5 × 7 = 253, so it does not wrap around in a byte.
std::vector<std::uint8_t> textured_strip(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> strip(112 * 8);
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t x = 0; x < 112; ++x)
      strip[y * 112 + x] = static_cast<std::uint8_t>(x < 40   ? (x % 9 < 4 ? 230 : 20)
                                                     : x < 80 ? 60 + 2 * x + 5 * y
                                                              : rng() % 256);
  return strip;
}

// The quality written into the packet is separate from the one the data was coded with, so a test
// can send valid data under a quality that does not fit it.
lrpt::SpacePacket coded_packet(const lrpt::CodedPacket& coded, int quality, std::uint8_t mcu = 0,
                               std::uint16_t sequence = 0) {
  return {.apid = 64,
          .sequence = sequence,
          .data = lrpt::image_data(T0, mcu, static_cast<std::uint8_t>(quality), coded.data)};
}

Truth strip_truth(const Truth& packet, std::size_t mcu = 0) {
  Truth t;
  put_packet(t, 0, mcu, packet);
  return t;
}

TEST(LrptImage, QualityFactorsScaleTheTableSteps) {
  EXPECT_EQ(meteor_lrpt::quant_steps(50), tables().quant);
  std::array<int, 64> ones;
  ones.fill(1);
  // From 100 upwards the steps are all 1, including values above the usual range of 1 to 100; they
  // must neither reach zero nor turn negative.
  for (const int q : {100, 101, 180, 255}) EXPECT_EQ(meteor_lrpt::quant_steps(static_cast<std::uint8_t>(q)), ones) << q;

  const auto strip = textured_strip(5);
  for (const int q : {1, 20, 49, 50, 75, 100, 101, 180, 255}) {
    SCOPED_TRACE(q);
    const auto coded = lrpt::encode_strip(strip, q, tables());
    auto d = meteor_lrpt::new_decoder();
    deliver(d, coded_packet(coded, q));
    EXPECT_TRUE(same_pixels(d.inspect().channels.at(64).pixels, strip_truth(packet_truth(coded))));
  }
}

TEST(LrptImage, QualityZeroLeavesABlackSlotThatIsStillPlaced) {
  const auto coded = lrpt::encode_strip(textured_strip(6), 50, tables());
  auto d = meteor_lrpt::new_decoder();
  // The coded data is valid here, so the black slot can come only from the quality of 0. The
  // packet still counts and takes its place, and the next one must land at MCU 14 rather than at
  // the left edge.
  deliver(d, coded_packet(coded, 0, 0, 0));
  deliver(d, coded_packet(coded, 50, 14, 1));
  EXPECT_EQ(d.inspect().image_packets, 2u);
  const auto& c = d.inspect().channels.at(64);
  EXPECT_EQ(count_of(c.pixels, 0, 0, 0), 112u * 8u);
  EXPECT_TRUE(same_pixels(c.pixels, strip_truth(packet_truth(coded), 14)));
}

// Copies the first `count` bits of `bytes` into the writer.
void copy_bits(lrpt::BitWriter& w, std::span<const std::uint8_t> bytes, std::size_t count) {
  // Bits are taken from the top of each byte: i = 10 is bit 5 of byte 1. The count may end inside
  // a byte, which is what lets a test continue with its own codes right after a block.
  for (std::size_t i = 0; i < count; ++i) w.put((bytes[i / 8] >> (7 - i % 8)) & 1u, 1);
}

TEST(LrptImage, DataEndingAfterFiveBlocksLeavesNineMidGreyBlocks) {
  // A strip whose fifth block ends on a byte boundary, so the cut data holds exactly five blocks.
  for (unsigned seed = 0;; ++seed) {
    // Column 1 lies in the first block, so each seed changes that block's coded length and shifts
    // the end of the fifth. The search stops at the first seed that fits, and the limit makes it
    // fail instead of running forever.
    ASSERT_LT(seed, 400u);
    auto strip = textured_strip(7);
    for (std::size_t y = 0; y < 8; ++y) strip[y * 112 + 1] = static_cast<std::uint8_t>(seed);
    const auto coded = lrpt::encode_strip(strip, 90, tables());
    if (coded.block_end_bits[4] % 8 != 0) continue;
    auto packet = coded_packet(coded, 90);
    // The 14 bytes in front of the coded data stay, and the cut falls exactly after the fifth
    // block. Blocks 5 to 13, from x = 5 × 8 = 40 on, must then come out as 128.
    packet.data.resize(14 + coded.block_end_bits[4] / 8);
    auto d = meteor_lrpt::new_decoder();
    deliver(d, packet);
    auto want = packet_truth(coded);
    for (std::size_t y = 0; y < 8; ++y)
      for (std::size_t x = 40; x < 112; ++x) want.pixels[y * 112 + x] = 128, want.half[y * 112 + x] = false;
    EXPECT_TRUE(same_pixels(d.inspect().channels.at(64).pixels, strip_truth(want)));
    break;
  }
}

TEST(LrptImage, LoneDcGivesAFlatBlock) {
  struct Row {
    int quality, dc, value;
  };
  // D × step / 8 + 128, halves away from zero, clamped.
  const Row rows[]{{50, 3, 134},    {50, -70, 0},     {75, 5, 133},     {100, 4, 129},    {100, -4, 128},
                   {100, -12, 127}, {100, 1000, 253}, {100, 1020, 255}, {100, 2047, 255}, {100, -1024, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dc);
    lrpt::BlockCoefficients blocks{};
    // With no other coefficient set, each pixel is the DC term alone. The DC step is 16 at quality
    // 50, 8 at 75 and 1 at 100: 3 × 16 / 8 + 128 = 134, while −4 / 8 + 128 = 127.5 rounds to 128.
    for (auto& b : blocks) b[0] = row.dc;
    lrpt::BitWriter w;
    lrpt::entropy_code(blocks, tables(), w);
    auto d = meteor_lrpt::new_decoder();
    deliver(d, {.data = lrpt::image_data(T0, 0, static_cast<std::uint8_t>(row.quality), w.finish())});
    EXPECT_EQ(count_of(d.inspect().channels.at(64).pixels, 0, 0, static_cast<std::uint8_t>(row.value)), 112u * 8u);
  }
}

TEST(LrptImage, NineOnesInADcCodeDropThePacketButPlaceItsSlot) {
  const auto coded = lrpt::encode_strip(textured_strip(8), 80, tables());
  lrpt::BitWriter w;
  copy_bits(w, coded.data, coded.block_end_bits[2]);  // three good blocks, then no DC code
  w.put(0x1FF, 9);                                    // no DC code
  // More bits follow the bad code, so the decoder has to reject the code itself and cannot mistake
  // it for the end of the data.
  w.put(0x2A, 8);
  auto d = meteor_lrpt::new_decoder();
  deliver(d, {.data = lrpt::image_data(T0, 0, 80, w.finish())});
  deliver(d, coded_packet(coded, 80, 14, 1));
  EXPECT_EQ(d.inspect().image_packets, 2u);
  // The expected strip holds the second packet alone: the three good blocks of the first are
  // thrown away and its slot stays black. This differs from a bad AC code, after which the blocks
  // already decoded are kept.
  EXPECT_TRUE(same_pixels(d.inspect().channels.at(64).pixels, strip_truth(packet_truth(coded), 14)));
}

TEST(LrptImage, UnmatchedAcCodeEndsThePacketWithinBounds) {
  const auto coded = lrpt::encode_strip(textured_strip(9), 80, tables());
  lrpt::BitWriter w;
  copy_bits(w, coded.data, coded.block_end_bits[1]);        // two good blocks
  lrpt::put_symbol(w, tables(), false, 2), w.put(0b11, 2);  // DC difference 3, then sixteen ones: no AC code
  w.put(0xFFFF, 16);
  w.put(0xFFFF, 16);
  auto d = meteor_lrpt::new_decoder();
  deliver(d, {.data = lrpt::image_data(T0, 0, 80, w.finish())});
  deliver(d, coded_packet(coded, 80, 14, 1));

  auto want = packet_truth(coded);
  const int step = coded.steps[0];
  // DC values are coded as differences, so the broken block has the DC of block 1 plus 3. It is
  // kept as a flat block at x = 16 to 23, and the eleven blocks after it turn grey.
  const double dc_value = (coded.quantised[1][0] + 3) * step / 8.0 + 128;
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t x = 16; x < 112; ++x) {
      want.pixels[y * 112 + x] = x < 24 ? static_cast<std::uint8_t>(std::clamp(std::round(dc_value), 0.0, 255.0)) : 128;
      want.half[y * 112 + x] = x < 24 && dc_value - std::floor(dc_value) == 0.5;
    }
  auto truth = strip_truth(want);
  put_packet(truth, 0, 14, packet_truth(coded));
  EXPECT_TRUE(same_pixels(d.inspect().channels.at(64).pixels, truth));
}

TEST(LrptImage, AcRunPastTheLastCoefficientStopsAtIt) {
  // Block 0: DC 0, coefficients 1..50 = 1, then a run of 15 that would pass index 63: stored at 63,
  // which ends the block without an end-of-block code. Blocks 1..13: DC 0 and end of block.
  lrpt::BitWriter w;
  lrpt::put_symbol(w, tables(), false, 0);
  // Symbol 0x01 means no zeros skipped and a value of one bit; the bit 1 that follows stands for
  // +1.
  for (int k = 1; k <= 50; ++k) lrpt::put_symbol(w, tables(), true, 0x01), w.put(1, 1);
  // The run would put the value at 50 + 15 + 1 = 66, beyond the last index of 63.
  lrpt::put_symbol(w, tables(), true, 0xF1), w.put(1, 1);
  for (int b = 1; b < 14; ++b) lrpt::put_symbol(w, tables(), false, 0), lrpt::put_symbol(w, tables(), true, 0x00);
  auto d = meteor_lrpt::new_decoder();
  deliver(d, {.data = lrpt::image_data(T0, 0, 100, w.finish())});

  // The expected packet is written by hand because the encoder would not produce such a run. Its
  // coefficients are in row order, so the coded positions 1 to 50 go through the zigzag table;
  // position 63 is the same in both orders.
  lrpt::CodedPacket coded{};
  coded.steps.fill(1);
  const auto zigzag = lrpt::zigzag_order();
  for (int k = 1; k <= 50; ++k) coded.quantised[0][static_cast<std::size_t>(zigzag[static_cast<std::size_t>(k)])] = 1;
  coded.quantised[0][63] = 1;
  EXPECT_TRUE(same_pixels(d.inspect().channels.at(64).pixels, strip_truth(packet_truth(coded))));
}

// Placement invariants: a whole number of strips covering the current one, a column on the grid.
void expect_sound(const meteor_lrpt::LrptDecoder& d) {
  // The pixel buffer includes the current strip once something stands in it: strip 1 with position
  // 28 means two strips. When a line closes, the position returns to 0 and no further strip is
  // added yet.
  for (const auto& [apid, c] : d.inspect().channels) {
    EXPECT_GE(apid, 64);
    EXPECT_LE(apid, 69);
    EXPECT_EQ(c.position % 14, 0u);
    EXPECT_LT(c.position, 196u);
    EXPECT_LE(c.strip, meteor_lrpt::MAX_STRIPS);
    EXPECT_EQ(c.pixels.size(), (c.strip + (c.position != 0)) * STRIP_BYTES);
  }
}

TEST(LrptImage, HostileMcuNumbersAndSequenceJumpsStayInBounds) {
  struct Row {
    int mcu;
    int column;  // −1: not placed
  };
  // An MCU number off the grid is rounded down to a multiple of 14, so 195 lands at 182. From 196
  // on it lies past the line's end: the packet counts and its channel exists, but nothing is
  // placed.
  for (const auto& row : {Row{13, 0}, Row{27, 14}, Row{195, 182}, Row{196, -1}, Row{255, -1}}) {
    SCOPED_TRACE(row.mcu);
    auto d = meteor_lrpt::new_decoder();
    deliver(d, flat_packet(64, 5, static_cast<std::uint8_t>(row.mcu), 150, T0));
    EXPECT_EQ(d.inspect().image_packets, 1u);
    const auto& c = d.inspect().channels.at(64);
    if (row.column < 0) {
      EXPECT_TRUE(c.pixels.empty());
    } else {
      EXPECT_EQ(count_of(c.pixels, 0, static_cast<std::size_t>(row.column), 150), 112u * 8u);
      EXPECT_EQ(std::count(c.pixels.begin(), c.pixels.end(), 150), 112 * 8);
    }
    expect_sound(d);
  }

  // Sequence counts that leap 381 lines at a time: the channel stops growing at its limit.
  auto d = meteor_lrpt::new_decoder();
  // One leap is 43 × 381 = 16383 counts, the largest step 14 bits can show, so the masked counts
  // run 0, 16383, 16382 and so on. Five leaps reach strip 1905; a sixth would need 2286, which is
  // over the limit, so the later packets are counted but not placed.
  for (std::uint16_t i = 0; i < 8; ++i)
    deliver(d, flat_packet(64, static_cast<std::uint16_t>((i * 43 * 381) & 0x3FFF), 0, 77, T0));
  expect_sound(d);
  EXPECT_EQ(d.inspect().channels.at(64).strip, 5u * 381u);
  EXPECT_EQ(d.inspect().image_packets, 8u);

  // Random data, MCU numbers, qualities and lengths.
  std::mt19937 rng(41);
  auto r = meteor_lrpt::new_decoder();
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::uint8_t> data(14 + rng() % 400);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    // The length field is drawn independently of the data, so it may claim more or fewer bytes
    // than the packet holds.
    lrpt::SpacePacket p{.apid = static_cast<std::uint16_t>(64 + rng() % 6),
                        .sequence = static_cast<std::uint16_t>(rng() & 0x3FFF),
                        .data = data,
                        .length_field = static_cast<int>(13 + rng() % 2100)};
    lrpt::set_time_stamp(p, T0 + rng() % 10'000'000);
    // Byte 13 is the quality. Half of the packets get one from 1 to 100, so the random data also
    // reaches the entropy decoder under ordinary qualities.
    if (rng() % 2) p.data[13] = static_cast<std::uint8_t>(1 + rng() % 100);
    deliver(r, p);
  }
  expect_sound(r);
}

// Products: flat channels made of Q = 100 packets, delivered straight to the packet decoder.
struct ChannelPlan {
  std::uint16_t apid;
  int value;
  std::size_t packets;  // from the top, 14 a line
  // Indices into the channel's own packets, from 0: 3 is the fourth packet of the first line.
  std::set<std::size_t> lost{};
};

meteor_lrpt::LrptDecoder decoder_of(std::span<const ChannelPlan> plans) {
  auto d = meteor_lrpt::new_decoder();
  for (const auto& plan : plans)
    for (std::size_t i = 0; i < plan.packets; ++i)
      if (!plan.lost.contains(i))
        deliver(d, flat_packet(plan.apid, static_cast<std::uint16_t>(i / 14 * 43 + i % 14),
                               static_cast<std::uint8_t>(i % 14 * 14), plan.value, T0 + i / 14 * LINE_US));
  return d;
}

std::vector<std::string> titles(const std::vector<meteor_lrpt::LrptImage>& images) {
  std::vector<std::string> out;
  for (const auto& i : images) out.push_back(i.title);
  return out;
}

std::array<int, 3> rgb_at(const sstv::RgbPicture& p, std::size_t x, std::size_t y) {
  const auto* px = p.pixel(x, y);
  return {px[0], px[1], px[2]};
}

TEST(LrptProducts, OrderTitlesAndHeights) {
  struct Case {
    std::vector<ChannelPlan> plans;
    std::vector<std::string> titles;
    std::size_t height;
  };
  // The height follows the tallest channel in whole strips: 15 packets begin a second strip and
  // give 16 rows. Natural colours need channels 64 and 65, composite 321 also needs 66, and the
  // infrared picture prefers 68 over 69. The channels follow in order of number, whatever order
  // they arrived in.
  const std::vector<Case> cases{
      {{{64, 40, 28}, {65, 100, 20}, {68, 200, 14}},
       {"Couleurs naturelles 221 (jour)", "Infrarouge canal 5 (nuages en blanc)", "Canal 1 · visible 0,5–0,7 µm",
        "Canal 2 · proche infrarouge 0,7–1,1 µm", "Canal 5 · infrarouge thermique 10,5–11,5 µm"},
       16},
      {{{66, 90, 15}, {64, 40, 14}, {65, 100, 14}},
       {"Couleurs naturelles 221 (jour)", "Composite 321", "Canal 1 · visible 0,5–0,7 µm",
        "Canal 2 · proche infrarouge 0,7–1,1 µm", "Canal 3 · infrarouge 1,6–1,8 µm"},
       16},
      {{{69, 30, 42}, {67, 60, 14}, {66, 90, 3}},
       {"Infrarouge canal 6 (nuages en blanc)", "Canal 3 · infrarouge 1,6–1,8 µm", "Canal 4 · infrarouge 3,5–4,1 µm",
        "Canal 6 · infrarouge thermique 11,5–12,5 µm"},
       24},
      {{{68, 30, 14}, {69, 60, 14}, {64, 10, 1}},
       {"Infrarouge canal 5 (nuages en blanc)", "Canal 1 · visible 0,5–0,7 µm",
        "Canal 5 · infrarouge thermique 10,5–11,5 µm", "Canal 6 · infrarouge thermique 11,5–12,5 µm"},
       8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.titles.front());
    const auto d = decoder_of(c.plans);
    const auto images = meteor_lrpt::build_images(d);
    EXPECT_EQ(titles(images), c.titles);
    for (const auto& i : images) {
      EXPECT_EQ(i.picture.width, 1568u);
      EXPECT_EQ(i.picture.height, c.height);
      EXPECT_EQ(i.picture.rgb.size(), 1568u * c.height * 3);
    }
  }
  const auto empty = meteor_lrpt::new_decoder();
  EXPECT_TRUE(meteor_lrpt::build_images(empty).empty());
  EXPECT_FALSE(meteor_lrpt::channel_by_apid(empty, 64));
  // Channels that do not exist read as black, even with inversion asked for, and the picture keeps
  // a minimum height of one strip.
  const auto black = meteor_lrpt::channel_image(empty, 64, 65, 66, true);
  EXPECT_EQ(black.height, 8u);
  EXPECT_EQ(std::count(black.rgb.begin(), black.rgb.end(), 0), 1568 * 8 * 3);
}

TEST(LrptProducts, PlanesAndBlackWhereDataIsMissing) {
  // Channel 68 ends two strips before channel 64 and lost its packet 3; channel 65 has no pixels.
  const std::vector<ChannelPlan> plans{{64, 40, 56}, {68, 200, 28, {3}}, {65, 100, 0}};
  auto d = decoder_of(plans);
  deliver(d, {.apid = 65, .data = lrpt::image_data(T0, 0, 0, {})});  // Q = 0: the channel exists, black
  const auto images = meteor_lrpt::build_images(d);
  ASSERT_EQ(titles(images),
            (std::vector<std::string>{"Couleurs naturelles 221 (jour)", "Infrarouge canal 5 (nuages en blanc)",
                                      "Canal 1 · visible 0,5–0,7 µm", "Canal 2 · proche infrarouge 0,7–1,1 µm",
                                      "Canal 5 · infrarouge thermique 10,5–11,5 µm"}));
  const auto& natural = images[0].picture;
  const auto& infrared = images[1].picture;
  const auto& channel5 = images[4].picture;
  ASSERT_EQ(natural.height, 32u);
  // Red and green both come from channel 65, which is black here, so only the blue from channel 64
  // is left.
  EXPECT_EQ(rgb_at(natural, 10, 3), (std::array{0, 0, 40}));
  EXPECT_EQ(rgb_at(natural, 1567, 31), (std::array{0, 0, 40}));
  // The infrared picture is inverted: 255 − 200 = 55. Places without data must stay at 0, as
  // inverting them would give 255, which looks like the coldest cloud.
  EXPECT_EQ(rgb_at(infrared, 10, 3), (std::array{55, 55, 55}));
  // Packet 3 covers columns 336 to 447, and x = 341 lies inside it.
  EXPECT_EQ(rgb_at(infrared, 3 * 112 + 5, 4), (std::array{0, 0, 0}));  // the lost packet
  EXPECT_EQ(rgb_at(infrared, 700, 12), (std::array{55, 55, 55}));
  for (std::size_t y = 16; y < 32; ++y) {  // two black strips at the bottom, not white
    EXPECT_EQ(rgb_at(infrared, 0, y), (std::array{0, 0, 0}));
    EXPECT_EQ(rgb_at(infrared, 1000, y), (std::array{0, 0, 0}));
    EXPECT_EQ(rgb_at(channel5, 1000, y), (std::array{0, 0, 0}));
  }
  EXPECT_EQ(rgb_at(channel5, 1000, 15), (std::array{200, 200, 200}));
  // Channel 65 received a single packet, yet its picture is filled up with black to the common
  // height of 32 rows.
  EXPECT_EQ(std::count(images[3].picture.rgb.begin(), images[3].picture.rgb.end(), 0), 1568 * 32 * 3);
  const auto grey = meteor_lrpt::channel_by_apid(d, 64);
  ASSERT_TRUE(grey);
  EXPECT_EQ(*grey, images[2].picture);
  // The second channel number feeds green, and without inversion the value stays at 200.
  EXPECT_EQ(meteor_lrpt::channel_image(d, 64, 68, 66, false).pixel(10, 3)[1], 200);
}

}  // namespace
