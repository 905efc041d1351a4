// Line pixel decoding: pixel values from demodulated products, the families' layouts, the Scottie
// scans before the sync and the Robot 36 alternating colour differences.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sstv/line_decode.hpp"
#include "sstv/rx_fixtures.hpp"

namespace {

using sstv_modes::ModeFamily;
using vis::Product;

constexpr double R = 48000.0;

// Unit products whose phase step is that of each segment's frequency.
std::vector<Product> products(const std::vector<rx_fixtures::Tone>& segments, double rate = R) {
  std::vector<Product> p;
  double end = 0.0;
  for (const auto& s : segments) {
    end += s.seconds * rate;
    const double step = 2.0 * std::numbers::pi * (s.hz - 1900.0) / rate;
    while (static_cast<double>(p.size()) < std::round(end))
      p.emplace_back(s.hz == 0.0 ? Product(0, 0)
                                 : Product(static_cast<float>(std::cos(step)), static_cast<float>(std::sin(step))));
  }
  return p;
}

TEST(PixelValue, MapsFrequencyAndWeighsPartialSamples) {
  struct Case {
    double hz, value;
  } table[] = {{1500, 0}, {1900, 127.5}, {2300, 255}, {2100, 191.25}, {1200, 0}, {2600, 255}};
  for (const auto& c : table) {
    const auto p = products({{0.01, c.hz}});
    EXPECT_NEAR(sstv::pixel_value(p, R, 0.0, 0.01, 3, 10), c.value, 1e-3) << c.hz;
  }
  // Half of sample 0 (1500 Hz) and half of sample 1 (2300 Hz): equal weights, mean phase 1900 Hz.
  const auto two = products({{1 / R, 1500}, {1 / R, 2300}});
  EXPECT_NEAR(sstv::pixel_value(two, R, 0.5 / R, 1.0 / R, 0, 1), 127.5, 1e-3);
  // A span running past the end uses what exists; one wholly past it, or before index 0, gives 0.
  const auto short_line = products({{0.001, 2100}});
  EXPECT_NEAR(sstv::pixel_value(short_line, R, 0.0005, 0.002, 0, 1), 191.25, 1e-3);
  EXPECT_EQ(sstv::pixel_value(short_line, R, 0.002, 0.001, 0, 1), 0.0);
  EXPECT_EQ(sstv::pixel_value(short_line, R, -0.01, 0.005, 0, 1), 0.0);
  EXPECT_EQ(sstv::pixel_value({}, R, 0.0, 0.01, 0, 4), 0.0);
  EXPECT_EQ(sstv::pixel_value(short_line, R, 0.0, 0.001, 0, 0), 0.0);
}

// Reading a decimated store through the repeating view gives what the expanded samples give.
TEST(PixelValue, RepeatedViewMatchesExpandedSamples) {
  std::vector<Product> store;
  for (int j = 0; j < 40; ++j) {
    const double a = 0.3 * std::sin(0.7 * j);
    store.emplace_back(static_cast<float>(3 * std::cos(a)), static_cast<float>(3 * std::sin(a)));
  }
  for (std::size_t repeat : {1u, 2u, 3u}) {
    for (std::size_t skip : {0u, 1u, 2u, 5u}) {
      const std::size_t n = 40 * repeat - skip - 3;
      std::vector<Product> expanded;
      for (std::size_t i = 0; i < n; ++i) expanded.push_back(store[(i + skip) / repeat]);
      const sstv::ProductView view(store.data(), n, repeat, skip);
      for (std::size_t x = 0; x < 7; ++x) {
        const double t = -0.0001 + 0.00003 * static_cast<double>(x);
        EXPECT_NEAR(sstv::pixel_value(view, R, t, 0.0021, x, 7), sstv::pixel_value(expanded, R, t, 0.0021, x, 7), 1e-4)
            << repeat << " " << skip << " " << x;
      }
    }
  }
}

TEST(PixelValue, ByteConversion) {
  EXPECT_EQ(sstv::to_byte(127.5), 128);
  EXPECT_EQ(sstv::to_byte(127.49), 127);
  EXPECT_EQ(sstv::to_byte(-3.0), 0);
  EXPECT_EQ(sstv::to_byte(255.6), 255);
  EXPECT_EQ(sstv::to_byte(std::nan("")), 0);
}

struct Steady {
  const char* mode;
  double hz;  // 0: silence
  std::uint8_t r, g, b;
};

// A steady 1900 Hz line reads 127.5 in every scan: byte 128 where colours are sent directly, and
// through the YCbCr conversion (Cr = Cb = 127.5) (127, 128, 127); a Robot 36 line of unclear kind
// uses neutral Cb. Silence is black where colours are
// sent directly and (0, 135, 0) where Y, Cr and Cb are all 0.
TEST(DecodeLine, SteadyLinesPerFamily) {
  const Steady table[] = {
      {"Martin 1", 1900, 128, 128, 128},
      {"Wraase SC2-180", 1900, 128, 128, 128},
      {"PD120", 1900, 127, 128, 127},
      {"Robot 72", 1900, 127, 128, 127},
      {"Robot 36", 1900, 127, 128, 128},
      {"Martin 1", 0, 0, 0, 0},
      {"Wraase SC2-180", 0, 0, 0, 0},
      {"Scottie 1", 0, 0, 0, 0},
      {"PD50", 0, 0, 135, 0},
      {"Robot 72", 0, 0, 135, 0},
      {"Robot 36", 0, 0, 91, 0},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.hz));
    const auto& mode = rx_fixtures::mode_named(c.mode);
    std::vector<std::uint8_t> canvas(mode.width * mode.height * 3, 7);
    sstv::LineDecoderState st;
    const auto p = products({{sstv_modes::time_after_sync(mode), c.hz}});
    sstv_modes::decode_line(st, p, R, mode, 4, canvas);
    const std::size_t rows = mode.family == ModeFamily::Pd ? 2 : 1;
    for (std::size_t row = 3; row < 7; ++row)
      for (std::size_t x : {std::size_t{0}, mode.width / 2, mode.width - 1}) {
        const std::uint8_t* px = &canvas[(row * mode.width + x) * 3];
        if (row >= 4 && row < 4 + rows) {
          EXPECT_EQ(px[0], c.r) << row << "," << x;
          EXPECT_EQ(px[1], c.g) << row << "," << x;
          EXPECT_EQ(px[2], c.b) << row << "," << x;
        } else {
          EXPECT_EQ(px[0], 7) << "row " << row << " untouched";
        }
      }
  }
}

TEST(DecodeLine, LayoutsPlaceEachScan) {
  // Martin: green, blue, red scans at their offsets after the sync.
  const auto& m1 = rx_fixtures::mode_named("Martin 1");
  const double s = m1.scan_seconds;
  std::vector<std::uint8_t> canvas(m1.width * m1.height * 3);
  sstv::LineDecoderState st;
  sstv_modes::decode_line(
      st,
      products(
          {{0.000572, 1500}, {s, 2300}, {0.000572, 1500}, {s, 1500}, {0.000572, 1500}, {s, 2100}, {0.000572, 1500}}),
      R, m1, 0, canvas);
  const std::uint8_t* px = &canvas[(160) * 3];
  EXPECT_EQ(px[0], 191);
  EXPECT_EQ(px[1], 255);
  EXPECT_EQ(px[2], 0);

  // Scottie without a scan start yet: red only. With one, green and blue come from the scans
  // before the sync.
  const auto& sc = rx_fixtures::mode_named("Scottie 1");
  const double ss = sc.scan_seconds;
  std::vector<std::uint8_t> sc_canvas(sc.width * sc.height * 3);
  sstv::LineDecoderState sst;
  const auto after = products({{0.0015, 1500}, {ss, 2300}});
  sstv_modes::decode_line(sst, after, R, sc, 0, sc_canvas);
  EXPECT_EQ(sc_canvas[160 * 3], 255);
  EXPECT_EQ(sc_canvas[160 * 3 + 1], 0);
  EXPECT_EQ(sc_canvas[160 * 3 + 2], 0);
  const auto before = products({{0.002, 1500}, {0.0015, 1500}, {ss, 2100}, {0.0015, 1500}, {ss, 1700}, {0.009, 1200}});
  sstv::line_start(sst, before, R, sc);
  ASSERT_EQ(sst.green.size(), 320u);
  ASSERT_EQ(sst.blue.size(), 320u);
  EXPECT_NEAR(sst.green[160], 191.25, 0.01);
  EXPECT_NEAR(sst.blue[160], 63.75, 0.01);
  sstv_modes::decode_line(sst, after, R, sc, 1, sc_canvas);
  const std::uint8_t* row1 = &sc_canvas[(320 + 160) * 3];
  EXPECT_EQ(row1[0], 255);
  EXPECT_EQ(row1[1], 191);
  EXPECT_EQ(row1[2], 64);

  // Pd: the last row of the canvas is written, the one past it is not.
  const auto& pd = rx_fixtures::mode_named("PD50");
  std::vector<std::uint8_t> tiny(pd.width * 3, 0);  // a canvas of one row
  sstv::LineDecoderState pst;
  sstv_modes::decode_line(pst, products({{sstv_modes::time_after_sync(pd), 1900}}), R, pd, 0, tiny);
  EXPECT_EQ(tiny[1], 128);
  std::vector<std::uint8_t> none(pd.width * 3, 0);
  sstv_modes::decode_line(pst, products({{sstv_modes::time_after_sync(pd), 1900}}), R, pd, 1, none);
  EXPECT_EQ(none[0], 0);
}

// Robot 36 lines: Y at 1900 Hz, the kind tone in the separator, then the colour difference.
std::vector<Product> robot_line(double kind_hz, double chroma_hz) {
  return products({{0.003, 1500}, {0.088, 1900}, {0.0045, kind_hz}, {0.0015, 1900}, {0.044, chroma_hz}});
}

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

Rgb at(const std::vector<std::uint8_t>& c, std::size_t row) {
  const std::uint8_t* p = &c[(row * 320 + 100) * 3];
  return {p[0], p[1], p[2]};
}

TEST(DecodeLine, Robot36AlternatingColour) {
  const auto& mode = rx_fixtures::mode_named("Robot 36");
  std::vector<std::uint8_t> canvas(320 * 240 * 3);
  sstv::LineDecoderState st;
  const Rgb black{0, 0, 0};
  const Rgb cr_only{216, 82, 128};    // Y 127.5, Cr 191.25, Cb neutral
  const Rgb full{216, 104, 14};       // Y 127.5, Cr 191.25, Cb 63.75
  const Rgb cr2_old_cb{73, 177, 14};  // Y 127.5, Cr 89.25, Cb 63.75

  // Row 0 with an unclear kind tone: an even row carries Cr, drawn with neutral Cb.
  sstv_modes::decode_line(st, robot_line(1900, 2100), R, mode, 0, canvas);
  EXPECT_EQ(st.previous_kind, sstv::ChromaKind::Cr);
  EXPECT_EQ(at(canvas, 0), cr_only);
  // Row 1 carries Cb (2300 Hz kind tone) and redraws row 0 with it.
  sstv_modes::decode_line(st, robot_line(2300, 1700), R, mode, 1, canvas);
  EXPECT_EQ(st.previous_kind, sstv::ChromaKind::Cb);
  EXPECT_EQ(at(canvas, 1), full);
  EXPECT_EQ(at(canvas, 0), full);
  // Two Cr lines in a row (a Cb line lost): the first keeps the older Cb.
  sstv_modes::decode_line(st, robot_line(1500, 1780), R, mode, 2, canvas);
  EXPECT_EQ(at(canvas, 2), cr2_old_cb);
  sstv_modes::decode_line(st, robot_line(1500, 1780), R, mode, 3, canvas);
  sstv_modes::decode_line(st, robot_line(2300, 1900), R, mode, 4, canvas);
  EXPECT_EQ(at(canvas, 2), cr2_old_cb);  // not redrawn: only the Cr line just before is
  EXPECT_NE(at(canvas, 3), cr2_old_cb);
  // A Cb line after a Cb line redraws nothing above it.
  const Rgb row4 = at(canvas, 4);
  const Rgb row3 = at(canvas, 3);
  sstv_modes::decode_line(st, robot_line(2300, 1500), R, mode, 5, canvas);
  EXPECT_EQ(at(canvas, 4), row4);
  EXPECT_EQ(at(canvas, 3), row3);
  EXPECT_EQ(at(canvas, 6), black);
  // An unclear kind after a Cb line is taken as Cr.
  sstv_modes::decode_line(st, robot_line(1900, 1900), R, mode, 7, canvas);
  EXPECT_EQ(st.previous_kind, sstv::ChromaKind::Cr);
}

}  // namespace
