// The live state of satellite tracking, owned by the application and touched only on the GUI thread:
// the catalogue, the tracked satellite's look angles and ground track refreshed once a second, its
// passes over the next 48 hours from a worker thread, the pass alert and the Doppler correction.
//
//   auto state = tracking::new_tracking_state(profile);
//   tracking::update_tracking(state, profile);                 // every frame
//   if (auto [retune, hz] = tracking::update_doppler(state, profile); retune) {
//     ... set hz on the rig off the GUI thread, then
//     tracking::report_retune(state, hz);                      // or report_retune_error(state, text)
//   }
//
// The state reads both clocks through `clock`, so tests drive time without sleeping, and starts its
// pass worker through `start_pass_worker`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "profile/station.hpp"
#include "tracking/elements.hpp"
#include "tracking/orbit.hpp"

namespace tracking {

using MonoClock = std::chrono::steady_clock;
using MonoInstant = MonoClock::time_point;

// The monotonic clock (timers) and the UTC clock (orbits) the state reads.
struct TrackingClock {
  std::function<MonoInstant()> now;
  std::function<core::TimePoint()> now_utc;
};
TrackingClock system_clock();

// What the download worker and the pass worker send back.
struct TrackingMessage {
  // The download result: the catalogue text or an error text.
  struct Catalogue {
    core::Result<std::string> text;
  };
  // A pass search, with the inputs it was started for.
  struct Passes {
    std::string inputs;
    core::Result<std::vector<orbit::PredictedPass>> passes;
  };
  std::variant<Catalogue, Passes> message;
};

// What the pass worker receives: copies only.
struct PassJob {
  core::Sender<TrackingMessage> sender;
  std::string inputs;
  elements::OrbitalElements elements;
  core::TimePoint start{};
  double latitude = 0.0;
  double longitude = 0.0;
  double threshold = 0.0;
};

// The pass worker's body: sends one Passes message and ends.
void predict_passes_worker(PassJob job);
// Starts it on a detached thread; the error text when no thread could start.
core::Status spawn_pass_worker(PassJob job);

struct TrackingState {
  std::optional<orbit::LookAngles> look_angles;
  std::optional<std::uint64_t> last_commanded_hz;
  std::optional<std::uint64_t> pending_return_hz;  // set by the shell when an armed pass ends
  core::Sender<TrackingMessage> sender;
  core::Receiver<TrackingMessage> receiver;
  std::vector<orbit::CatalogueSatellite> catalogue;
  std::vector<std::pair<float, float>> ground_track;  // (longitude, latitude), degrees
  std::vector<orbit::PredictedPass> passes;
  std::string alert;
  std::string status;
  std::string paste_text;
  std::string pass_inputs;
  std::string doppler_status;
  MonoInstant last_position_refresh{};
  MonoInstant last_pass_start{};
  MonoInstant next_doppler_check{};
  std::uint64_t nominal_hz = 0;
  bool downloading = false;
  bool predicting = false;
  bool doppler_active = false;

  TrackingClock clock = system_clock();
  std::function<core::Status(PassJob)> start_pass_worker = spawn_pass_worker;
};

// What update_doppler asks of the shell.
struct Retune {
  bool retune = false;
  std::uint64_t hz = 0;
  bool operator==(const Retune&) const = default;
};

TrackingState new_tracking_state(const station::Station& profile, TrackingClock clock = system_clock());

// A catalogue text from a download or the paste box; a refused text changes nothing but the status.
void apply_catalogue(TrackingState& state, std::string_view text, station::Station& profile);

// The per-frame step: messages of the workers every frame, position, ground track, alert and the pass
// search once a second.
void update_tracking(TrackingState& state, station::Station& profile);

// The sub-satellite point `minutes` after `now` as (longitude, latitude); nothing when the
// propagation fails.
std::optional<std::pair<float, float>> ground_point_at(const orbit::CatalogueSatellite& satellite, core::TimePoint now,
                                                       std::optional<std::pair<double, double>> observer,
                                                       std::int64_t minutes);

// The tracked satellite's catalogue entry, if any.
const orbit::CatalogueSatellite* tracked_satellite(const TrackingState& state, const station::Station& profile);

// The receive frequency corrected for Doppler at the last refresh: none below the geometric horizon,
// with elements more than 14 days from now, without a locator or a tracked satellite.
std::optional<std::uint64_t> doppler_frequency(const TrackingState& state, const station::Station& profile);

// Once per frame while no rig command runs and nothing transmits.
Retune update_doppler(TrackingState& state, const station::Station& profile);
// The rig accepted the retune to `hz`.
void report_retune(TrackingState& state, std::uint64_t hz);
// The rig refused it or could not be reached: a new attempt in 5 s, whatever the step; a refused
// return to the nominal or a requested frequency is made again then.
void report_retune_error(TrackingState& state, std::string_view error);

}  // namespace tracking
