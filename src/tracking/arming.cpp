/*
 * Keeps a list of coming passes, computed on a worker thread, and once a second decides from it
 * when to alert, start, follow and end an armed pass. Each frame a finished result is taken in
 * first, then a new computation may start, and only then are the rows acted on, with the shell's
 * work returned as events. Starting a pass saves four profile fields in `running` and overwrites
 * them; summarise_last_armed_pass puts them back. PassEnded leaves `running` set, so the caller
 * must answer it with summarise_last_armed_pass, or it is emitted again at the next tick.
 */
#include "tracking/arming.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "core/thread.hpp"
#include "tracking/locator_frequency.hpp"

namespace arming {

namespace {

using namespace std::chrono_literals;

constexpr double kSpeedOfLight = 299'792'458.0;  // m/s
constexpr double kElementsMaxDays = 14.0;
constexpr auto kEndWithoutLos = 1200s;
constexpr auto kSamePassWithin = 120s;
constexpr auto kRecomputeEvery = 600s;
constexpr auto kTick = 1s;

std::string utc_clock(core::TimePoint t) { return core::format_time(core::to_utc(t), "%H:%M:%S"); }

// Rounds to nearest with halves away from zero, so 45.5 is shown as 46.
long long whole_degrees(double elevation) { return std::llround(elevation); }

// Built in place: moving a temporary variant trips GCC 12's -Wmaybe-uninitialized.
template <class Event, class... Args>
void emit(std::vector<ArmingEvent>& events, Args&&... args) {
  events.emplace_back(std::in_place_type<Event>, std::forward<Args>(args)...);
}

// Compares with same_pass, not ==, so a pass noted earlier is still found after a recomputation
// has moved its AOS by a few seconds.
bool contains(const std::vector<PassIdentity>& set, const PassIdentity& id) {
  return std::ranges::any_of(set, [&](const PassIdentity& other) { return same_pass(other, id); });
}

// The text that identifies what a computation depends on.
std::string inputs_of(const station::Station& profile) {
  // Names and frequencies count as inputs because the computed rows carry copies of them. The lead
  // times are left out: they are read from the profile at each tick and do not alter the rows.
  std::string text;
  for (const auto& s : profile.arm_satellites)
    text += fmt::format("{}|{}|{}|{}|", s.norad, s.name, s.frequency, s.auto_arm);
  return text + fmt::format("{}|{}|{}", profile.locator, profile.min_elevation, profile.orbital_data.size());
}

// The pointer refers into `tracking.catalogue` and holds only while that vector is unchanged; null
// when the number is absent.
const orbit::CatalogueSatellite* in_catalogue(const tracking::TrackingState& tracking, std::uint64_t norad) {
  for (const auto& s : tracking.catalogue)
    if (s.elements.norad_id == norad) return &s;
  return nullptr;
}

// The distance to the epoch in either direction: elements dated three days ahead of `now` are as
// old as elements dated three days back.
double age_days(const orbit::CatalogueSatellite& satellite, core::TimePoint now) {
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - satellite.elements.epoch).count();
  return static_cast<double>(std::llabs(age)) / 86400.0;
}

void take_result(ArmingState& state) {
  if (!state.receiver) return;
  // One look under the channel's lock: a message sent just before the worker ends is not taken for
  // a worker gone without a word.
  auto [status, message] = state.receiver->recv_timeout(0s);
  if (status == core::RecvStatus::Timeout) return;  // still computing
  // Cleared before the message is looked at, so every outcome below, a lost worker included, lets
  // recompute_check start another computation.
  state.receiver.reset();
  if (!message) return;                         // the worker is gone without a word
  // recompute_check backdated `last_compute` when the inputs changed, so it can launch the
  // replacement computation in this same frame.
  if (message->inputs != state.inputs) return;  // computed for inputs that have changed since
  if (!message->passes) {
    // The previous rows stay in use after a failure; the next attempt waits for the normal
    // interval.
    state.status = fmt::format("Calcul des passages armés : {}", message->passes.error());
    return;
  }
  state.armed_passes = std::move(*message->passes);
  // The single armed pass follows its row when the new list moves its AOS a little.
  if (state.armed_once)
    for (const auto& row : state.armed_passes)
      if (same_pass(row.identity(), *state.armed_once)) {
        // same_pass is not transitive: with AOS at 0, 100 and 200 s, neighbours match but the ends
        // do not. Taking over the new AOS each time keeps small moves from adding up to a lost
        // match.
        state.armed_once = row.identity();
        break;
      }
}

void recompute_check(ArmingState& state, const tracking::TrackingState& tracking, const station::Station& profile,
                     MonoInstant now) {
  const auto observer = tracking::locator_to_lat_lon(profile.locator);
  // Without an observer position nothing can be predicted, and rows computed for another place
  // must not start a pass. A pass already running keeps its own copy of its row.
  if (!observer) {
    state.armed_passes.clear();
    return;
  }
  std::string inputs = inputs_of(profile);
  // The old rows go at once rather than when the new ones arrive, so nothing is started from
  // outdated settings. Going back 3600 s exceeds the 600 s interval and makes the next check pass.
  if (inputs != state.inputs) {
    state.inputs = std::move(inputs);
    state.armed_passes.clear();
    state.last_compute = now - 3600s;
  }
  // A stored receiver means a computation is in progress, so at most one result is awaited at a
  // time.
  if (state.receiver || now - state.last_compute < kRecomputeEvery) return;
  // Set before the launch, so that a worker that fails to start is retried after 600 s and not on
  // every frame.
  state.last_compute = now;

  const core::TimePoint now_utc = state.clock.now_utc();
  ArmedPassJob job;
  for (const auto& armed : profile.arm_satellites) {
    const auto* satellite = in_catalogue(tracking, armed.norad);
    // A satellite missing from the catalogue, or with elements more than 14 days from their epoch,
    // is passed over while the others are still computed. If none is left, the job runs and yields
    // an empty list.
    if (!satellite || age_days(*satellite, now_utc) > kElementsMaxDays) continue;
    job.satellites.push_back({armed.name, armed.norad, armed.frequency, armed.auto_arm, satellite->elements});
  }
  // Room for one message is enough, since the worker sends one and ends.
  auto [sender, receiver] = core::make_channel<ArmedPassMessage>(1);
  job.sender = std::move(sender);
  job.inputs = state.inputs;
  job.threshold = static_cast<double>(profile.min_elevation);
  job.start = now_utc;
  job.latitude = static_cast<double>(observer->first);
  job.longitude = static_cast<double>(observer->second);
  state.receiver = std::move(receiver);
  if (auto started = state.start_worker(std::move(job)); !started) {
    state.receiver.reset();
    state.status = fmt::format("Calcul des passages armés : {}", started.error());
  }
}

// Each armed pass is announced once, from `lead` before AOS up to but not including AOS. With 10
// minutes and an AOS at 12:00:00, that is from 11:50:00 on. Nothing is noted while alerts are off,
// so switching them on inside the window still announces the pass.
void alerts(ArmingState& state, const station::Station& profile, core::TimePoint now_utc,
            std::vector<ArmingEvent>& events) {
  if (!profile.alerts) return;
  const auto lead = std::chrono::seconds(static_cast<std::int64_t>(profile.lead_minutes) * 60);
  for (const auto& row : state.armed_passes) {
    const auto& aos = row.pass.aos;
    if (!is_armed(state, row, profile) || contains(state.alerted, row.identity())) continue;
    if (!(aos - lead <= now_utc && now_utc < aos)) continue;
    state.alerted.push_back(row.identity());
    // Minutes are rounded up: 541 s gives 600 / 60 = 10, and 540 s gives 599 / 60 = 9.
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(aos - now_utc).count();
    emit<Notify>(
        events, fmt::format("{} dans {} min", row.name, (s + 59) / 60),
        fmt::format("AOS {} UTC, élévation max {}°, {:.3f} MHz. Passage armé : réception automatique.", utc_clock(aos),
                    whole_degrees(row.pass.max_elevation), static_cast<double>(row.frequency) / 1'000'000.0),
        std::nullopt);
  }
}

// The row's frequency corrected for Doppler at `instant`, or as it is when that cannot be known.
std::uint64_t starting_frequency(const ArmedPass& row, const tracking::TrackingState& tracking,
                                 const station::Station& profile, core::TimePoint instant) {
  const auto* satellite = in_catalogue(tracking, row.norad);
  const auto observer = tracking::locator_to_lat_lon(profile.locator);
  if (!satellite || !observer) return row.frequency;
  const auto angles = orbit::look_angles(*satellite, instant, observer->first, observer->second);
  if (!angles) return row.frequency;
  const double f0 = static_cast<double>(row.frequency);
  // A negative range rate means approaching and raises the frequency. At 145,800,000 Hz and -7000
  // m/s the shift is about +3404 Hz, and rounding to 10 Hz gives 145,803,400.
  const double f = std::round((f0 - angles->range_rate * f0 / kSpeedOfLight) / 10.0) * 10.0;
  // Written as a negation so that NaN is caught too; converting NaN or a negative value to an
  // unsigned integer is undefined.
  if (!(f > 0.0)) return 0;
  return static_cast<std::uint64_t>(f);
}

void continue_running(ArmingState& state, const tracking::TrackingState& tracking, const station::Station& profile,
                      bool listening, bool transmitting, core::TimePoint now_utc, std::vector<ArmingEvent>& events) {
  RunningPass& running = *state.running;
  // The look angles belong to the satellite being tracked, so they count only while the profile
  // still points at this pass's satellite.
  if (tracking.look_angles && profile.satellite_id == running.pass.norad) {
    const double elevation = tracking.look_angles->elevation;
    if (!std::isnan(elevation)) running.max_elevation = std::max(running.max_elevation, elevation);
  }
  // Checked before the retune and the receiver start, so neither is emitted for a pass that is
  // over. The frequency handed back is the nominal one.
  if (now_utc >= running.pass.end()) {
    emit<PassEnded>(events, running.pass.frequency, running.receiver_started);
    return;
  }
  // The exchange empties the request as it is read, so it is sent once.
  if (state.pending_retune_hz) emit<Retune>(events, *std::exchange(state.pending_retune_hz, std::nullopt));
  // Catches up when the receiver could not be started with the pass, for example because a
  // transmission was running. `receiver_started` then stays true, so a receiver stopped during the
  // pass is not started again.
  if (!listening && !transmitting && !running.receiver_started && !profile.input.empty()) {
    running.receiver_started = true;
    emit<StartReceiver>(events);
  }
}

void start_pass(ArmingState& state, const ArmedPass& row, const tracking::TrackingState& tracking,
                station::Station& profile, bool listening, bool transmitting, core::TimePoint now_utc,
                std::vector<ArmingEvent>& events) {
  // Before AOS the shift is computed for AOS, when reception begins; when the pass is joined late,
  // for the present moment.
  const std::uint64_t f = starting_frequency(row, tracking, profile, std::max(now_utc, row.pass.aos));
  // Emitted ahead of StartReceiver, since the shell acts in this order and the rig should be tuned
  // before reception begins.
  emit<Retune>(events, f);
  const bool receiver_started = !listening && !transmitting && !profile.input.empty();
  if (receiver_started) emit<StartReceiver>(events);
  emit<Journal>(
      events, fmt::format("Passage armé {} : AOS {} UTC, élévation max {}°, poste réglé à {:.6f} MHz, réception seule.",
                          row.name, utc_clock(row.pass.aos), whole_degrees(row.pass.max_elevation),
                          static_cast<double>(f) / 1'000'000.0));
  if (profile.input.empty()) emit<Journal>(events, "Passage armé : aucune entrée audio RX choisie dans Radio & audio.");
  state.status = fmt::format("En cours : {}", row.name);

  RunningPass running;
  // A copy, because recompute_check may clear or replace `armed_passes` while the pass runs.
  running.pass = row;
  // The four values must be saved before the assignments below overwrite them.
  running.saved_satellite_id = profile.satellite_id;
  running.saved_doppler_nominal = profile.doppler_nominal;
  running.saved_doppler_auto = profile.doppler_auto;
  running.saved_pass_record = profile.pass_record;
  running.max_elevation = row.pass.max_elevation;
  running.receiver_started = receiver_started;
  profile.satellite_id = row.norad;
  // The nominal frequency and not `f`, which already contains the Doppler shift.
  profile.doppler_nominal = row.frequency;
  profile.doppler_auto = true;
  profile.pass_record = true;
  state.running = std::move(running);
}

}  // namespace

std::int64_t PassIdentity::aos_minute() const { return core::unix_seconds(aos) / 60; }

bool same_pass(const PassIdentity& a, const PassIdentity& b) {
  if (a.norad != b.norad) return false;
  // Subtracts the earlier from the later to get a positive gap: 119 s apart is the same pass, 120
  // s is not.
  const auto gap = a.aos > b.aos ? a.aos - b.aos : b.aos - a.aos;
  return gap < kSamePassWithin;
}

core::TimePoint ArmedPass::end() const { return pass.los.value_or(pass.aos + kEndWithoutLos); }

ArmingState new_arming_state(tracking::TrackingClock clock) {
  ArmingState state;
  const MonoInstant now = clock.now();
  // Both times are set back beyond their intervals, 3600 s against 600 s and 2 s against 1 s, so
  // the first frame is held up by neither.
  state.last_compute = now - 3600s;
  state.last_tick = now - 2s;
  state.clock = std::move(clock);
  return state;
}

bool is_armed(const ArmingState& state, const ArmedPass& row, const station::Station& profile) {
  if (state.armed_once && same_pass(*state.armed_once, row.identity())) return true;
  return std::ranges::any_of(profile.arm_satellites,
                             [&](const station::ArmedSatellite& s) { return s.norad == row.norad && s.auto_arm; });
}

std::vector<ArmingEvent> update_armed_passes(ArmingState& state, const tracking::TrackingState& tracking,
                                             station::Station& profile, bool listening, bool transmitting) {
  std::vector<ArmingEvent> events;
  const MonoInstant now = state.clock.now();
  take_result(state);
  recompute_check(state, tracking, profile, now);

  // Results are collected on every frame; alerts and pass control below run at most once a second.
  if (now - state.last_tick < kTick) return events;
  state.last_tick = now;
  const core::TimePoint now_utc = state.clock.now_utc();

  alerts(state, profile, now_utc, events);

  // One pass runs at a time. Another that opens meanwhile waits, and starts late if its end has
  // not been reached when the first is finished.
  if (state.running) {
    continue_running(state, tracking, profile, listening, transmitting, now_utc, events);
    return events;
  }
  for (const auto& row : state.armed_passes) {
    // `done` keeps a pass that was stopped early from starting again while its window is still
    // open.
    if (!is_armed(state, row, profile) || contains(state.done, row.identity())) continue;
    const auto opens = row.pass.aos - std::chrono::seconds(profile.arm_lead_s);
    // With a 60 s lead, an AOS at 12:00:00 and an end at 12:10:00, the pass may start from
    // 11:59:00 until just before 12:10:00. The rows are in AOS order, so the earliest open one
    // wins.
    if (!(opens <= now_utc && now_utc < row.end())) continue;
    start_pass(state, row, tracking, profile, listening, transmitting, now_utc, events);
    break;
  }
  return events;
}

void record_pass_image(ArmingState& state, std::uint64_t norad, PassPicture picture) {
  if (state.running && state.running->pass.norad == norad) state.running->pictures.push_back(std::move(picture));
}

std::optional<PassSummary> summarise_last_armed_pass(ArmingState& state, station::Station& profile) {
  if (!state.running) return std::nullopt;
  // Moved out before the reset, because the restoring and the summary below still need its
  // contents.
  RunningPass running = std::move(*state.running);
  state.running.reset();
  // The values go back as they were when the pass started, so changes made to these four fields
  // during it are not kept.
  profile.satellite_id = running.saved_satellite_id;
  profile.doppler_nominal = running.saved_doppler_nominal;
  profile.doppler_auto = running.saved_doppler_auto;
  profile.pass_record = running.saved_pass_record;

  const PassIdentity identity = running.pass.identity();
  state.done.push_back(identity);
  // Cleared only when it names this pass; a later pass armed meanwhile stays armed.
  if (state.armed_once && same_pass(*state.armed_once, identity)) state.armed_once.reset();
  state.pending_retune_hz.reset();
  state.status = fmt::format("Dernier passage armé : {}", running.pass.name);

  // The best picture: complete first, then the most lines; among equals the last one received.
  const PassPicture* best = nullptr;
  std::size_t complete = 0;
  for (const auto& picture : running.pictures) {
    complete += picture.complete;
    // Pairs compare `complete` first: a complete picture of 120 lines beats an incomplete one of
    // 240. With >=, an equal later picture replaces the earlier one.
    if (!best || std::pair(picture.complete, picture.lines) >= std::pair(best->complete, best->lines)) best = &picture;
  }
  PassSummary summary;
  summary.title = fmt::format("Fin de passage {}", running.pass.name);
  summary.body = fmt::format("{} image(s) reçue(s) dont {} complète(s), élévation max {}°.", running.pictures.size(),
                             complete, whole_degrees(running.max_elevation));
  if (best) summary.picture = best->id;
  return summary;
}

std::optional<station::HeldPassFields> held_values(const ArmingState& state) {
  if (!state.running) return std::nullopt;
  const RunningPass& r = *state.running;
  return station::HeldPassFields{r.saved_satellite_id, r.saved_doppler_nominal, r.saved_doppler_auto,
                                 r.saved_pass_record};
}

std::optional<std::string> running_name(const ArmingState& state) {
  if (!state.running) return std::nullopt;
  return state.running->pass.name;
}

void predict_armed_passes_worker(ArmedPassJob job) {
  std::vector<ArmedPass> rows;
  for (auto& satellite_job : job.satellites) {
    auto satellite = orbit::satellite_from_elements(std::move(satellite_job.elements));
    auto passes = satellite ? orbit::predict_passes(*satellite, job.start, job.latitude, job.longitude, job.threshold)
                            : core::Result<std::vector<orbit::PredictedPass>>(core::fail(satellite.error()));
    // One failing satellite ends the whole job, and the rows gathered so far are dropped in favour
    // of the error.
    if (!passes) {
      (void)job.sender.send(ArmedPassMessage{std::move(job.inputs), core::fail(passes.error())});
      return;
    }
    for (auto& pass : *passes) rows.push_back({satellite_job.name, pass, satellite_job.norad, satellite_job.frequency});
  }
  // The rows arrive grouped by satellite, while update_armed_passes takes the first open one and
  // so relies on AOS order. Equal AOS keep the order of the armed list.
  std::ranges::stable_sort(rows, {}, [](const ArmedPass& row) { return row.pass.aos; });
  (void)job.sender.send(ArmedPassMessage{std::move(job.inputs), std::move(rows)});
}

core::Status spawn_armed_pass_worker(ArmedPassJob job) {
  // `mutable` lets the captured job be moved on into the worker; otherwise it would be const
  // inside the lambda.
  return core::spawn_detached([job = std::move(job)]() mutable { predict_armed_passes_worker(std::move(job)); });
}

}  // namespace arming
