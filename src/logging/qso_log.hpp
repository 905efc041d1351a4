// The QSO log without its windows: the dialog's form opened from the correspondent, the send that
// validates it, announces it to the tracker and starts one upload thread over the ticked targets,
// the draining of that thread's outcomes into journal lines, and the import of the log settings
// from the sibling program.
//
//   auto form = qso_log::open_dialog(contact, reference, pass_satellite, working_hz);
//   qso_log::send_to_logs(form, station, tracker);    // the button; lines for the window only
//   ... every frame: for (auto& line : qso_log::poll_results(form)) journal.push(line);
//   qso_log::close_dialog(log_job, detached);         // a running send goes on reporting
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "logging/adif.hpp"
#include "logging/log_targets.hpp"
#include "logging/tracker_link.hpp"
#include "profile/station.hpp"
#include "records/contact.hpp"

namespace qso_log {

using logbook::QsoRecord;

inline constexpr std::string_view kDatePattern = "%Y-%m-%d %H:%M";
inline constexpr std::string_view kDateHint = "AAAA-MM-JJ HH:MM";
inline constexpr std::string_view kDefaultReport = "595";
// How soon the window is drawn again while a send runs, so that outcomes show without input.
inline constexpr std::chrono::milliseconds kPollRepaint{200};

// One outcome as the window shows it.
struct TargetResult {
  std::string label;
  bool success = false;
  std::string text;

  bool operator==(const TargetResult&) const = default;
};

// What the upload thread sends for each target: its label and its outcome.
struct UploadResult {
  std::string label;
  logbook::Outcome outcome;
};

// A running send: the receiving end of its outcomes and the callsign its journal lines name.
struct SendJob {
  core::Receiver<UploadResult> results;
  std::string call;
};

// The reception chosen to log: its callsign, and its UTC time and frequency when known.
struct ReceptionRef {
  std::string callsign;
  std::optional<core::TimePoint> time;
  std::optional<std::uint64_t> frequency_hz;
};

// The dialog "Logger le QSO SSTV" while it exists.
struct QsoLogState {
  std::optional<SendJob> job;  // while a send runs
  std::string call;
  std::string name;
  std::string qth;
  std::string grid;
  std::string country;  // not shown, sent as filled
  std::string rst_sent;
  std::string rst_rcvd;
  std::string mode;
  std::string date_time;  // UTC, "AAAA-MM-JJ HH:MM"
  std::string satellite;  // empty outside a pass
  std::vector<TargetResult> results;
  std::string import_message;  // of the settings import in the dialog's section
  std::uint64_t frequency_hz = 0;
  bool open = true;
  bool send_to_tracker = true;
};

// The form for the current correspondent: the reference's time and frequency when its callsign is
// the correspondent's (ASCII case ignored), else `now` and the working frequency.
QsoLogState open_dialog(const records::Contact& correspondent, const std::optional<ReceptionRef>& reference,
                        std::string_view pass_satellite, std::uint64_t working_hz, core::TimePoint now = core::now());

// Replaces the form; the old one's running send, if any, goes on reporting in `detached`.
void replace_dialog(std::optional<QsoLogState>& form, std::vector<SendJob>& detached, QsoLogState fresh);
// Drops the form; its running send, if any, goes on reporting in `detached`.
void close_dialog(std::optional<QsoLogState>& form, std::vector<SendJob>& detached);

// "AAAA-MM-JJ HH:MM" (blanks around allowed) as a UTC time with seconds 0; nothing otherwise.
std::optional<core::DateTime> parse_date_time(std::string_view text);

// The record of the form and the station, or the single line that refuses it.
std::expected<QsoRecord, TargetResult> build_record(const QsoLogState& form, const station::Station& station);

// The ticked targets in the fixed order of the targets, each once.
std::vector<station::LogTarget> checked_targets(const std::vector<station::LogTarget>& selected);

// A box of the dialog changed: every occurrence of `target` removed, then appended when ticked.
void set_target(station::LogSettings& settings, station::LogTarget target, bool ticked);

// The send button: validates, announces the contact to the tracker when ticked and starts the
// upload thread with a copy of the log settings. Its lines go to `form.results` only.
void send_to_logs(QsoLogState& form, const station::Station& station, tracker_link::TrackerLink& tracker,
                  const logbook::OnlineSender& online = {});

// The body of one send's thread: each target in order, its outcome sent; a closed channel does not
// stop the loop.
void upload_thread(std::vector<station::LogTarget> targets, station::LogSettings settings, QsoRecord qso,
                   core::Sender<UploadResult> sender, logbook::OnlineSender online = {});

// "Log {} : {} {}" for a success, "Log {} impossible : {}" for a failure.
std::string journal_line(const UploadResult& result, std::string_view call);

// The outcomes waiting for the form, into its results; their journal lines. The job is dropped
// once its channel is closed and empty.
std::vector<std::string> poll_results(QsoLogState& form);
// The same for the sends of closed or replaced forms; finished ones leave the list.
std::vector<std::string> poll_detached(std::vector<SendJob>& detached);

// Log4OM's default port is the tracker's: the warning shows when Log4OM is on "127.0.0.1" there.
bool log4om_meets_tracker(const station::LogSettings& settings, std::uint16_t tracker_port);

// The sibling program's settings file: "vantoline_settings.json" in the user profile folder.
std::filesystem::path sibling_settings_path();

// Reads that file, imports its log settings into `settings` and returns the message shown under
// the import button. An unreadable or malformed file changes nothing.
std::string import_sibling_log_file(station::LogSettings& settings);

}  // namespace qso_log
