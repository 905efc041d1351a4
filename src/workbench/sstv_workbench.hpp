// The SSTV receive workbench, the content of the page "Atelier SSTV", and the receive state it shares
// with the shell: the receive worker's slot and the values it shares, the displayed picture and the
// spectrum copies, the workbench's tab, texts and message line. The picture library is the application's.
//
//   sstv_workbench::rx_window(rx, linked, tx, profile, gui);  // the whole page, once per frame
//   sstv_workbench::keep_current_picture(rx, library);        // the displayed picture into the RX gallery
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "composer/sstv_composer.hpp"
#include "core/time.hpp"
#include "library/gallery_view.hpp"
#include "library/library.hpp"
#include "library/library_state.hpp"
#include "library/received_pictures.hpp"
#include "platform/audio.hpp"
#include "profile/station.hpp"
#include "radio/rig.hpp"
#include "sstv/sstv.hpp"
#include "sstv/sstv_rx.hpp"
#include "ui/gui.hpp"
#include "ui/panel_registry.hpp"
#include "ui/texture.hpp"
#include "workbench/sstv_fusion_panel.hpp"
#include "workbench/sstv_qso.hpp"
#include "workbench/sstv_tx_ui.hpp"

namespace sstv_workbench {

inline constexpr std::size_t kWaterfallColumns = 350;
inline constexpr std::size_t kWaterfallRows = 100;
using WaterfallRow = std::array<ImU32, kWaterfallColumns>;

// The workbench's tabs, in the order of its tab bar.
enum class WorkbenchTab { Receive, Sync, Signal, Gallery, Settings, Replay, Reply, Fusion, Frequencies };
inline constexpr std::array<WorkbenchTab, 9> kTabs = {
    WorkbenchTab::Receive, WorkbenchTab::Sync,  WorkbenchTab::Signal, WorkbenchTab::Gallery,    WorkbenchTab::Settings,
    WorkbenchTab::Replay,  WorkbenchTab::Reply, WorkbenchTab::Fusion, WorkbenchTab::Frequencies};
std::string_view tab_label(WorkbenchTab tab);

// A frequency change asked from the frequency tab: `mode` 0 LSB, 1 USB, 2 FM, or kKeepMode to leave
// the radio's mode as it is.
inline constexpr std::uint8_t kKeepMode = 255;
struct TuneRequest {
  std::uint64_t hz = 0;
  std::uint8_t mode = kKeepMode;
  bool operator==(const TuneRequest&) const = default;
};

// The running worker: its receiving ends and shared values, and whether it reads the live input.
struct RxWorker {
  sstv_rx::Reception reception;
  bool live = false;
};

// What a cached picture of the sync tab was built from: the picture copy's revision and the bit
// patterns of `phase` and `slant`.
struct CorrectionKey {
  std::uint64_t revision = 0;
  std::uint32_t phase_bits = 0;
  std::uint32_t slant_bits = 0;
  bool operator==(const CorrectionKey&) const = default;
};

struct SstvRxState {
  std::optional<RxWorker> worker;
  // Stopped workers that have not yet said they ended: a picture they finish in their last step is
  // still taken from their channel by the following frames.
  std::vector<sstv_rx::Reception> stopping;

  sstv::RxPicture picture = sstv::RxPicture::waiting();  // the displayed picture
  std::optional<std::uint64_t> uploaded_version;         // of the picture last uploaded as "sstv-rx"
  std::optional<ImTextureID> picture_texture;

  // Copies of the worker's spectrum and what the strip keeps of them.
  std::vector<float> bins;
  float bin_width = 0.0f;  // Hz
  float level = 0.0f;      // dBFS, the frame's RMS level
  float peak = 0.0f;       // dBFS
  bool clipping = false;
  std::vector<float> smoothed;
  std::optional<float> floor;
  std::deque<WaterfallRow> waterfall;  // newest first, at most kWaterfallRows
  std::optional<ImTextureID> waterfall_texture;
  std::optional<std::chrono::steady_clock::time_point> last_refresh;

  std::string status;       // the workbench's message line; empty: none shown
  std::string export_path;  // the export path field, as typed
  std::string source_label;
  core::TimePoint reference_time{};
  std::optional<sstv_tx_ui::TxProgress> tx_progress;  // the picture on the air, for this frame
  std::string wav_path;                               // the WAV decoding field, as typed
  // Hz, from the shell's last radio reading; absent before the first good one and after a failed one.
  std::optional<std::uint64_t> rig_frequency;
  std::optional<TuneRequest> tune_request;        // asked by the frequency tab, taken by the frame
  std::optional<std::string> wav_decode_request;  // a WAV path another page wants decoded here
  WorkbenchTab tab = WorkbenchTab::Receive;

  // The sync tab's correction of the shown and exported copies (source pixels) and its two textures,
  // "sync-planes" and "rx-corrected", each with the key it was built from.
  float phase = 0.0f;
  float slant = 0.0f;
  bool drag_slant = false;  // dragging the sync view edits `slant`, else `phase`
  std::optional<ui::GuiTexture> sync_texture;
  std::optional<CorrectionKey> sync_key;
  std::optional<ui::GuiTexture> corrected_texture;
  std::optional<CorrectionKey> corrected_key;

  // Cells made at start-up and handed to every worker (gain, automatic slant, pass-recorder tap).
  sstv_rx::ReceptionShared shared;

  std::vector<sstv_library::StoredPicture> awaiting_pass_link;

  // Where live input comes from and what decodes it; empty: the real ones. Tests set them.
  std::shared_ptr<audio::Host> audio_host;
  sstv_rx::PipelineFactory pipeline;

  // A receive worker's channels are held.
  bool exists() const { return worker.has_value(); }
  // It exists and has not finished.
  bool running() const { return worker && !worker->reception.has_ended(); }
  // It runs on the live input.
  bool listens_live() const { return running() && worker->live; }
};

// The other subsystems' states the workbench works on, each owned by the application.
struct Linked {
  sstv_library::LibraryState& library;
  sstv_library::GalleryView& view;
  sstv_composer::ComposerState& composer;
  sstv_qso::QsoContext& qso;
  sstv_fusion::FusionState& fusion;
};

// The frame's receive cells: the gain of `sstv_rx_gain_db` (limited to 0..40 dB) as a linear factor and
// the `sstv_auto_slant` flag go to the worker's cells.
void update(SstvRxState& rx, const station::Station& profile);
// Registers the receive state's panels: the receive strip, the input gain row, the correspondent panel
// and the workbench on the SSTV page, and the transmit panel's lines of the top bar.
void register_panels(ui::PanelRegistry& panels, SstvRxState& rx, Linked linked, sstv_tx_ui::SstvTxPanel& tx,
                     station::Station& profile, const bool& rig_command_running);

// The whole workbench for one frame; the user's actions take effect at once. `profile` is edited in
// place (the shell saves it).
void rx_window(SstvRxState& rx, const Linked& linked, sstv_tx_ui::SstvTxPanel& tx, station::Station& profile,
               ui::GuiContext& gui, bool rig_command_running = false);
// The template editor in a window of its own while its open flag is set.
void template_editor_window(const Linked& linked, ui::GuiContext& gui);
// The row of receive controls: mode list, start, stop, start without VIS, the three galleries.
// `mode_before` is the receive mode as the frame began: a change while listening live restarts.
void rx_controls(SstvRxState& rx, const Linked& linked, const sstv_tx_ui::SstvTxPanel& tx, station::Station& profile,
                 std::optional<std::uint8_t> mode_before);
// The left column of the first tab: header, picture, sync note, export row.
void current_picture_panel(SstvRxState& rx, const Linked& linked, station::Station& profile);
void picture_header(SstvRxState& rx, const Linked& linked, station::Station& profile);
void export_row(SstvRxState& rx, const sstv_library::Library& library);

// "{lines} / {height} lignes · {percent} %"; a height of 0 counts as 1.
std::string progress_text(std::size_t lines, std::size_t height);
// The mode list's text for a receive mode: its name, or "Auto · VIS" (absent or unknown code).
std::string mode_choice_label(std::optional<std::uint8_t> vis);

// Stores the displayed picture into the RX gallery now and appends its summary (with the current
// UTC time while listening live) for the pass link; the outcome goes to the message line.
void keep_current_picture(SstvRxState& rx, sstv_library::Library& library);
// Writes `picture` to the cleaned `export_path`; the outcome goes to the message line. A path inside
// the library's data folder gets its missing folders.
void export_picture(SstvRxState& rx, const sstv_library::Library& library, const sstv::RgbPicture& picture);
// `sstv_clock_device` becomes the profile's `input` and `sstv_clock_ppm` that device's stored clock
// correction (0 when it has none).
void load_clock_calibration(station::Station& profile);
// Every frame before anything is drawn: while idle, a change of the profile's `input` loads that
// device's calibration.
void follow_clock_device(const SstvRxState& rx, station::Station& profile);
// The "Synchro" tab; while idle it also stores `sstv_clock_ppm` as the calibration of `input`.
void sync_tab(SstvRxState& rx, const Linked& linked, station::Station& profile, ui::GuiContext& gui);
// The three channels of `corrected` side by side in grey, 3W × H; rows from `lines` on are black.
sstv::RgbPicture sync_planes_image(const sstv::RgbPicture& corrected, std::size_t lines);
// The picture copy with the tab's phase and slant; empty when it has no pixels.
sstv::RgbPicture corrected_picture(const SstvRxState& rx);
// The clock line of the tab from the picture copy's measured deviation and sample rate.
std::string clock_line(const sstv::RxPicture& picture);
// The centres of the sync plot's dots for the per-line records in the area from `min` to `max`.
std::vector<ImVec2> sync_plot_dots(const std::vector<sstv::SyncOffset>& records, ImVec2 min, ImVec2 max);

// The path as typed without white space at both ends, then without double quotes at both ends.
std::string clean_export_path(std::string_view typed);
// Whether `path` lies below `folder`: its leading components, once both are made absolute and
// normalised, are the folder's.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace sstv_workbench
