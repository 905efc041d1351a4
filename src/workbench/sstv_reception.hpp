// Starting and stopping SSTV reception on the receive state: a (re)start of the receive worker on the
// live input or a WAV file, and the stop that stores what the worker finished before it went into
// the picture library.
//
//   sstv_reception::start_sstv_rx(rx, library, profile, std::nullopt, std::nullopt);  // live input `profile.input`
//   sstv_reception::save_pending_receptions(rx, library, profile);   // stop; pictures stored
//   sstv_reception::take_stopping_receptions(rx, library, profile);  // every frame, never waits
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/time.hpp"
#include "profile/station.hpp"
#include "workbench/sstv_workbench.hpp"

namespace sstv_reception {

// Stops the running worker (if any) and starts a new one on `wav_path`, or on the live input when it
// is absent; with `wav_start`, the times of the pictures are that time plus their place in the file.
void start_sstv_rx(sstv_workbench::SstvRxState& rx, sstv_library::Library& library, const station::Station& profile,
                   std::optional<std::string> wav_path, std::optional<core::TimePoint> wav_start);

// Sets the worker's stop flag, copies its live picture into the displayed one, stores the pictures
// already in its channel and, with `sstv_keep_partial`, the partial picture on screen; empties the
// slot. A worker that has not yet ended is kept among the stopping ones (never waited for here).
void save_pending_receptions(sstv_workbench::SstvRxState& rx, sstv_library::Library& library,
                             const station::Station& profile);

// The frame's part of a stop: takes, without waiting, what each stopping worker sent since, storing
// it as the stop does, and forgets those that have ended. True while some still run.
bool take_stopping_receptions(sstv_workbench::SstvRxState& rx, sstv_library::Library& library,
                              const station::Station& profile);

// At exit: the same, waiting at most `timeout` for the stopping workers to end.
void finish_stopping_receptions(sstv_workbench::SstvRxState& rx, sstv_library::Library& library,
                                const station::Station& profile, std::chrono::milliseconds timeout);

}  // namespace sstv_reception
