// The panels that subsystems add to the main window. Each subsystem state registers its panels once,
// at start-up, with the place where the window shows them; the window's layout draws a place by
// asking the registry, so a new card touches only the folder of the subsystem that draws it.
//
//   registry.add({.page = ui::Page::RadioAudio, .slot = ui::slots::kSoundDevices,
//                 .draw = [&state](ui::GuiContext& ctx) { sound_devices_card(state, ctx); }});
//   registry.draw(ui::Page::RadioAudio, ui::slots::kSoundDevices, ctx);  // false: nothing registered
//
// A card page (Ma station, Radio & audio) shows its fixed cards in their order, a card with no
// panel showing its heading, then every other panel registered for the page, each in a card of
// its own, in the order of registration.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/pages.hpp"

namespace ui {

class GuiContext;

// The places the window's layout names. The fixed cards of the card pages are named by their heading.
namespace slots {
inline constexpr std::string_view kTransmitLines = "top-bar/transmit";    // every page: the top bar
inline constexpr std::string_view kTrackerLaunch = "navigation/tracker";  // every page: run on the click
inline constexpr std::string_view kRigReadout = "workshop/rig-readout";   // the workshops' readout row
inline constexpr std::string_view kPositionView = "position-view";        // Overview and Satellites
// The view size of the position card at that place: on the overview, and on the Satellites page.
inline constexpr float kOverviewPositionSize = 380;
inline constexpr float kSatellitesPositionSize = 460;
inline constexpr std::string_view kTracking = "satellites/tracking";  // the Satellites page's cards
inline constexpr std::string_view kArmedPasses = "satellites/armed-passes";
inline constexpr std::string_view kPassRecording = "satellites/pass-recording";
inline constexpr std::string_view kRxStrip = "sstv/rx-strip";  // the SSTV page's header
inline constexpr std::string_view kInputGain = "sstv/input-gain";
inline constexpr std::string_view kCorrespondent = "sstv/correspondent";
inline constexpr std::string_view kSstvWorkbench = "sstv/workbench";  // the SSTV workshop's card
inline constexpr std::string_view kWeatherWorkshop = "weather/workshop";
}  // namespace slots

struct Panel {
  std::optional<Page> page;  // absent: a place on every page (top bar, navigation)
  std::string slot;
  std::function<void(GuiContext&)> draw;
};

class PanelRegistry {
 public:
  // Adds a panel; one already registered at the same page and slot is replaced.
  void add(Panel panel);
  // The panel at that place: the page's own first, then one for every page.
  const Panel* find(std::optional<Page> page, std::string_view slot) const;
  // Draws the panel at that place; false when there is none.
  bool draw(std::optional<Page> page, std::string_view slot, GuiContext& ctx) const;
  // The panels registered for `page` whose slot is not in `fixed`, in the order of registration.
  std::vector<const Panel*> others(Page page, const std::vector<std::string_view>& fixed) const;

 private:
  std::vector<Panel> panels_;
};

}  // namespace ui
