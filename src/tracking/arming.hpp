// Armed passes: passes of chosen satellites that the station receives by itself. The state holds the
// computed pass list, the pass running now with the user's values it took over, and the bookkeeping;
// the frame step returns what the shell must carry out.
//
//   auto arming = arming::new_arming_state();                       // once, at start-up
//   for (auto& event : arming::update_armed_passes(arming, tracking, profile, listening, transmitting))
//     ...                                                            // every frame, after update_tracking
//   arming::record_pass_image(arming, norad, {id, lines, complete}); // each picture linked to a pass
//   auto summary = arming::summarise_last_armed_pass(arming, profile);  // on PassEnded, and at exit
//
// Both clocks are the state's `clock`, and the pass computation starts through `start_worker`, so
// tests run whole passes without waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "profile/profile_store.hpp"
#include "profile/station.hpp"
#include "tracking/elements.hpp"
#include "tracking/orbit.hpp"
#include "tracking/tracking.hpp"

namespace arming {

using tracking::MonoInstant;

// Which pass a row is. Two identities name the same pass when their NORAD numbers match and their
// AOS differ by less than 120 s: a recomputation moves the AOS by a few seconds, possibly across a
// minute boundary.
struct PassIdentity {
  std::uint64_t norad = 0;
  core::TimePoint aos{};
  // Whole Unix seconds divided by 60, for display.
  std::int64_t aos_minute() const;
  bool operator==(const PassIdentity&) const = default;
};
bool same_pass(const PassIdentity& a, const PassIdentity& b);

// One row of the computed list.
struct ArmedPass {
  std::string name;  // the ArmedSatellite's name
  orbit::PredictedPass pass;
  std::uint64_t norad = 0;
  std::uint64_t frequency = 0;  // Hz, without Doppler

  PassIdentity identity() const { return {norad, pass.aos}; }
  // LOS, or AOS + 1200 s without one.
  core::TimePoint end() const;
};

struct PassPicture {
  std::string id;  // gallery id
  std::uint64_t lines = 0;
  bool complete = false;
  bool operator==(const PassPicture&) const = default;
};

struct RunningPass {
  ArmedPass pass;
  std::vector<PassPicture> pictures;
  std::uint64_t saved_satellite_id = 0;
  std::uint64_t saved_doppler_nominal = 0;
  bool saved_doppler_auto = false;
  bool saved_pass_record = false;
  double max_elevation = 0.0;  // the predicted maximum, raised by the observed elevation
  bool receiver_started = false;
};

// What the shell carries out, in the order produced.
struct Retune {
  std::uint64_t hz = 0;
  bool operator==(const Retune&) const = default;
};
struct StartReceiver {
  bool operator==(const StartReceiver&) const = default;
};
struct PassEnded {
  std::uint64_t frequency = 0;  // the rig goes back to it, without Doppler
  bool receiver_started = false;
  bool operator==(const PassEnded&) const = default;
};
struct Notify {
  std::string title;
  std::string body;
  std::optional<std::string> picture;  // gallery id
  bool operator==(const Notify&) const = default;
};
struct Journal {
  std::string text;
  bool operator==(const Journal&) const = default;
};
using ArmingEvent = std::variant<Retune, StartReceiver, PassEnded, Notify, Journal>;

// What the worker gets: copies only.
struct ArmedSatelliteJob {
  std::string name;
  std::uint64_t norad = 0;
  std::uint64_t frequency = 0;
  bool auto_arm = false;
  elements::OrbitalElements elements;
};
struct ArmedPassMessage {
  std::string inputs;
  core::Result<std::vector<ArmedPass>> passes;
};
struct ArmedPassJob {
  core::Sender<ArmedPassMessage> sender;
  std::vector<ArmedSatelliteJob> satellites;
  std::string inputs;
  double threshold = 0.0;
  core::TimePoint start{};
  double latitude = 0.0;
  double longitude = 0.0;
};

// The worker's body: one message, the rows in AOS order or the first failure's text.
void predict_armed_passes_worker(ArmedPassJob job);
// Starts it on a detached thread; the error text when no thread could start.
core::Status spawn_armed_pass_worker(ArmedPassJob job);

struct ArmingState {
  std::optional<PassIdentity> armed_once;  // "Armer le prochain passage"
  std::optional<std::uint64_t> pending_retune_hz;
  std::optional<core::Receiver<ArmedPassMessage>> receiver;  // the computation in progress
  std::vector<ArmedPass> armed_passes;
  std::string inputs;
  std::string status;
  std::optional<RunningPass> running;
  MonoInstant last_compute{};
  MonoInstant last_tick{};
  std::vector<PassIdentity> alerted;
  std::vector<PassIdentity> done;  // ended or stopped; never started again
  std::uint64_t pick = 0;

  tracking::TrackingClock clock = tracking::system_clock();
  std::function<core::Status(ArmedPassJob)> start_worker = spawn_armed_pass_worker;
};

struct PassSummary {
  std::string title;
  std::string body;
  std::optional<std::string> picture;  // id of the best picture
  bool operator==(const PassSummary&) const = default;
};

// Nothing running; the first frame computes and checks at once.
ArmingState new_arming_state(tracking::TrackingClock clock = tracking::system_clock());

// The frame step, right after tracking::update_tracking. `listening`: SSTV reception runs and is not
// stopping; `transmitting`: a transmission runs or is being prepared.
std::vector<ArmingEvent> update_armed_passes(ArmingState& state, const tracking::TrackingState& tracking,
                                             station::Station& profile, bool listening, bool transmitting);

// A row is armed by "Armer le prochain passage" or by its satellite's `auto` flag.
bool is_armed(const ArmingState& state, const ArmedPass& row, const station::Station& profile);

// A decoded picture of satellite `norad`: counted in the running pass of that satellite only.
void record_pass_image(ArmingState& state, std::uint64_t norad, PassPicture picture);

// Ends the running pass: the user's four values go back into the profile, the pass is done, and its
// summary is returned; nothing when no pass runs.
std::optional<PassSummary> summarise_last_armed_pass(ArmingState& state, station::Station& profile);

// The user's own values of the four fields while a pass holds them, for the stored profile.
std::optional<station::HeldPassFields> held_values(const ArmingState& state);

// The running pass's satellite name, while one runs (transmission is then refused).
std::optional<std::string> running_name(const ArmingState& state);

}  // namespace arming
