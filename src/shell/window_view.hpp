// What the panels of the main window read and write of the application, gathered once per frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "core/time.hpp"
#include "profile/station.hpp"
#include "shell/journal.hpp"
#include "tracking/orbit.hpp"
#include "ui/gui.hpp"
#include "ui/pages.hpp"
#include "ui/panel_registry.hpp"

namespace quelmar::main {

struct WindowView {
  ui::Page& page;               // written by the navigation and the overview's links
  ::station::Station& station;  // the profile the cards edit
  StatusLine& status;
  const EventJournal& journal;
  bool& save_request;                 // raised by the profile box
  ImU32 accent = ui::kDefaultAccent;  // the page accent stored for this frame
  ImTextureID logo = nullptr;
  std::optional<std::uint64_t> last_frequency{};   // Hz, the last one read from the transceiver
  std::span<const orbit::PredictedPass> passes{};  // the tracking state's, in time order
  std::string pass_alert{};                        // the tracking state's pass alert text
  core::TimePoint now{};
  bool sstv_jump = false;  // show the page from its top

  // What the frame draws with: its context, and the panels the subsystems registered.
  ui::GuiContext* ctx = nullptr;
  const ui::PanelRegistry* panels = nullptr;

  // Draws the panel registered at that place of the current page (or of every page); false when none.
  bool draw_panel(std::optional<ui::Page> on, std::string_view slot) const {
    return panels && ctx && panels->draw(on, slot, *ctx);
  }
};

}  // namespace quelmar::main
