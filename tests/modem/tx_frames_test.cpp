// Frame assembly: the worked FAC blocks, the label over three frames, the packet list of a
// transmission, and the cells read back out of the samples by an independent DFT: references,
// FAC, the short and long cell interleaving, the convolutional and the fast-mode code, the gain.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <string>

#include "modem/drm_fec.hpp"
#include "modem/drm_mot.hpp"
#include "modem/drm_rs.hpp"
#include "modem/drm_tx.hpp"
#include "modem/drm_tx_frames.hpp"
#include "modem/ofdm_probe.hpp"
#include "modem/turbo_fec.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using drm_tx::DrmTxParams;
using Resend = std::optional<std::vector<std::uint64_t>>;

// The fields not set here, such as mode and rs, keep the defaults of DrmTxParams. Tests below
// depend on that: rs is 2 unless a test changes it, so files sent with these parameters pass
// through the outer code.
DrmTxParams worked_params() {
  DrmTxParams p;
  p.wide = true;
  p.long_interleave = false;
  p.qam = 1;
  p.protection = true;
  p.turbo = false;
  p.label = "ABCDE";
  return p;
}

// A linear congruential generator that relies on unsigned wrap-around. Bits 16 to 23 are taken
// because the low bits of such a generator repeat after a short period.
Bytes test_file(std::size_t n, unsigned seed = 1) {
  Bytes b(n);
  unsigned x = seed;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

TEST(TxFac, WorkedBlocks) {
  const auto p = worked_params();
  EXPECT_EQ(drm_tx::fac_bytes(p, 0), (Bytes{0xFE, 0x20, 0xC2, 0x86, 0x00, 0x00}));
  EXPECT_EQ(drm_tx::fac_bytes(p, 1), (Bytes{0x7E, 0x22, 0x45, 0x00, 0x00, 0x32}));
  EXPECT_EQ(drm_tx::fac_bytes(p, 2), (Bytes{0xBE, 0x00, 0x00, 0x00, 0x00, 0x0A}));
  // The blocks repeat every three frames, so frame 3 sends the block of frame 0 again.
  EXPECT_EQ(drm_tx::fac_bytes(p, 3), drm_tx::fac_bytes(p, 0));
  DrmTxParams fast;
  fast.turbo = true;
  fast.wide = false;
  fast.long_interleave = true;
  fast.qam = 2;
  fast.rate = 2;
  fast.protection = true;
  fast.label = "Q1AAA";
  EXPECT_EQ(drm_tx::fac_bytes(fast, 0), (Bytes{0xC1, 0x28, 0xB1, 0x82, 0x00, 0x26}));
  // The last byte is the CRC-8 of the first five, and the bits are the bytes unpacked.
  for (std::uint64_t e = 0; e < 6; ++e) {
    const auto bytes = drm_tx::fac_bytes(fast, e);
    EXPECT_EQ(drm_fec::crc(8, std::span(bytes).first(5)), bytes[5]) << e;
    const auto bits = drm_tx::fac_bits(fast, e);
    ASSERT_EQ(bits.size(), 48u);
    // Bits are unpacked from the top of each byte: bit 10 is in byte 1 and is reached by a shift
    // of 7 − 2 = 5.
    for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(bits[i], (bytes[i / 8] >> (7 - i % 8)) & 1) << e << " " << i;
  }
}

// Reads width bits with the first as the most significant, so 1, 0, 1 gives 5.
std::uint64_t field(const std::vector<std::uint8_t>& bits, std::size_t from, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = v << 1 | bits[from + i];
  return v;
}

std::string label_third(const DrmTxParams& p, std::uint64_t e) {
  const auto bits = drm_tx::fac_bits(p, e);
  std::string s;
  // Three characters of seven bits each start at bits 10, 17 and 24, so the label part ends at bit
  // 30.
  for (std::size_t j = 0; j < 3; ++j) s += static_cast<char>(field(bits, 10 + 7 * j, 7));
  return s;
}

TEST(TxFac, LabelThirds) {
  auto p = worked_params();
  EXPECT_EQ(label_third(p, 0), "ABC");
  // The explicit length is needed, since a string built from the bare literal would stop at the
  // zero byte that pads the label.
  EXPECT_EQ(label_third(p, 1), std::string("DE\0", 3));
  EXPECT_EQ(label_third(p, 2), std::string(3, '\0'));
  EXPECT_EQ(label_third(p, 4), label_third(p, 1));
  p.label = "F4ABCDEFGHIJ";  // cut to 9 bytes
  EXPECT_EQ(label_third(p, 0) + label_third(p, 1) + label_third(p, 2), "F4ABCDEFG");
  p.label = "\xC3\x89T";  // bytes above 0x7F lose their top bit
  // 0xC3 & 0x7F is 0x43 and 0x89 & 0x7F is 0x09. The label is cut by bytes and not by characters,
  // so the two bytes of one UTF-8 letter take two places.
  EXPECT_EQ(label_third(p, 0), "\x43\x09T");
  // The first two bits tell the three frames of a group apart. They are also the top bits of 0xFE,
  // 0x7E and 0xBE in the worked blocks.
  for (std::uint64_t e = 0; e < 3; ++e) EXPECT_EQ(field(drm_tx::fac_bits(p, e), 0, 2), (Bytes{3, 1, 2}[e]));
}

TEST(TxFac, ModeFields) {
  struct Case {
    bool turbo;
    std::uint64_t rate;
    bool protection;
    std::uint64_t qam;
    std::uint64_t bits4to9;  // bits 4 .. 9
  };
  // The six bits fall into groups of 1, 2, 2 and 1. The outer two depend on qam: 1 and 1 for 0, 1
  // and 0 for 1, 0 and 0 for 2. The first pair is 11 or 01 with the convolutional code, by
  // protection, and 00 in the fast mode, where protection changes nothing. The second pair is the
  // fast mode's rate, limited to 3.
  const Case cases[] = {
      {true, 5, true, 1, 0b100110},  // rate index 5 sends 3, and 0 in bits 5 and 6
      {true, 5, false, 1, 0b100110},  {true, 0, true, 0, 0b100001},
      {false, 3, true, 1, 0b111000},  // the rate is not sent with the convolutional code
      {false, 0, false, 2, 0b001000}, {false, 0, true, 0, 0b111001},
  };
  for (const auto& c : cases) {
    DrmTxParams p;
    p.turbo = c.turbo;
    p.rate = c.rate;
    p.protection = c.protection;
    p.qam = c.qam;
    EXPECT_EQ(field(drm_tx::fac_bits(p, 0), 4, 6), c.bits4to9) << c.turbo << c.rate << c.protection << c.qam;
  }
}

// Each packet holds nothing but its own index, so the order built by frame_packets can be read
// straight from the result.
std::vector<Bytes> numbered(std::size_t n) {
  std::vector<Bytes> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(Bytes{static_cast<std::uint8_t>(i)});
  return v;
}

std::vector<int> ids(const std::vector<Bytes>& v) {
  std::vector<int> out;
  for (const auto& b : v) out.push_back(b[0]);
  return out;
}

TEST(TxFrames, PacketList) {
  // The first two packets are sent again at the end, and then the last entry is repeated until the
  // count is a multiple of three. Seven packets make 9 at once; eight make 10 and need two more.
  EXPECT_EQ(ids(drm_tx::frame_packets(numbered(7), false)), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 0, 1}));
  EXPECT_EQ(ids(drm_tx::frame_packets(numbered(8), false)), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 1, 1}));
  // Long interleaving appends six copies instead of two: 10 + 6 = 16, filled up to 18 with packet
  // 5.
  EXPECT_EQ(ids(drm_tx::frame_packets(numbered(10), true)),
            (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 5, 5}));
  // Shorter than the six copies of long interleaving: the list is copied cyclically.
  EXPECT_EQ(ids(drm_tx::frame_packets(numbered(3), true)), (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(ids(drm_tx::frame_packets(numbered(1), true)), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ids(drm_tx::frame_packets(numbered(1), false)), (std::vector<int>{0, 0, 0}));
  // An empty list stays empty; there is no last packet to repeat.
  EXPECT_TRUE(drm_tx::frame_packets({}, true).empty());
}

TEST(TxFrames, FrameCountsOfReSends) {
  auto p = worked_params();
  const Bytes file = test_file(1000);
  // A re-send of two segments: header, last, 3, 4, then header, last, header — 7 packets, 9 frames.
  auto seven = drm_tx::modulate_object(p, "photo.jpg", 77, file, 1, Resend{{3, 4}});
  ASSERT_TRUE(seven) << seven.error();
  // 7 packets and 2 copies make 9 frames of 19200 samples, already whole groups of three.
  EXPECT_EQ(seven->size(), 172800u);
  // Five segments with long interleaving: 10 packets, 6 copies, 2 more: 18 frames.
  p.long_interleave = true;
  auto eighteen = drm_tx::modulate_object(p, "photo.jpg", 77, file, 1, Resend{{0, 1, 2, 3, 4}});
  ASSERT_TRUE(eighteen) << eighteen.error();
  EXPECT_EQ(eighteen->size(), 18u * 19200);
  // Numbers all past the last segment leave three packets; copied cyclically they make 9 frames.
  auto beyond = drm_tx::modulate_object(p, "photo.jpg", 77, file, 1, Resend{{500, 900}});
  ASSERT_TRUE(beyond) << beyond.error();
  EXPECT_EQ(beyond->size(), 9u * 19200);
}

TEST(TxFrames, WholeGroupsOfThreeFrames) {
  struct Case {
    std::uint64_t mode;
    bool wide, long_interleave, turbo;
    std::uint64_t qam, rs;
    std::size_t bytes;
  };
  // The rows mix modes, widths, codes and outer-code levels, and the sizes go down to one byte and
  // to an empty file, which must still give whole groups.
  const Case cases[] = {
      {0, false, false, false, 0, 0, 300}, {0, true, true, false, 2, 1, 700}, {1, true, false, true, 1, 2, 900},
      {2, false, true, true, 0, 4, 100},   {2, true, false, false, 1, 3, 1},  {1, false, true, false, 2, 0, 0},
  };
  for (const auto& c : cases) {
    DrmTxParams p;
    p.mode = c.mode;
    p.wide = c.wide;
    p.long_interleave = c.long_interleave;
    p.turbo = c.turbo;
    p.qam = c.qam;
    p.rs = c.rs;
    p.rate = 1;
    const Bytes file = test_file(c.bytes, 3);
    auto out = drm_tx::modulate_object(p, "f.bin", std::nullopt, file, 1, std::nullopt);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->size() % drm_tx::GROUP_SAMPLES, 0u) << c.mode << " " << c.bytes;
    // One frame per packet of the segmentation, plus the copies.
    const auto plan = drm_tx::cell_plan(p);
    const auto s = drm_tx::segment_size(p, plan);
    Bytes body = file;
    std::string name = "f.bin";
    // The expected count is worked out again from the separate steps. With an outer code the
    // segments are cut from the encoded body under the changed name, so both must be replaced
    // before segment_object is called.
    if (c.rs) {
      body = *drm_rs::encode(file, "bin", c.rs);
      name = drm_tx::rs_file_name(name, c.rs);
    }
    const auto packets = drm_mot::segment_object(name, std::nullopt, body, s, 1, std::nullopt, c.turbo);
    EXPECT_EQ(out->size(), drm_tx::frame_packets(packets, c.long_interleave).size() * 19200);
    for (const float v : *out) ASSERT_TRUE(std::isfinite(v));
  }
}

// Builds the cells of one packet before interleaving, with its bytes unpacked from the top bit
// down. The convolutional path scrambles inside scramble_and_encode. The fast path does it in
// separate steps here.
std::vector<std::complex<float>> coded_packet(const DrmTxParams& p, std::size_t cells, const Bytes& packet) {
  std::vector<std::uint8_t> bits;
  for (const auto b : packet)
    for (int i = 7; i >= 0; --i) bits.push_back(static_cast<std::uint8_t>((b >> i) & 1));
  if (!p.turbo) return drm_fec::scramble_and_encode(drm_fec::msc_plan(drm_tx::qam(p), p.protection, cells), bits);
  const auto code = turbo_fec::LdpcCode::create(cells, p.qam + 1, p.rate);
  // The padding up to k bits comes before disperse, so the added zeros are scrambled too. The
  // receiver undoes this over the whole block, and the other order would put different cells on
  // the air.
  bits.resize(code.k(), 0);
  drm_fec::disperse(bits);
  return turbo_fec::encode(code, bits);
}

// Every cell of frames read back: references from the plan, the FAC of the frame, and the MSC
// as X_e[i] = Q_(e − i mod D)[Π(i)] (zero before the first packet).
void check_frames(const DrmTxParams& p, const std::vector<std::size_t>& frames) {
  const Bytes file = test_file(2500, 9);
  auto out = drm_tx::modulate_object(p, "carte.png", 4711, file, 1, std::nullopt);
  ASSERT_TRUE(out) << out.error();
  const auto plan = drm_tx::cell_plan(p);
  // The transmitter scales its cells by this factor. Passing it to frame_cells brings them back to
  // the scale of the plan and the encoders, where the tolerance below applies.
  const double gain = 0.3 / std::sqrt(drm_tx::frame_power(plan));
  const std::size_t cells = plan.count(drm_cells::CELL_DATA);
  const auto s = drm_tx::segment_size(p, plan);
  Bytes body = file;
  std::string name = "carte.png";
  if (p.rs) {
    body = *drm_rs::encode(file, "png", p.rs);
    name = drm_tx::rs_file_name(name, p.rs);
  }
  const auto packets =
      drm_tx::frame_packets(drm_mot::segment_object(name, 4711, body, s, 1, std::nullopt, p.turbo), p.long_interleave);
  // The 5 belongs to the permutation inside a packet and stays the same for short interleaving.
  // Only depth changes with long_interleave.
  const auto perm = drm_fec::interleaver_permutation(cells, 5);
  const std::size_t depth = p.long_interleave ? 5 : 1;

  for (const std::size_t e : frames) {
    ASSERT_LT(e, packets.size());
    const auto got = test_support::frame_cells(*out, plan, e, gain);
    const auto fac = drm_fec::scramble_and_encode(drm_fec::fac_plan(), drm_tx::fac_bits(p, e));
    std::vector<std::vector<std::complex<float>>> q(depth);
    // q[g] holds the packet sent g frames earlier. The test g <= e keeps e − g from wrapping below
    // zero in the first frames.
    for (std::size_t g = 0; g < depth && g <= e; ++g) q[g] = coded_packet(p, cells, packets[e - g]);
    // Three counters run through the frame together: at over every cell, i over the data cells and
    // f over the FAC cells. The order is symbol by symbol with rising carriers, the same as in
    // got.
    std::size_t i = 0, f = 0, at = 0;
    double worst = 0.0;
    for (std::size_t sym = 0; sym < plan.symbols; ++sym)
      for (std::size_t c = 0; c < plan.carriers(); ++c, ++at) {
        std::complex<double> want;
        switch (plan.kinds[sym][c]) {
          case drm_cells::CELL_DATA: {
            const std::size_t g = i % depth;
            // If the packet would lie before the start, want stays zero. In frame 3 with depth 5
            // this concerns the cells with i % 5 = 4.
            if (e >= g) want = std::complex<double>(q[g][perm[i]]);
            ++i;
            break;
          }
          case drm_cells::CELL_FAC: want = std::complex<double>(fac[f++]); break;
          // Whatever is neither data nor FAC must match the value the plan gives for that place.
          default: want = plan.pilots[sym][c];
        }
        worst = std::max(worst, std::abs(got[at] - want));
      }
    // The counts show that the walk met every data cell of the plan and all 45 FAC cells; a
    // shifted layout could otherwise go unnoticed.
    EXPECT_EQ(i, cells);
    EXPECT_EQ(f, 45u);
    EXPECT_LT(worst, 2e-4) << "frame " << e;
  }
}

TEST(TxFrames, CellsOfShortInterleavedFrames) {
  auto p = worked_params();
  check_frames(p, {0, 1, 5});
  // The changes add up, as p is not reset: the last call still runs narrow and without the outer
  // code.
  p.mode = 0;
  p.wide = false;
  p.qam = 2;
  p.rs = 0;
  check_frames(p, {2});
  p.mode = 2;
  p.qam = 0;
  check_frames(p, {4});
}

TEST(TxFrames, CellsOfLongInterleavedFrames) {
  auto p = worked_params();
  p.long_interleave = true;
  // Frames 0 and 3 still have zero cells, frame 4 is the first with cells from five packets, and
  // frame 7 lies beyond the start.
  check_frames(p, {0, 3, 4, 7});
}

TEST(TxFrames, CellsOfTheFastMode) {
  DrmTxParams p;
  p.turbo = true;
  p.rate = 2;
  p.mode = 0;
  p.qam = 1;
  p.label = "Q1AAA";
  // The outer code stays at its default level here, so fast-mode frames are also checked on a
  // protected body.
  check_frames(p, {0, 6});
  p.long_interleave = true;
  p.qam = 2;
  p.mode = 1;
  p.rate = 3;
  check_frames(p, {5});
}

TEST(TxFrames, LongInterleavingStartsWithZeroCells) {
  auto p = worked_params();
  p.long_interleave = true;
  auto out = drm_tx::modulate_object(p, "x.jpg", std::nullopt, test_file(800), 1, std::nullopt);
  ASSERT_TRUE(out);
  const auto plan = drm_tx::cell_plan(p);
  const auto got = test_support::frame_cells(*out, plan, 0, 0.3 / std::sqrt(drm_tx::frame_power(plan)));
  std::size_t i = 0, at = 0, real = 0;
  for (std::size_t s = 0; s < plan.symbols; ++s)
    for (std::size_t c = 0; c < plan.carriers(); ++c, ++at) {
      if (plan.kinds[s][c] != drm_cells::CELL_DATA) continue;
      // In frame 0 only the data cells whose index is a multiple of five belong to packet 0. The
      // other four residues wait for packets that do not exist yet.
      if (i % 5 == 0) {
        EXPECT_GT(std::abs(got[at]), 0.4) << i;
        ++real;
      } else {
        EXPECT_LT(std::abs(got[at]), 2e-4) << i;
      }
      ++i;
    }
  // This is the count divided by five and rounded up: 11 data cells would give 3, at 0, 5 and 10.
  EXPECT_EQ(real, (plan.count(drm_cells::CELL_DATA) + 4) / 5);
}

TEST(TxFrames, LevelAndContinuity) {
  for (const std::uint64_t mode : {0u, 1u, 2u}) {
    auto p = worked_params();
    p.mode = mode;
    auto out = drm_tx::modulate_object(p, "x.jpg", std::nullopt, test_file(3000), 1, std::nullopt);
    ASSERT_TRUE(out);
    double sum = 0.0;
    for (const float v : *out) sum += static_cast<double>(v) * v;
    // 0.3/√P per cell of unit mean power: 0.3/√2 for the real output.
    EXPECT_NEAR(std::sqrt(sum / static_cast<double>(out->size())), 0.3 / std::sqrt(2.0), 0.01) << mode;
    // The cyclic prefix: the cells read from the useful part of a symbol rebuild its first
    // guard_len samples, with the 350 Hz shift running on from the frames' first sample.
    const auto plan = drm_tx::cell_plan(p);
    // The symbol examined is the third one of the second frame. start is the first sample of its
    // guard interval, which comes before the useful part.
    const std::size_t n = plan.fft_len, g = plan.guard_len, start = 19200 + 2 * (n + g);
    const double w = 2.0 * std::numbers::pi * 350.0 / 48000.0;
    // A gain of 1 leaves the cells at the scale of the samples, so the rebuilt wave can be
    // compared with them directly.
    const auto cells = test_support::symbol_cells(*out, plan, 1, 2, 1.0);
    double worst = 0.0;
    for (std::size_t u = 0; u < g; ++u) {
      std::complex<double> v{};
      // Guard sample u repeats useful sample n − g + u, so the last guard sample equals the last
      // one of the symbol, n − 1.
      const double t = static_cast<double>(n - g + u);
      for (std::size_t c = 0; c < plan.carriers(); ++c)
        v += cells[c] * std::polar(1.0, 2.0 * std::numbers::pi * (plan.kmin + static_cast<int>(c)) * t / n);
      // The phase of the shift is counted from sample 0 of the transmission. A shift restarted at
      // each symbol would not match here.
      const double m = static_cast<double>(start + u);
      worst = std::max(worst, std::abs(static_cast<double>((*out)[start + u]) - (v * std::polar(1.0, w * m)).real()));
    }
    EXPECT_LT(worst, 1e-5) << mode;
  }
}

// The receiving side's undoing of the layout, written here from the layout alone: the MSC cells
// read back from every frame, de-interleaved (packet p's cell Π(i) rides in frame p + i mod D),
// decoded, and handed to the MOT assembly, which must deliver the file.
std::optional<drm_mot::MotObject> receive(const DrmTxParams& p, std::span<const float> samples) {
  const auto plan = drm_tx::cell_plan(p);
  const double gain = 0.3 / std::sqrt(drm_tx::frame_power(plan));
  // A transmission is a whole number of frames, so the division leaves nothing over.
  const std::size_t cells = plan.count(drm_cells::CELL_DATA), frames = samples.size() / 19200;
  const std::size_t depth = p.long_interleave ? 5 : 1;
  std::vector<std::vector<std::complex<float>>> msc(frames);
  for (std::size_t e = 0; e < frames; ++e) {
    const auto all = test_support::frame_cells(samples, plan, e, gain);
    std::size_t at = 0;
    for (std::size_t s = 0; s < plan.symbols; ++s)
      for (std::size_t c = 0; c < plan.carriers(); ++c, ++at)
        if (plan.kinds[s][c] == drm_cells::CELL_DATA) msc[e].push_back(std::complex<float>(all[at]));
  }
  const auto perm = drm_fec::interleaver_permutation(cells, 5);
  const auto conv = drm_fec::msc_plan(drm_tx::qam(p), p.protection, cells);
  // Without the fast mode the code object stays empty, and the loop below does not touch it.
  const auto ldpc = p.turbo ? turbo_fec::LdpcCode::create(cells, p.qam + 1, p.rate) : turbo_fec::LdpcCode{};
  const std::vector<float> weights(cells, 1.0f);
  const std::size_t size = drm_tx::segment_size(p, plan);
  drm_mot::MotAssembler rx;
  std::optional<drm_mot::MotObject> got;
  // A packet needs its own frame and the depth − 1 after it. Nine frames with depth 5 give packets
  // 0 to 4; the copies sent at the end are there so that the last real packets are complete.
  for (std::size_t packet = 0; packet + depth <= frames; ++packet) {
    std::vector<std::complex<float>> q(cells);
    // The inverse of the mapping in check_frames: data cell i of frame packet + i % depth goes
    // back to place perm[i].
    for (std::size_t i = 0; i < cells; ++i) q[perm[i]] = msc[packet + i % depth][i];
    std::vector<std::uint8_t> bits;
    if (p.turbo) {
      // A block that fails to decode is skipped and does not reach packets_bad. It shows up as a
      // missing object if no copy of the packet fills the gap.
      auto decoded = turbo_fec::decode(ldpc, q, weights);
      if (!decoded) continue;
      bits = *decoded;
      // The same call as on the sending side restores the bits, because scrambling twice cancels
      // out. The convolutional path needs no such step here, as the output of viterbi_decode is
      // used as it comes.
      drm_fec::disperse(bits);
    } else {
      bits = drm_fec::viterbi_decode(conv, q, weights);
    }
    Bytes bytes(size, 0);
    // Only the first 8·size bits are packed, top bit first, so the padding of a fast-mode block is
    // left out.
    for (std::size_t b = 0; b < 8 * size; ++b) bytes[b / 8] = static_cast<std::uint8_t>(bytes[b / 8] << 1 | bits[b]);
    // Repeated packets may arrive after the file is complete, so the loop goes on and keeps the
    // last object delivered.
    if (auto object = drm_mot::decode_data_group(rx, bytes)) got = std::move(object);
  }
  // Every packet that was decoded must be intact, the repeated ones included, even when the object
  // was already complete.
  EXPECT_EQ(rx.packets_bad, 0u);
  return got;
}

TEST(TxFrames, FramesDecodeBackToTheFile) {
  const Bytes file = test_file(1500, 5);
  auto conv = worked_params();
  auto fast = conv;
  fast.turbo = true;
  fast.rate = 3;
  fast.mode = 2;
  fast.long_interleave = true;
  auto plain = conv;
  plain.rs = 0;
  plain.qam = 2;
  plain.mode = 0;
  plain.wide = false;
  // The three cases cover the convolutional code with the outer code, the fast mode with long
  // interleaving, and a narrow transmission without the outer code.
  for (const auto& p : {conv, fast, plain}) {
    auto out = drm_tx::modulate_object(p, "carte.png", 321, file, 1, std::nullopt);
    ASSERT_TRUE(out);
    const auto object = receive(p, *out);
    ASSERT_TRUE(object) << p.turbo << " " << p.rs;
    // The first two cases travel at outer-code level 2 under a changed name. receive does no outer
    // decoding of its own, so the plain name and bytes must come out of the MOT assembly.
    EXPECT_EQ(object->name, "carte.png");
    EXPECT_EQ(object->transport_id, 321);
    EXPECT_EQ(object->bytes, file);
  }
  // A segment request goes out under its own name and unprotected, whatever the outer-code level.
  ASSERT_EQ(conv.rs, 2u);
  const Bytes report = {'4', '7', '1', '1', '\n', '3', '\n'};
  auto out = drm_tx::modulate_object(conv, "bsr.bin", 2, report, 1, std::nullopt);
  ASSERT_TRUE(out);
  const auto object = receive(conv, *out);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->name, "bsr.bin");
  // The report must come back byte for byte under the name it was given, although conv asks for
  // level 2.
  EXPECT_EQ(object->bytes, report);
}

TEST(TxFrames, RefusesWhatCannotBeSent) {
  auto p = worked_params();
  p.rs = 1;
  // One byte more than level 1 accepts, so the limit itself is what gets tested.
  const Bytes big(drm_rs::max_file_size(1) + 1, 0);
  auto refused = drm_tx::modulate_object(p, "gros.bin", std::nullopt, big, 1, std::nullopt);
  ASSERT_FALSE(refused);
  // The message of the outer code must reach the caller unchanged.
  EXPECT_EQ(refused.error(), drm_rs::encode(big, "bin", 1).error());
  // Without the outer code, more segments than 15-bit numbers hold.
  p.rs = 0;
  // With these parameters a segment holds 149 bytes, so 32768 full segments and one more byte make
  // 32769. The highest number, 32768, no longer fits in 15 bits, which end at 32767.
  const Bytes many(32768 * 149 + 1, 0);
  auto wrapped = drm_tx::modulate_object(p, "gros.bin", std::nullopt, many, 1, std::nullopt);
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error(), "Fichier trop volumineux pour un envoi : 32769 segments, 32768 au plus");
}

}  // namespace
