/*
 * Draws the satellite tracking view into an ImGui area, either a globe that can be turned and
 * zoomed or a flat day and night map. Each frame it polls the worker's channel for the earth
 * texture, places the controls and one invisible button for the pointer, then draws the chosen
 * view, the information box and the caption. GlobeState carries the centre, the zoom, the follow
 * flag and the uploaded textures from frame to frame, while GlobeScene supplies what to show. The
 * lit pictures are costly, so they are rendered again only when a stored stamp or minute changes,
 * and the vector layers are redrawn over them every frame.
 */
#include "tracking/globe_window.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ui/widgets.hpp"

namespace globe {

namespace {

using namespace std::chrono_literals;

// A colour given premultiplied, as the toolkit's straight alpha.
constexpr ImU32 premul(int r, int g, int b, int a) {
  // Divides by the alpha with rounding, so premul(17, 21, 28, 28) gives 155, 191, 255 at alpha 28.
  // Alpha 0 would divide by zero and yields 0 instead; the cap at 255 catches a channel greater
  // than its alpha.
  const auto un = [a](int c) { return a == 0 ? 0 : std::min(255, (c * 255 + a / 2) / a); };
  return IM_COL32(un(r), un(g), un(b), a);
}

constexpr ImU32 kBackground = IM_COL32(4, 9, 18, 255);
constexpr ImU32 kPlaceholderDisc = IM_COL32(10, 44, 96, 255);
constexpr ImU32 kGraticule = premul(17, 21, 28, 28);
constexpr ImU32 kMapGrid = premul(18, 23, 30, 30);
constexpr ImU32 kLandOutline = premul(60, 64, 54, 70);
constexpr ImU32 kFootprintFill = premul(20, 15, 6, 22);
constexpr ImU32 kFootprintOutline = premul(140, 105, 44, 150);
constexpr ImU32 kGold = IM_COL32(238, 180, 75, 255);
constexpr ImU32 kTrackPast = IM_COL32(238, 180, 75, 90);
constexpr ImU32 kTrackComing = IM_COL32(238, 180, 75, 230);
constexpr ImU32 kQth = IM_COL32(70, 211, 211, 255);
constexpr ImU32 kBoxFill = premul(7, 15, 26, 200);
constexpr ImU32 kBoxBorder = premul(21, 66, 66, 80);
constexpr ImU32 kInfoText = IM_COL32(225, 225, 225, 255);
constexpr ImU32 kCaption = IM_COL32(144, 163, 186, 255);
constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kHalo = premul(12, 18, 26, 26);

constexpr double kEarthKm = 6371.0;

// The minute is part of the key of both cached pictures, so the daylight on them moves on once a
// minute at most.
std::int64_t utc_minute(core::TimePoint t) { return core::unix_seconds(t) / 60; }

ImFont* font(float size) { return ui::font_for(size, false); }

// Text with its top-left corner at `at`; returns its size. Recorded for the tests under its text.
ImVec2 text_at(ImDrawList* dl, ImVec2 at, float size, ImU32 colour, const std::string& text) {
  // The converted text is what gets measured and drawn, but the probe records the text as the
  // caller passed it. measure() converts in the same way, so its sizes match what is drawn here.
  const std::string shown = ui::display_text(text);
  ImFont* f = font(size);
  const ImVec2 s = f->CalcTextSizeA(size, FLT_MAX, 0, shown.c_str());
  dl->AddText(f, size, at, colour, shown.c_str());
  ui::probe::record(text, ui::probe::Rect{at, ImVec2(at.x + s.x, at.y + s.y)});
  return s;
}
ImVec2 measure(float size, const std::string& text) {
  const std::string shown = ui::display_text(text);
  return font(size)->CalcTextSizeA(size, FLT_MAX, 0, shown.c_str());
}

// Heading (dx, dy) made a unit vector; (0, −1) when it is too short.
ImVec2 unit_heading(float dx, float dy) {
  const float len = std::sqrt(dx * dx + dy * dy);
  // The threshold avoids dividing by a length near zero when the target coincides with the marker.
  return len > 0.001f ? ImVec2(dx / len, dy / len) : ImVec2(0, -1);
}

// A pictogram's local frame: s along the heading, t across it, in units of `size`.
struct IconFrame {
  float x, y, k;
  ImVec2 h;
  // The cross axis is the heading turned a quarter: with the heading (0, −1), s = 1 lands k above
  // the centre and t = 1 lands k to its right. The heading must be a unit vector or the icon
  // changes size.
  ImVec2 at(float s, float t) const { return ImVec2(x + k * (s * h.x - t * h.y), y + k * (s * h.y + t * h.x)); }
};

void icon_rect(ImDrawList* dl, const IconFrame& f, float s0, float s1, float t0, float t1, ImU32 fill,
               float outline_width = 0, ImU32 outline = 0) {
  // The corners run round the rectangle in order, because the convex fill and the closed outline
  // both join neighbours.
  const ImVec2 q[4] = {f.at(s0, t0), f.at(s1, t0), f.at(s1, t1), f.at(s0, t1)};
  dl->AddConvexPolyFilled(q, 4, fill);
  if (outline_width > 0) dl->AddPolyline(q, 4, outline, ImDrawFlags_Closed, outline_width);
}

// Dashes from a to b, their pattern starting at a; only those that reach into [lo, hi] are drawn, so a
// far end (a satellite millions of kilometres out) costs no more than one across the view.
void dashed_line(ImDrawList* dl, ImVec2 a, ImVec2 b, float dash, float gap, float width, ImU32 colour, ImVec2 lo,
                 ImVec2 hi) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len = std::sqrt(dx * dx + dy * dy);
  // Written as a negation so that a NaN length is refused along with zero; an infinite length
  // would leave no usable direction.
  if (!(len > 0) || !std::isfinite(len)) return;
  const double ux = dx / len, uy = dy / len;
  // The distances from a between which the line lies inside the rectangle.
  double from = 0, to = len;
  // Narrows [from, to] by one edge of the rectangle. A negative p means the line is entering and
  // raises `from`, a positive p means it is leaving and lowers `to`. With p zero the line runs
  // parallel to the edge and is wholly inside or outside it. False means nothing is left to draw.
  const auto keep = [&](double p, double q) {  // p × distance ≤ q
    if (p == 0) return q >= 0;
    if (p < 0)
      from = std::max(from, q / p);
    else
      to = std::min(to, q / p);
    return from <= to;
  };
  // One test for each edge: left, right, top, bottom. From a.x = 100 heading straight right in a
  // view from 0 to 400, the left edge leaves `from` at 0 and the right edge brings `to` down to
  // 300, however far away b is.
  if (!keep(-ux, a.x - lo.x) || !keep(ux, hi.x - a.x) || !keep(-uy, a.y - lo.y) || !keep(uy, hi.y - a.y)) return;
  const double period = static_cast<double>(dash) + gap;
  // Starting at a whole number of periods keeps the pattern anchored at a: with dash 6, gap 4 and
  // `from` 33, the first dash runs from 30 to 36. The period must be positive or the loop would
  // not advance.
  for (double s = std::floor(from / period) * period; s < to; s += period) {
    // The last dash is cut short so that it does not run past b.
    const double e = std::min(s + dash, len);
    dl->AddLine(ImVec2(static_cast<float>(a.x + ux * s), static_cast<float>(a.y + uy * s)),
                ImVec2(static_cast<float>(a.x + ux * e), static_cast<float>(a.y + uy * e)), colour, width);
  }
}

void qth_marker(ImDrawList* dl, ImVec2 p) {
  dl->AddCircleFilled(p, 4.5f, kQth);
  dl->AddCircle(p, 10.0f, kQth, 0, 1.0f);
  const ImVec2 s = measure(13, "QTH");
  text_at(dl, ImVec2(p.x + 13, p.y - 8 - s.y / 2), 13, kQth, "QTH");
}

// The pictogram of the satellite at `p`, heading towards `to` when given, else to the right.
void satellite_marker(ImDrawList* dl, ImVec2 p, std::optional<ImVec2> to, bool iss, float iss_size, float sat_size) {
  // The vector need not be normalised, since both icon functions do that themselves.
  const ImVec2 h = to ? ImVec2(to->x - p.x, to->y - p.y) : ImVec2(1, 0);
  if (iss)
    draw_iss_icon(dl, p.x, p.y, h.x, h.y, iss_size);
  else
    draw_satellite_icon(dl, p.x, p.y, h.x, h.y, sat_size);
}

void upload(ui::GuiContext& ctx, std::optional<ImTextureID>& slot, const char* name, const RgbaPicture& picture) {
  // An empty picture leaves the slot as it was, so a texture uploaded earlier stays on screen.
  if (picture.width <= 0 || picture.height <= 0) return;
  slot = ctx.textures().load_rgba(name, picture.width, picture.height, picture.rgba.data(), true);
}

// Handles the pointer first and draws second, so a drag or zoom shows in the same frame. The hover
// and active tests refer to the last ImGui item, so the caller must submit the area's invisible
// button just before this call. Layers go from back to front: picture, grid, coasts, footprint,
// track, station, satellite.
void draw_globe(ui::GuiContext& ctx, GlobeState& state, const GlobeScene& scene, std::span<const GeoRing> land,
                ImDrawList* dl, ImVec2 a, ImVec2 b, core::TimePoint now) {
  const ImGuiIO& io = ImGui::GetIO();
  const float width = b.x - a.x, height = b.y - a.y;
  // Radius at zoom 1: an area of 1000 × 600 gives min(264, 400) = 264, which leaves a margin round
  // the disc.
  const float base = std::min(0.44f * height, 0.4f * width);
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left))
    drag_view(state, io.MouseDelta.x, io.MouseDelta.y, base);
  if (ImGui::IsItemHovered()) {
    // Claimed whenever Ctrl is held over the area, not only in frames where the wheel turns.
    if (io.KeyCtrl) ImGui::GetCurrentContext()->HoveredIdUsingMouseWheel = true;  // no scrolling under the zoom
    if (io.KeyCtrl && io.MouseWheel != 0) zoom_view(state, wheel_zoom_factor(io.MouseWheel));
    // Comes after the drag handling, so a double click turns following back on even if the drag
    // has just turned it off.
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
      state.follow = true;
      state.zoom = 1.0f;
    }
  }
  // Must run after the input above, which may have changed `follow`, and before the projection,
  // which uses the centre it sets.
  follow_view(state, scene);

  // Rounded to whole points so that the integer radius given to the renderer equals the one in the
  // projection, and the lines fit the picture.
  const float r = std::round(base * state.zoom);
  const float cx = (a.x + b.x) / 2, cy = (a.y + b.y) / 2;
  const Projection view = projection(cx, cy, r, state.centre_lat, state.centre_lon);

  if (state.earth) {
    // The centre is kept in tenths of a degree, cut towards zero: 48.37 and 48.39 both give 483
    // and share one picture. Without this the small steps of following would cause a new render on
    // nearly every frame. The overlays still use the exact centre.
    const GlobeStamp stamp{static_cast<std::int32_t>(state.centre_lat * 10.0f),
                           static_cast<std::int32_t>(state.centre_lon * 10.0f), static_cast<std::int32_t>(r),
                           utc_minute(now)};
    // The second condition tries again when no texture has been stored yet, even though the stamp
    // already matches.
    if (stamp != state.globe_stamp || !state.globe_texture) {
      state.globe_stamp = stamp;
      upload(ctx, state.globe_texture, "globe",
             render_globe(*state.earth, static_cast<int>(r), state.centre_lat, state.centre_lon, now));
    }
    if (state.globe_texture) {
      // The picture is wider than the disc because of its glow, so its own side centres it: r =
      // 264 gives a side of 560 and a half of 280.
      const float half = static_cast<float>(globe_picture_side(static_cast<int>(r))) / 2;
      dl->AddImage(*state.globe_texture, ImVec2(cx - half, cy - half), ImVec2(cx + half, cy + half));
    }
  } else {
    dl->AddCircleFilled(ImVec2(cx, cy), r, kPlaceholderDisc, 96);
    const ImVec2 s = measure(14, kPreparing);
    text_at(dl, ImVec2(cx - s.x / 2, cy - s.y / 2), 14, kWhite, kPreparing);
  }

  std::vector<GeoPoint> line;
  // Stops before 180, which is the same meridian as −180 and would be drawn twice, doubling its
  // faint alpha.
  for (int m = -180; m < 180; m += 30) {
    line.clear();
    for (int lat = -90; lat <= 90; lat += 2) line.push_back({float(lat), float(m)});
    draw_geo_polyline(dl, view, line, 0.7f, kGraticule);
  }
  for (int p = -60; p <= 60; p += 30) {
    line.clear();
    // Both −180 and 180 are included so that the parallel closes on itself; the 2 degree step
    // makes the chords look curved.
    for (int lon = -180; lon <= 180; lon += 2) line.push_back({float(p), float(lon)});
    draw_geo_polyline(dl, view, line, 0.7f, kGraticule);
  }
  for (const auto& ring : land) {
    line.clear();
    // Rings store longitude first while GeoPoint takes latitude first, hence the swap.
    for (const auto& pt : ring) line.push_back({pt[1], pt[0]});
    draw_geo_polyline(dl, view, line, 0.8f, kLandOutline);
  }

  if (scene.satellite) {
    constexpr double kRad = 3.14159265358979323846 / 180.0;
    // Arguments are in radians with the angular radius between latitude and longitude, yet the
    // points come back in degrees.
    const std::vector<GeoPoint> circle =
        footprint_points(scene.sat_lat * kRad, footprint_radius(scene.sat_alt), scene.sat_lon * kRad);
    std::vector<ImVec2> screen;
    bool all_visible = true;
    for (const auto& p : circle) {
      const ScreenPoint s = project(view, p.latitude, p.longitude);
      all_visible = all_visible && s.visible;
      screen.emplace_back(s.x, s.y);
    }
    // Filled only when the whole circle is in view, since points behind the globe would project
    // back over the disc and spoil the shape. The outline needs no such test because
    // draw_geo_polyline breaks it at hidden points.
    if (all_visible) dl->AddConvexPolyFilled(screen.data(), static_cast<int>(screen.size()), kFootprintFill);
    draw_geo_polyline(dl, view, circle, 1.2f, kFootprintOutline);
  }

  // Distance from the Earth's centre in Earth radii: an altitude of 420 km gives about 1.066. The
  // whole track is drawn at the satellite's present altitude, or at 1.06 when there is no
  // satellite.
  const float k = scene.satellite ? static_cast<float>(1.0 + scene.sat_alt / kEarthKm) : 1.06f;
  std::vector<ScreenPoint> track;
  for (const auto& [lon, lat] : scene.track) track.push_back(project(view, lat, lon, k));
  for (std::size_t j = 0; j + 1 < track.size(); ++j) {
    // A segment needs both ends in view; one with a hidden end is dropped whole, not cut at the
    // edge of the disc.
    if (!track[j].visible || !track[j + 1].visible) continue;
    // Point `past_points` divides the track: with 15, segments 0 to 14 are dim and thin and those
    // from 15 on are bright.
    const bool past = j < scene.past_points;
    dl->AddLine(ImVec2(track[j].x, track[j].y), ImVec2(track[j + 1].x, track[j + 1].y),
                past ? kTrackPast : kTrackComing, past ? 1.2f : 2.0f);
  }

  // Stays empty when the station is on the far side, which also suppresses the dashed line to the
  // satellite below.
  std::optional<ImVec2> qth;
  if (scene.qth) {
    const ScreenPoint q = project(view, scene.qth_lat, scene.qth_lon);
    if (q.visible) {
      qth = ImVec2(q.x, q.y);
      qth_marker(dl, *qth);
    }
  }

  if (scene.satellite) {
    const ScreenPoint s = project(view, scene.sat_lat, scene.sat_lon, k);
    if (s.visible) {
      const ImVec2 p(s.x, s.y);
      if (qth && scene.above_horizon) dashed_line(dl, *qth, p, 6, 4, 1.2f, kQth, a, b);
      std::optional<ImVec2> to;
      // The icon points at the track point after the dividing one. Only the direction matters, so
      // that point's visibility is not checked.
      if (scene.past_points + 1 < track.size()) {
        const auto& n = track[scene.past_points + 1];
        to = ImVec2(n.x, n.y);
      }
      // Grows with the square root of the zoom, so more slowly than the globe: 16 at zoom 1, 22.6
      // at zoom 2, and held at 26 from about 2.64.
      const float size = std::clamp(std::sqrt(state.zoom) * 16.0f, 14.0f, 26.0f);
      satellite_marker(dl, p, to, scene.iss_icon, size, 0.8f * size);
      text_at(dl, ImVec2(p.x + size + 6, p.y + size / 2), 13, kWhite, scene.name);
    }
  }
}

void draw_flat(ui::GuiContext& ctx, GlobeState& state, const GlobeScene& scene, ImDrawList* dl, ImVec2 a, ImVec2 b,
               core::TimePoint now) {
  // The largest 2:1 rectangle that fits, centred: an area of 1000 × 400 gives a map of 800 × 400
  // with 100 free on each side.
  const float w = std::min(b.x - a.x, 2 * (b.y - a.y)), h = w / 2;
  const float left = (a.x + b.x) / 2 - w / 2, top = (a.y + b.y) / 2 - h / 2;
  // Linear in both angles, matching the equirectangular picture: on an 800 × 400 map, latitude 45
  // and longitude 90 land 600 from the left and 100 from the top.
  const auto at = [&](float lat, float lon) {
    return ImVec2(left + w * (lon + 180) / 360, top + h * (90 - lat) / 180);
  };

  if (state.earth) {
    const std::int64_t minute = utc_minute(now);
    // The flat picture does not depend on the centre or the zoom, so the minute alone decides when
    // it is rendered again.
    if (minute != state.flat_minute || !state.flat_texture) {
      state.flat_minute = minute;
      upload(ctx, state.flat_texture, "flat-map", render_flat(*state.earth, now));
    }
    if (state.flat_texture) dl->AddImage(*state.flat_texture, ImVec2(left, top), ImVec2(left + w, top + h));
  }

  for (int lon = -180; lon <= 180; lon += 30) dl->AddLine(at(90, float(lon)), at(-90, float(lon)), kMapGrid, 0.7f);
  for (int lat = -60; lat <= 60; lat += 30) dl->AddLine(at(float(lat), -180), at(float(lat), 180), kMapGrid, 0.7f);

  for (std::size_t j = 0; j + 1 < scene.track.size(); ++j) {
    const auto [lon0, lat0] = scene.track[j];
    const auto [lon1, lat1] = scene.track[j + 1];
    // A step from 179 to −179 differs by 358 degrees and would otherwise draw a line across the
    // whole map.
    if (std::fabs(lon1 - lon0) >= 180.0f) continue;  // across the date line
    dl->AddLine(at(lat0, lon0), at(lat1, lon1), j < scene.past_points ? kTrackPast : kTrackComing, 1.6f);
  }

  if (scene.qth) qth_marker(dl, at(scene.qth_lat, scene.qth_lon));

  if (scene.satellite) {
    const ImVec2 p = at(scene.sat_lat, scene.sat_lon);
    std::optional<ImVec2> to;
    if (scene.past_points + 1 < scene.track.size()) {
      const auto [lon, lat] = scene.track[scene.past_points + 1];
      // Across the date line the next point lies at the opposite edge and would turn the icon
      // backwards, so `to` stays empty and the icon points right.
      if (std::fabs(lon - scene.sat_lon) < 180.0f) to = at(lat, lon);
    }
    satellite_marker(dl, p, to, scene.iss_icon, 15, 12);
    text_at(dl, ImVec2(p.x + 20, p.y + 8), 13, kWhite, scene.name);
  }
}

// The information lines in their box, the first one in gold.
void info_box(ImDrawList* dl, const GlobeScene& scene, ImVec2 a) {
  const float left = a.x + 12, top = a.y + 12;
  if (scene.info.empty()) return;
  float widest = 0, total = 0;
  // A first pass measures the lines because the box has to be drawn before the text that lies on
  // it. Both passes must use the same font size and the same 2 points of spacing, or the text
  // would not fit the box.
  for (const auto& line : scene.info) {
    const ImVec2 s = measure(12.5f, line);
    widest = std::max(widest, s.x);
    total += s.y + 2;
  }
  // The margins are 10 points on each side and 7 above and below the lines.
  const ImVec2 box_max(left + widest + 20, top + total + 14);
  dl->AddRectFilled(ImVec2(left, top), box_max, kBoxFill, 8);
  dl->AddRect(ImVec2(left, top), box_max, kBoxBorder, 8, 0, 1.0f);
  float y = top + 7;
  for (std::size_t i = 0; i < scene.info.size(); ++i)
    y += text_at(dl, ImVec2(left + 10, y), 12.5f, i == 0 ? kGold : kInfoText, scene.info[i]).y + 2;
}

// From the right edge: "Suivre" (globe only), "Planisphère", "Globe".
void controls(GlobeState& state, bool& globe_view, ImVec2 from, ImVec2 to) {
  ImGui::SetCursorScreenPos(from);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoDecoration |
                                 ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings;
  if (!ImGui::BeginChild("##globe-controls", ImVec2(std::max(to.x - from.x, 1.0f), to.y - from.y), false, flags)) {
    // ImGui requires EndChild even when BeginChild returns false.
    ImGui::EndChild();
    return;
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  float right = to.x;
  // Places one label to the left of the previous one by moving `right` down by the padded width
  // and then the spacing. The calls therefore run from right to left, and the label's item stays
  // the last one for a hover test.
  const auto item = [&](const char* label, bool selected) {
    const ImVec2 s = ImGui::CalcTextSize(label);
    const ImVec2 size(s.x + 2 * style.FramePadding.x, s.y + 2 * style.FramePadding.y);
    right -= size.x;
    ImGui::SetCursorScreenPos(ImVec2(right, from.y + (to.y - from.y - size.y) / 2));
    right -= style.ItemSpacing.x;
    const bool clicked = ImGui::Selectable(label, selected, 0, ImVec2(s.x, s.y));
    ui::probe::record(label);
    return clicked;
  };
  if (globe_view) {
    if (item("Suivre", state.follow)) {
      // The zoom goes back to 1 whether following is being switched on or off.
      state.follow = !state.follow;
      state.zoom = 1.0f;
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Centrer le globe sur le satellite");
  }
  // Each label only selects its own view, so clicking the current one changes nothing. The flag is
  // the caller's, and the new view is drawn in this same frame.
  if (item("Planisphère", !globe_view)) globe_view = false;
  if (item("Globe", globe_view)) globe_view = true;
  ImGui::EndChild();
}

}  // namespace

GlobeState new_globe_state(std::optional<core::Receiver<EarthTexture>> earth_receiver) {
  GlobeState state;
  state.earth_receiver = std::move(earth_receiver);
  state.stars = star_field(0, 140);
  return state;
}

// Takes the pointer's movement in points and the radius at zoom 1. Movement over the zoomed radius
// is an angle in radians: 26.4 points on a radius of 264 turn the globe by about 5.7 degrees.
// Dragging right moves the centre west and dragging down moves it north, so the surface goes with
// the pointer. The latitude stops at 85 degrees, short of the poles.
void drag_view(GlobeState& state, float dx, float dy, float base_radius) {
  // Without this follow_view would pull the centre back to the satellite in the same frame.
  state.follow = false;
  const float scale = base_radius * state.zoom;
  if (scale <= 0) return;
  constexpr float kToDeg = 57.29577951308232f;
  state.centre_lon = wrap_degrees(state.centre_lon - dx / scale * kToDeg);
  state.centre_lat = std::clamp(state.centre_lat + dy / scale * kToDeg, -85.0f, 85.0f);
}

void zoom_view(GlobeState& state, float factor) {
  // The negated test also refuses NaN, which would otherwise stay in the zoom for good.
  if (!(factor > 0) || factor == 1.0f) return;
  state.zoom = std::clamp(state.zoom * factor, kMinZoom, kMaxZoom);
}

// Exponential, so turning the wheel back undoes a turn exactly unless a zoom limit was hit: two
// lines give 1.3225 and minus two its inverse.
float wheel_zoom_factor(float lines) { return std::pow(1.15f, lines); }

// Moves the centre a quarter of the remaining way to the satellite on each call, so the view
// glides and its pace depends on the frame rate. Without a satellite it jumps straight to the
// station, and with neither it stays put.
void follow_view(GlobeState& state, const GlobeScene& scene) {
  if (!state.follow) return;
  if (scene.satellite) {
    // The limit keeps the view from tipping over a pole; a satellite at latitude 80 is followed
    // with the centre at 60.
    const float target = std::clamp(scene.sat_lat, -60.0f, 60.0f);
    state.centre_lat += 0.25f * (target - state.centre_lat);
    // Wrapping the difference takes the short way round: from 170 to −170 the gap is 20 and not
    // −340, so the centre moves to 175. The outer wrap keeps the result within range.
    state.centre_lon = wrap_degrees(state.centre_lon + 0.25f * wrap_degrees(scene.sat_lon - state.centre_lon));
  } else if (scene.qth) {
    state.centre_lat = scene.qth_lat;
    state.centre_lon = scene.qth_lon;
  }
}

// Draws one frame of the view. The order matters: the texture is collected first, the controls may
// change `globe_view` before it is read, and the invisible button directly precedes the view that
// queries it.
void show_globe_window(ui::GuiContext& ctx, GlobeState& state, float height, bool& globe_view, const GlobeScene& scene,
                       std::span<const GeoRing> land) {
  if (state.earth_receiver) {
    if (auto earth = state.earth_receiver->try_recv()) {
      state.earth = std::make_shared<const EarthTexture>(std::move(*earth));
      // The worker sends a single texture, so the receiver is dropped and the polling ends.
      state.earth_receiver.reset();
    } else {
      // Asks for another frame soon, so that the texture is noticed even if the user does nothing.
      ctx.request_repaint_after(200ms);
    }
  }
  // Read once, so the cache key and the picture rendered for it refer to the same instant.
  const core::TimePoint now = state.clock();

  // At least one point each way, because ImGui asserts on an invisible button of zero size.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  height = std::max(height, 1.0f);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + width, a.y + height);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, kBackground, 8);
  for (const auto& star : state.stars)
    dl->AddCircleFilled(ImVec2(a.x + width * star.x, a.y + height * star.y), 0.6f + 0.6f * star.brightness,
                        IM_COL32(255, 255, 255, static_cast<int>(star.brightness * 170)));

  // The controls' child window comes first so that the area under it does not take the pointer.
  // They start at the information box's left edge, which is where they start without a box too.
  controls(state, globe_view, ImVec2(a.x + 12, a.y + 10), ImVec2(b.x - 12, a.y + 40));
  // The controls moved the cursor, so it is put back to make the button cover the whole area.
  ImGui::SetCursorScreenPos(a);
  ImGui::InvisibleButton("##globe-area", ImVec2(width, height));
  ui::probe::record("##globe-area");

  // Keeps a zoomed globe, the markers and their labels from spilling over the neighbouring
  // widgets.
  dl->PushClipRect(a, b, true);
  if (globe_view)
    draw_globe(ctx, state, scene, land, dl, a, b, now);
  else
    draw_flat(ctx, state, scene, dl, a, b, now);
  info_box(dl, scene, a);
  const std::string caption =
      std::string(kCredit) + " • " +
      (globe_view ? "glisser pour tourner • Ctrl + molette pour zoomer • double-clic pour suivre"
                  : "jour et nuit en temps réel • trace SGP4 : −15 à +90 min");
  const ImVec2 s = measure(11.5f, caption);
  text_at(dl, ImVec2(a.x + 14, b.y - 12 - s.y), 11.5f, kCaption, caption);
  dl->PopClipRect();
  // Keeps frames coming without input, so that the picture gets its minute check and the scene is
  // redrawn.
  ctx.request_repaint_after(1s);
}

// Draws the visible stretches of a line on the surface as separate polylines. With three points in
// view, one hidden and two in view, it draws a line of three points and one of two, with no chord
// across the gap. A visible point between hidden ones draws nothing.
void draw_geo_polyline(ImDrawList* dl, const Projection& view, std::span<const GeoPoint> points, float width,
                       ImU32 colour) {
  if (width <= 0) return;
  std::vector<ImVec2> run;
  const auto flush = [&] {
    if (run.size() >= 2) dl->AddPolyline(run.data(), static_cast<int>(run.size()), colour, 0, width);
    run.clear();
  };
  for (const auto& p : points) {
    const ScreenPoint s = project(view, p.latitude, p.longitude);
    if (s.visible)
      run.emplace_back(s.x, s.y);
    else
      flush();
  }
  // Draws the stretch that is still open when the last point is visible.
  flush();
}

// The two panels lie across the heading on either side of the body, which is drawn last. The
// halo's radius of 1.1 exceeds the panels' far corners at about 0.98, so the whole icon stands out
// from the map.
void draw_satellite_icon(ImDrawList* dl, float x, float y, float dx, float dy, float size) {
  const IconFrame f{x, y, size, unit_heading(dx, dy)};
  dl->AddCircleFilled(ImVec2(x, y), 1.1f * size, kHalo);
  icon_rect(dl, f, -0.16f, 0.16f, -0.97f, -0.27f, IM_COL32(44, 70, 140, 255), 0.6f, IM_COL32(200, 200, 200, 255));
  icon_rect(dl, f, -0.16f, 0.16f, 0.27f, 0.97f, IM_COL32(44, 70, 140, 255), 0.6f, IM_COL32(200, 200, 200, 255));
  icon_rect(dl, f, -0.15f, 0.15f, -0.15f, 0.15f, kGold, 0.6f, IM_COL32(60, 60, 60, 255));
}

// Parts are painted from back to front, so the order of the calls decides what covers what. The
// halo is wider than in the other icon because the outer panel corners reach about 1.13 times the
// size.
void draw_iss_icon(ImDrawList* dl, float x, float y, float dx, float dy, float size) {
  const IconFrame f{x, y, size, unit_heading(dx, dy)};
  dl->AddCircleFilled(ImVec2(x, y), 1.25f * size, kHalo);
  constexpr ImU32 kPanel = IM_COL32(178, 128, 48, 255), kPanelEdge = IM_COL32(40, 30, 14, 255);
  constexpr ImU32 kPanelLine = IM_COL32(110, 76, 28, 255);
  constexpr ImU32 kWhiteModule = IM_COL32(236, 238, 242, 255), kBody = IM_COL32(232, 234, 238, 255);
  constexpr ImU32 kBodyEdge = IM_COL32(120, 120, 120, 255);
  // Each offset gives one panel ahead of the centre and one behind, eight in all. The outermost
  // reach 0.945 across, just inside the crosswise bar that ends at 0.95.
  for (const float c : {-0.86f, -0.62f, 0.62f, 0.86f}) {
    icon_rect(dl, f, -0.61f, -0.05f, c - 0.085f, c + 0.085f, kPanel, 0.6f, kPanelEdge);
    dl->AddLine(f.at(-0.6f, c), f.at(-0.06f, c), kPanelLine, 0.6f);
    icon_rect(dl, f, 0.05f, 0.61f, c - 0.085f, c + 0.085f, kPanel, 0.6f, kPanelEdge);
    dl->AddLine(f.at(0.06f, c), f.at(0.6f, c), kPanelLine, 0.6f);
  }
  icon_rect(dl, f, 0.05f, 0.39f, -0.345f, -0.255f, kWhiteModule);
  icon_rect(dl, f, 0.05f, 0.39f, 0.255f, 0.345f, kWhiteModule);
  // The bar is 0.035 to each side, so it fits between the panel rows, which start at 0.05.
  icon_rect(dl, f, -0.035f, 0.035f, -0.95f, 0.95f, IM_COL32(196, 198, 204, 255));
  icon_rect(dl, f, -0.415f, 0.535f, -0.065f, 0.065f, kBody, 0.5f, kBodyEdge);
  icon_rect(dl, f, -0.415f, -0.305f, -0.17f, 0.17f, kBody, 0.5f, kBodyEdge);
  icon_rect(dl, f, 0.43f, 0.51f, -0.31f, 0.31f, IM_COL32(52, 64, 112, 255), 0.5f, IM_COL32(30, 30, 30, 255));
  dl->AddCircleFilled(ImVec2(x, y), 0.07f * size, IM_COL32(250, 250, 255, 255));
}

}  // namespace globe
