// The frame layer below the packets: the pseudo-random sequence, the interleaved Reed-Solomon
// codewords and the synchroniser, against frames from the test builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "support/lrpt_frames.hpp"
#include "weather/meteor_fec.hpp"

namespace {

namespace lrpt = test_support::lrpt;
using Frame = meteor_fec::Frame;

// The zone holds one repeated byte and the counter tells the frames apart, so a test can see which
// frame came back. The result carries its marker and is already randomised, which is why the
// Reed-Solomon test derandomises it first.
Frame frame_with(std::uint32_t counter, std::uint8_t fill) {
  lrpt::Vcdu v{.counter = counter};
  v.zone.bytes.fill(fill);
  return lrpt::cadu(v);
}

std::vector<std::uint8_t> random_bits(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = rng() & 1u;
  return out;
}

// Bit k of the n lands at offset 4k + 1, so n = 7 hits offsets 1, 5, … 25. The offsets stay inside
// the marker only up to n = 8, whose last one is 29; a ninth would damage the frame body instead.
void flip_marker_bits(std::vector<std::uint8_t>& bits, std::size_t at, unsigned n) {
  for (unsigned k = 0; k < n; ++k) bits[at + 4 * k + 1] ^= 1u;  // spread over the 32 marker bits
}

TEST(Pseudorandom, SequenceAndItsUse) {
  const auto& pn = meteor_fec::pn_sequence();
  const std::array<std::uint8_t, 12> head{0xFF, 0x48, 0x0E, 0xC0, 0x9A, 0x0D, 0x70, 0xBC, 0x8E, 0x2C, 0x93, 0xAD};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), pn.begin()));
  EXPECT_EQ(pn, lrpt::pn_bytes());

  // Over a zero frame the XOR leaves the sequence itself, while the non-zero marker bytes show
  // that the first four are skipped. Byte i is expected to hold pn[(i − 4) % 255], so the last
  // one, 1023, holds pn[254].
  Frame f{};
  f[0] = 1, f[1] = 2, f[2] = 3, f[3] = 4;
  meteor_fec::derandomize(f);
  EXPECT_EQ(f[0], 1);
  EXPECT_EQ(f[3], 4);
  EXPECT_EQ(f[4], pn[0]);
  EXPECT_EQ(f[258], pn[254]);
  EXPECT_EQ(f[259], pn[0]);  // the period restarts after 255 bytes
  EXPECT_EQ(f[1023], pn[1019 % 255]);
}

TEST(ReedSolomon, SixteenErrorsPerCodewordAreCorrectedSeventeenAreNot) {
  Frame clean = frame_with(1, 0x33);
  meteor_fec::derandomize(clean);
  const auto tables = meteor_fec::new_rs_tables();
  {
    Frame f = clean;
    ASSERT_EQ(meteor_fec::rs_decode_interleaved(tables, f), 0u);
  }
  std::mt19937 rng(5);
  // With −1 no codeword matches, so all four take 16 errors and 4 × 16 = 64 corrections are
  // expected. With 0 or 3 a single codeword takes 17, and that alone must fail the whole frame.
  for (const int bad_word : {-1, 0, 3}) {
    SCOPED_TRACE(bad_word);
    Frame f = clean;
    for (int c = 0; c < 4; ++c) {
      // Shuffling the 255 positions gives distinct ones; repeats could hit one byte twice and
      // leave fewer errors than intended. Codeword c owns each fourth byte from 4 + c, up to 4 + 3
      // + 4 × 254 = 1023, and the XOR value is 1 to 255, so it always changes the byte.
      std::vector<int> pos(255);
      std::iota(pos.begin(), pos.end(), 0);
      std::shuffle(pos.begin(), pos.end(), rng);
      for (int e = 0; e < (c == bad_word ? 17 : 16); ++e)
        f[4 + c + 4 * pos[e]] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    }
    const auto fixed = meteor_fec::rs_decode_interleaved(tables, f);
    if (bad_word < 0) {
      ASSERT_EQ(fixed, 64u);
      EXPECT_EQ(f, clean);
    } else {
      EXPECT_FALSE(fixed.has_value());
    }
  }
}

// The two marker distances of any 32 bits sum to 32, so an equal distance of 3 cannot occur; the
// tie rule (normal polarity) is what the plain stream below locks with.
TEST(FrameSync, AcquisitionAllowsThreeMarkerErrors) {
  for (const unsigned errors : {0u, 3u, 4u}) {
    SCOPED_TRACE(errors);
    auto bits = random_bits(300, 9);
    const std::size_t at = bits.size();
    const Frame a = frame_with(1, 0x11), b = frame_with(2, 0x22);
    lrpt::append_bits(bits, a);
    lrpt::append_bits(bits, b);
    flip_marker_bits(bits, at, errors);
    meteor_fec::FrameSync s;
    const auto frames = meteor_fec::frame_sync(s, bits);
    if (errors <= 3) {
      ASSERT_EQ(frames.size(), 2u);
      // The marker bytes are left out because the flips damaged them in the stream and they need
      // not match a.
      EXPECT_TRUE(std::equal(frames[0].begin() + 4, frames[0].end(), a.begin() + 4));
      EXPECT_EQ(frames[1], b);
      EXPECT_EQ(s.state, meteor_fec::SyncState::Normal);
    } else {
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0], b);
    }
  }
}

TEST(FrameSync, LaterMarkersKeepSyncUpToSixErrors) {
  const Frame a = frame_with(1, 0x11), b = frame_with(2, 0x22), c = frame_with(3, 0x33);
  {
    std::vector<std::uint8_t> bits;
    for (const auto& f : {a, b, c}) lrpt::append_bits(bits, f);
    flip_marker_bits(bits, 8192, 6);
    meteor_fec::FrameSync s;
    const auto frames = meteor_fec::frame_sync(s, bits);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(std::equal(frames[1].begin() + 4, frames[1].end(), b.begin() + 4));
  }
  {
    // After a: 500 bits behind a 7-error marker, then c, which starts inside the 8192 bits the
    // synchroniser collected for the broken frame. Fed in small batches so the put-back bits
    // reach across batch ends.
    std::vector<std::uint8_t> bits;
    lrpt::append_bits(bits, a);
    auto junk = random_bits(500, 3);
    for (int k = 0; k < 32; ++k) junk[k] = (meteor_fec::SYNC_MARKER >> (31 - k)) & 1u;
    bits.insert(bits.end(), junk.begin(), junk.end());
    flip_marker_bits(bits, 8192, 7);
    lrpt::append_bits(bits, c);
    // The tail gives the synchroniser more to read after c but, at 8000 bits, is too short for a
    // third frame of 8192.
    const auto tail = random_bits(8000, 4);
    bits.insert(bits.end(), tail.begin(), tail.end());
    meteor_fec::FrameSync s;
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < bits.size(); i += 1000) {
      const auto got =
          meteor_fec::frame_sync(s, std::span(bits).subspan(i, std::min<std::size_t>(1000, bits.size() - i)));
      frames.insert(frames.end(), got.begin(), got.end());
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], a);
    EXPECT_EQ(frames[1], c);
  }
}

TEST(FrameSync, ComplementedStreamGivesTheSameFramesInverted) {
  std::vector<std::uint8_t> bits = random_bits(77, 2);
  const Frame a = frame_with(1, 0x5A), b = frame_with(2, 0xA5);
  lrpt::append_bits(bits, a);
  lrpt::append_bits(bits, b);
  // Complementing the stream complements the markers too. The frames must still equal a and b, so
  // the synchroniser has to undo the polarity itself and report it through its state.
  for (auto& bit : bits) bit ^= 1u;
  meteor_fec::FrameSync s;
  const auto frames = meteor_fec::frame_sync(s, bits);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], a);
  EXPECT_EQ(frames[1], b);
  EXPECT_EQ(s.state, meteor_fec::SyncState::Inverted);
}

}  // namespace
