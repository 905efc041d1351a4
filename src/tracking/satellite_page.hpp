// The cards of the satellites page, registered with the window: the tracking panel, the armed passes
// panel and, with a recorder, the pass recording panel. `stop_pass` ends the running armed pass when
// the user asks for it, as the shell ends a pass that is over.
//
//   satellite_page::register_panels(app.panels, {app.tracking, app.arming, &app.passes, app.station,
//                                                endpoints, [&app](ui::GuiContext& ctx) { ... }});
#pragma once

#include <functional>

#include "platform/http.hpp"
#include "profile/station.hpp"
#include "tracking/arming.hpp"
#include "tracking/passes.hpp"
#include "tracking/tracking.hpp"
#include "ui/gui.hpp"
#include "ui/panel_registry.hpp"

namespace satellite_page {

struct SatellitePage {
  tracking::TrackingState& tracking;
  arming::ArmingState& arming;
  passes::PassRecorder* recorder = nullptr;  // no recording card without one
  station::Station& station;
  const http::ServiceEndpoints& endpoints;
  std::function<void(ui::GuiContext&)> stop_pass;
};

void register_panels(ui::PanelRegistry& registry, SatellitePage page);

}  // namespace satellite_page
