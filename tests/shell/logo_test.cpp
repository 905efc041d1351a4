// The logo: the embedded PNG, and the drawing it is rendered from.
#include <gtest/gtest.h>

#include <cmath>

#include "assets/assets.hpp"
#include "shell/logo.hpp"

using namespace quelmar::main;

TEST(Logo, EmbeddedPictureDecodesTo256SquareRgba) {
  const auto logo = load_logo();
  ASSERT_EQ(logo.width, 256);
  ASSERT_EQ(logo.height, 256);
  ASSERT_EQ(logo.rgba.size(), 256u * 256 * 4);
  // It is the drawing, pixel for pixel (the 64 × 64 fallback was not used).
  EXPECT_EQ(logo.rgba, assets::render_procedural_logo(256, true).rgba);
  const auto alpha = [&](int x, int y) { return logo.rgba[(y * 256 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(255, 255), 0);
  EXPECT_EQ(alpha(128, 128), 255);
}

TEST(Logo, DamagedBytesGiveTheDrawnLogo) {
  auto bytes = std::vector<std::uint8_t>(assets::logo_png().begin(), assets::logo_png().end());
  bytes.resize(bytes.size() / 2);
  const auto cut = load_logo_from(bytes);
  EXPECT_EQ(cut.width, 64);
  EXPECT_EQ(cut.height, 64);
  EXPECT_EQ(cut.rgba, assets::render_procedural_logo(64, true).rgba);
  const auto junk = load_logo_from(std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_EQ(junk.width, 64);
}

TEST(Logo, DrawingAtKnownPlaces) {
  struct Case {
    float u, v;
    bool stripes;
    std::array<float, 4> rgba;
  } cases[] = {
      {0.0f, 0.0f, true, {0, 0, 0, 0}},  // corner outside the rounded square
      {0.99f, 0.02f, true, {0, 0, 0, 0}},
      {0.5f, 0.99f, true, {11 / 255.f, 61 / 255.f, 145 / 255.f, 1}},                 // deep in the disc
      {0.36f, 0.34f, true, {0.95686275f, 0.9647059f, 0.98039216f, 1}},               // satellite body
      {0.36f + 0.9f * 0.1f, 0.34f - 0.435f * 0.1f, true, {0.82f, 0.84f, 0.88f, 1}},  // boom
      // A panel, off the boom that crosses it.
      {0.2204307f + 0.435f * 0.04f, 0.40741965f + 0.9f * 0.04f, false, {242 / 255.f, 178 / 255.f, 51 / 255.f, 1}},
  };
  for (const auto& c : cases) {
    const auto got = assets::draw_procedural_logo(c.u, c.v, c.stripes);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.rgba[i], 1e-4) << c.u << "," << c.v << " canal " << i;
  }
  // Innermost rainbow band (red) just outside the disc, mixed 95 % over the background.
  const auto band = assets::draw_procedural_logo(0.5f, 1.3f - 0.67f, false);
  EXPECT_NEAR(band[0] * 255, 229 * 0.95, 3.0);
  EXPECT_NEAR(band[1] * 255, 57 * 0.95, 3.0);
  // Stripes darken part of a panel only when asked.
  int dark = 0;
  for (int i = 0; i < 100; ++i) {
    const float along = -0.1f + 0.002f * i;
    const float u = 0.2204307f + 0.90044713f * along + 0.435f * 0.04f;
    const float v = 0.40741965f - 0.43496552f * along + 0.9f * 0.04f;
    if (std::fabs(assets::draw_procedural_logo(u, v, true)[0] - 138 / 255.f) < 1e-4) ++dark;
    EXPECT_NEAR(assets::draw_procedural_logo(u, v, false)[0], 242 / 255.f, 1e-4);
  }
  EXPECT_GT(dark, 5);
  EXPECT_LT(dark, 30);
}
