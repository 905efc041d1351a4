// The globe window in headless frames: the view's rules (drag, zoom, follow), the pointer on the
// area (drag, Ctrl + wheel, double click), the view choice, the texture's arrival and its stamp, and
// what each view draws.
#include "tracking/globe_window.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>

#include "profile/station.hpp"
#include "ui/frame_harness.hpp"

using namespace globe;

namespace {

// The window is drawn at this height, and two expectations depend on it: the 429-pixel picture
// width and the radius round(0.44 × 460) = 202 used in the last test. Change them together.
constexpr float kHeight = 460;
constexpr ImU32 kTrackComing = IM_COL32(238, 180, 75, 230);
// The drawn colour is found by exact match, so this holds the premultiplied values divided back by
// alpha: 105 × 255 / 150 = 178.5 gives 179, not the 180 of the track's colour.
constexpr ImU32 kFootprintOutline = IM_COL32(238, 179, 75, 150);  // (140, 105, 44, 150) premultiplied
constexpr ImU32 kIssBody = IM_COL32(232, 234, 238, 255);
constexpr ImU32 kQth = IM_COL32(70, 211, 211, 255);

// One flat colour, all water. The upload tests look only at the picture's size and the number of
// uploads, so the content is free and a small texture keeps the rendering cheap.
EarthTexture small_earth() {
  EarthTexture t;
  t.width = 64;
  t.height = 32;
  t.pixels.assign(64 * 32 * 3, 120);
  t.water.assign(64 * 32, 1);
  return t;
}

// Draws the whole window once per frame() from state_, scene_ and profile_. A test changes these
// members between frames, then reads what the last frame left behind: probe labels, vertex colours
// and recorded texture uploads.
class GlobeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // No receiver, so no texture can arrive in these tests. The texture test builds its own state
    // around a channel.
    state_ = new_globe_state(std::nullopt);
    // The clock reads now_ through the fixture, so advancing now_ takes effect in the next frame.
    // Assigning a new state_ loses this function, and it must then be set again.
    state_.clock = [this] { return now_; };
  }
  void frame() {
    h_.window_frame([&] { show_globe_window(h_.context(), state_, kHeight, profile_.map_globe, scene_, land_); });
  }
  // The input helpers take this callback so that they can run frames between the steps of a
  // gesture. It captures the fixture, so it must not outlive the test.
  frames::OneFrame one_frame() {
    return [this] { frame(); };
  }
  // Needs a frame drawn beforehand, since the area is looked up among the items the probe
  // recorded. If it is missing, the failure is recorded and (0, 0) returned, so the empty result
  // is not dereferenced.
  ImVec2 area_centre() {
    const auto r = ui::probe::find("##globe-area");
    EXPECT_TRUE(r);
    return r ? r->center() : ImVec2();
  }
  ui::RecordingTextures& textures() { return static_cast<ui::RecordingTextures&>(h_.context().textures()); }
  // A name that was never uploaded counts as 0, which lets a test check that nothing has been
  // rendered yet.
  int uploads(const std::string& name) {
    const auto it = textures().entries.find(name);
    return it == textures().entries.end() ? 0 : it->second.uploads;
  }

  frames::Harness h_;
  GlobeState state_;
  station::Station profile_;  // the view flag is its map_globe, true by default
  // An alias, not a copy: a click that writes the profile shows here, and a test that assigns it
  // switches the view of the next frame. It must stay bound to the same profile_ that frame()
  // passes.
  bool& globe_view_ = profile_.map_globe;
  GlobeScene scene_;
  std::vector<GeoRing> land_;
  // A whole minute (30,000,000 × 60 s), so adding 60 s lands exactly on the next one and frames in
  // between share the same minute.
  core::TimePoint now_ = core::from_unix_seconds(1'800'000'000);
};

}  // namespace

TEST(GlobeView, ZoomDragAndFollowLimits) {
  GlobeState s = new_globe_state(std::nullopt);
  EXPECT_EQ(s.stars.size(), 140u);
  EXPECT_EQ(s.centre_lat, 46.0f);
  EXPECT_EQ(s.centre_lon, 2.0f);
  EXPECT_EQ(s.zoom, 1.0f);
  EXPECT_TRUE(s.follow);
  // The stamps start at values no real view or time gives, so the first comparison differs and a
  // picture gets rendered.
  EXPECT_EQ(s.globe_stamp.lat10, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(s.flat_minute, std::numeric_limits<std::int64_t>::min());

  struct Zoom {
    float from, factor, to;
  };
  // Products outside 0.8 to 3 are limited: 2 × 2 = 4 gives 3, and 0.8 × 0.9 = 0.72 gives 0.8. A
  // factor of zero or less is ignored rather than limited; otherwise 1 × 0 would end at 0.8
  // instead of staying at 1.
  const Zoom zooms[] = {{1, 2, 2},          {2, 2, 3}, {1, 0.5f, 0.8f}, {3, 1.15f, 3},
                        {0.8f, 0.9f, 0.8f}, {1, 0, 1}, {1, -2, 1}};
  for (const auto& z : zooms) {
    s.zoom = z.from;
    zoom_view(s, z.factor);
    EXPECT_FLOAT_EQ(s.zoom, z.to) << z.from << " × " << z.factor;
  }
  EXPECT_FLOAT_EQ(wheel_zoom_factor(1) * wheel_zoom_factor(-1), 1.0f);
  EXPECT_GT(wheel_zoom_factor(1), 1.0f);

  // A drag of b × zoom points is one radian; latitude stops at ±85°, longitude wraps.
  s = new_globe_state(std::nullopt);
  s.zoom = 2;
  // With b = 100 and zoom 2, 200 points make a radian, so these −34.9 points are 10°. Dragging
  // left adds to the longitude: 2° becomes 12°.
  drag_view(s, -100 * 2 * static_cast<float>(std::numbers::pi) / 180 * 10, 0, 100);
  EXPECT_FALSE(s.follow);
  EXPECT_NEAR(s.centre_lon, 12.0f, 1e-3);
  drag_view(s, 0, 100000, 100);
  EXPECT_EQ(s.centre_lat, 85.0f);
  drag_view(s, 0, -100000, 100);
  EXPECT_EQ(s.centre_lat, -85.0f);
  s.centre_lon = 175;
  // The same 10° from 175° gives 185°, which wraps to −175°.
  drag_view(s, -200 * static_cast<float>(std::numbers::pi) / 180 * 10, 0, 100);
  EXPECT_NEAR(s.centre_lon, -175.0f, 1e-3);

  // Following: a quarter of the way, the latitude aimed at within ±60°, the short way round.
  struct Follow {
    float lat, lon, sat_lat, sat_lon, to_lat, to_lon;
  };
  // For a satellite at 80° the aim is cut to 60°, and a quarter of that is 15°. From 170° to −170°
  // the short way is +20°, so the centre moves 5° to 175° instead of turning back through 0°.
  const Follow follows[] = {{0, 0, 40, 40, 10, 10}, {0, 0, 80, 0, 15, 0},      {0, 0, -80, 0, -15, 0},
                            {60, 0, 80, 0, 60, 0},  {0, 170, 0, -170, 0, 175}, {0, -170, 0, 170, 0, -175}};
  for (const auto& f : follows) {
    GlobeState v = new_globe_state(std::nullopt);
    v.centre_lat = f.lat;
    v.centre_lon = f.lon;
    GlobeScene scene;
    scene.satellite = true;
    scene.sat_lat = f.sat_lat;
    scene.sat_lon = f.sat_lon;
    follow_view(v, scene);
    EXPECT_NEAR(v.centre_lat, f.to_lat, 1e-4) << f.sat_lat;
    EXPECT_NEAR(v.centre_lon, f.to_lon, 1e-4) << f.sat_lon;
  }
  GlobeState q = new_globe_state(std::nullopt);
  GlobeScene at_home;
  at_home.qth = true;
  at_home.qth_lat = 48.5f;
  at_home.qth_lon = -4.5f;
  // Without a satellite the view goes to the QTH in one step. A quarter of the way from 46° would
  // have given 46.625°.
  follow_view(q, at_home);
  EXPECT_EQ(q.centre_lat, 48.5f);
  EXPECT_EQ(q.centre_lon, -4.5f);
  q.follow = false;
  at_home.qth_lat = 0;
  follow_view(q, at_home);
  EXPECT_EQ(q.centre_lat, 48.5f);
}

TEST_F(GlobeWindow, DragTurnsAndStopsFollowingDoubleClickFollowsAgain) {
  frame();
  const ImVec2 c = area_centre();
  frames::drag(c, ImVec2(c.x - 60, c.y + 40), 6, one_frame());
  EXPECT_FALSE(state_.follow);
  EXPECT_GT(state_.centre_lon, 2.0f);  // dragged west: the view turns east
  EXPECT_GT(state_.centre_lat, 46.0f);
  EXPECT_LE(state_.centre_lat, 85.0f);
  const float lon = state_.centre_lon;
  for (int i = 0; i < 30; ++i) frame();  // past the double-click time of the drag's press

  // A plain click neither turns nor follows.
  frames::click(c, one_frame());
  EXPECT_EQ(state_.centre_lon, lon);
  EXPECT_FALSE(state_.follow);

  // Moved off 1 so that the reset by the double click can be seen. No extra frames are run here,
  // because the two clicks must stay close enough in time to count as one double click.
  state_.zoom = 2.5f;
  frames::click(c, one_frame());  // the second click of a double click
  EXPECT_TRUE(state_.follow);
  EXPECT_EQ(state_.zoom, 1.0f);
}

TEST_F(GlobeWindow, CtrlWheelZoomsWithinItsLimits) {
  frame();
  const ImVec2 c = area_centre();
  ImGuiIO& io = ImGui::GetIO();
  frames::wheel(c, 1, one_frame());
  EXPECT_EQ(state_.zoom, 1.0f) << "without Ctrl the wheel does not zoom";

  io.KeyCtrl = true;
  frames::wheel(c, 1, one_frame());
  EXPECT_FLOAT_EQ(state_.zoom, wheel_zoom_factor(1));
  for (int i = 0; i < 20; ++i) frames::wheel(c, 1, one_frame());
  EXPECT_FLOAT_EQ(state_.zoom, kMaxZoom);
  for (int i = 0; i < 40; ++i) frames::wheel(c, -1, one_frame());
  EXPECT_FLOAT_EQ(state_.zoom, kMinZoom);
  // The notch zooms in on purpose: zooming out at kMinZoom would change nothing even if the
  // pointer's place were ignored.
  frames::wheel(ImVec2(-50, -50), 1, one_frame());
  EXPECT_FLOAT_EQ(state_.zoom, kMinZoom) << "away from the globe";
  io.KeyCtrl = false;
}

TEST_F(GlobeWindow, ViewChoiceWritesTheProfileFlagAndFollowToggles) {
  frame();
  ASSERT_TRUE(ui::probe::find("Suivre"));
  ASSERT_TRUE(h_.click_label("Planisphère", one_frame()));
  EXPECT_FALSE(globe_view_);
  // The click has already changed the flag, but the probe still needs a frame drawn with the new
  // view before its labels can be checked.
  frame();
  EXPECT_FALSE(ui::probe::find("Suivre")) << "globe only";
  EXPECT_TRUE(ui::probe::find("Image : NASA Visible Earth • jour et nuit en temps réel • trace SGP4 : −15 à +90 min"));
  ASSERT_TRUE(h_.click_label("Globe", one_frame()));
  EXPECT_TRUE(globe_view_);
  frame();
  EXPECT_TRUE(ui::probe::find(
      "Image : NASA Visible Earth • glisser pour tourner • Ctrl + molette pour zoomer • double-clic pour suivre"));

  // Set away from 1 to show that switching following off by the button also resets the zoom.
  state_.zoom = 2;
  ASSERT_TRUE(h_.click_label("Suivre", one_frame()));
  EXPECT_FALSE(state_.follow);
  EXPECT_EQ(state_.zoom, 1.0f);
  ASSERT_TRUE(h_.click_label("Suivre", one_frame()));
  EXPECT_TRUE(state_.follow);
}

TEST_F(GlobeWindow, PlaceholderUntilTheTextureArrivesThenRenderedOnStampChanges) {
  auto [tx, rx] = core::make_channel<EarthTexture>(1);
  // The test keeps the sender, so the channel stays open and empty: the first frame must show the
  // placeholder and hold on to the receiver.
  state_ = new_globe_state(std::move(rx));
  state_.clock = [this] { return now_; };
  frame();
  EXPECT_TRUE(ui::probe::find(kPreparing));
  EXPECT_EQ(uploads("globe"), 0);
  EXPECT_TRUE(state_.earth_receiver);

  ASSERT_TRUE(tx.send(small_earth()));
  frame();
  EXPECT_FALSE(state_.earth_receiver);
  ASSERT_TRUE(state_.earth);
  EXPECT_FALSE(ui::probe::find(kPreparing));
  EXPECT_EQ(uploads("globe"), 1);
  const auto& entry = textures().entries.at("globe");
  EXPECT_TRUE(entry.linear);
  // 0.44 × 460 = 202.4 rounds to 202, and 2 × 202 × 1.06 = 428.24 rounds up to 429.
  EXPECT_EQ(entry.width, 429) << "r = 0.44 × 460 rounded, N = ⌈2 r × 1.06⌉";

  frame();
  frame();
  EXPECT_EQ(uploads("globe"), 1) << "same stamp: not rendered again";
  now_ += std::chrono::seconds(60);
  frame();
  EXPECT_EQ(uploads("globe"), 2) << "a new minute";
  state_.follow = false;
  state_.centre_lat += 0.01f;  // within the same tenth of a degree
  frame();
  EXPECT_LE(uploads("globe"), 3);
  state_.centre_lat += 0.5f;
  // Counted afresh because the check above allows either 2 or 3 uploads. Half a degree is five
  // tenths, so exactly one more picture is due.
  const int before = uploads("globe");
  frame();
  EXPECT_EQ(uploads("globe"), before + 1);

  // The planisphere has its own texture and is renewed by the minute, so two frames within one
  // minute upload it once.
  globe_view_ = false;
  frame();
  frame();
  EXPECT_EQ(uploads("flat-map"), 1);
  EXPECT_EQ(textures().entries.at("flat-map").width, kFlatWidth);
  now_ += std::chrono::seconds(60);
  frame();
  EXPECT_EQ(uploads("flat-map"), 2);
}

TEST_F(GlobeWindow, PlanisphereLeavesOutSegmentsAcrossTheDateLine) {
  globe_view_ = false;
  // Points are longitude, then latitude. These two are 20° apart across the date line, but a
  // straight line between them on the flat map would span 340°.
  scene_.track = {{170, 10}, {-170, 12}};
  // With no past points the whole track is still to come, so its segments take the colour searched
  // for.
  scene_.past_points = 0;
  frame();
  EXPECT_FALSE(frames::Harness::colour_bounds(kTrackComing).any);
  scene_.track = {{10, 10}, {20, 12}};
  frame();
  EXPECT_TRUE(frames::Harness::colour_bounds(kTrackComing).any);

  // On the globe the same crossing is drawn when both ends are in view.
  globe_view_ = true;
  state_.follow = false;
  state_.centre_lat = 10;
  state_.centre_lon = 180;
  scene_.track = {{170, 10}, {-170, 12}};
  frame();
  EXPECT_TRUE(frames::Harness::colour_bounds(kTrackComing).any);
}

TEST_F(GlobeWindow, PictogramPointsAlongTheTrackOrToTheRightAtItsEnd) {
  scene_.satellite = true;
  scene_.iss_icon = true;
  scene_.sat_lat = 0;
  scene_.sat_lon = 0;
  scene_.sat_alt = 420;
  scene_.past_points = 0;
  state_.follow = false;
  state_.centre_lat = 0;
  // With the satellite at the centre of the view, north is straight up on the screen. The body's
  // bounds are then taller than wide when it heads north and wider than tall when it points right.
  state_.centre_lon = 0;
  // Heading north: the next point lies north of the satellite.
  scene_.track = {{0, 0}, {0, 20}};
  frame();
  auto b = frames::Harness::colour_bounds(kIssBody);
  ASSERT_TRUE(b.any);
  EXPECT_GT(b.y1 - b.y0, b.x1 - b.x0);
  // No point past_points + 1: to the right.
  scene_.track = {{0, 0}};
  frame();
  b = frames::Harness::colour_bounds(kIssBody);
  ASSERT_TRUE(b.any);
  EXPECT_GT(b.x1 - b.x0, b.y1 - b.y0);
}

TEST_F(GlobeWindow, FootprintQthAndInformationBox) {
  scene_.name = "ISS (ZARYA)";
  scene_.info = {"ISS (ZARYA)", "Altitude 420 km"};
  scene_.satellite = true;
  scene_.sat_lat = 45;
  scene_.sat_lon = 5;
  scene_.sat_alt = 420;
  scene_.qth = true;
  scene_.qth_lat = 48;
  scene_.qth_lon = 2;
  scene_.above_horizon = true;
  frame();
  EXPECT_TRUE(frames::Harness::colour_bounds(kFootprintOutline).any);
  EXPECT_TRUE(ui::probe::find("QTH"));
  EXPECT_TRUE(frames::Harness::colour_bounds(kQth).any);
  EXPECT_TRUE(ui::probe::find("Altitude 420 km"));
  EXPECT_EQ(ui::probe::count("ISS (ZARYA)"), 2u) << "the first information line and the marker's label";

  // Without a satellite: no footprint, no label.
  scene_.satellite = false;
  frame();
  EXPECT_FALSE(frames::Harness::colour_bounds(kFootprintOutline).any);
  EXPECT_EQ(ui::probe::count("ISS (ZARYA)"), 1u);
}

TEST_F(GlobeWindow, LineToAFarSatelliteStopsAtTheEdgeOfTheView) {
  // Elements with an absurdly small mean motion put the satellite billions of kilometres out, far
  // outside the disc and so visible: its dashed line from the QTH ends at the view's edge, and the
  // frame ends.
  scene_.satellite = true;
  scene_.sat_lat = 46;
  scene_.sat_lon = 40;
  // About 1.57 million globe radii, which puts the satellite over a hundred million points to the
  // right on the screen. Dashes laid all the way there would keep the frame from ending in
  // reasonable time.
  scene_.sat_alt = 1e10f;
  scene_.qth = true;
  scene_.qth_lat = 46;
  scene_.qth_lon = 2;
  scene_.above_horizon = true;
  state_.follow = false;
  state_.centre_lat = 46;
  state_.centre_lon = 2;
  frame();
  const auto area = ui::probe::find("##globe-area");
  ASSERT_TRUE(area);
  const auto qth = frames::Harness::colour_bounds(kQth);
  ASSERT_TRUE(qth.any);
  // The QTH marker shares this colour and sits at the centre of the view, so only dashes can carry
  // the bounds this far east.
  EXPECT_GT(qth.x1, area->center().x + 100) << "dashes towards the satellite, east of the QTH";
  EXPECT_LT(qth.x1, area->max.x + 10) << "none past the edge";

  // A satellite in the view keeps the whole line, dash after dash from the QTH.
  scene_.sat_alt = 420;
  scene_.sat_lat = 40;
  scene_.sat_lon = 40;
  frame();
  const auto near = frames::Harness::colour_bounds(kQth);
  // Repeats the window's own geometry at zoom 1, with the altitude as a factor of the globe's
  // radius: 1 + 420 / 6371 ≈ 1.066. The tolerance of 7 points leaves room for the last dash to end
  // short of the satellite.
  const ScreenPoint sat = project(projection(area->center().x, area->center().y, std::round(0.44f * kHeight), 46, 2),
                                  40, 40, 1 + 420 / 6371.0f);
  EXPECT_NEAR(near.x1, sat.x, 7);
}
