// An armed pass in the real program under a private X server, against rigctld's dummy rig: the
// satellite is above the station now, so the pass runs from the start; the Satellites page is
// captured during it (armed-pass-*.png beside the test program), then "Arrêter le passage armé"
// ends it as a pass that is over: the summary, the user's satellite back, the rig back on the pass's
// own frequency.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "app_window.hpp"
#include "support/elements.hpp"
#include "support/iss_over_paris.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/locator_frequency.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kWheelDown = 5;
constexpr std::uint64_t kPassHz = 437'550'000;

class ArmedPassWindow : public app_window::AppWindow {};

TEST_F(ArmedPassWindow, SatellitesPageDuringAPassAndItsStop) {
  ASSERT_NO_FATAL_FAILURE(use_rigctld());
  ASSERT_EQ(rigctld_->ask("F 145800000"), "RPRT 0");
  make_data("quelmar-armed-window");
  station::Station profile;
  profile.backend = "Hamlib / rigctld";
  profile.host = "127.0.0.1";
  profile.port = static_cast<std::uint16_t>(rigctld_->port());
  profile.rig_follow = false;
  profile.alerts = false;
  profile.notify_toast = false;
  profile.locator = "JN18DU";
  profile.orbital_data = test_support::iss_over_paris(core::now() + 20s, 180);
  ASSERT_FALSE(profile.orbital_data.empty());
  profile.satellite_id = 40069;
  profile.doppler_nominal = 137'100'000;
  profile.arm_satellites = {{.norad = 25544, .name = "ISS (ZARYA)", .frequency = kPassHz, .auto_arm = true}};
  store_profile(profile);
  launch({{"QUELMAR_DATA_DIR", data_}}, 1360, 900);
  if (HasFatalFailure()) return;

  // The pass runs: the rig is tuned for it (Doppler included), away from the user's frequency.
  ASSERT_TRUE(layout_with("Satellites & Doppler"));
  click_label("Satellites & Doppler");
  ASSERT_TRUE(layout_with("Catalogue orbital"));
  for (int i = 0; i < 100 && rigctld_->ask("f") == "145800000"; ++i) std::this_thread::sleep_for(100ms);
  const std::string tuned = rigctld_->ask("f");
  EXPECT_NE(tuned, "145800000");
  EXPECT_LT(std::abs(std::stoll(tuned) - static_cast<long long>(kPassHz)), 15'000) << tuned;
  settle(4);
  shot("armed-pass-satellites-top.png");

  // Down to the armed passes card, captured with its running pass, then stopped by its button.
  std::optional<test_support::Placed> stop;
  for (int i = 0; i < 30; ++i) {
    const auto l = test_support::read_layout(layout_);
    stop = l.find("Arrêter le passage armé");
    if (stop && stop->y1 < static_cast<float>(height_) - 40 && stop->y0 > 80) break;
    for (int k = 0; k < 3; ++k) conn_->click(win_, width_ * 2 / 3, height_ / 2, kWheelDown);
    settle(3);
  }
  ASSERT_TRUE(stop);
  ASSERT_TRUE(layout_with("En cours : ISS (ZARYA)"));
  shot("armed-pass-satellites-card.png");
  click_label("Arrêter le passage armé");
  ASSERT_TRUE(layout_with("Dernier passage armé : ISS (ZARYA)"));
  EXPECT_FALSE(test_support::read_layout(layout_).find("Arrêter le passage armé"));
  shot("armed-pass-satellites-stopped.png");
  // The Doppler step returns the rig to the pass's own frequency; the pass does not start again.
  for (int i = 0; i < 100 && rigctld_->ask("f") != std::to_string(kPassHz); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rigctld_->ask("f"), std::to_string(kPassHz));
  EXPECT_EQ(rigctld_->ask("t"), "0");
  settle(10);
  EXPECT_TRUE(test_support::read_layout(layout_).find("Dernier passage armé : ISS (ZARYA)"));
  EXPECT_EQ(close(), 0);
}

}  // namespace
