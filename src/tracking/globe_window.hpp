// The globe view of the followed satellite: an orthographic globe (drag to turn, Ctrl + wheel to
// zoom, double click to follow) or a planisphere, lit by the sun of the current minute, with the
// ground track, the coverage circle, the station and the satellite.
//
//   app.globe = main::start_globe_preparation(...);              // once, at start-up
//   globe::show_globe_window(ctx, app.globe, 460, app.station.map_globe, scene, app.land_outlines.rings);
//
// The globe picture is rendered again only when its stamp changes (tenth of a degree of the centre,
// whole points of radius, UTC minute), the planisphere once a minute.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/time.hpp"
#include "tracking/globe.hpp"
#include "ui/gui.hpp"

namespace globe {

struct GlobeStamp {
  std::int32_t lat10 = std::numeric_limits<std::int32_t>::min();  // the first frame always renders
  std::int32_t lon10 = 0;
  std::int32_t radius = 0;
  std::int64_t minute = 0;
  bool operator==(const GlobeStamp&) const = default;
};

struct GlobeState {
  std::optional<ImTextureID> globe_texture;
  std::optional<ImTextureID> flat_texture;
  std::optional<core::Receiver<EarthTexture>> earth_receiver;
  std::vector<Star> stars;
  std::shared_ptr<const EarthTexture> earth;
  GlobeStamp globe_stamp;
  std::int64_t flat_minute = std::numeric_limits<std::int64_t>::min();
  float centre_lat = 46.0f;
  float centre_lon = 2.0f;
  float zoom = 1.0f;
  bool follow = true;
  // The UTC clock of the lighting and the stamps.
  std::function<core::TimePoint()> clock = [] { return core::now(); };
};

// The state at start-up around the receiving end of the preparation worker: 140 stars, view on
// 46° N 2° E, zoom 1, following.
GlobeState new_globe_state(std::optional<core::Receiver<EarthTexture>> earth_receiver);

// What the caller shows, filled each frame.
struct GlobeScene {
  std::string name;
  std::vector<std::pair<float, float>> track;  // (longitude, latitude), one point a minute
  std::vector<std::string> info;
  bool satellite = false;
  float sat_lat = 0, sat_lon = 0, sat_alt = 0;  // degrees, km
  std::uint64_t past_points = 15;               // the point at this index is the current minute
  bool qth = false;
  float qth_lat = 0, qth_lon = 0;
  bool iss_icon = false;
  bool above_horizon = false;
};

inline constexpr float kMinZoom = 0.8f;
inline constexpr float kMaxZoom = 3.0f;
inline constexpr const char* kPreparing = "Préparation du globe…";
inline constexpr const char* kCredit = "Image : NASA Visible Earth";

// A drag of (dx, dy) points over a globe of base radius b: no more following, the centre turned.
void drag_view(GlobeState& state, float dx, float dy, float base_radius);
// Ctrl + wheel (or a pinch) of this factor.
void zoom_view(GlobeState& state, float factor);
// The zoom factor of `lines` wheel lines.
float wheel_zoom_factor(float lines);
// One frame of following: a quarter of the way to the satellite (latitude within ±60°), else on the QTH.
void follow_view(GlobeState& state, const GlobeScene& scene);

// Draws the view over the available width and `height` points; `globe_view` is the profile's
// choice, written by "Planisphère" and "Globe". GUI thread.
void show_globe_window(ui::GuiContext& ctx, GlobeState& state, float height, bool& globe_view, const GlobeScene& scene,
                       std::span<const GeoRing> land);

// The visible runs of points (latitude, longitude) as open polylines; nothing for a width ≤ 0.
void draw_geo_polyline(ImDrawList* dl, const Projection& view, std::span<const GeoPoint> points, float width,
                       ImU32 colour);
// The pictograms at (x, y), pointing along (dx, dy), `size` points.
void draw_satellite_icon(ImDrawList* dl, float x, float y, float dx, float dy, float size);
void draw_iss_icon(ImDrawList* dl, float x, float y, float dx, float dy, float size);

}  // namespace globe
