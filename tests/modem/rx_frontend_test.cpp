// Receiver front end, symbol demodulation, channel estimate and FAC decoding, on inputs built
// directly (tones, synthetic symbols, coded FAC cells).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>

#include "modem/drm_fec.hpp"
#include "modem/drm_rx.hpp"

namespace {

using drm_rx::Complex;
using drm_rx::Receiver;
constexpr double kPi = std::numbers::pi;

std::vector<float> tone(double hz, double rate, std::size_t n, double amplitude = 0.5) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amplitude * std::cos(2.0 * kPi * hz * i / rate));
  return x;
}

// Mean frequency and amplitude of the baseband after the filter has settled.
struct Measured {
  double hz = 0.0;
  double amplitude = 0.0;
};
Measured measure(const std::vector<Complex>& y) {
  const std::size_t from = y.size() / 2;
  std::complex<double> turn = 0.0;
  double amp = 0.0;
  for (std::size_t i = from + 1; i < y.size(); ++i) {
    turn += std::complex<double>(y[i] * std::conj(y[i - 1]));
    amp += std::abs(y[i]);
  }
  return {std::arg(turn) * 12000.0 / (2.0 * kPi), amp / static_cast<double>(y.size() - from - 1)};
}

TEST(RxFrontEnd, ConstructionFollowsTheRate) {
  struct Case {
    std::uint32_t rate;
    std::size_t taps;
    bool decimate;
    std::uint64_t factor;
    double step;
  };
  for (const auto& c :
       {Case{48000, 481, true, 4, 4.0}, Case{44100, 441, false, 3, 3.675}, Case{12000, 121, true, 1, 1.0},
        Case{96000, 961, true, 8, 8.0}, Case{8000, 81, false, 0, 8000.0 / 12000.0}}) {
    SCOPED_TRACE(c.rate);
    const auto rx = Receiver::create(c.rate);
    const auto& front = rx.inspect().front;
    EXPECT_EQ(front.taps().size(), c.taps);
    EXPECT_EQ(front.decimating(), c.decimate);
    EXPECT_EQ(front.factor(), c.factor);
    EXPECT_DOUBLE_EQ(front.step(), c.step);
    EXPECT_NEAR(std::accumulate(front.taps().begin(), front.taps().end(), 0.0), 1.0, 1e-5);
    EXPECT_EQ(rx.inspect().twiddles.size(), 3u);
    EXPECT_FALSE(rx.locked());
    EXPECT_EQ(rx.status().mode, 255);
    EXPECT_EQ(rx.status().qam, 255);
    EXPECT_FALSE(rx.status().bandwidth);
  }
}

// The filter's length follows the rate up to the highest capture rate; a rate above it (a file
// may declare any) has no filter and gives no output, so the receiver's buffers stay empty.
TEST(RxFrontEnd, RatesAboveTheHighestGiveNoOutput) {
  const auto highest = Receiver::create(drm_rx::MAX_CAPTURE_RATE);
  EXPECT_EQ(highest.inspect().front.taps().size(), 7681u);
  EXPECT_EQ(highest.inspect().front.factor(), 64u);
  for (const std::uint32_t rate : {0u, drm_rx::MAX_CAPTURE_RATE + 1, 1000000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(rate);
    auto rx = Receiver::create(rate);
    EXPECT_LE(rx.inspect().front.taps().size(), 1u);  // the identity of an unset filter
    for (int i = 0; i < 10; ++i) rx.process(tone(1000.0, 48000, 48000));
    EXPECT_EQ(rx.end(), 0u);
    EXPECT_TRUE(rx.inspect().baseband.empty());
    EXPECT_EQ(rx.inspect().front.pending(), 0u);
    EXPECT_FALSE(rx.status().synced);
  }
}

TEST(RxFrontEnd, LowpassTapsAreABlackmanSinc) {
  const auto taps = drm_rx::lowpass_taps(240, 1320.0 / 48000, 481);
  ASSERT_EQ(taps.size(), 481u);
  EXPECT_FLOAT_EQ(taps[240], static_cast<float>(2.0 * 1320.0 / 48000));  // window 1 at the centre
  EXPECT_NEAR(taps[0], 0.0f, 1e-12);                                     // window 0 at the ends
  for (std::size_t i = 0; i < 240; ++i) EXPECT_FLOAT_EQ(taps[i], taps[480 - i]);
  const double w = 0.42 - 0.5 * std::cos(2 * kPi * 100 / 480) + 0.08 * std::cos(4 * kPi * 100 / 480);
  EXPECT_NEAR(taps[100], w * std::sin(2 * kPi * 0.0275 * -140) / (kPi * -140), 1e-7);
  // A single tap has no window to speak of and stays finite.
  const auto one = drm_rx::lowpass_taps(0, 0.25, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FLOAT_EQ(one[0], 0.5f);
}

// A tone at a Hz comes out at a − 350 Hz with its amplitude, at every rate; outside the pass band
// it is gone, and at the band edges it is halved (the filter's cut-off).
TEST(RxFrontEnd, ToneLandsAt350HzBelowWithThePassBand) {
  struct Case {
    double hz;
    double gain;
    double tolerance;
  };
  const Case cases[] = {{350, 0.88, 0.03}, {1000, 1.0, 0.01}, {600, 1.0, 0.01}, {2500, 1.0, 0.01},
                        {240, 0.5, 0.03},  {2880, 0.5, 0.03}, {0, 0.0, 0.01},   {3400, 0.0, 0.01}};
  for (const std::uint32_t rate : {48000u, 44100u, 12000u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << rate << " Hz, tone " << c.hz);
      drm_rx::FrontEnd front(rate);
      std::vector<Complex> baseband;
      front.process(tone(c.hz, rate, rate / 2), baseband);
      const auto m = measure(baseband);
      EXPECT_NEAR(m.amplitude, 0.5 * c.gain, 0.5 * c.tolerance);
      if (c.gain > 0.8) {
        EXPECT_NEAR(m.hz, c.hz - 350.0, 0.01);
      }
    }
  }
}

TEST(RxFrontEnd, OutputRateIs12kHzWhateverTheBlocks) {
  for (const std::uint32_t rate : {48000u, 44100u, 12000u}) {
    SCOPED_TRACE(rate);
    const auto x = tone(1234.5, rate, rate);  // one second
    drm_rx::FrontEnd whole_front(rate);
    std::vector<Complex> whole;
    whole_front.process(x, whole);
    EXPECT_NEAR(static_cast<double>(whole.size()), 12000.0, 3.0);
    for (const std::size_t block : {1u, 480u, 4800u}) {
      drm_rx::FrontEnd front(rate);
      std::vector<Complex> baseband;
      for (std::size_t i = 0; i < x.size(); i += block)
        front.process(std::span(x).subspan(i, std::min(block, x.size() - i)), baseband);
      ASSERT_EQ(baseband.size(), whole.size()) << block;
      // The resampler's position loses whole samples at different moments: rounding only.
      float worst = 0.0f;
      for (std::size_t i = 0; i < baseband.size(); ++i) worst = std::max(worst, std::abs(baseband[i] - whole[i]));
      EXPECT_LE(worst, front.decimating() ? 0.0f : 1e-5f) << block;
      EXPECT_LE(front.pending(), 4u);
    }
  }
}

// A baseband buffer holding one synthetic symbol: carriers k with values Z_k, a cyclic prefix of
// Tg samples, and a frequency offset; its first sample has the index `base`.
std::vector<Complex> with_symbol(std::uint64_t tu, std::uint64_t tg, const std::vector<std::pair<int, Complex>>& cells,
                                 double offset, std::uint64_t base) {
  std::vector<Complex> baseband(tu + tg);
  for (std::uint64_t n = 0; n < tu + tg; ++n) {
    std::complex<double> v = 0.0;
    for (const auto& [k, z] : cells)
      v += std::complex<double>(z) * std::polar(1.0, 2 * kPi * k * (static_cast<double>(n) - tg) / tu);
    v *= std::polar(1.0, 2 * kPi * offset * static_cast<double>(base + n) / 12000.0);
    baseband[n] = Complex(v);
  }
  return baseband;
}

TEST(RxDemod, CarriersComeBackIncludingThoseBelowZero) {
  struct Case {
    std::uint64_t tu, tg;
    double offset;
    std::uint64_t base;
  };
  for (const auto& c : {Case{288, 32, 0.0, 0}, Case{256, 64, 17.5, 100000}, Case{160, 80, -230.0, 7}}) {
    SCOPED_TRACE(c.tu);
    const std::vector<std::pair<int, Complex>> cells = {
        {-9, {1, 0}}, {-1, {0, -1}}, {2, {0.5f, 0.5f}}, {17, {-1, 1}}, {30, {0.2f, -0.7f}}};
    const auto baseband = with_symbol(c.tu, c.tg, cells, c.offset, c.base);
    const auto twiddles = Receiver::create(12000).inspect().twiddles;  // Tu 288, 256 and 160
    const auto x =
        drm_rx::demod_symbol(baseband, c.base, twiddles, static_cast<double>(c.base), c.tu, c.tg, c.offset, -10, 31);
    ASSERT_EQ(x.size(), 42u);
    for (int k = -10; k <= 31; ++k) {
      Complex want{};
      for (const auto& [ck, z] : cells)
        if (ck == k) want = z;
      const Complex got = x[static_cast<std::size_t>(k + 10)] / static_cast<float>(c.tu);
      EXPECT_NEAR(got.real(), want.real(), 1e-4) << k;
      EXPECT_NEAR(got.imag(), want.imag(), 1e-4) << k;
    }
  }
}

TEST(RxChannel, EstimateInterpolatesBetweenReferences) {
  const auto plan = drm_cells::CellPlan::create(drm_cells::RobustnessMode::B, false);
  const std::size_t k_count = plan.carriers();
  // The channel: a linear slope across the carriers, constant in time; symbols 15..29 and 30, 31.
  const auto channel = [](std::size_t k) { return Complex(1.0f + 0.01f * k, -0.5f + 0.02f * k); };
  drm_rx::SymbolMap map;
  for (std::uint64_t j = 15; j < 32; ++j) {
    std::vector<Complex> v(k_count);
    for (std::size_t k = 0; k < k_count; ++k)
      v[k] = plan.kinds[j % 15][k] == drm_cells::CELL_REFERENCE ? Complex(plan.pilots[j % 15][k]) * channel(k)
                                                                : Complex(3.0f, 3.0f);  // data, which must not count
    map.emplace(j, v);
  }
  const auto h = drm_rx::estimate_channel(plan, map, 15, 15);
  ASSERT_EQ(h.size(), 15u);
  for (std::size_t s = 0; s < 15; ++s)
    for (std::size_t k = 0; k < k_count; ++k) {
      EXPECT_NEAR(h[s][k].real(), channel(k).real(), 1e-4) << s << " " << k;
      EXPECT_NEAR(h[s][k].imag(), channel(k).imag(), 1e-4) << s << " " << k;
    }
  // Outside the symbols of the map, each reference carrier keeps its nearest value.
  const auto later = drm_rx::estimate_channel(plan, map, 40, 1);
  EXPECT_NEAR(later[0][20].real(), channel(20).real(), 1e-4);
}

// 48 FAC bits with their CRC from the field values.
struct Fields {
  unsigned identity = 3;
  bool wide = false, long_off = true, not64 = true, protection = false, conv = true;
  unsigned rate = 0;
  bool q4 = false;
  std::array<std::uint8_t, 3> label{};
};
std::vector<std::uint8_t> fac_bits(const Fields& f) {
  std::vector<std::uint8_t> b;
  const auto put = [&](unsigned v, unsigned width) {
    for (unsigned i = width; i-- > 0;) b.push_back(static_cast<std::uint8_t>(v >> i & 1));
  };
  put(f.identity, 2), put(f.wide, 1), put(f.long_off, 1), put(f.not64, 1), put(f.protection, 1), put(f.conv, 1);
  put(f.rate, 2), put(f.q4, 1);
  for (const auto c : f.label) put(c, 7);
  put(0, 9);
  std::array<std::uint8_t, 5> bytes{};
  for (std::size_t i = 0; i < 40; ++i) bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] << 1 | b[i]);
  put(drm_fec::crc(8, bytes), 8);
  return b;
}
std::vector<std::uint8_t> bits_of(std::initializer_list<std::uint8_t> bytes) {
  std::vector<std::uint8_t> b;
  for (const auto v : bytes)
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> i & 1));
  return b;
}

TEST(RxFac, FieldsAreRead) {
  using drm_cells::Qam;
  struct Case {
    Fields fields;
    std::uint64_t frame;
    Qam qam;
    std::optional<std::uint64_t> turbo;
  };
  const Case cases[] = {
      {{.identity = 3}, 0, Qam::Q16, std::nullopt},
      {{.identity = 1}, 1, Qam::Q16, std::nullopt},
      {{.identity = 2}, 2, Qam::Q16, std::nullopt},
      {{.identity = 0}, 0, Qam::Q16, std::nullopt},
      {{.not64 = true, .q4 = true}, 0, Qam::Q4, std::nullopt},
      {{.not64 = false, .q4 = false}, 0, Qam::Q64, std::nullopt},
      {{.not64 = false, .q4 = true}, 0, Qam::Q64, std::nullopt},
      {{.conv = false, .rate = 2}, 0, Qam::Q16, 2},
      {{.conv = false, .rate = 3}, 0, Qam::Q16, 3},
      {{.conv = false, .rate = 0}, 0, Qam::Q16, 0},
  };
  for (const auto& c : cases) {
    const auto fac = drm_rx::parse_fac(fac_bits(c.fields));
    ASSERT_TRUE(fac);
    EXPECT_EQ(fac->frame, c.frame);
    EXPECT_EQ(fac->qam, c.qam);
    EXPECT_EQ(fac->turbo, c.turbo);
  }
  // The worked blocks of the transmitter: wide, no long interleaving, 16-QAM, protection, label
  // ABCDE; and a fast-mode frame, narrow, long interleaving, 64-QAM, rate 2, label Q1AAA.
  const auto a = drm_rx::parse_fac(bits_of({0xFE, 0x20, 0xC2, 0x86, 0x00, 0x00}));
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (drm_rx::Fac{0, drm_cells::Bandwidth::Wide, false, Qam::Q16, 1, {'A', 'B', 'C'}, std::nullopt}));
  const auto b = drm_rx::parse_fac(bits_of({0x7E, 0x22, 0x45, 0x00, 0x00, 0x32}));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->frame, 1u);
  EXPECT_EQ(b->label, (std::array<std::uint8_t, 3>{'D', 'E', 0}));
  const auto t = drm_rx::parse_fac(bits_of({0xC1, 0x28, 0xB1, 0x82, 0x00, 0x26}));
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (drm_rx::Fac{0, drm_cells::Bandwidth::Narrow, true, Qam::Q64, 0, {'Q', '1', 'A'}, 2}));
  // A damaged CRC or a short block is refused.
  auto bad = fac_bits({.label = {'X', 'Y', 'Z'}});
  bad[20] ^= 1;
  EXPECT_FALSE(drm_rx::parse_fac(bad));
  const auto ok = fac_bits({});
  EXPECT_FALSE(drm_rx::parse_fac(std::span(ok).first(47)));
}

// FAC cells coded and placed on the plan's grid, with reference cells, through a channel gain.
TEST(RxFac, DecodedFromTheFrameCells) {
  const Fields fields{.identity = 1, .wide = true, .protection = true, .label = {'F', '4', 'X'}};
  const auto cells = drm_fec::scramble_and_encode(drm_fec::fac_plan(), fac_bits(fields));
  for (const auto mode : {drm_cells::RobustnessMode::A, drm_cells::RobustnessMode::B, drm_cells::RobustnessMode::E}) {
    const auto plan = drm_cells::CellPlan::create(mode, false);
    const Complex gain = std::polar(0.3f, 1.1f);
    drm_rx::SymbolMap map;
    std::size_t next = 0;
    for (std::uint64_t s = 0; s < plan.symbols; ++s) {
      std::vector<Complex> v(plan.carriers());
      for (std::size_t k = 0; k < v.size(); ++k) {
        if (plan.kinds[s][k] == drm_cells::CELL_FAC) v[k] = cells[next++] * gain;
        if (plan.kinds[s][k] == drm_cells::CELL_REFERENCE) v[k] = Complex(plan.pilots[s][k]) * gain;
      }
      map.emplace(plan.symbols + s, v);
    }
    const auto fac = drm_rx::decode_fac(plan, map, plan.symbols);
    ASSERT_TRUE(fac);
    EXPECT_EQ(*fac, (drm_rx::Fac{
                        1, drm_cells::Bandwidth::Wide, false, drm_cells::Qam::Q16, 1, {'F', '4', 'X'}, std::nullopt}));
    // A missing symbol gives nothing.
    map.erase(plan.symbols + 3);
    EXPECT_FALSE(drm_rx::decode_fac(plan, map, plan.symbols));
  }
}

}  // namespace
