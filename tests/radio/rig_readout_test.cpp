// The rig readout drawn headless: the S-meter bar measured from the draw data, its scale, the S-unit
// text and the silent-rig warning.
#include <gtest/gtest.h>

#include <limits>

#include "radio/rig_readout.hpp"
#include "ui/frame_harness.hpp"

using namespace ui;

using namespace rig_readout;

namespace {

struct Readout {
  frames::Harness h;
  bool follow = true;
  rig_state::RigPoll poll;
  void draw() {
    h.window_frame([&] { row("rig-readout", [&](Row& r) { draw_rig_readout(r, follow, poll); }); });
  }
};

TEST(SUnits, Table) {
  struct Case {
    std::optional<float> db;
    const char* text;
  } cases[] = {{std::nullopt, "S —"}, {-100, "S0"},  {-56, "S0"},   {-54, "S0"},  {-51.1f, "S0"}, {-51, "S1"},
               {-12, "S7"},           {-3.1f, "S8"}, {-3, "S9"},    {0, "S9"},    {4.9f, "S9"},   {5, "S9+10"},
               {14.9f, "S9+10"},      {15, "S9+20"}, {60, "S9+60"}, {75, "S9+80"}};
  for (const auto& c : cases) EXPECT_EQ(s_unit_text(c.db), c.text) << (c.db ? *c.db : 999);
}

// A reading that is not a finite number (a peer may answer "nan" or "inf") is shown as no reading:
// no S-unit, an empty bar.
TEST(SUnits, ReadingThatIsNotANumberShowsAsNone) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  for (const float db : {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf}) {
    EXPECT_EQ(s_unit_text(db), "S —") << db;
    const SmeterBar bar = smeter_bar(ImVec2(100, 10), ImVec2(360, 32), db);
    EXPECT_FLOAT_EQ(bar.green_right, 100) << db;
    EXPECT_FALSE(bar.red_right) << db;
  }
  // Finite but beyond any whole-number type: still the rule's text.
  const std::string huge = s_unit_text(1e30f);
  ASSERT_TRUE(huge.starts_with("S9+")) << huge;
  EXPECT_EQ(huge.find_first_not_of("0123456789", 3), std::string::npos) << huge;
  EXPECT_EQ(huge.size(), 3u + 31u) << huge;  // about 10^30
  EXPECT_EQ(s_unit_text(-1e30f), "S0");
}

TEST(SmeterBar, PartsFromTheDrawData) {
  Readout r;
  struct Case {
    std::optional<float> db;
    bool empty;  // the green part has no width
    bool red;
    const char* units;
  } cases[] = {{std::nullopt, true, false, "S —"}, {-54, true, false, "S0"}, {-70, true, false, "S0"},
               {-24, false, false, "S5"},          {0, false, false, "S9"},  {60, false, true, "S9+60"},
               {90, false, true, "S9+90"}};
  for (const auto& c : cases) {
    r.poll.last_smeter = c.db;
    r.draw();
    r.draw();  // the row's height settles
    const auto back = frames::Harness::colour_bounds(kSmeterBackground);
    const auto green = frames::Harness::colour_bounds(kSmeterGreen);
    const auto red = frames::Harness::colour_bounds(kSmeterRed);
    ASSERT_TRUE(back.any && green.any);
    const float left = back.x0, right = back.x1, s9 = left + (right - left) * 54 / 114;
    EXPECT_FLOAT_EQ(right - left, kSmeterWidth);
    EXPECT_FLOAT_EQ(back.y1 - back.y0, kSmeterHeight);
    EXPECT_FLOAT_EQ(green.x0, left);
    EXPECT_EQ(green.y0, back.y0);
    EXPECT_EQ(green.y1, back.y1);
    if (c.empty) {
      EXPECT_FLOAT_EQ(green.x1, left);
    } else if (*c.db >= 0) {
      EXPECT_NEAR(green.x1, s9, 1e-3);  // exactly to S9, never past it
    } else {
      EXPECT_NEAR(green.x1, left + (right - left) * (54 + *c.db) / 114, 1e-3);
    }
    EXPECT_EQ(red.any, c.red);
    if (c.red) {
      EXPECT_NEAR(red.x0, s9, 1e-3);
      EXPECT_FLOAT_EQ(red.x1, right);
    }
    EXPECT_TRUE(probe::find(c.units)) << c.units;
    EXPECT_TRUE(probe::find("— MHz"));
  }
}

TEST(SmeterBar, ScaleLabels) {
  const SmeterBar bar = smeter_bar(ImVec2(100, 10), ImVec2(360, 32), 12.0f);
  const float expected[] = {
      100 + 260.0f * 6 / 114,  100 + 260.0f * 18 / 114, 100 + 260.0f * 30 / 114, 100 + 260.0f * 42 / 114,
      100 + 260.0f * 54 / 114, 100 + 260.0f * 74 / 114, 100 + 260.0f * 94 / 114, 360 - 11};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(bar.mark_x[i], expected[i], 1e-3) << kSmeterScaleMarks[i].text;

  Readout r;
  r.draw();
  r.draw();
  const auto back = frames::Harness::colour_bounds(kSmeterBackground);
  // "+60" is centred 11 points left of the right end, inside the bar; the others on their value.
  const auto plus60 = probe::find(std::string(kSmeterMarkProbe) + "+60");
  const auto nine = probe::find(std::string(kSmeterMarkProbe) + "9");
  ASSERT_TRUE(plus60 && nine);
  EXPECT_NEAR(plus60->center().x, back.x1 - 11, 0.01);
  EXPECT_LT(plus60->max.x, back.x1);
  EXPECT_NEAR(nine->center().x, back.x0 + kSmeterWidth * 54 / 114, 0.01);
  EXPECT_NEAR(plus60->center().y, (back.y0 + back.y1) / 2, 0.5);
  EXPECT_TRUE(frames::Harness::drew_colour(kSmeterScale));
}

TEST(RigReadout, FrequencyAndSilentRig) {
  Readout r;
  r.poll.last_frequency = 145800000;
  struct Case {
    bool follow;
    std::uint32_t failures;
    bool silent;
  } cases[] = {{true, 0, false}, {true, 2, false},  {true, 3, true},
               {true, 12, true}, {false, 3, false}, {false, 50, false}};
  for (const auto& c : cases) {
    r.follow = c.follow;
    r.poll.failures = c.failures;
    r.draw();
    EXPECT_EQ(probe::find("poste muet").has_value(), c.silent) << c.follow << " " << c.failures;
    EXPECT_EQ(frames::Harness::drew_colour(kRigSilent), c.silent);
  }
  ASSERT_TRUE(probe::find("145,800000 MHz"));
  EXPECT_TRUE(frames::Harness::drew_colour(kReadoutFrequency));
  EXPECT_FALSE(probe::find("— MHz"));

  // The switch writes the profile's flag.
  r.follow = true;
  ASSERT_TRUE(r.h.click_label("Suivre le poste", [&] { r.draw(); }));
  EXPECT_FALSE(r.follow);
}

}  // namespace
