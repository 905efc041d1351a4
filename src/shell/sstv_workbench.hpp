// The SSTV receive state, owned by the application object; it moves to workbench/sstv_workbench.hpp
// when the SSTV workbench arrives.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/atomic_float.hpp"
#include "core/time.hpp"
#include "profile/station.hpp"
#include "shell/window_view.hpp"

namespace sstv_workbench {

struct SstvRxState {
  std::string status;     // receive status text
  std::string save_path;  // "reception-YYYYmmdd-HHMMSS.bmp"
  core::TimePoint reference_time{};
  // Cells shared with the receive worker, written every frame whether a receiver runs or not.
  std::shared_ptr<core::AtomicFloat> gain = std::make_shared<core::AtomicFloat>(1.0f);  // linear
  std::shared_ptr<std::atomic<bool>> auto_slant = std::make_shared<std::atomic<bool>>(true);
};

// The frame's receive step: the gain of `sstv_rx_gain_db` (limited to 0..40 dB) as a linear factor and
// the `sstv_auto_slant` flag go to the worker's cells.
void update(SstvRxState& rx, const station::Station& profile);
// Hands the window the receive state's parts; the receive strip and the workbench card come with the
// workbench.
void draw(SstvRxState& rx, quelmar::main::WindowView& view);

}  // namespace sstv_workbench
