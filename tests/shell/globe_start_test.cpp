// The globe at start-up: the application starts the preparation worker over its second copy of the
// land rings, keeps the first for drawing, and the texture arrives on the view's channel.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_harness.hpp"
#include "shell/globe_start.hpp"

using namespace std::chrono_literals;
using namespace quelmar;

namespace {

class GlobeStart : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override { start_app(std::nullopt); }
  void TearDown() override { stop_app(); }
};

// Waits for the texture on the state's channel (the worker takes a fraction of a second).
std::optional<globe::EarthTexture> wait_texture(globe::GlobeState& state) {
  for (int i = 0; i < 600; ++i) {
    if (auto t = state.earth_receiver->try_recv()) return t;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

}  // namespace

TEST_F(GlobeStart, AppStartsThePreparationAndKeepsItsOwnRings) {
  auto& globe = app_->globe;
  EXPECT_EQ(app_->land_outlines.rings.size(), main::parse_land_geojson().rings.size());
  ASSERT_TRUE(globe.earth_receiver);
  EXPECT_FALSE(globe.earth);
  EXPECT_EQ(globe.stars.size(), 140u);
  EXPECT_EQ(globe.centre_lat, 46.0f);
  EXPECT_EQ(globe.centre_lon, 2.0f);
  EXPECT_TRUE(globe.follow);
  for (const auto& line : app_->journal.lines()) EXPECT_FALSE(line.starts_with("Préparation du globe")) << line;

  const auto texture = wait_texture(globe);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->width, 4096u);
  EXPECT_EQ(texture->height, 2048u);
  EXPECT_EQ(texture->pixels.size(), 4096u * 2048u * 3u);
  // The stored map, with the water of the land rings: mid-Atlantic is water, the Sahara land.
  const auto atlantic = globe::sample_earth(*texture, 0, -30);
  EXPECT_EQ(atlantic.water, 1);
  EXPECT_GT(atlantic.b, atlantic.r);
  EXPECT_EQ(globe::sample_earth(*texture, 23, 10).water, 0);
}

TEST(GlobeStartAlone, RingsGoToTheWorker) {
  std::string problem;
  auto state = main::start_globe_preparation(main::parse_land_geojson(), problem);
  EXPECT_TRUE(problem.empty());
  const auto texture = wait_texture(state);
  ASSERT_TRUE(texture);
  EXPECT_EQ(globe::sample_earth(*texture, 48.85f, 2.35f).water, 0);  // Paris
  EXPECT_EQ(globe::sample_earth(*texture, -40, -140).water, 1);      // South Pacific
}
