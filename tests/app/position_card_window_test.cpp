// The satellite position card in the real program under a private X server, the ISS followed from
// JN18DU on the map view: once the earth texture is prepared, the overview and the Satellites page are
// captured beside the test program (position-card-overview.png, position-card-satellites.png) and
// the card's area checked for the earth picture, the track, the ISS's lines and the station.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app_window.hpp"
#include "support/elements.hpp"
#include "tracking/globe_window.hpp"

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kGold = 0xEEB44B;     // the track and the first information line
constexpr std::uint32_t kStation = 0x46D3D3;  // the station's marker

std::optional<test_support::Placed> starting_with(const test_support::Layout& layout, const std::string& prefix) {
  for (const auto& item : layout.items)
    if (item.label.starts_with(prefix)) return item;
  return std::nullopt;
}

// Pixels of `area` within `tolerance` of the colour on every channel, and the distinct colours there.
struct AreaCount {
  int near = 0;
  std::size_t colours = 0;
};
AreaCount count_in(const test_support::Image& img, const test_support::Placed& area, std::uint32_t colour,
                   int tolerance) {
  AreaCount c;
  std::vector<std::uint32_t> seen;
  for (int y = std::max(0, static_cast<int>(area.y0)); y < std::min(img.height, static_cast<int>(area.y1)); ++y)
    for (int x = std::max(0, static_cast<int>(area.x0)); x < std::min(img.width, static_cast<int>(area.x1)); ++x) {
      const std::uint32_t p = img.pixel(x, y);
      seen.push_back(p);
      bool near = true;
      for (int shift : {0, 8, 16})
        near = near && std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((colour >> shift) & 0xFF)) <=
                           tolerance;
      c.near += near;
    }
  std::sort(seen.begin(), seen.end());
  c.colours = static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
  return c;
}

class PositionCardWindow : public app_window::AppWindow {
 protected:
  // The layout once the card shows the ISS over the prepared earth texture.
  std::optional<test_support::Layout> card_ready(int page) {
    return layout_when(
        [&](const test_support::Layout& l) {
          return l.page == page && l.find("##globe-area") && !l.find(globe::kPreparing) &&
                 starting_with(l, "Altitude ") && l.find("ISS (ZARYA)");
        },
        600);
  }
  // The card's area on the settled window, kept as `name`, and its checks.
  void check_card(const std::string& name, int page) {
    const auto layout = card_ready(page);
    ASSERT_TRUE(layout) << "carte de position absente";
    EXPECT_TRUE(starting_with(*layout, "Lat ")) << "the sub-satellite point";
    EXPECT_TRUE(starting_with(*layout, "Visible du QTH") || starting_with(*layout, "Sous l’horizon du QTH"))
        << "the station's line";
    settle(3);
    const auto img = shot(name);
    const auto area = test_support::read_layout(layout_).find("##globe-area");
    ASSERT_TRUE(area);
    const auto gold = count_in(img, *area, kGold, 24);
    EXPECT_GT(gold.colours, 2000u) << "the earth picture is drawn";
    EXPECT_GT(gold.near, 30) << "the track and the first line in gold";
    EXPECT_GT(count_in(img, *area, kStation, 20).near, 20) << "the station's marker";
  }
};

TEST_F(PositionCardWindow, OverviewAndSatellitesPageShowTheIss) {
  const std::string data = make_data("quelmar-position-card");
  station::Station profile;
  profile.locator = "JN18DU";
  profile.orbital_data = test_support::iss_catalogue(core::now() - 2h);
  profile.satellite_id = 25544;
  profile.rig_follow = false;
  profile.iss_437 = true;
  profile.map_globe = false;  // the map: the station is always in view
  store_profile(profile);

  launch({{"QUELMAR_DATA_DIR", data}}, 1360, 900);
  if (HasFatalFailure()) return;

  ASSERT_NO_FATAL_FAILURE(check_card("position-card-overview.png", 0));
  ASSERT_NO_FATAL_FAILURE(click_label("Satellites & Doppler"));
  ASSERT_NO_FATAL_FAILURE(check_card("position-card-satellites.png", 1));

  EXPECT_EQ(close(), 0);
}

}  // namespace
