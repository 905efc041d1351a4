/*
 * Decides when a satellite pass is recorded, keeps its sheet up to date and ties decoded pictures
 * to it. update_pass_recording is meant to be called repeatedly: it collects finished writers'
 * reports, then about once a second compares the tracked satellite with the station's threshold
 * and starts, continues or stops a recording. A recording lives in recorder.current while audio
 * flows, then in recorder.finishing until its writer reports, when finish_pass_recording completes
 * or removes the sheet. The tap shared with the receive side carries the audio, and emptying it is
 * what ends a writer.
 */
#include "tracking/passes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/file.hpp"
#include "tracking/locator_frequency.hpp"
#include "tracking/orbit.hpp"

namespace passes {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kElementsFreshness = std::chrono::hours(24 * 14);
// Widens the time window of a redecoded recording on both sides in link_image_to_pass.
constexpr auto kRedecodeMargin = 5s;

// The pointer leads into tracking.catalogue, so it holds only while that list is unchanged.
const orbit::CatalogueSatellite* find_satellite(const tracking::TrackingState& tracking, std::uint64_t norad) {
  for (const auto& s : tracking.catalogue)
    if (s.elements.norad_id == norad) return &s;
  return nullptr;
}

// The age counts in both directions: an epoch 15 days ahead is refused like one 15 days old, and
// exactly 14 days still passes.
bool elements_fresh(const orbit::CatalogueSatellite& satellite, core::TimePoint now) {
  const double seconds = std::chrono::duration<double>(now - satellite.elements.epoch).count();
  return std::abs(seconds) / 86'400.0 <= 14.0;
}

// The tracked satellite when it is above the threshold now.
const orbit::CatalogueSatellite* visible_satellite(const tracking::TrackingState& tracking,
                                                   const station::Station& station, core::TimePoint now) {
  if (!tracking::locator_to_lat_lon(station.locator)) return nullptr;
  const auto* satellite = find_satellite(tracking, station.satellite_id);
  if (!satellite || !elements_fresh(*satellite, now)) return nullptr;
  if (!tracking.look_angles) return nullptr;
  // Negated so that a NaN elevation counts as not visible. An elevation equal to the threshold is
  // visible.
  if (!(tracking.look_angles->elevation >= static_cast<double>(station.min_elevation))) return nullptr;
  return satellite;
}

// Converts decimal gigabytes to the purge's limit, where 0 means no size limit: 5 gives
// 5000000000. Zero, negative and NaN values all give 0.
std::uint64_t byte_limit(float gigabytes) {
  const double bytes = std::max(0.0, static_cast<double>(gigabytes)) * 1e9;
  if (!(bytes > 0.0)) return 0;
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so the limit is capped
  // before the cast.
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

void clear_tap(PassTap& tap) {
  std::lock_guard lock(tap.mutex);
  tap.value.reset();
}

void reload_sheets(PassRecorder& recorder) { recorder.sheets = list_pass_sheets(recorder.folder); }

// Writes the first sheet, opens the tap, then starts the writer; recorder.current is set only
// after all three succeed. A failure leaves it empty, so the next check tries again while the
// satellite is still visible.
void start_recording(PassRecorder& recorder, const tracking::TrackingState& tracking, const station::Station& station,
                     const orbit::CatalogueSatellite& satellite, core::TimePoint now) {
  const std::string label = orbit::satellite_label(satellite);
  // visible_satellite returned a satellite only after finding look_angles present, so the
  // dereference holds here.
  const orbit::LookAngles& seen = *tracking.look_angles;
  const double current = seen.elevation;
  double predicted = current;
  for (const auto& pass : tracking.passes) {
    // Takes the first listed pass that has not ended, or has no end time. The prediction never
    // falls below what is already seen: 40° forecast with 42° now gives 42.
    if (!pass.los || *pass.los > now) {
      predicted = std::fmax(pass.max_elevation, current);
      break;
    }
  }
  const std::string wav = pass_stem(now, label, predicted) + ".wav";
  const std::uint64_t orbit = orbit_number(satellite.elements, now);

  records::PassRecord record;
  record.satellite = label;
  record.norad = satellite.elements.norad_id;
  record.orbit = orbit;
  // The recorded AOS is the moment recording starts, when the satellite is found above the
  // station's threshold, not when it crosses the horizon.
  record.aos = sheet_time(now);
  record.predicted_maximum = predicted;
  record.maximum = current;
  // All three azimuths start equal; update_pass_recording then moves the maximum and LOS ones as
  // the pass goes on.
  record.aos_azimuth = record.maximum_azimuth = record.los_azimuth = seen.azimuth;
  record.frequency = station.doppler_nominal;
  record.doppler_auto = station.doppler_auto;
  record.input = station.input;
  record.wav = wav;

  std::error_code ec;
  fs::create_directories(recorder.folder, ec);
  if (ec) {
    recorder.status = fmt::format("Enregistrement du passage impossible : {}", core::errno_text(ec));
    return;
  }
  // Written before any audio flows, so a folder that refuses the sheet stops the start while the
  // tap is still closed.
  if (auto written = write_pass_sheet(recorder.folder, record); !written) {
    recorder.status = fmt::format("Enregistrement du passage impossible : {}", written.error());
    return;
  }

  auto [chunks_tx, chunks_rx] = core::make_channel<audio::AudioChunk>(kTapCapacity);
  auto [reports_tx, reports_rx] = core::make_channel<WriterReport>();
  {
    // The tap opens before the writer exists; blocks arriving meanwhile wait in the channel.
    std::lock_guard lock(recorder.tap->mutex);
    recorder.tap->value = std::move(chunks_tx);
  }
  WriterJob job{std::move(chunks_rx),  recorder.folder / wav, station.pass_keep, byte_limit(station.pass_max_gb),
                std::move(reports_tx), recorder.clock.now_utc};
  if (auto started = recorder.start_writer(std::move(job)); !started) {
    // No writer: nothing is recorded, so the start is undone and tried again at the next check.
    clear_tap(*recorder.tap);
    fs::remove(recorder.folder / sheet_name(wav), ec);
    recorder.status = fmt::format("Enregistrement du passage impossible : {}", started.error());
    return;
  }

  recorder.events.push_back(fmt::format(
      "Passage {} (orbite {}) : enregistrement audio démarré, élévation max prévue {:.0f}°.", label, orbit, predicted));
  // Comes last because the record is moved away here. The monotonic start time serves the elapsed
  // time shown in the status.
  recorder.current = ActiveRecording{std::move(record), std::move(reports_rx), recorder.clock.now()};
}

}  // namespace

// The monotonic clock measures intervals, so a change of system time cannot upset them; the UTC
// clock dates passes and drives the orbit calculations.
RecorderClock system_clock() {
  return {[] { return MonoClock::now(); }, [] { return core::now(); }};
}

PassRecorder new_pass_recorder(std::shared_ptr<PassTap> tap, const fs::path& data_root, RecorderClock clock,
                               WriterStarter start_writer) {
  PassRecorder recorder;
  recorder.folder = passes_folder(data_root);
  recorder.sheets = list_pass_sheets(recorder.folder);
  recorder.tap = std::move(tap);
  recorder.clock = std::move(clock);
  recorder.start_writer = std::move(start_writer);
  // Set two seconds back so that the first update gets past the one-second limit at once.
  recorder.last_check = recorder.clock.now() - 2s;
  return recorder;
}

// Reports are collected on every call; everything after the clock test runs at most once a second.
void update_pass_recording(PassRecorder& recorder, const tracking::TrackingState& tracking,
                           const station::Station& station, bool listening) {
  for (std::size_t i = 0; i < recorder.finishing.size();) {
    auto report = recorder.finishing[i].reports.try_recv();
    if (!report) {
      ++i;
      continue;
    }
    records::PassRecord record = std::move(recorder.finishing[i].record);
    // The record is moved out before the erase destroys its entry. The index stays put, since the
    // next entry slides into its place.
    recorder.finishing.erase(recorder.finishing.begin() + static_cast<std::ptrdiff_t>(i));
    finish_pass_recording(recorder, std::move(record), *report);
  }

  const MonoInstant mono = recorder.clock.now();
  if (mono - recorder.last_check < 1s) return;
  recorder.last_check = mono;
  const core::TimePoint now = recorder.clock.now_utc();

  const orbit::CatalogueSatellite* visible = visible_satellite(tracking, station, now);
  // Computed before a recording can start below, so the link names a new recording only from the
  // next check on.
  recorder.pass_context = visible ? pass_context_at(recorder, tracking, station, std::nullopt, now, now) : std::nullopt;

  if (recorder.current) {
    records::PassRecord& record = recorder.current->record;
    if (const auto& seen = tracking.look_angles) {
      if (seen->elevation > record.maximum) {
        record.maximum = seen->elevation;
        record.maximum_azimuth = seen->azimuth;
      }
      // Updated only while visible, so after the satellite drops below the threshold the record
      // keeps the last azimuth seen above it.
      if (visible) record.los_azimuth = seen->azimuth;
    }
    if (visible && station.pass_record) {
      // Without listening the recording stays open and only the status changes.
      if (listening) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(mono - recorder.current->started).count();
        recorder.status =
            fmt::format("Enregistrement en cours : {} · {} min {:02} s", record.wav, elapsed / 60, elapsed % 60);
      } else {
        recorder.status =
            "Écoute RX arrêtée : le passage n’est enregistré que pendant l’écoute (Atelier SSTV › Démarrer "
            "l’écoute).";
      }
      return;
    }
    // Must be set before stop_recording, which moves the record into the finishing list.
    record.los = sheet_time(now);
    stop_recording(recorder);
  }

  if (!recorder.current && visible && station.pass_record) start_recording(recorder, tracking, station, *visible, now);
}

// Ends the audio but not the pass: the record waits in finishing until the writer's report
// arrives. Does nothing when no recording is open.
void stop_recording(PassRecorder& recorder) {
  if (!recorder.current) return;
  ActiveRecording recording = std::move(*recorder.current);
  recorder.current.reset();
  // Dropping the only sender closes the channel once the writer has taken every queued block.
  clear_tap(*recorder.tap);
  recorder.finishing.push_back({std::move(recording.record), std::move(recording.reports)});
}

// Completes the record from the writer's report and rewrites its sheet. With no samples there is
// nothing to keep, so the sheet written at the start and a possibly created WAV are removed.
void finish_pass_recording(PassRecorder& recorder, records::PassRecord record, const WriterReport& report) {
  if (report.samples == 0) {
    std::error_code ec;
    fs::remove(recorder.folder / sheet_name(record.wav), ec);
    fs::remove(recorder.folder / record.wav, ec);
    // A writer that failed before its first sample was not waiting for the receiver: say what failed.
    recorder.status =
        report.error ? fmt::format("Enregistrement du passage : {}", *report.error)
                     : fmt::format("Passage {} non enregistré : l’écoute RX n’était pas lancée.", record.satellite);
    recorder.events.push_back(recorder.status);
    return;
  }
  const double rate = report.sample_rate == 0 ? 1.0 : static_cast<double>(report.sample_rate);
  record.sample_rate = report.sample_rate;
  record.audio_start = report.audio_start ? sheet_time(*report.audio_start) : std::string();
  // The duration includes inserted silence: 28800000 samples at 48000 Hz give 600 s.
  record.duration_s = static_cast<double>(report.samples) / rate;
  record.silence_filled_s = static_cast<double>(report.silence) / rate;
  record.peak_dbfs = level_dbfs(report.peak);
  record.rms_dbfs = level_dbfs(report.rms);

  if (auto written = write_pass_sheet(recorder.folder, record))
    recorder.status = fmt::format("Passage enregistré : {} ({:.0f} s, {} image(s)).", record.wav, record.duration_s,
                                  record.images.size());
  else
    recorder.status = fmt::format("Fiche du passage : {}", written.error());
  // A writer error replaces the success message, but the sheet is kept with the audio counted so
  // far.
  if (report.error) recorder.status = fmt::format("Enregistrement du passage : {}", *report.error);

  recorder.events.push_back(
      fmt::format("Passage {} terminé : {:.0f} s enregistrées, élévation max {:.0f}°, {} image(s).", record.satellite,
                  record.duration_s, record.maximum, record.images.size()));
  if (!report.purged.empty())
    recorder.events.push_back(
        fmt::format("Purge des passages : {} ancien(s) enregistrement(s) supprimé(s).", report.purged.size()));
  // The purge may have deleted other recordings' sheets, so the list is read again from the
  // folder.
  reload_sheets(recorder);
}

// Closes the open recording and waits for the writers' reports. With three writers and a wait of 2
// s it can take up to about 6 s; a writer that stays silent leaves its sheet as last written.
void shutdown_pass_recording(PassRecorder& recorder, std::chrono::milliseconds wait) {
  if (recorder.current) {
    recorder.current->record.los = sheet_time(recorder.clock.now_utc());
    stop_recording(recorder);
  }
  // Each finishing writer, in order, gets `wait` of its own for its report.
  auto finishing = std::exchange(recorder.finishing, {});
  for (auto& entry : finishing) {
    auto [status, report] = entry.reports.recv_timeout(wait);
    if (report) finish_pass_recording(recorder, std::move(entry.record), *report);
  }
}

// Builds the link between a time span and a satellite. A given pass chooses the satellite by its
// own number; otherwise the station's choice is used. Missing times, an unusable locator, an
// unknown satellite, stale elements or failed look angles give no link.
std::optional<records::PassLink> pass_context_at(const PassRecorder& recorder, const tracking::TrackingState& tracking,
                                                 const station::Station& station,
                                                 const std::optional<records::PassRecord>& pass,
                                                 std::optional<core::TimePoint> start,
                                                 std::optional<core::TimePoint> end) {
  if (!start && !end) return std::nullopt;
  // A single known time serves as both ends, so the two elevations are then equal.
  const core::TimePoint t1 = start ? *start : *end;
  const core::TimePoint t2 = end ? *end : *start;
  const auto position = tracking::locator_to_lat_lon(station.locator);
  if (!position) return std::nullopt;
  const auto* satellite = find_satellite(tracking, pass ? pass->norad : station.satellite_id);
  if (!satellite) return std::nullopt;
  if (!elements_fresh(*satellite, t2)) return std::nullopt;
  const auto [lat, lon] = *position;
  const auto first = orbit::look_angles(*satellite, t1, lat, lon);
  const auto last = orbit::look_angles(*satellite, t2, lat, lon);
  if (!first || !last) return std::nullopt;
  // Without a pass, one end at the threshold is enough: with a minimum of 10°, elevations of 8°
  // and 12° still link. A given pass skips this test.
  if (!pass && static_cast<double>(station.min_elevation) > std::fmax(first->elevation, last->elevation))
    return std::nullopt;

  records::PassLink link;
  link.satellite = orbit::satellite_label(*satellite);
  link.norad = satellite->elements.norad_id;
  link.orbit = orbit_number(satellite->elements, t1);
  link.elevation_start = first->elevation;
  link.elevation_end = last->elevation;
  if (pass)
    link.recording = wav_stem(pass->wav);
  else if (recorder.current)
    link.recording = wav_stem(recorder.current->record.wav);
  return link;
}

// Finds the pass a picture belongs to, adds the picture to that pass's sheet and returns the link.
// A picture can be linked without any sheet, when the satellite was visible but nothing was being
// recorded.
std::optional<records::PassLink> link_image_to_pass(PassRecorder& recorder, const tracking::TrackingState& tracking,
                                                    const station::Station& station, const PassPicture& picture) {
  const std::optional<core::TimePoint> time = picture.end ? picture.end : picture.start;
  bool redecoded = false;
  if (recorder.redecode_pass && time) {
    const auto audio_start = core::parse_iso(recorder.redecode_pass->audio_start);
    const double duration_ms = std::trunc(recorder.redecode_pass->duration_s * 1000.0);
    // A duration too long to add to the start (or not a number) ties nothing.
    if (audio_start && duration_ms >= 0.0 && duration_ms < 1e12) {
      // Audio starting at 18:42:05 and lasting 600 s accepts pictures timed from 18:42:00 to
      // 18:52:10, both included.
      const auto first = *audio_start - kRedecodeMargin;
      const auto last =
          *audio_start + std::chrono::milliseconds(static_cast<std::int64_t>(duration_ms)) + kRedecodeMargin;
      redecoded = *time >= first && *time <= last;
    }
  }
  const std::optional<records::PassRecord> none;
  // Only a picture inside the window is tied to the redecoded pass; others are judged by the
  // station's satellite and threshold.
  auto link = pass_context_at(recorder, tracking, station, redecoded ? recorder.redecode_pass : none, picture.start,
                              picture.end);
  if (!link) return std::nullopt;

  records::PassImage image;
  image.id = picture.id;
  image.mode = picture.mode;
  image.complete = picture.complete;
  image.lines = picture.lines;
  image.time = time ? sheet_time(*time) : std::string();
  image.elevation_start = link->elevation_start;
  image.elevation_end = link->elevation_end;
  image.redecoded = redecoded;

  // Points at the record in memory, not a copy, so images added during a recording are still there
  // when finish_pass_recording writes the final sheet.
  records::PassRecord* sheet = nullptr;
  if (redecoded)
    sheet = &*recorder.redecode_pass;
  else if (recorder.current && wav_stem(recorder.current->record.wav) == link->recording)
    sheet = &recorder.current->record;
  if (sheet) {
    sheet->images.push_back(std::move(image));
    (void)write_pass_sheet(recorder.folder, *sheet);  // the link holds even when the sheet cannot be rewritten
    reload_sheets(recorder);
  }
  return link;
}

}  // namespace passes
