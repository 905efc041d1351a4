/*
 * Runs the contact dialog from its prefilled form to the results of sending it to the selected
 * logs. `send_to_logs` checks the form with `build_record`, then gives a detached thread its own
 * copies of the data; that thread shares only a result channel with the dialog. The owner must
 * keep calling `poll_results` for the open form and `poll_detached` for closed ones, since
 * outcomes reach the journal only through these. A job is present from the start of a send until
 * its channel is closed and drained, and its presence blocks a second send.
 */
#include "logging/qso_log.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "core/callsign.hpp"
#include "core/file.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "core/thread.hpp"
#include "logging/log_settings.hpp"
#include "platform/paths.hpp"

namespace qso_log {

using station::LogTarget;

namespace {

std::string unreadable(const std::filesystem::path& path, std::string_view reason) {
  return fmt::format("Réglages Lumivox illisibles ({}) : {}", path.string(), reason);
}

std::string upper_trimmed(std::string_view text) { return text_case::to_upper(core::trim(text)); }

// A run of `min`..`max` decimal digits at `pos`, moved past; nothing when there is none.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  int value = 0;
  while (pos + n < text.size() && n < max && std::isdigit(static_cast<unsigned char>(text[pos + n]))) {
    // Callers ask for at most four digits, so the value cannot overflow an int.
    value = value * 10 + (text[pos + n] - '0');
    ++n;
  }
  // `pos` has not moved yet, so a failed read leaves the position where it was.
  if (n < min) return std::nullopt;
  pos += n;
  return value;
}

bool literal(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// The outcomes waiting in `job`, as journal lines and, when given, as result lines; true once the
// channel is closed and empty.
bool drain(SendJob& job, std::vector<std::string>& lines, std::vector<TargetResult>* results) {
  // Read before draining: once every sender is gone, what is queued is all there will be.
  const bool closed = job.results.is_disconnected();
  // Takes only what is queued and does not wait. If the channel was still open, a later poll picks
  // up the remaining outcomes.
  while (auto result = job.results.try_recv()) {
    lines.push_back(journal_line(*result, job.call));
    if (results) {
      const bool ok = result->outcome.has_value();
      results->push_back({result->label, ok, ok ? *result->outcome : result->outcome.error()});
    }
  }
  return closed;
}

}  // namespace

// Fills the form from the correspondent's details, a possible reception and the current pass. Only
// the call is normalised here; the other fields keep their text until `build_record` trims them.
QsoLogState open_dialog(const records::Contact& correspondent, const std::optional<ReceptionRef>& reference,
                        std::string_view pass_satellite, std::uint64_t working_hz, core::TimePoint now) {
  QsoLogState form;
  form.call = upper_trimmed(correspondent.other);
  form.name = correspondent.name;
  form.qth = correspondent.qth;
  form.grid = correspondent.dx_locator;
  form.country = correspondent.country;
  form.rst_sent = correspondent.report.empty() ? std::string(kDefaultReport) : correspondent.report;
  form.rst_rcvd = std::string(kDefaultReport);
  form.mode = "SSTV";

  // The reception counts only if it came from this correspondent, compared without case. Time and
  // frequency then fall back separately: a matching reception with a time but no frequency gives
  // its own time and `working_hz`.
  const bool matches = reference && core::iequals_ascii(reference->callsign, core::trim(correspondent.other));
  const core::TimePoint at = matches && reference->time ? *reference->time : now;
  form.date_time = core::format_time(core::to_utc(at), kDatePattern);
  form.frequency_hz = matches && reference->frequency_hz ? *reference->frequency_hz : working_hz;
  form.satellite = std::string(pass_satellite);
  return form;
}

// A send still running is moved to `detached` before the form is destroyed, so its outcomes can
// still be journalled after the dialog is gone.
void close_dialog(std::optional<QsoLogState>& form, std::vector<SendJob>& detached) {
  if (form && form->job) detached.push_back(std::move(*form->job));
  form.reset();
}

void replace_dialog(std::optional<QsoLogState>& form, std::vector<SendJob>& detached, QsoLogState fresh) {
  // Must come before the assignment, which would otherwise destroy the old form together with the
  // receiver of its running job.
  close_dialog(form, detached);
  form = std::move(fresh);
}

// Reads a four-digit year, then month, day, hour and minute of one or two digits each, with exact
// separators. "7:05" and "7:5" are both accepted as times; "123:00" fails because the hour stops
// after "12" and a colon must follow.
std::optional<core::DateTime> parse_date_time(std::string_view text) {
  text = core::trim(text);
  std::size_t pos = 0;
  core::DateTime dt;
  const auto year = digits(text, pos, 4, 4);
  if (!year || !literal(text, pos, '-')) return std::nullopt;
  const auto month = digits(text, pos, 1, 2);
  if (!month || !literal(text, pos, '-')) return std::nullopt;
  const auto day = digits(text, pos, 1, 2);
  if (!day || !literal(text, pos, ' ')) return std::nullopt;
  const auto hour = digits(text, pos, 1, 2);
  if (!hour || !literal(text, pos, ':')) return std::nullopt;
  const auto minute = digits(text, pos, 1, 2);
  // The whole text must be used up, so a time with seconds is refused.
  if (!minute || pos != text.size()) return std::nullopt;
  dt.year = *year;
  dt.month = *month;
  dt.day = *day;
  dt.hour = *hour;
  dt.minute = *minute;
  // `digits` limits only the number of digits, so ranges are tested here: 24:00 fits the pattern
  // but is refused. Whether the date itself can be converted is left to `from_date_time`.
  if (dt.hour > 23 || dt.minute > 59 || !core::from_date_time(dt)) return std::nullopt;
  return dt;
}

// Turns the typed form into the record to upload, or into a failure shaped like a send result so
// the dialog can list it directly. The date is checked first, so a form with both a bad date and
// no call reports the date.
std::expected<QsoRecord, TargetResult> build_record(const QsoLogState& form, const station::Station& station) {
  const auto time = parse_date_time(form.date_time);
  if (!time) return std::unexpected(TargetResult{"QSO", false, fmt::format("Date / heure UTC : {}", kDateHint)});
  if (callsign::base_callsign(form.call).empty())
    return std::unexpected(TargetResult{"QSO", false, "Indicatif du correspondant à renseigner"});
  QsoRecord qso;
  // Calls, locators and mode are upper-cased; names, places and reports are only trimmed, keeping
  // their case.
  qso.call = upper_trimmed(form.call);
  qso.name = std::string(core::trim(form.name));
  qso.qth = std::string(core::trim(form.qth));
  qso.grid = upper_trimmed(form.grid);
  qso.country = std::string(core::trim(form.country));
  qso.mode = upper_trimmed(form.mode);
  qso.rst_sent = std::string(core::trim(form.rst_sent));
  qso.rst_rcvd = std::string(core::trim(form.rst_rcvd));
  qso.station_callsign = upper_trimmed(station.callsign);
  qso.my_grid = upper_trimmed(station.locator);
  qso.satellite = std::string(core::trim(form.satellite));
  qso.frequency_hz = form.frequency_hz;
  qso.time = *time;
  return qso;
}

// Returns the targets in enum order, whatever order they were ticked in, and each at most once.
// Ticking value 3 and then value 0 gives 0, 3. The cast relies on `kLogTargetNames` having one
// entry per enum value, in the same order.
std::vector<LogTarget> checked_targets(const std::vector<LogTarget>& selected) {
  std::vector<LogTarget> out;
  for (std::size_t i = 0; i < station::kLogTargetNames.size(); ++i) {
    const auto target = static_cast<LogTarget>(i);
    if (std::ranges::find(selected, target) != selected.end()) out.push_back(target);
  }
  return out;
}

void set_target(station::LogSettings& settings, LogTarget target, bool ticked) {
  // Removing first, even when ticking, keeps the target from being listed twice.
  std::erase(settings.selected, target);
  if (ticked) settings.selected.push_back(target);
}

// Sends to the tracker directly on the calling thread, then starts one background thread for all
// the logs. Any early return leaves `form.job` empty, so the user can correct the form and send
// again.
void send_to_logs(QsoLogState& form, const station::Station& station, tracker_link::TrackerLink& tracker,
                  const logbook::OnlineSender& online) {
  if (form.job) return;  // one send at a time
  auto record = build_record(form, station);
  if (!record) {
    // Replaces the earlier results, so the dialog shows only what is wrong now.
    form.results = {std::move(record.error())};
    return;
  }
  form.results.clear();
  if (form.send_to_tracker) {
    const bool sent = tracker_link::send_qso(tracker, station, record->call, record->frequency_hz, record->rst_sent,
                                             record->name, record->satellite);
    form.results.push_back({std::string(tracker_link::kTrackerName), sent, tracker.status});
  }
  auto targets = checked_targets(station.logbooks.selected);
  // With the tracker ticked, an empty list is not an error: the tracker's result is already in the
  // list.
  if (targets.empty() && !form.send_to_tracker) {
    form.results.push_back({"Logs", false, "aucun log coché"});
    return;
  }
  auto [tx, rx] = core::make_channel<UploadResult>();
  // Copied now because the record is moved into the thread below, while the journal lines still
  // need the call.
  std::string call = record->call;
  // The thread receives copies of the settings and the sender function, so editing the station or
  // closing the dialog does not affect an upload in progress.
  auto started = core::spawn_detached([targets = std::move(targets), settings = station.logbooks,
                                       qso = std::move(*record), tx = std::move(tx), online]() mutable {
    upload_thread(std::move(targets), std::move(settings), std::move(qso), std::move(tx), std::move(online));
  });
  if (!started) {
    form.results.push_back({"Logs", false, started.error()});
    return;
  }
  form.job = SendJob{std::move(rx), std::move(call)};
}

void upload_thread(std::vector<LogTarget> targets, station::LogSettings settings, QsoRecord qso,
                   core::Sender<UploadResult> sender, logbook::OnlineSender online) {
  // Targets are handled one after the other, and a failure does not stop the next. `sender` is
  // destroyed when the function returns, which closes the channel and tells `drain` that the job
  // is over.
  for (const LogTarget target : targets) {
    auto outcome = logbook::log_to_target(target, settings, qso, online);
    (void)sender.send({std::string(logbook::target_label(target)), std::move(outcome)});  // gone: goes on
  }
}

// A success names the call and a failure does not: "Log X : CALL text" against "Log X impossible :
// text".
std::string journal_line(const UploadResult& result, std::string_view call) {
  if (result.outcome) return fmt::format("Log {} : {} {}", result.label, call, *result.outcome);
  return fmt::format("Log {} impossible : {}", result.label, result.outcome.error());
}

std::vector<std::string> poll_results(QsoLogState& form) {
  std::vector<std::string> lines;
  // Clearing the job once its channel is finished is what allows `send_to_logs` to run again for
  // this form.
  if (form.job && drain(*form.job, lines, &form.results)) form.job.reset();
  return lines;
}

std::vector<std::string> poll_detached(std::vector<SendJob>& detached) {
  std::vector<std::string> lines;
  // The predicate does the work as well: it drains each job into `lines` and then drops those that
  // are finished. No result list is passed, because the dialog that showed one is gone.
  std::erase_if(detached, [&](SendJob& job) { return drain(job, lines, nullptr); });
  return lines;
}

bool log4om_meets_tracker(const station::LogSettings& settings, std::uint16_t tracker_port) {
  return settings.log4om.port == tracker_port && core::trim(settings.log4om.host) == "127.0.0.1";
}

std::filesystem::path sibling_settings_path() { return paths::user_profile() / "vantoline_settings.json"; }

// Reads, checks and parses the file in turn, and returns one message for the user in every case.
// `settings` is handed over only after the JSON has parsed, so an unreadable file changes nothing.
std::string import_sibling_log_file(station::LogSettings& settings) {
  const std::filesystem::path path = sibling_settings_path();
  auto text = core::read_file(path);
  if (!text) {
    // read_file names the path first; the message names it already.
    std::string_view reason = text.error();
    // An error "P : cause" for path P is cut to "cause"; without this the message would show the
    // path twice. An error without that prefix is kept whole.
    const std::string prefix = path.string() + " : ";
    if (core::starts_with(reason, prefix)) reason.remove_prefix(prefix.size());
    return unreadable(path, reason);
  }
  if (!core::is_valid_utf8(*text)) return unreadable(path, "le fichier n’est pas du texte UTF-8 valide");
  auto document = core::json::parse(*text);
  if (!document) return unreadable(path, document.error());
  const std::size_t count = logbook::import_sibling_log_settings(settings, *document);
  if (count == 0) return "Aucun réglage de log trouvé dans Lumivox.";
  return fmt::format("{} réglages repris de Lumivox.", count);
}

}  // namespace qso_log
