// The overview of the real program under a private X server, with a stored ISS catalogue of fresh
// elements and a locator: the next-pass tile shows the pass the search finds, and a screenshot is kept
// in the build folder (overview-iss-passes.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "app_window.hpp"
#include "support/elements.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/locator_frequency.hpp"

using namespace std::chrono_literals;

namespace {

class TrackingWindow : public app_window::AppWindow {};

TEST_F(TrackingWindow, OverviewShowsTheNextIssPass) {
  const std::string data = make_data();
  station::Station profile;
  profile.locator = "JN18DU";
  profile.orbital_data = test_support::iss_catalogue(core::now() - 2h);
  profile.rig_follow = false;
  profile.iss_437 = true;
  store_profile(profile);

  // The passes the program should find: the first one not over yet, its start as the tile writes it
  // (a search started a moment later may place it a fraction of a second apart).
  const auto iss = tracking::parse_catalogue(profile.orbital_data);
  ASSERT_TRUE(iss) << iss.error();
  const auto paris = *tracking::locator_to_lat_lon(profile.locator);
  const auto now = core::now();
  const auto passes = orbit::predict_passes(iss->front(), now, paris.first, paris.second, profile.min_elevation);
  ASSERT_TRUE(passes && !passes->empty());
  const auto& next = passes->front();
  std::vector<std::string> headings = {"En cours"};
  if (next.aos > now + 10s) {
    headings = {core::format_time(core::to_utc(next.aos - 1s), "%H:%M UTC"),
                core::format_time(core::to_utc(next.aos + 1s), "%H:%M UTC")};
  }
  // The program's own search runs a moment later, so its maximum may round to the next degree.
  std::vector<std::string> maxima;
  for (const double e : {next.max_elevation - 0.3, next.max_elevation, next.max_elevation + 0.3}) {
    auto text = fmt::format("Maximum ≈ {:.0f}°", e);
    if (std::find(maxima.begin(), maxima.end(), text) == maxima.end()) maxima.push_back(std::move(text));
  }

  launch({{"QUELMAR_DATA_DIR", data}});
  if (HasFatalFailure()) return;
  const std::string layout_file = layout_;

  std::optional<test_support::Layout> shown;
  for (int i = 0; i < 600 && !shown; ++i) {  // the passes are searched on a worker
    std::this_thread::sleep_for(100ms);
    auto layout = test_support::read_layout(layout_file);
    for (const auto& m : maxima)
      if (layout.find(m)) shown = layout;
  }
  ASSERT_TRUE(shown) << maxima[maxima.size() / 2];
  EXPECT_EQ(shown->page, 0);
  bool heading = false;
  for (const auto& h : headings) heading = heading || shown->find(h);
  EXPECT_TRUE(heading) << headings.front();
  EXPECT_FALSE(shown->find("Aucun passage calculé"));

  std::this_thread::sleep_for(300ms);
  auto shot = conn_->capture(win_);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(test_support::write_png(std::string(QUELMAR_BINARY_DIR) + "/overview-iss-passes.png", *shot));

  // Closing leaves no worker behind that outlives what it uses.
  EXPECT_EQ(close(), 0);
}

}  // namespace
