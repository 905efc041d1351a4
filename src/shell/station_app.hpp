// The application object: the station profile and the state of every panel and worker, built once by
// main::app_new and driven by the GUI shell frame after frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "composer/sstv_composer.hpp"
#include "core/time.hpp"
#include "library/gallery_view.hpp"
#include "library/library_state.hpp"
#include "logging/notify.hpp"
#include "logging/qso_log.hpp"
#include "logging/tracker_link.hpp"
#include "logging/update_check.hpp"
#include "platform/secret_store.hpp"
#include "profile/profile_store.hpp"
#include "profile/station.hpp"
#include "radio/monitor_state.hpp"
#include "radio/rig_state.hpp"
#include "shell/journal.hpp"
#include "shell/land.hpp"
#include "shell/my_station_cards.hpp"
#include "shell/native.hpp"
#include "shell/qso_assist.hpp"
#include "tracking/arming.hpp"
#include "tracking/globe_window.hpp"
#include "tracking/passes.hpp"
#include "tracking/tracking.hpp"
#include "ui/gui.hpp"
#include "ui/pages.hpp"
#include "ui/panel_registry.hpp"
#include "weather/meteo_workshop.hpp"
#include "workbench/sstv_fusion_panel.hpp"
#include "workbench/sstv_qso.hpp"
#include "workbench/sstv_tx_ui.hpp"
#include "workbench/sstv_workbench.hpp"
#include "workshop/drm_workshop.hpp"

namespace quelmar {

inline constexpr const char* kProgramVersion = "0.47.0";

inline constexpr const char* kStationKey = "station-v1";

// Each subsystem keeps its state in one member of its own type, declared with its update and draw in
// that subsystem's GUI module (the arming state, which draws nothing, with its logic in
// tracking/arming.hpp); run_frame (frame.hpp) calls them in the frame's order.
class StationApp : public ui::GuiApp {
 public:
  // Each subsystem registers its panels here (main::register_panels): they refer to the members below.
  StationApp();
  StationApp(const StationApp&) = delete;
  StationApp& operator=(const StationApp&) = delete;

  station::Station station;
  StatusLine status;
  EventJournal journal;
  ui::Page page = ui::Page::Overview;
  ImTextureID logo_texture = nullptr;
  LandOutlines land_outlines;
  // The globe view and the receiver of the earth texture its worker prepares.
  globe::GlobeState globe;
  tracking::TrackingState tracking;
  arming::ArmingState arming;
  // The pass recorder, fed by the receive worker through the tap of `sstv_rx.shared`.
  passes::PassRecorder passes;
  // The picture library and its textures, built once at start-up from the data folder.
  sstv_library::LibraryState library;
  sstv_workbench::SstvRxState sstv_rx;
  // What the library's windows show (galleries, viewer, replay, pickers).
  sstv_library::GalleryView gallery_view;
  // The template editor and the picture to send.
  sstv_composer::ComposerState composer;
  // The QSO under way: the correspondents, the pass context, the last reception.
  sstv_qso::QsoContext qso;
  // The fusion tab: its search, groups, members, merge and result, kept while the tab is closed.
  sstv_fusion::FusionState fusion;
  sstv_tx_ui::SstvTxPanel sstv_tx;
  std::filesystem::path data_root;
  // Protected storage of the credentials (the vault refers to the store).
  std::unique_ptr<secret_store::SecretStore> secrets;
  std::unique_ptr<station::CredentialVault> vault;
  // The rig and detection workers' channel, the poll's timers and readings, the detected devices.
  rig_state::RigState rig;
  // The headphone monitor (absent while stopped), its status text and the displayed input peak.
  monitor_state::MonitorState monitor;
  // The data folder card's dialog and copy workers and its message (the folder itself is data_root).
  main::DataFolderState data_folder;
  // The weather workshop, saving beside the data folder.
  meteo::MeteoWorkshop weather_workshop;
  // The two digital workshops, DRM and Turbo, in the data folder's "DRM" and "Turbo".
  drm_workshop::DrmWorkshop drm_workshop;
  drm_workshop::DrmWorkshop turbo_workshop;
  // The release check and its announcement.
  update_check::UpdateCheck update_check;
  // The notification worker's job sender and result lines; the last line, for the notifications card.
  core::Sender<notify::NotificationJob> notifier;
  core::Receiver<std::string> notify_results;
  std::string notify_status;
  // The link with the tracker program, and the callsigns received on the air that it has yet to
  // spot (appended by the receiving side, drained in order once per frame).
  tracker_link::TrackerLink tracker_link;
  std::vector<std::string> tracker_queue;
  // The QSO log's dialog while its window is open; the sends of closed or replaced dialogs, still
  // reporting to the journal; the log settings window's open flag and import message.
  std::optional<qso_log::QsoLogState> log_job;
  std::vector<qso_log::SendJob> log_sends;
  // The callbook lookup under way (one at a time) and where its sources are asked.
  std::optional<main::LookupJob> lookup_job;
  callbook::LookupSetup lookup_setup = tracker_link::lookup_setup();
  bool log_settings_open = false;
  std::string log_settings_message;
  // The panels the subsystems add to the window; filled as the object is built.
  ui::PanelRegistry panels;

  void update(ui::GuiContext& ctx) override;
  // Writes the profile under "station-v1"; reports nothing.
  void save(ui::Storage& storage) override;
  void on_exit() override;
  std::chrono::milliseconds auto_save_interval() const override { return std::chrono::seconds(30); }
  std::array<float, 4> clear_color() const override;

  // The save with its outcome: the conversion's error, nothing stored on failure. Problems of the
  // protected storage go to the journal.
  core::Status save_profile(ui::Storage& storage);

 private:
  std::optional<std::uint64_t> pending_save_;  // the explicit save whose write is awaited
};

}  // namespace quelmar

namespace quelmar::main {

// The creator the shell calls once, on the GUI thread, once the window and its context exist.
std::unique_ptr<StationApp> app_new(quelmar::CreationContext& creation);
// The same with the protected storage already opened.
std::unique_ptr<StationApp> app_new(quelmar::CreationContext& creation, secret_store::Opened secrets);

// Test instrumentation: with QUELMAR_TEST_RX_INPUT naming a sound input, live reception starts on it
// at start-up (the profile's own device is left as it is). Nothing happens without the variable.
void start_test_reception(StationApp& app);

// Test instrumentation: QUELMAR_TEST_RELEASES_API names an https:// release API on 127.0.0.1 (with
// QUELMAR_TEST_CA_FILE the CA of its certificate) for the update check, and keeps every request of
// the program on the loopback; any other address is not taken. Nothing happens without the variable.
void use_test_release_api(update_check::UpdateCheck& check);

// One-time move of the ISS SSTV frequency from 145.800 to 437.550 MHz; true when something changed.
bool apply_iss_migration(station::Station& profile);

// The unmultiplied colour (12, 12, 12, 180) premultiplied in linear light, as the window's clear colour.
std::array<float, 4> premultiplied_clear_color();

// The program: window options, icon, persistence place, then the shell's loop.
int main();

}  // namespace quelmar::main
