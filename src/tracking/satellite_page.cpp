/*
 * Registers the cards of the satellites page as draw callbacks, each with its own copy of the
 * SatellitePage; the copies still refer to the same state objects, which must outlive the
 * registry.
 */
#include "tracking/satellite_page.hpp"

#include <string>

#include "tracking/armed_passes_panel.hpp"
#include "tracking/recording_panel.hpp"
#include "tracking/tracking_panel.hpp"

namespace satellite_page {

void register_panels(ui::PanelRegistry& registry, SatellitePage page) {
  using ui::Page;
  registry.add(
      {.page = Page::Satellites, .slot = std::string(ui::slots::kTracking), .draw = [page](ui::GuiContext& ctx) {
         tracking::show_tracking_panel(ctx, page.tracking, page.station, page.endpoints);
       }});
  registry.add(
      {.page = Page::Satellites, .slot = std::string(ui::slots::kArmedPasses), .draw = [page](ui::GuiContext& ctx) {
         const bool stop = arming::show_armed_passes_panel(page.arming, ctx, page.tracking, page.station);
         // A stop request is passed on only while a pass is running and a handler was given, since
         // calling an empty std::function throws.
         if (stop && page.arming.running && page.stop_pass) page.stop_pass(ctx);
       }});
  if (!page.recorder) return;
  registry.add(
      {.page = Page::Satellites, .slot = std::string(ui::slots::kPassRecording), .draw = [page](ui::GuiContext& ctx) {
         passes::show_recording_settings(*page.recorder, ctx, page.station);
       }});
}

}  // namespace satellite_page
