// What the panels of the main window read and write of the application, gathered once per frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/time.hpp"
#include "profile/station.hpp"
#include "shell/journal.hpp"
#include "shell/pages.hpp"
#include "tracking/orbit.hpp"

namespace quelmar::main {

class Row;

struct WindowView {
  Page& page;                       // written by the navigation and the overview's links
  ::station::Station& station;      // the profile the cards edit
  StatusLine& status;
  const EventJournal& journal;
  bool& save_request;               // raised by the profile box
  ImU32 accent = kDefaultAccent;    // the page accent stored for this frame
  ImTextureID logo = nullptr;
  std::optional<std::uint64_t> last_frequency{};  // Hz, the last one read from the transceiver
  std::span<const orbit::PredictedPass> passes{};  // the tracking state's, in time order
  std::string pass_alert{};         // the tracking state's pass alert text
  core::TimePoint now{};
  bool sstv_jump = false;           // show the page from its top

  // Parts drawn by other subsystems; an absent one draws nothing.
  std::function<void()> tracker_clicked{};           // launches the tracker and copies its status
  std::function<void()> transmit_lines{};            // the transmit panel's lines of the top bar
  std::function<void(Row&)> rig_readout{};           // the workshops' rig readout row
  std::function<void(float)> position_view{};        // the satellite position card, given its view size
  std::function<void()> rx_strip{};                  // the SSTV header's receive strip
  std::function<void()> input_gain{};                // its input gain row
  std::function<void()> correspondent_panel{};       // the workbench's correspondent panel
  std::function<void()> sstv_workbench{};            // the content of the SSTV workshop's card
  std::function<void()> rig_connection_card{};       // "Radio & audio": the rig connection card's content
  std::function<void()> sdr_receiver_card{};         // and the SDR receiver card's
  std::function<void()> sound_devices_card{};        // the content of the card "Cartes son"
  // "Ma station": identity, display size, data folder, pass alerts, updates.
  std::function<void()> identity_card{};
  std::function<void()> display_size_card{};
  std::function<void()> data_folder_card{};
  std::function<void()> pass_alerts_card{};
  std::function<void()> updates_card{};
  std::function<void()> weather_workshop{};          // the content of "Atelier météo sat"
};

}  // namespace quelmar::main
