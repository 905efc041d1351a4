// The fusion of receptions and the fingerprint grouping, on small made-up pictures: shift search,
// aligned copies, the choice of each line, noise scores, fingerprints and groups.
#include "library/fusion.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "library/fusion_fixture.hpp"

namespace {

using namespace fusion_test;
using fusion::Shift;

std::uint64_t line_sum(const fusion::FusionResult& r) {
  return std::accumulate(r.lines_taken.begin(), r.lines_taken.end(), std::uint64_t{0}) + r.median_lines +
         r.missing_lines;
}

bool row_is(const RgbPicture& p, std::size_t y, std::uint8_t value) {
  return std::all_of(p.pixel(0, y), p.pixel(0, y) + 3 * p.width, [&](std::uint8_t v) { return v == value; });
}

// One row of `w` pixels whose red channel alternates around 100 by `step`, green and blue 128:
// roughness 2 × step / 3, nothing clipped, no neighbours.
RgbPicture rough_row(std::size_t w, int step) {
  RgbPicture p = RgbPicture::filled(w, 1, 100, 128, 128);
  for (std::size_t x = 1; x < w; x += 2) p.pixel(x, 0)[0] = static_cast<std::uint8_t>(100 + step);
  return p;
}

TEST(FusionRows, ReceptionRule) {
  struct Case {
    const char* what;
    RgbPicture picture;
    bool received;
  };
  RgbPicture one_bright = RgbPicture::filled(50, 1, 0, 0, 0);
  one_bright.pixel(20, 0)[0] = 134;  // 0.299 × 134 ≈ 40.07
  RgbPicture almost = RgbPicture::filled(50, 1, 0, 0, 0);
  almost.pixel(20, 0)[0] = 133;  // ≈ 39.77, and the mean stays far below 6
  const Case cases[] = {
      {"black", RgbPicture::filled(50, 1, 0, 0, 0), false},
      {"one pixel at 40 or more", one_bright, true},
      {"one pixel just below 40", almost, false},
      {"dim but even: mean 7", RgbPicture::filled(50, 1, 7, 7, 7), true},
      {"dim: mean 5", RgbPicture::filled(50, 1, 5, 5, 5), false},
      {"mid grey", RgbPicture::filled(50, 1, 128, 128, 128), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fusion::received_rows(c.picture), std::vector<bool>{c.received});
  }
  EXPECT_EQ(fusion::received_rows(RgbPicture{0, 4, {}}), std::vector<bool>(4, false)) << "width 0: no row";
}

// (0.299 R + 0.587 G) + 0.114 B in 32-bit floats, one rounding a step: each of these differs in the
// last bit from 0.299 R + (0.587 G + 0.114 B), from the sum taken in 64-bit floats and from fused
// multiply-adds.
TEST(FusionRows, LuminanceInItsFloatOrder) {
  struct Case {
    std::uint8_t r, g, b;
    float luminance;
  };
  const Case cases[] = {
      {1, 1, 12, 0x1.208314p+1f},    {22, 40, 83, 0x1.3c28f4p+5f}, {64, 141, 245, 0x1.03aa8p+7f},
      {135, 55, 14, 0x1.28fbe6p+6f}, {255, 255, 255, 255.0f},      {0, 0, 0, 0.0f},
  };
  RgbPicture p = RgbPicture::filled(std::size(cases), 1, 0, 0, 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::uint8_t rgb[] = {cases[i].r, cases[i].g, cases[i].b};
    EXPECT_EQ(fusion::luminance(rgb), cases[i].luminance) << i;
    std::copy_n(rgb, 3, p.pixel(i, 0));
  }
  const std::vector<float> plane = fusion::luminance_plane(p);
  ASSERT_EQ(plane.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(plane[i], cases[i].luminance) << i;
}

TEST(FusionMerge, RefusesTooFewOrMismatchedReceptions) {
  const RgbPicture a = detailed(320, 256, 1), b = detailed(320, 240, 2);
  EXPECT_EQ(fusion::merge_receptions({}).error(), "au moins deux réceptions sont nécessaires");
  EXPECT_EQ(fusion::merge_receptions(std::vector{a}).error(), "au moins deux réceptions sont nécessaires");
  EXPECT_EQ(fusion::merge_receptions(std::vector{a, b}).error(), "les réceptions n’ont pas les mêmes dimensions");
  EXPECT_EQ(fusion::merge_receptions(std::vector{a, a, b}).error(), "les réceptions n’ont pas les mêmes dimensions");
  EXPECT_EQ(fusion::merge_receptions(std::vector{a, detailed(319, 256, 3)}).error(),
            "les réceptions n’ont pas les mêmes dimensions");
}

TEST(FusionMerge, IdenticalReceptions) {
  const RgbPicture p = detailed(96, 40, 4);
  {
    SCOPED_TRACE("two: every line from the first");
    auto r = fusion::merge_receptions(std::vector{p, p});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->shifts, (std::vector<Shift>{{0, 0}, {0, 0}}));
    EXPECT_EQ(r->lines_taken, (std::vector<std::uint64_t>{40, 0}));
    EXPECT_EQ(r->median_lines, 0u);
    EXPECT_EQ(r->missing_lines, 0u);
    EXPECT_EQ(r->reference_index, 0u);
    EXPECT_EQ(r->fused, p);
    EXPECT_EQ(r->reference, p);
  }
  {
    SCOPED_TRACE("three: every line a median, equal to the picture");
    auto r = fusion::merge_receptions(std::vector{p, p, p});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->shifts, (std::vector<Shift>(3, {0, 0})));
    EXPECT_EQ(r->lines_taken, (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_EQ(r->median_lines, 40u);
    EXPECT_EQ(r->fused, p);
  }
}

TEST(FusionMerge, ShiftedCopyIsAlignedBack) {
  const std::size_t w = 80, h = 48;
  const RgbPicture ref = detailed(w, h, 5);
  // The reference's (x, y) found at (x + 3, y + 2); the uncovered band holds other detail.
  RgbPicture copy = detailed(w, h, 6);
  for (std::size_t y = 0; y + 2 < h; ++y)
    for (std::size_t x = 0; x + 3 < w; ++x) std::copy_n(ref.pixel(x, y), 3, copy.pixel(x + 3, y + 2));

  auto r = fusion::merge_receptions(std::vector{ref, copy});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reference_index, 0u);
  EXPECT_EQ(r->shifts, (std::vector<Shift>{{0, 0}, {-3, -2}}));
  EXPECT_EQ(line_sum(*r), h);

  const auto aligned = fusion::align(copy, fusion::received_rows(copy), {-3, -2});
  for (std::size_t y = 0; y < h; ++y) {
    SCOPED_TRACE(fmt::format("row {}", y));
    if (y + 2 >= h) {
      EXPECT_FALSE(aligned.received[y]);
      EXPECT_TRUE(row_is(aligned.picture, y, 0)) << "from outside the picture: black";
      continue;
    }
    EXPECT_TRUE(aligned.received[y]);
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t from = std::min(x, w - 4);  // the last three columns repeat the edge column
      ASSERT_TRUE(std::equal(ref.pixel(from, y), ref.pixel(from, y) + 3, aligned.picture.pixel(x, y))) << x;
    }
  }
}

TEST(FusionMerge, ShiftSearchEdges) {
  const std::size_t w = 64, h = 40;
  const RgbPicture ref = detailed(w, h, 7);
  {
    SCOPED_TRACE("fewer than 10 overlapping rows under every shift: (0, 0)");
    RgbPicture sparse = moved(ref, 5, 3);
    for (std::size_t y = 0; y < h; ++y)
      if (y < 10 || y >= 19) fill_row(sparse, y, 0);  // rows 10..18 stay: 9 received rows
    auto r = fusion::merge_receptions(std::vector{ref, sparse});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->shifts[1], (Shift{0, 0}));
    // With one more row the same content is found where it is.
    std::copy_n(moved(ref, 5, 3).pixel(0, 19), 3 * w, sparse.pixel(0, 19));
    r = fusion::merge_receptions(std::vector{ref, sparse});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->shifts[1], (Shift{-5, -3}));
  }
  {
    SCOPED_TRACE("the largest shifts searched, both ways");
    for (Shift s : {Shift{16, 8}, Shift{-16, -8}, Shift{-16, 8}, Shift{7, -1}}) {
      // Content moved by (dx, dy) is brought back by (−dx, −dy).
      auto r = fusion::merge_receptions(std::vector{ref, moved(ref, s.dx, s.dy)});
      ASSERT_TRUE(r);
      EXPECT_EQ(r->shifts[1], (Shift{-s.dx, -s.dy})) << s.dx << ", " << s.dy;
    }
  }
  {
    SCOPED_TRACE("equal scores within 0.001: the smallest move wins");
    // Every row and column alike: all shifts score the same.
    auto r = fusion::merge_receptions(
        std::vector{RgbPicture::filled(w, h, 90, 90, 90), RgbPicture::filled(w, h, 90, 90, 90)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->shifts[1], (Shift{0, 0}));
    // Columns alike, rows not: every dx scores the same, the move in rows is found.
    RgbPicture bands = RgbPicture::filled(w, h, 0, 0, 0);
    for (std::size_t y = 0; y < h; ++y) fill_row(bands, y, static_cast<std::uint8_t>(60 + (y * 37) % 150));
    r = fusion::merge_receptions(std::vector{bands, moved(bands, 0, -4)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->shifts[1], (Shift{0, 4}));
  }
  {
    SCOPED_TRACE("a score lower by less than 0.001 does not beat a smaller move");
    // Rows of one grey each; the copy differs only in column W − 2 (blue + 1, luminance + 0.114).
    // (0, 0) sees that column in every row (score 0.114 / 128 ≈ 0.0009); (±1, 0) never does (0).
    const std::size_t wide = 256;
    RgbPicture rows = RgbPicture::filled(wide, h, 0, 0, 0);
    for (std::size_t y = 0; y < h; ++y) fill_row(rows, y, static_cast<std::uint8_t>(60 + (y * 37) % 150));
    RgbPicture copy = rows;
    for (std::size_t y = 0; y < h; ++y) copy.pixel(wide - 2, y)[2] += 1;
    auto r = fusion::merge_receptions(std::vector{rows, copy});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->shifts[1], (Shift{0, 0}));

    SCOPED_TRACE("lower by more than 0.001: the larger move stays");
    // Blue + 2: (0, 0) scores ≈ 0.0018, and (−1, 0), found before it with 0, keeps its place.
    for (std::size_t y = 0; y < h; ++y) copy.pixel(wide - 2, y)[2] += 1;
    r = fusion::merge_receptions(std::vector{rows, copy});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->shifts[1], (Shift{-1, 0}));
  }
}

// The score of a shift is the mean of the better half of its rows. One column, rows of chosen
// luminance: under (0, 2) most rows match exactly and one in four misses by 1000; under (0, 0)
// every row misses by 30. A mean over all the rows would choose (0, 0).
TEST(FusionMerge, ShiftScoreIsTheBetterHalfOfTheRows) {
  const std::size_t h = 40;
  std::vector<float> ref(h, 0.0f), copy(h);
  ref[1] = 500.0f;
  for (std::size_t y = 2; y < h; ++y) ref[y] = ref[y - 2] + (y % 4 == 3 ? 1030.0f : 30.0f);
  for (std::size_t y = 0; y < h; ++y) copy[y] = ref[y] + 30.0f;
  const std::vector<bool> all(h, true);
  EXPECT_EQ(fusion::find_shift(ref, all, copy, all, 1, h), (Shift{0, 2}));
}

TEST(FusionMerge, DarkAndMissingLines) {
  const std::size_t w = 64, h = 30;
  RgbPicture a = detailed(w, h, 8);
  fill_row(a, 5, 0);
  const RgbPicture dark = RgbPicture::filled(w, h, 5, 5, 5);  // max below 40, mean below 6
  auto r = fusion::merge_receptions(std::vector{dark, a});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reference_index, 1u);
  EXPECT_EQ(r->shifts, (std::vector<Shift>{{0, 0}, {0, 0}}));
  EXPECT_EQ(r->lines_taken, (std::vector<std::uint64_t>{0, h - 1}));
  EXPECT_EQ(r->missing_lines, 1u);
  EXPECT_EQ(r->median_lines, 0u);
  EXPECT_TRUE(row_is(r->fused, 5, 0));
  EXPECT_TRUE(row_is(r->reference, 5, 0));
  EXPECT_EQ(r->fused, a);

  // Two pictures whose holes do not meet fill each other's.
  RgbPicture b = a;
  fill_row(a, 12, 0);
  fill_row(b, 5, 9);  // a row of value 9: dim but received (mean at least 6)
  r = fusion::merge_receptions(std::vector{a, b});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->missing_lines, 0u);
  EXPECT_TRUE(row_is(r->fused, 5, 9)) << "only b has row 5";
  EXPECT_EQ(line_sum(*r), h);
}

TEST(FusionMerge, ReferenceIsTheMostCompleteEarliestOnTies) {
  const std::size_t w = 64, h = 30;
  const RgbPicture full = detailed(w, h, 9);
  auto missing = [&](std::initializer_list<std::size_t> rows) {
    RgbPicture p = full;
    for (std::size_t y : rows) fill_row(p, y, 0);
    return p;
  };
  struct Case {
    std::vector<RgbPicture> pictures;
    std::size_t reference;
  };
  const Case cases[] = {
      {{missing({3}), missing({7})}, 0},
      {{missing({3}), full}, 1},
      {{full, missing({3}), full}, 0},
      {{missing({1, 2}), missing({3}), missing({4})}, 1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto r = fusion::merge_receptions(cases[i].pictures);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reference_index, cases[i].reference);
    EXPECT_EQ(r->shifts[cases[i].reference], (Shift{0, 0}));
    EXPECT_EQ(r->reference, cases[i].pictures[cases[i].reference]);
  }
}

TEST(FusionScore, TableOfRows) {
  struct Case {
    const char* what;
    RgbPicture picture;
    std::size_t row;
    float score;
  };
  const Case cases[] = {
      {"uniform grey between two equal rows", RgbPicture::filled(40, 3, 128, 128, 128), 1, 0.0f},
      {"pure white between white rows: the clipped share alone", RgbPicture::filled(40, 3, 255, 255, 255), 1, 40.0f},
      {"pure black, first row", RgbPicture::filled(40, 3, 0, 0, 0), 0, 40.0f},
      {"narrower than 3 pixels", detailed(2, 5, 10), 2, 0.0f},
      {"one pixel wide", detailed(1, 5, 11), 2, 0.0f},
      {"alternating red by 15", rough_row(32, 15), 0, 10.0f},
      {"alternating red by 39", rough_row(32, 39), 0, 26.0f},
      {"alternating red by 36", rough_row(32, 36), 0, 24.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fusion::AlignedReception a{c.picture, fusion::received_rows(c.picture)};
    EXPECT_FLOAT_EQ(fusion::line_noise_score(a, c.row), c.score);
  }

  // Neighbours count only when received: the same grey row next to a black one.
  RgbPicture p = RgbPicture::filled(40, 3, 128, 128, 128);
  fill_row(p, 2, 0);
  fusion::AlignedReception a{p, fusion::received_rows(p)};
  EXPECT_FLOAT_EQ(fusion::line_noise_score(a, 1), 0.0f) << "row 2 is not received";
  a.received[2] = true;
  EXPECT_FLOAT_EQ(fusion::line_noise_score(a, 1), 0.5f * 64.0f) << "|128 − (128 + 0) / 2| × 0.5";
}

TEST(FusionMerge, CloseSetDecidesBetweenCopyAndMedian) {
  constexpr int kMedian = -1;
  struct Case {
    std::vector<int> steps;  // one row each, scoring 2 × step / 3
    int copied_from;         // or kMedian
  };
  const Case cases[] = {
      {{39, 15, 36}, 1},        // 26, 10, 24: the limit 25 keeps 10 and 24; copied from 10
      {{15, 36}, 0},            // 10, 24: two close copies
      {{38, 15, 15}, 1},        // 25.3, 10, 10: two close, the earliest of the equal best
      {{36, 15, 15}, kMedian},  // 24, 10, 10: three close copies
      {{37, 15, 15}, kMedian},  // 24.67 is still within 25
      {{15, 15, 15, 39}, kMedian},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    std::vector<RgbPicture> pictures;
    for (int s : c.steps) pictures.push_back(rough_row(32, s));
    auto r = fusion::merge_receptions(pictures);
    ASSERT_TRUE(r);
    std::vector<std::uint64_t> taken(pictures.size(), 0);
    if (c.copied_from == kMedian) {
      EXPECT_EQ(r->median_lines, 1u);
      // Per value the middle of the close copies: 100 | 115 | 115 or 136.
      EXPECT_EQ(r->fused, rough_row(32, 15));
    } else {
      taken[c.copied_from] = 1;
      EXPECT_EQ(r->median_lines, 0u);
      EXPECT_EQ(r->fused, pictures[c.copied_from]);
    }
    EXPECT_EQ(r->lines_taken, taken);
  }
}

TEST(FusionMerge, MedianOfNoisyCopiesTakesTheUpperMiddle) {
  // Four equal-scoring copies (each row uniform): the median of four is the upper of the middle two.
  std::vector<RgbPicture> pictures;
  for (std::uint8_t v : {70, 90, 80, 100}) pictures.push_back(RgbPicture::filled(16, 12, v, v, v));
  auto r = fusion::merge_receptions(pictures);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->median_lines, 12u);
  EXPECT_EQ(r->fused, RgbPicture::filled(16, 12, 90, 90, 90));
}

// Sizes the band and cell formulas were not written for: nothing is read outside the pictures
// and nothing is divided by zero.
TEST(FusionSmallPictures, MergeAndFingerprint) {
  const std::pair<std::size_t, std::size_t> sizes[] = {{0, 0}, {0, 7},  {7, 0},  {1, 1},   {2, 3},   {3, 1},
                                                       {3, 3}, {1, 60}, {60, 1}, {63, 47}, {64, 48}, {65, 49}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(fmt::format("{} × {}", w, h));
    const RgbPicture a = detailed(w, h, 12), b = noisy(a, 20, 13);
    auto r = fusion::merge_receptions(std::vector{a, b, a});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fused.width, w);
    EXPECT_EQ(r->fused.height, h);
    EXPECT_EQ(r->fused.rgb.size(), w * h * 3);
    EXPECT_EQ(line_sum(*r), h);
    EXPECT_EQ(r->missing_lines, w == 0 ? h : 0);

    const fusion::Fingerprint f = fusion::fingerprint(a);
    EXPECT_EQ(f.width, w);
    EXPECT_EQ(f.height, h);
    for (float c : f.cells) ASSERT_TRUE(std::isfinite(c));
    if (w == 0 || h == 0) {
      for (float c : f.cells) ASSERT_EQ(c, 0.0f);
    } else {
      // Every band has a row and every cell a column: the cells are means of the picture.
      for (float c : f.cells) ASSERT_GT(c, 0.0f);
      for (bool u : f.usable) ASSERT_TRUE(u);
    }
    EXPECT_TRUE(fusion::group_similar(std::vector<fusion::GroupingRecord>{{"M", f}, {"M", f}}, 0.8f).size() <= 1);
  }
}

TEST(FusionFingerprint, CellsAndBands) {
  // 128 × 96: two rows a band, two columns a cell.
  RgbPicture p = RgbPicture::filled(128, 96, 0, 0, 0);
  for (std::size_t y = 0; y < 96; ++y)
    for (std::size_t x = 0; x < 128; ++x) {
      const auto v = static_cast<std::uint8_t>(50 + x + (y / 2) % 7);
      std::fill_n(p.pixel(x, y), 3, v);
    }
  fill_row(p, 10, 0);  // band 5 keeps one row of two: unusable, its cells from the row kept
  const fusion::Fingerprint f = fusion::fingerprint(p);
  for (std::size_t b = 0; b < fusion::kBands; ++b) EXPECT_EQ(f.usable[b], b != 5) << b;
  EXPECT_NEAR(f.cells[0], 50.5, 1e-3);
  EXPECT_NEAR(f.cells[5 * 64 + 3], 50 + 6.5 + 5, 1e-3) << "columns 6 and 7 of row 11";
  EXPECT_NEAR(f.cells[47 * 64 + 63], 50 + 126.5 + 47 % 7, 1e-3);
}

// Sizes that 48 and 64 do not divide: bands and cells of one or two rows and columns, and the 80 %
// rule at its limit.
TEST(FusionFingerprint, UnevenBandsAndCells) {
  struct Case {
    std::size_t band, cell;
    float mean;
  };
  {
    SCOPED_TRACE("100 × 250: cells of 1 or 2 columns, bands of 5 rows, the last of 6");
    // Grey 10 + 2x + 8 × (y mod 5).
    RgbPicture p = RgbPicture::filled(100, 250, 0, 0, 0);
    for (std::size_t y = 0; y < 250; ++y)
      for (std::size_t x = 0; x < 100; ++x)
        std::fill_n(p.pixel(x, y), 3, static_cast<std::uint8_t>(10 + 2 * x + 8 * (y % 5)));
    fill_row(p, 0, 0);  // band 0 (rows 0..4) keeps 4 of 5 rows: usable
    fill_row(p, 5, 0);  // band 1 (rows 5..9) keeps 3 of 5: not usable
    fill_row(p, 6, 0);
    const fusion::Fingerprint f = fusion::fingerprint(p);
    for (std::size_t b = 0; b < fusion::kBands; ++b) EXPECT_EQ(f.usable[b], b != 1) << b;
    const Case cases[] = {
        {0, 0, 10 + 20},           // column 0, rows 1..4
        {1, 0, 10 + 24},           // rows 7..9 only
        {2, 0, 10 + 16},           // rows 10..14
        {2, 1, 13 + 16},           // columns 1 and 2
        {2, 62, 203 + 16},         // columns 96 and 97
        {2, 63, 207 + 16},         // columns 98 and 99
        {47, 0, 10 + 112.0f / 6},  // rows 244..249
        {47, 63, 207 + 112.0f / 6},
    };
    for (const Case& c : cases)
      EXPECT_NEAR(f.cells[c.band * fusion::kCells + c.cell], c.mean, 1e-3) << c.band << ", " << c.cell;
  }
  {
    SCOPED_TRACE("32 × 24: each column in two cells, each row in two bands");
    // Grey 10 + 4x + 2y.
    RgbPicture p = RgbPicture::filled(32, 24, 0, 0, 0);
    for (std::size_t y = 0; y < 24; ++y)
      for (std::size_t x = 0; x < 32; ++x) std::fill_n(p.pixel(x, y), 3, static_cast<std::uint8_t>(10 + 4 * x + 2 * y));
    const fusion::Fingerprint f = fusion::fingerprint(p);
    for (bool u : f.usable) EXPECT_TRUE(u);
    const Case cases[] = {
        {0, 0, 10}, {1, 1, 10}, {5, 8, 10 + 16 + 4}, {47, 63, 10 + 124 + 46}, {46, 62, 10 + 124 + 46}};
    for (const Case& c : cases)
      EXPECT_NEAR(f.cells[c.band * fusion::kCells + c.cell], c.mean, 1e-3) << c.band << ", " << c.cell;
  }
}

// Records made by hand: the cells are a mixture of two independent random patterns.
fusion::GroupingRecord mixed(double of_p, double of_q, std::uint32_t p_seed = 1, std::uint32_t q_seed = 2,
                             std::string mode = "Martin 1") {
  std::mt19937 p_rng(p_seed), q_rng(q_seed);
  std::normal_distribution<double> n(0.0, 1.0);
  fusion::GroupingRecord r{std::move(mode), {}};
  r.print.width = 320;
  r.print.height = 256;
  r.print.usable.fill(true);
  for (float& c : r.print.cells) {
    const double p = n(p_rng), q = n(q_rng);
    c = static_cast<float>(128 + 20 * (of_p * p + of_q * q));
  }
  return r;
}

TEST(FusionGroups, SimilarityRules) {
  const auto a = mixed(1, 0);
  {
    SCOPED_TRACE("same record: 1");
    EXPECT_FLOAT_EQ(fusion::similarity(a, a).value(), 1.0f);
  }
  {
    SCOPED_TRACE("mode names compared byte for byte");
    auto b = a;
    b.mode = "martin 1";
    EXPECT_FALSE(fusion::similarity(a, b));
    EXPECT_TRUE(fusion::group_similar(std::vector{a, b}, 0.8f).empty());
  }
  {
    SCOPED_TRACE("other size");
    auto b = a;
    b.print.height = 240;
    EXPECT_FALSE(fusion::similarity(a, b));
  }
  {
    SCOPED_TRACE("flat: no spread under any shift");
    auto flat = a;
    flat.print.cells.fill(100.0f);
    EXPECT_FALSE(fusion::similarity(flat, flat));
    EXPECT_FALSE(fusion::similarity(a, flat));
  }
  {
    SCOPED_TRACE("11 usable bands never score, 12 do");
    auto b = a;
    b.print.usable.fill(false);
    for (std::size_t k = 0; k < 11; ++k) b.print.usable[k * 4] = true;
    EXPECT_FALSE(fusion::similarity(a, b));
    EXPECT_FALSE(fusion::similarity(b, b));
    b.print.usable[45] = true;
    EXPECT_FLOAT_EQ(fusion::similarity(b, b).value(), 1.0f);
  }
  {
    SCOPED_TRACE("the best of the 25 shifts: the content two bands down and two cells right");
    auto b = a;
    b.print.cells.fill(128.0f);
    for (std::size_t k = 0; k + 2 < fusion::kBands; ++k)
      for (std::size_t c = 0; c + 2 < fusion::kCells; ++c)
        b.print.cells[(k + 2) * 64 + c + 2] = a.print.cells[k * 64 + c];
    EXPECT_FLOAT_EQ(fusion::similarity(a, b).value(), 1.0f);
  }
}

TEST(FusionGroups, GroupsAreTransitiveAndOrdered) {
  const auto a = mixed(1, 0), c = mixed(0.6, 0.8);
  const auto b = mixed(1.6 / std::sqrt(3.2), 0.8 / std::sqrt(3.2));  // between a and c
  ASSERT_GE(fusion::similarity(a, b).value(), 0.8f);
  ASSERT_GE(fusion::similarity(b, c).value(), 0.8f);
  ASSERT_LT(fusion::similarity(a, c).value(), 0.8f);
  using Groups = std::vector<std::vector<std::size_t>>;
  EXPECT_EQ(fusion::group_similar(std::vector{a, c, b}, 0.8f), (Groups{{0, 1, 2}}));
  EXPECT_EQ(fusion::group_similar(std::vector{a, c}, 0.8f), Groups{});

  // Three families and a loner, found as 2, 3, 2 by first member: out as 3, 2, 2.
  const auto x = mixed(1, 0, 10), y = mixed(1, 0, 20), z = mixed(1, 0, 30), lone = mixed(1, 0, 40);
  const auto near = [](const fusion::GroupingRecord& r, std::uint32_t seed) {
    auto n = r;
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 4.0f);
    for (float& v : n.print.cells) v += d(rng);
    return n;
  };
  const std::vector records{x, y, z, near(x, 1), lone, near(y, 2), near(z, 3), near(y, 4)};
  EXPECT_EQ(fusion::group_similar(records, 0.8f), (Groups{{1, 5, 7}, {0, 3}, {2, 6}}));
  EXPECT_EQ(fusion::group_similar(records, 1.01f), Groups{}) << "a threshold above 1: nothing";
}

// The grouping takes each fully usable picture's own sums once; its decision must agree to the last
// bit with the similarity of the pair: grouped at exactly that score, not one float above it.
TEST(FusionGroups, GroupingAgreesWithSimilarityToTheBit) {
  const auto base = mixed(1, 0, 50);
  std::vector<fusion::GroupingRecord> others{mixed(0.9, 0.45, 50, 51), mixed(0.7, 0.7, 50, 52), mixed(1, 0, 53)};
  auto partial = mixed(0.95, 0.3, 50, 54);
  partial.print.usable[7] = false;  // not every band usable: the pair is summed whole
  others.push_back(partial);
  for (std::size_t i = 0; i < others.size(); ++i) {
    SCOPED_TRACE(i);
    const float s = fusion::similarity(base, others[i]).value();
    const std::vector pair{base, others[i]};
    EXPECT_EQ(fusion::group_similar(pair, s).size(), 1u) << s;
    EXPECT_TRUE(fusion::group_similar(pair, std::nextafter(s, 2.0f)).empty()) << s;
  }
}

// Pictures through the fingerprint: receptions of one picture group, an unrelated one does not.
TEST(FusionGroups, ReceptionsOfOnePicture) {
  const RgbPicture source = scene(320, 256, 21);
  const std::vector<fusion::GroupingRecord> records{
      {"Martin 1", fusion::fingerprint(noisy(source, 25, 22))},
      {"Martin 1", fusion::fingerprint(scene(320, 256, 23))},
      {"Martin 1", fusion::fingerprint(moved(source, 1, 0))},
  };
  EXPECT_EQ(fusion::group_similar(records, 0.8f), (std::vector<std::vector<std::size_t>>{{0, 2}}));

  // Received rows in every fourth band only: 11 usable bands never score, 12 do.
  for (std::size_t kept : {11u, 12u}) {
    SCOPED_TRACE(kept);
    RgbPicture holes = source;
    for (std::size_t b = 0; b < fusion::kBands; ++b) {
      if (b % 4 == 0 && b / 4 < kept) continue;
      for (std::size_t y = 256 * b / 48; y < 256 * (b + 1) / 48; ++y) fill_row(holes, y, 0);
    }
    const fusion::Fingerprint f = fusion::fingerprint(holes);
    EXPECT_EQ(static_cast<std::size_t>(std::count(f.usable.begin(), f.usable.end(), true)), kept);
    const std::vector<fusion::GroupingRecord> twins{{"Martin 1", f}, {"Martin 1", f}};
    EXPECT_EQ(fusion::group_similar(twins, 0.8f).size(), kept == 12 ? 1u : 0u);
  }
}

}  // namespace
