// A small program on the native shell that shows the globe window as the position card will: the
// ISS from a fresh catalogue followed by the real tracking state, the station at JN18DU. For the
// window test. Environment: GLOBE_APP_VIEW ("planisphere" for the map, else the globe), GLOBE_APP_DUMP
// (a file rewritten every frame: whether the earth texture has arrived, the view, the satellite).
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "shell/globe_start.hpp"
#include "shell/land.hpp"
#include "shell/native.hpp"
#include "support/elements.hpp"
#include "tracking/globe_window.hpp"
#include "tracking/locator_frequency.hpp"
#include "tracking/tracking.hpp"
#include "ui/theme.hpp"

using namespace quelmar;
using namespace std::chrono_literals;

namespace {

// Bundles one fixed station profile, the tracking state derived from it and the globe's state;
// each frame refreshes the tracking, rebuilds a scene from scratch, draws it and then reports it
// through dump().
class GlobeApp : public ui::GuiApp {
 public:
  explicit GlobeApp(CreationContext&) {
    ui::apply_theme();
    profile_.locator = "JN18DU";
    // Elements dated two hours before the current time keep the catalogue recent whenever the
    // program is run. The profile must be complete before new_tracking_state reads it below.
    profile_.orbital_data = test_support::iss_catalogue(core::now() - 2h);
    profile_.satellite_id = 25544;
    profile_.rig_follow = false;
    if (const char* v = std::getenv("GLOBE_APP_VIEW")) profile_.map_globe = std::string(v) != "planisphere";
    tracking_ = tracking::new_tracking_state(profile_);
    land_ = main::parse_land_geojson();
    std::string problem;
    // The outlines are parsed a second time because this copy is handed to the preparation, while
    // land_ stays here for the rings drawn on each frame.
    globe_ = main::start_globe_preparation(main::parse_land_geojson(), problem);
    if (const char* d = std::getenv("GLOBE_APP_DUMP")) dump_ = d;
  }

  void update(ui::GuiContext& ctx) override {
    tracking::update_tracking(tracking_, profile_);
    globe::GlobeScene scene;
    const auto* sat = tracking::tracked_satellite(tracking_, profile_);
    scene.name = sat ? orbit::satellite_label(*sat) : "";
    scene.track = tracking_.ground_track;
    scene.past_points = 15;
    scene.iss_icon = true;
    // Look angles are optional: without them the satellite fields and information lines keep their
    // defaults. With an altitude of 418.6 the first line reads "Altitude 419 km".
    if (tracking_.look_angles) {
      const auto& l = *tracking_.look_angles;
      scene.satellite = true;
      scene.sat_lat = static_cast<float>(l.latitude);
      scene.sat_lon = static_cast<float>(l.longitude);
      scene.sat_alt = static_cast<float>(l.altitude);
      scene.info = {scene.name, fmt::format("Altitude {:.0f} km", l.altitude),
                    fmt::format("Position {:.1f}° {:.1f}°", l.latitude, l.longitude)};
    }
    if (auto qth = tracking::locator_to_lat_lon(profile_.locator)) {
      scene.qth = true;
      scene.qth_lat = qth->first;
      scene.qth_lon = qth->second;
      // Needs look angles as well as a strictly positive elevation, so a satellite at exactly 0°
      // does not count as above the horizon.
      scene.above_horizon = tracking_.look_angles && tracking_.look_angles->elevation > 0;
    }
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##globe-app", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
    globe::show_globe_window(ctx, globe_, 460, profile_.map_globe, scene, land_.rings);
    ImGui::End();
    // Comes after the drawing call, so the file describes globe_ and the scene as this frame left
    // them.
    dump(scene);
  }
  void save(ui::Storage&) override {}
  bool persist_gui_memory() const override { return false; }

 private:
  void dump(const globe::GlobeScene& scene) {
    if (dump_.empty()) return;
    ++frames_;
    // Written beside the target and renamed over it, so a reader polling the file never meets a
    // half-written one. The inner block closes the stream, and so flushes it, before the rename.
    const std::string temp = dump_ + ".new";
    {
      std::ofstream out(temp);
      out << "frames " << frames_ << "\n";
      out << "earth " << (globe_.earth ? 1 : 0) << "\n";
      out << "view " << (profile_.map_globe ? "globe" : "planisphere") << "\n";
      // The flag prints as 1 or 0, and the window test looks for a value beginning with "1".
      out << "satellite " << scene.satellite << " " << scene.sat_lat << " " << scene.sat_lon << "\n";
      out << "track " << scene.track.size() << "\n";
    }
    std::filesystem::rename(temp, dump_);
  }

  station::Station profile_;
  tracking::TrackingState tracking_;
  LandOutlines land_;
  globe::GlobeState globe_;
  std::string dump_;
  // Advances only when a dump path is set. The window test uses it to let frames pass after the
  // texture arrives: ready at 40, it goes on at 43.
  long frames_ = 0;
};

}  // namespace

int main() {
  NativeOptions options;
  options.title = "Quelmar · essai du globe";
  options.app_id = "quelmar";
  options.width = 900;
  options.height = 520;
  return run_native(options, [](CreationContext& creation) -> std::unique_ptr<ui::GuiApp> {
    return std::make_unique<GlobeApp>(creation);
  });
}
