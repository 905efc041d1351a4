// The SSTV receive state, owned by the application object: the receive worker's slot and the values it
// shares, the displayed picture and the spectrum copies the window draws, the receive texts and the
// picture library. It moves to workbench/sstv_workbench.hpp when the SSTV workbench arrives, which adds
// its own fields here.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/time.hpp"
#include "library/library.hpp"
#include "library/received_pictures.hpp"
#include "platform/audio.hpp"
#include "profile/station.hpp"
#include "radio/rig.hpp"
#include "shell/window_view.hpp"
#include "sstv/sstv.hpp"
#include "sstv/sstv_rx.hpp"

namespace sstv_workbench {

inline constexpr std::size_t kWaterfallColumns = 350;
inline constexpr std::size_t kWaterfallRows = 100;
using WaterfallRow = std::array<ImU32, kWaterfallColumns>;

// A frequency change asked by the receive panel.
struct FrequencyRequest {
  std::uint64_t hz = 0;
  std::optional<rig::RigMode> mode;
};

// The running worker: its receiving ends and shared values, and whether it reads the live input.
struct RxWorker {
  sstv_rx::Reception reception;
  bool live = false;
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
  bool clipping = false;
  std::vector<float> smoothed;
  std::optional<float> floor;
  std::deque<WaterfallRow> waterfall;  // newest first, at most kWaterfallRows
  std::optional<ImTextureID> waterfall_texture;
  std::optional<std::chrono::steady_clock::time_point> last_refresh;

  std::string status;       // receive status text
  std::string save_path;    // the save-as path text
  std::string source_label;
  core::TimePoint reference_time{};
  std::optional<float> tx_progress;              // of the running transmission, for this frame
  std::optional<std::uint64_t> last_frequency;   // Hz, last read from the transceiver
  std::optional<FrequencyRequest> frequency_request;  // asked by the panel, taken by the frame
  // The three view members cleared when a transmission ends.
  int selected_view = 0;
  bool window_open_a = false;
  bool window_open_b = false;

  // Cells made at start-up and handed to every worker (gain, automatic slant, pass-recorder tap).
  sstv_rx::ReceptionShared shared;

  sstv_library::Library library;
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

// The frame's receive cells: the gain of `sstv_rx_gain_db` (limited to 0..40 dB) as a linear factor and
// the `sstv_auto_slant` flag go to the worker's cells.
void update(SstvRxState& rx, const station::Station& profile);
// Hands the window the receive state's parts: the receive strip and the input gain row.
void draw(SstvRxState& rx, quelmar::main::WindowView& view);
// Stores the displayed picture into the receive gallery; "Enregistrement impossible : {}" on failure.
void keep_current_picture(SstvRxState& rx);

}  // namespace sstv_workbench

namespace sstv_qso {

// A callsign decoded by FSK identification becomes the current correspondent's, unless it is the same
// (ASCII case ignored).
void on_fsk_id(sstv_library::Library& library, const std::string& callsign);

}  // namespace sstv_qso
