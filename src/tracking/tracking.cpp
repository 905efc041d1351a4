/*
 * Keeps the live state of satellite tracking up to date and decides when the rig must be retuned
 * for Doppler. On each frame update_tracking first drains the worker messages; then, at most once
 * a second, it recomputes the look angles, ground track and alert and may start a pass search on a
 * worker thread. The search carries a text key of its inputs, and its answer returns through the
 * channel, where an answer with an outdated key is dropped. update_doppler works from the last
 * stored look angles, and the caller must answer a requested retune with report_retune or
 * report_retune_error, which set the status and the retry.
 */
#include "tracking/tracking.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/overloaded.hpp"
#include "core/thread.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/locator_frequency.hpp"

namespace tracking {

namespace {

using namespace std::chrono_literals;

constexpr double kSpeedOfLight = 299'792'458.0;  // m/s
constexpr double kElementsMaxDays = 14.0;
// Minutes relative to now, one ground point per minute with both ends included: -15 to 90 gives at
// most 106 points.
constexpr std::int64_t kTrackFirstMinute = -15;
constexpr std::int64_t kTrackLastMinute = 90;

std::optional<std::pair<double, double>> observer_of(const station::Station& profile) {
  const auto position = locator_to_lat_lon(profile.locator);
  if (!position) return std::nullopt;
  return std::pair<double, double>(position->first, position->second);
}

// Distance of the elements' epoch from `now`, in days, from whole seconds truncated toward zero.
double age_days(const orbit::CatalogueSatellite& satellite, core::TimePoint now) {
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - satellite.elements.epoch).count();
  return static_cast<double>(std::llabs(age)) / 86400.0;
}

std::string object_name(const orbit::CatalogueSatellite& satellite) {
  return satellite.elements.object_name.value_or("Satellite");
}

// Key of everything a pass search depends on. The whole catalogue text is part of it, so a new
// import counts as a change even for the same satellite. The separators keep it from being empty,
// which is why clearing pass_inputs forces a reset at the next refresh.
std::string pass_inputs_of(const station::Station& profile) {
  return fmt::format("{}|{}|{}|{}", profile.satellite_id, profile.locator, profile.min_elevation, profile.orbital_data);
}

void take_messages(TrackingState& state, station::Station& profile) {
  while (auto message = state.receiver.try_recv()) {
    std::visit(core::Overloaded{
                   [&](TrackingMessage::Catalogue& c) {
                     state.downloading = false;
                     if (c.text)
                       apply_catalogue(state, *c.text, profile);
                     else
                       state.status =
                           fmt::format("Téléchargement échoué : {}. Catalogue précédent conservé.", c.text.error());
                   },
                   [&](TrackingMessage::Passes& p) {
                     // Cleared before the key is compared: an outdated answer still means that its
                     // worker is done, and a new search could not start otherwise.
                     state.predicting = false;
                     // Leaves only this visitor; the loop goes on with the next message.
                     if (p.inputs != state.pass_inputs) return;  // computed for inputs that have changed
                     if (p.passes)
                       state.passes = std::move(*p.passes);
                     else
                       state.status = fmt::format("Calcul des passages : {}", p.passes.error());
                   },
               },
               message->message);
  }
}

void update_alert(TrackingState& state, const station::Station& profile, const orbit::CatalogueSatellite& satellite,
                  core::TimePoint now_utc) {
  const orbit::PredictedPass* next = nullptr;
  // Takes the first pass that has not ended, so the list must be in time order. A pass without an
  // end lies partly beyond the search window and counts as not ended.
  for (const auto& pass : state.passes) {
    if (!pass.los || *pass.los > now_utc) {
      next = &pass;
      break;
    }
  }
  if (!next || !profile.alerts) return;
  const auto dt = std::chrono::duration_cast<std::chrono::seconds>(next->aos - now_utc).count();
  // With a lead of 10 minutes the alert starts at 600 s: a dt of 601 returns here, a dt of 125
  // reads "2 min 5 s", and 0 or less means the pass is in progress.
  if (dt > static_cast<std::int64_t>(profile.lead_minutes) * 60) return;
  if (dt > 0)
    state.alert =
        fmt::format("{} approche du QTH : passage dans {} min {} s", object_name(satellite), dt / 60, dt % 60);
  else
    state.alert = fmt::format("{} : passage en cours au-dessus de {}°", object_name(satellite),
                              static_cast<long long>(std::llround(profile.min_elevation)));
}

}  // namespace

TrackingClock system_clock() {
  return TrackingClock{[] { return MonoClock::now(); }, [] { return core::now(); }};
}

TrackingState new_tracking_state(const station::Station& profile, TrackingClock clock) {
  TrackingState state;
  if (!profile.orbital_data.empty()) {
    auto parsed = parse_catalogue(profile.orbital_data);
    if (parsed) {
      state.catalogue = std::move(*parsed);
      state.status = "Catalogue local chargé";
    } else {
      state.status = parsed.error();
    }
  } else {
    state.status = "Charger un catalogue pour commencer";
  }
  const MonoInstant now = clock.now();
  // Both timers are set back beyond their intervals of 1 s and 60 s, so the first update_tracking
  // refreshes the position and may start a pass search without waiting.
  state.last_position_refresh = now - 2s;
  state.last_pass_start = now - 120s;
  state.next_doppler_check = now;
  state.nominal_hz = profile.doppler_nominal;
  auto [sender, receiver] = core::make_channel<TrackingMessage>();
  state.sender = std::move(sender);
  state.receiver = std::move(receiver);
  state.clock = std::move(clock);
  return state;
}

void apply_catalogue(TrackingState& state, std::string_view text, station::Station& profile) {
  // Parsed into a local first, so that a refused text leaves the current catalogue and profile as
  // they were.
  auto parsed = parse_catalogue(text);
  if (!parsed) {
    state.status = fmt::format("Import refusé : {}", parsed.error());
    return;
  }
  state.catalogue = std::move(*parsed);
  bool tracked = false;
  for (const auto& s : state.catalogue) tracked = tracked || s.elements.norad_id == profile.satellite_id;
  // Keeps the user's satellite when the new catalogue still has it, else falls back to the first
  // entry. front() needs a successful parse to hold at least one satellite.
  if (!tracked) profile.satellite_id = state.catalogue.front().elements.norad_id;
  profile.orbital_data = std::string(text);
  state.pass_inputs.clear();
  state.ground_track.clear();
  state.passes.clear();
  state.look_angles.reset();
  state.status = fmt::format("{} satellites chargés", state.catalogue.size());
}

// The pointer leads into state.catalogue and dangles once apply_catalogue replaces it, so fetch it
// again after any import. If a number occurs twice, the first entry wins.
const orbit::CatalogueSatellite* tracked_satellite(const TrackingState& state, const station::Station& profile) {
  for (const auto& s : state.catalogue)
    if (s.elements.norad_id == profile.satellite_id) return &s;
  return nullptr;
}

void update_tracking(TrackingState& state, station::Station& profile) {
  take_messages(state, profile);

  const MonoInstant now = state.clock.now();
  if (now - state.last_position_refresh < 1000ms) return;
  state.last_position_refresh = now;

  const core::TimePoint now_utc = state.clock.now_utc();
  const auto observer = observer_of(profile);

  std::string inputs = pass_inputs_of(profile);
  // Satellite, locator, threshold or catalogue changed: results for the old inputs are dropped,
  // and the search timer is set back so that a new search need not wait out the 60 s.
  if (inputs != state.pass_inputs) {
    state.pass_inputs = std::move(inputs);
    state.passes.clear();
    state.ground_track.clear();
    state.look_angles.reset();
    state.alert.clear();
    state.last_pass_start = now - 120s;
  }

  const orbit::CatalogueSatellite* satellite = tracked_satellite(state, profile);
  if (!satellite) return;
  const double age = age_days(*satellite, now_utc);

  // Without a valid locator the angles are computed for latitude 0, longitude 0. The point below
  // the satellite is still wanted then, but azimuth, elevation and range rate mean nothing for the
  // user, so their readers check the locator again.
  const auto [lat, lon] = observer.value_or(std::pair<double, double>(0.0, 0.0));
  if (auto angles = orbit::look_angles(*satellite, now_utc, lat, lon)) {
    state.look_angles = *angles;
  } else {
    state.look_angles.reset();
    state.status = fmt::format("Position indisponible : {}", angles.error());
  }

  state.ground_track.clear();
  for (std::int64_t m = kTrackFirstMinute; m <= kTrackLastMinute; ++m)
    if (auto point = ground_point_at(*satellite, now_utc, observer, m)) state.ground_track.push_back(*point);

  state.alert.clear();
  if (age > kElementsMaxDays || !state.look_angles) state.passes.clear();
  if (age <= kElementsMaxDays && observer && !state.passes.empty()) update_alert(state, profile, *satellite, now_utc);

  // One search at a time, at least 60 s apart. If the inputs change during a search, the next one
  // waits until the outdated answer has cleared predicting.
  if (observer && !state.predicting && age <= kElementsMaxDays && now - state.last_pass_start >= 60s) {
    state.predicting = true;
    state.last_pass_start = now;
    PassJob job{state.sender,
                state.pass_inputs,
                satellite->elements,
                now_utc,
                observer->first,
                observer->second,
                static_cast<double>(profile.min_elevation)};
    if (auto started = state.start_pass_worker(std::move(job)); !started) {
      // No worker runs, so no message will come to clear the flag. last_pass_start stays set,
      // which delays the next try by 60 s.
      state.predicting = false;
      state.status = fmt::format("Calcul des passages : {}", started.error());
    }
  }
}

// Failed elements and a failed search both travel as the error inside Passes. Every path must
// send, because update_tracking starts no further search until a message has cleared predicting.
void predict_passes_worker(PassJob job) {
  auto satellite = orbit::satellite_from_elements(std::move(job.elements));
  core::Result<std::vector<orbit::PredictedPass>> passes =
      satellite ? orbit::predict_passes(*satellite, job.start, job.latitude, job.longitude, job.threshold)
                : core::Result<std::vector<orbit::PredictedPass>>(core::fail(satellite.error()));
  (void)job.sender.send(TrackingMessage{TrackingMessage::Passes{std::move(job.inputs), std::move(passes)}});
}

core::Status spawn_pass_worker(PassJob job) {
  // mutable lets the job be moved out of the capture; in a const lambda the move would turn into a
  // copy.
  return core::spawn_detached([job = std::move(job)]() mutable { predict_passes_worker(std::move(job)); });
}

std::optional<std::pair<float, float>> ground_point_at(const orbit::CatalogueSatellite& satellite, core::TimePoint now,
                                                       std::optional<std::pair<double, double>> observer,
                                                       std::int64_t minutes) {
  const auto [lat, lon] = observer.value_or(std::pair<double, double>(0.0, 0.0));
  const auto angles = orbit::look_angles(satellite, now + std::chrono::minutes(minutes), lat, lon);
  if (!angles) return std::nullopt;
  return std::pair<float, float>(static_cast<float>(angles->longitude), static_cast<float>(angles->latitude));
}

std::optional<std::uint64_t> doppler_frequency(const TrackingState& state, const station::Station& profile) {
  if (!locator_to_lat_lon(profile.locator)) return std::nullopt;
  const orbit::CatalogueSatellite* satellite = tracked_satellite(state, profile);
  if (!satellite || age_days(*satellite, state.clock.now_utc()) > kElementsMaxDays) return std::nullopt;
  // The limit is the horizon, not the profile's min_elevation. Written as a negated comparison, it
  // also turns away a NaN elevation.
  if (!state.look_angles || !(state.look_angles->elevation >= 0.0)) return std::nullopt;
  const double f0 = static_cast<double>(profile.doppler_nominal);
  // A negative range rate means approach and raises the frequency; the result is rounded to 10 Hz.
  // At 437550000 Hz and -7000 m/s the shift is about +10216.6 Hz, giving 437560220.
  const double f = std::round((f0 - state.look_angles->range_rate * f0 / kSpeedOfLight) / 10.0) * 10.0;
  if (!(f > 0.0)) return 0;
  return static_cast<std::uint64_t>(f);
}

Retune update_doppler(TrackingState& state, const station::Station& profile) {
  const MonoInstant now = state.clock.now();
  // An owed return comes before the automatic correction and is made even with doppler_auto off.
  // It waits for next_doppler_check, so the 5 s delay after a refusal holds for it too.
  if (state.pending_return_hz && now >= state.next_doppler_check) {
    const std::uint64_t p = *state.pending_return_hz;
    state.pending_return_hz.reset();
    state.doppler_active = false;
    state.last_commanded_hz = p;
    state.nominal_hz = p;
    state.next_doppler_check = now + 1s;
    return {true, p};
  }
  if (!profile.doppler_auto) {
    if (state.doppler_active) {
      state.doppler_active = false;
      state.last_commanded_hz.reset();
      state.doppler_status = "Correction automatique arrêtée";
    }
    return {};
  }
  if (now < state.next_doppler_check) return {};

  state.nominal_hz = profile.doppler_nominal;
  std::uint64_t target = 0;
  if (const auto f = doppler_frequency(state, profile)) {
    // Without a previous command, at the start or after a refusal, the step test is skipped and
    // the rig is tuned at once.
    if (state.last_commanded_hz) {
      const std::uint64_t c = *state.last_commanded_hz;
      const std::uint64_t shift = *f > c ? *f - c : c - *f;
      // With a step of 500 and 437560220 commanded, 437559750 (470 away) changes nothing and
      // 437559720 (500 away) retunes. The floor of 10 matches the rounding in doppler_frequency.
      if (shift < std::max<std::uint64_t>(profile.doppler_step, 10)) return {};
    }
    state.doppler_active = true;
    target = *f;
  } else {
    if (!state.doppler_active) {
      if (state.doppler_status.empty()) state.doppler_status = "En attente du prochain passage";
      return {};
    }
    // The correction was running and has no frequency any more: go back to the nominal one. The
    // flag must drop now, because report_retune and report_retune_error tell a return from a
    // correction by it.
    state.doppler_active = false;
    target = profile.doppler_nominal;
  }
  // Recorded before the rig has answered; report_retune_error takes it back on a refusal.
  state.last_commanded_hz = target;
  state.next_doppler_check = now + 1s;
  return {true, target};
}

void report_retune(TrackingState& state, std::uint64_t hz) {
  const double mhz = static_cast<double>(hz) / 1'000'000.0;
  if (state.doppler_active) {
    // Signed, since the corrected frequency may lie below the nominal: 437560220 against 437550000
    // reads +10220 Hz.
    const auto shift = static_cast<long long>(hz) - static_cast<long long>(state.nominal_hz);
    state.doppler_status = fmt::format("Poste réglé à {:.6f} MHz (Doppler {:+} Hz)", mhz, shift);
  } else {
    state.doppler_status = fmt::format("Fin de passage : poste remis à {:.6f} MHz", mhz);
  }
}

void report_retune_error(TrackingState& state, std::string_view error) {
  state.doppler_status = fmt::format("Correction impossible : {}", error);
  // A refused return to a fixed frequency (the pass has ended) is owed too: without this it would
  // never be tried again, the corrected frequency being gone.
  if (!state.doppler_active && state.last_commanded_hz && !state.pending_return_hz)
    state.pending_return_hz = state.last_commanded_hz;
  // Must follow the copy into pending_return_hz above. Forgetting the command lets the next
  // correction through whatever the step.
  state.last_commanded_hz.reset();
  state.next_doppler_check = state.clock.now() + 5s;
}

}  // namespace tracking
