// The satellite position card: its label built from the profile and the tracking state (names, the
// text lines, the next pass, bad inputs), the same label from the real tracking state on the test's
// clocks, and the card in the application's frames while the earth texture is being prepared.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app_harness.hpp"
#include "shell/satellite_position_card.hpp"
#include "support/elements.hpp"
#include "tracking/locator_frequency.hpp"
#include "ui/widgets.hpp"

using namespace quelmar;
using namespace std::chrono_literals;

namespace {

// The PositionLabel tests fill a tracking state by hand and pass this fixed instant as the current
// time, so each text has one right answer. The PositionCard tests run the application's frames
// instead; track() puts the tracking state on clocks that the test moves, and the label is
// compared with that state, with a separate computation and with the probe's record. The earth
// texture reaches the globe through a channel, which a test can hold to keep the card waiting or
// leave to the application's own worker.
const core::TimePoint kNow = *core::parse_iso("2026-03-01T10:00:00Z");

// A tracking state holding one ISS entry, with look angles and passes set by the test.
tracking::TrackingState iss_state(core::TimePoint epoch = kNow - 2h) {
  // The orbital data go through the profile, as the state is built from it. The default epoch is
  // two hours before the tests' instant, so the elements are recent.
  station::Station profile;
  profile.orbital_data = test_support::iss_catalogue(epoch);
  auto state = tracking::new_tracking_state(profile);
  // EXPECT and not ASSERT, because a failed ASSERT returns without a value and this function has
  // to return one.
  EXPECT_EQ(state.catalogue.size(), 1u) << state.status;
  return state;
}

// The decimals make the rounding visible in the expected lines: 420.4 gives 420 km, 48.26 gives
// +48.3°, -2.04 gives -2.0° and 1234.4 gives 1234 km. The elevation is the one argument because it
// decides between the two visibility texts.
orbit::LookAngles look(double elevation) {
  return orbit::LookAngles{.latitude = 48.26,
                           .longitude = -2.04,
                           .altitude = 420.4,
                           .azimuth = 123.4,
                           .elevation = elevation,
                           .range = 1234.4,
                           .range_rate = 0};
}

// The number selects the catalogue entry the label looks for; the default locator is a valid one,
// so a station is shown unless a test asks otherwise.
station::Station profile_of(std::uint64_t norad, std::string locator = "JN18DU") {
  station::Station p;
  p.satellite_id = norad;
  p.locator = std::move(locator);
  return p;
}

// Searches the text lines, where a number that is not finite would be printed as "nan" or "inf".
// It is a plain substring search, so a satellite name holding these letters would count as well.
bool any_nan(const globe::GlobeScene& label) {
  for (const auto& line : label.info)
    if (line.find("nan") != std::string::npos || line.find("inf") != std::string::npos) return true;
  return false;
}

TEST(PositionLabel, NameAndIssFlagFromTheCatalogue) {
  // The flag is set by the number 25544 whatever the name, or by "ISS" in capitals anywhere in the
  // name. The followed number and the entry's number are separate so that a satellite missing from
  // the catalogue can be tried.
  struct Case {
    const char* what;
    std::uint64_t followed;                 // the profile's satellite
    std::uint64_t entry;                    // the catalogue entry's number
    // A missing name and an empty one differ: the first is replaced by "NORAD 25544", the second
    // stays empty.
    std::optional<std::string> entry_name;  // its name
    std::string name;
    bool iss;
  } cases[] = {
      {"absent from the catalogue", 11111, 25544, "ISS (ZARYA)", "", false},
      {"25544 without a name", 25544, 25544, std::nullopt, "NORAD 25544", true},
      {"25544 with another name", 25544, 25544, "ZARYA", "ZARYA", true},
      {"a name containing ISS", 40000, 40000, "ISS DEB", "ISS DEB", true},
      {"another satellite", 40000, 40000, "NOAA 19", "NOAA 19", false},
      {"lower case is not the ISS", 40000, 40000, "iss deb", "iss deb", false},
      {"an empty name", 40000, 40000, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto state = iss_state();
    // Just the number and the name are changed; the orbit stays that of the ISS, so the numeric
    // lines are the same in all the cases.
    state.catalogue.front().elements.norad_id = c.entry;
    state.catalogue.front().elements.object_name = c.entry_name;
    state.look_angles = look(12.6);
    const auto label = main::position_label(profile_of(c.followed), state, kNow);
    EXPECT_EQ(label.name, c.name);
    EXPECT_EQ(label.iss_icon, c.iss);
    // The lines show whenever a position is known, the name first.
    ASSERT_EQ(label.info.size(), 4u);
    // Holds for the empty names too: the line is kept, empty, and the others do not move up.
    EXPECT_EQ(label.info[0], c.name);
    // The speed follows from the altitude: 3600 × sqrt(398600.4 / (6371 + 420.4)) is about 27580
    // km/h.
    EXPECT_EQ(label.info[1], "Altitude 420 km · 27580 km/h");
    EXPECT_TRUE(label.satellite);
  }
}

TEST(PositionLabel, LinesPositionAndStation) {
  struct Case {
    const char* what;
    // Spaces around the locator and lower case are accepted, and so are four characters; the five
    // of "JN18D" are not, and the station is then left out.
    std::string locator;
    // Rounding is traced at its edges. An elevation of -0.3 is written 0 without a sign, while a
    // latitude of -0.04 keeps it as -0.0; an azimuth of 359.6 becomes 360 and does not wrap to 0.
    // For an altitude of -5 the text keeps -5 km, but the speed is computed for 0: 3600 ×
    // sqrt(398600.4 / 6371) gives 28475 km/h.
    orbit::LookAngles angles;
    std::vector<std::string> lines;  // after the name
    bool station;
    // Strictly above: an elevation of 0 counts as below the horizon. It is also false without a
    // station, even at 12.6°, and for an elevation that is not a number.
    bool above;
  } cases[] = {
      {"above the horizon",
       "JN18DU",
       look(12.6),
       {"Altitude 420 km · 27580 km/h", "Lat +48.3° · Lon -2.0°", "Visible du QTH : él. 13° · az. 123° · 1234 km"},
       true,
       true},
      {"below the horizon",
       " jn18du ",
       look(-3.4),
       {"Altitude 420 km · 27580 km/h", "Lat +48.3° · Lon -2.0°", "Sous l’horizon du QTH (él. -3°)"},
       true,
       false},
      {"on the horizon is below",
       "JN18",
       look(0.0),
       {"Altitude 420 km · 27580 km/h", "Lat +48.3° · Lon -2.0°", "Sous l’horizon du QTH (él. 0°)"},
       true,
       false},
      {"just under rounds to 0 without a sign",
       "JN18DU",
       look(-0.3),
       {"Altitude 420 km · 27580 km/h", "Lat +48.3° · Lon -2.0°", "Sous l’horizon du QTH (él. 0°)"},
       true,
       false},
      {"an invalid locator: no station, no visibility line",
       "JN18D",
       look(12.6),
       {"Altitude 420 km · 27580 km/h", "Lat +48.3° · Lon -2.0°"},
       false,
       false},
      {"no locator", "", look(12.6), {"Altitude 420 km · 27580 km/h", "Lat +48.3° · Lon -2.0°"}, false, false},
      {"an altitude below zero: the speed at the surface",
       "JN18DU",
       orbit::LookAngles{
           .latitude = -0.04, .longitude = 0.04, .altitude = -5, .azimuth = 359.6, .elevation = 45, .range = 500},
       {"Altitude -5 km · 28475 km/h", "Lat -0.0° · Lon +0.0°", "Visible du QTH : él. 45° · az. 360° · 500 km"},
       true,
       true},
      {"a look angle that is not finite: no visibility line",
       "JN18DU",
       orbit::LookAngles{
           .latitude = 10, .longitude = 20, .altitude = 400, .azimuth = NAN, .elevation = NAN, .range = NAN},
       {"Altitude 400 km · 27621 km/h", "Lat +10.0° · Lon +20.0°"},
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto state = iss_state();
    state.look_angles = c.angles;
    // Two arbitrary points: the label has to hand the track on as it is, without recomputing it.
    state.ground_track = {{1.0f, 2.0f}, {3.0f, 4.0f}};
    const auto label = main::position_label(profile_of(25544, c.locator), state, kNow);
    std::vector<std::string> expected{"ISS (ZARYA)"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(label.info, expected);
    EXPECT_TRUE(label.satellite);
    // The label holds floats, so the expected double is narrowed in the same way before an exact
    // comparison.
    EXPECT_EQ(label.sat_lat, static_cast<float>(c.angles.latitude));
    EXPECT_EQ(label.sat_lon, static_cast<float>(c.angles.longitude));
    EXPECT_EQ(label.sat_alt, static_cast<float>(c.angles.altitude));
    EXPECT_EQ(label.qth, c.station);
    EXPECT_EQ(label.above_horizon, c.above);
    if (c.station) {
      // Dereferenced under the test for a station, since an invalid locator yields no position.
      const auto centre = *tracking::locator_to_lat_lon(c.locator);
      EXPECT_EQ(label.qth_lat, centre.first);
      EXPECT_EQ(label.qth_lon, centre.second);
    }
    EXPECT_EQ(label.track, state.ground_track);
    // The number of past points is fixed at 15 and does not follow the length of the track, here
    // two points.
    EXPECT_EQ(label.past_points, 15u);
  }
}

TEST(PositionLabel, NoUsablePositionMeansNoLinesAndNoPosition) {
  const double inf = std::numeric_limits<double>::infinity();
  // One missing position, then a latitude, a longitude or an altitude that is not finite. Any of
  // these discards the whole position, unlike an elevation that is not a number, which costs just
  // the visibility line.
  const std::optional<orbit::LookAngles> cases[] = {
      std::nullopt,
      orbit::LookAngles{.latitude = NAN, .longitude = 2, .altitude = 400, .elevation = 10},
      orbit::LookAngles{.latitude = 48, .longitude = NAN, .altitude = 400, .elevation = 10},
      orbit::LookAngles{.latitude = 48, .longitude = 2, .altitude = inf, .elevation = 10},
      orbit::LookAngles{.latitude = 48, .longitude = 2, .altitude = -inf, .elevation = 10},
  };
  for (const auto& angles : cases) {
    auto state = iss_state();
    state.look_angles = angles;
    // A coming pass is present on purpose: without a position even the next-pass line is left out.
    state.passes = {{.max_elevation = 40, .aos = kNow + 10min, .los = kNow + 20min}};
    state.ground_track = {{1.0f, 2.0f}};
    const auto label = main::position_label(profile_of(25544), state, kNow);
    EXPECT_EQ(label.name, "ISS (ZARYA)");
    EXPECT_TRUE(label.info.empty());
    EXPECT_FALSE(label.satellite);
    // The elevation of 10 in these cases must not count when the rest of the position is unusable.
    EXPECT_FALSE(label.above_horizon);
    EXPECT_TRUE(label.qth) << "the station is still shown";
    // The track does not depend on the current position and stays.
    EXPECT_EQ(label.track.size(), 1u);
    EXPECT_FALSE(any_nan(label));
  }
}

TEST(PositionLabel, NextPassLine) {
  // A pass may have no LOS, in which case it has no known end and cannot be over.
  const auto pass = [](double max, core::TimePoint aos, std::optional<core::TimePoint> los) {
    return orbit::PredictedPass{.max_elevation = max, .aos = aos, .los = los};
  };
  const auto at = [](const char* iso) { return *core::parse_iso(iso); };
  // The pass taken is the first in list order whose LOS is missing or later than now. If its AOS
  // is not later than now it is in progress, otherwise the delay to its AOS is shown. With passes
  // ending 10 minutes ago, starting in 2 h and starting in 1 h, the first is skipped and the
  // second gives "2 h 00 min", although the third comes sooner.
  struct Case {
    const char* what;
    std::vector<orbit::PredictedPass> passes;
    // Times are cut down and elevations rounded: 3599.999 s gives 59 min and a LOS at 10:07:40
    // shows 10:07, while a maximum of 45.6 gives 46°.
    std::optional<std::string> line;
  } cases[] = {
      {"no pass", {}, std::nullopt},
      {"every pass over", {pass(30, kNow - 20min, kNow - 10min), pass(30, kNow - 9min, kNow)}, std::nullopt},
      {"59 min 59 s ahead", {pass(45.4, kNow + 3599s, kNow + 70min)}, "Prochain passage dans 59 min · max 45°"},
      {"fractions of a second are dropped",
       {pass(45.6, kNow + 3599s + 999ms, kNow + 70min)},
       "Prochain passage dans 59 min · max 46°"},
      {"exactly one hour", {pass(10, kNow + 1h, kNow + 70min)}, "Prochain passage dans 1 h 00 min · max 10°"},
      {"hours and minutes on two digits",
       {pass(80, kNow + 2h + 5min + 30s, std::nullopt)},
       "Prochain passage dans 2 h 05 min · max 80°"},
      {"under a minute", {pass(5, kNow + 59s, kNow + 5min)}, "Prochain passage dans 0 min · max 5°"},
      {"in progress until its LOS",
       {pass(60, kNow - 2min, at("2026-03-01T10:07:40Z"))},
       "Passage en cours jusqu’à 10:07 UTC"},
      {"in progress from its AOS", {pass(60, kNow, at("2026-03-01T10:07:40Z"))}, "Passage en cours jusqu’à 10:07 UTC"},
      {"in progress without LOS", {pass(60, kNow - 2min, std::nullopt)}, "Passage en cours"},
      {"a LOS at now is over: the next one is taken",
       {pass(20, kNow - 8min, kNow), pass(33, kNow + 90min, kNow + 100min)},
       "Prochain passage dans 1 h 30 min · max 33°"},
      {"the first in list order is taken, not the soonest",
       {pass(20, kNow - 20min, kNow - 10min), pass(50, kNow + 2h, std::nullopt), pass(10, kNow + 1h, kNow + 70min)},
       "Prochain passage dans 2 h 00 min · max 50°"},
      {"a pass without LOS counts though it started before",
       {pass(70, kNow - 3h, std::nullopt), pass(10, kNow + 1h, kNow + 70min)},
       "Passage en cours"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto state = iss_state();
    // Below the horizon the label still has its four lines, so a pass line is the fifth and the
    // last.
    state.look_angles = look(-20);
    state.passes = c.passes;
    const auto label = main::position_label(profile_of(25544), state, kNow);
    ASSERT_EQ(label.info.size(), c.line ? 5u : 4u);
    if (c.line) {
      EXPECT_EQ(label.info.back(), *c.line);
    }
  }
}

TEST(PositionLabel, DelayText) {
  // Whole minutes, rounded down, with hours from 3600 s on: 3659 s is 1 h and 59 s, so "1 h 00
  // min", and 39540 s is "10 h 59 min". A negative delay counts as zero.
  struct Case {
    long long seconds;
    const char* text;
  } cases[] = {{0, "0 min"},         {59, "0 min"},        {60, "1 min"},        {3599, "59 min"},
               {3600, "1 h 00 min"}, {3659, "1 h 00 min"}, {3660, "1 h 01 min"}, {36000 + 59 * 60, "10 h 59 min"},
               {-5, "0 min"}};
  for (const auto& c : cases) EXPECT_EQ(main::delay_text(c.seconds), c.text) << c.seconds;
}

// ---- In the application's frames ----------------------------------------------------------------

struct Times {
  // The tracking state reads both clocks, so a test that lets time pass has to move them by the
  // same amount.
  tracking::MonoInstant mono = tracking::MonoInstant{} + 1000h;
  core::TimePoint utc{};
};

// The probe is shared by the whole process, so it is cleared before a test, or labels recorded
// earlier could answer its questions, and it is switched off again afterwards. Following the rig
// is disabled because these tests need no radio.
class PositionCard : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    start_app(std::nullopt);
    app_->station.rig_follow = false;
    ui::probe::enable(true);
    ui::probe::clear();
  }
  void TearDown() override {
    ui::probe::enable(false);
    ui::probe::clear();
    stop_app();
  }

  // The ISS followed from JN18DU on the test's clocks at `utc`; the pass search never starts.
  void track(core::TimePoint utc) {
    // The station's fields come before the tracking state, which is built from them.
    app_->station.locator = "JN18DU";
    app_->station.orbital_data = test_support::iss_catalogue(utc - 2h);
    app_->station.satellite_id = 25544;
    times_->utc = utc;
    // The clock functions keep their own share of the times and not a pointer to the fixture, so
    // they stay valid as long as the state that holds them.
    auto t = times_;
    app_->tracking = tracking::new_tracking_state(app_->station, {[t] { return t->mono; }, [t] { return t->utc; }});
    // The replacement takes the job, does nothing with it and returns a default status.
    app_->tracking.start_pass_worker = [](tracking::PassJob) -> core::Status { return {}; };
    // A failed ASSERT leaves this function but not the test that called it, which is why the
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(app_->tracking.catalogue.size(), 1u) << app_->tracking.status;
  }

  // A held preparation: the texture arrives when the test sends it.
  core::Sender<globe::EarthTexture> hold_texture() {
    auto [tx, rx] = core::make_channel<globe::EarthTexture>(1);
    // Replacing the globe state disconnects the card from the worker started with the application,
    // so no other texture can arrive.
    app_->globe = globe::new_globe_state(std::move(rx));
    // The move is needed: a name from a structured binding is not moved implicitly on return.
    return std::move(tx);
  }

  std::shared_ptr<Times> times_ = std::make_shared<Times>();
};

// The buffers have to match the dimensions: three bytes a pixel for the colours, 64 × 32 × 3 =
// 6144, and one for the water, 2048.
globe::EarthTexture small_earth() {
  globe::EarthTexture t;
  t.width = 64;
  t.height = 32;
  t.pixels.assign(64 * 32 * 3, 120);
  t.water.assign(64 * 32, 1);
  return t;
}

TEST_F(PositionCard, LabelFollowsTheTrackingStateOfTheSameFrame) {
  const core::TimePoint utc = kNow;
  ASSERT_NO_FATAL_FAILURE(track(utc));
  frame();
  // A reference, so after the later frame it shows the new state, while the label computed here is
  // a copy that keeps the old values.
  const auto& tracking = app_->tracking;
  ASSERT_TRUE(tracking.look_angles) << tracking.status;
  // The clocks have not moved since the frame, so this label has to equal the one the card drew.
  const auto label = main::position_label(app_->station, tracking, tracking.clock.now_utc());
  const auto& l = *tracking.look_angles;

  EXPECT_EQ(label.name, "ISS (ZARYA)");
  EXPECT_TRUE(label.iss_icon);
  ASSERT_TRUE(label.satellite);
  EXPECT_EQ(label.sat_lat, static_cast<float>(l.latitude));
  EXPECT_EQ(label.sat_lon, static_cast<float>(l.longitude));
  EXPECT_EQ(label.sat_alt, static_cast<float>(l.altitude));

  // The track as the tracking state holds it: 15 past points, then the current minute.
  EXPECT_EQ(label.track, tracking.ground_track);
  EXPECT_EQ(label.past_points, 15u);
  // Guards the index below: point 15 is the first after the 15 past ones.
  ASSERT_GT(label.track.size(), 15u);
  // A track point holds the longitude first, then the latitude.
  EXPECT_NEAR(label.track[15].first, l.longitude, 1e-3);
  EXPECT_NEAR(label.track[15].second, l.latitude, 1e-3);

  // The texts against an independent computation at the same instant.
  const auto paris = *tracking::locator_to_lat_lon("JN18DU");
  const auto own = orbit::look_angles(tracking.catalogue.front(), utc, paris.first, paris.second);
  ASSERT_TRUE(own);
  EXPECT_DOUBLE_EQ(own->altitude, l.altitude);
  // Speed on a circular orbit at this altitude, in km/s, times 3600 for km/h.
  const double speed = 3600.0 * std::sqrt(398600.4 / (own->altitude + 6371.0));
  ASSERT_GE(label.info.size(), 4u);
  EXPECT_EQ(label.info[1], fmt::format("Altitude {} km · {} km/h", std::lround(own->altitude), std::lround(speed)));
  // A wrong unit would fall far outside these bounds; at altitude 0 the formula gives 28475, just
  // under the upper one.
  EXPECT_GT(speed, 27000);
  EXPECT_LT(speed, 28500);
  EXPECT_EQ(label.info[2], fmt::format("Lat {:+.1f}° · Lon {:+.1f}°", own->latitude, own->longitude));
  const std::string visibility = own->elevation > 0
                                     ? fmt::format("Visible du QTH : él. {} ", std::lround(own->elevation))
                                     : "Sous l’horizon du QTH";
  EXPECT_TRUE(label.info[3].starts_with(visibility)) << label.info[3];

  // The card draws these lines on the overview and on the Satellites page.
  EXPECT_TRUE(ui::probe::find(label.info[1])) << label.info[1];
  app_->page = ui::Page::Satellites;
  frame();
  EXPECT_TRUE(ui::probe::find(label.info[1]));

  // A second later the label moves with the state.
  times_->mono += 1s;
  times_->utc += 1s;
  frame();
  const auto later = main::position_label(app_->station, tracking, tracking.clock.now_utc());
  EXPECT_EQ(later.sat_lat, static_cast<float>(tracking.look_angles->latitude));
  // The longitude is the one compared, because near the northern or southern end of the orbit the
  // latitude hardly changes in a second.
  EXPECT_NE(later.sat_lon, label.sat_lon);
}

TEST_F(PositionCard, PlaceholderUntilTheTextureArrivesOnBothPages) {
  // The sender has to live until the texture is sent; as long as it sends nothing the card keeps
  // waiting.
  auto tx = hold_texture();
  ASSERT_NO_FATAL_FAILURE(track(kNow));
  // The preparation has not finished: frame after frame the card shows the placeholder.
  const int first = ImGui::GetFrameCount();
  for (int i = 0; i < 5; ++i) {
    frame();
    EXPECT_TRUE(ui::probe::find(globe::kPreparing));
  }
  // Five calls made exactly five frames, so waiting for the texture neither blocks nor repeats
  // one.
  EXPECT_EQ(ImGui::GetFrameCount() - first, 5);
  app_->page = ui::Page::Satellites;
  frame();
  EXPECT_TRUE(ui::probe::find(globe::kPreparing));
  // The text of the card does not wait for the texture.
  EXPECT_TRUE(ui::probe::find("ISS (ZARYA)"));

  ASSERT_TRUE(tx.send(small_earth()));
  // One frame is enough to take the texture from the channel and draw it in place of the
  // placeholder.
  frame();
  EXPECT_TRUE(app_->globe.earth);
  EXPECT_FALSE(ui::probe::find(globe::kPreparing));
  app_->page = ui::Page::Overview;
  frame();
  EXPECT_FALSE(ui::probe::find(globe::kPreparing));
}

TEST_F(PositionCard, FramesGoOnWhileTheWorkerPreparesTheTexture) {
  // The application's own worker: frames run and show the placeholder until its texture comes.
  int with_placeholder = 0;
  int frames_run = 0;
  // A limit, so that a worker which does not deliver fails the test and does not hang it.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!app_->globe.earth && std::chrono::steady_clock::now() < end) {
    frame();
    ++frames_run;
    with_placeholder += ui::probe::find(globe::kPreparing).has_value();
    // Leaves the worker some processor time between frames.
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(app_->globe.earth);
  EXPECT_GE(with_placeholder, 1);
  // The frame that receives the texture already draws it, and the loop ends there. With 10 frames
  // run, 9 showed the placeholder.
  EXPECT_EQ(with_placeholder, frames_run - 1) << "every frame before the texture's";
  frame();
  EXPECT_FALSE(ui::probe::find(globe::kPreparing));
  EXPECT_TRUE(ui::probe::find("##globe-area"));
}

}  // namespace
