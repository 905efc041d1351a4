/*
 * Gathers the contact, last reception, pass and working frequency from the application and opens
 * the log dialog with them.
 */
#include "shell/qso_log_open.hpp"

#include <optional>
#include <string>

#include "logging/qso_log.hpp"
#include "shell/station_app.hpp"
#include "shell/working_frequency.hpp"

namespace quelmar::main {

void open_qso_log(StationApp& app) {
  std::optional<qso_log::ReceptionRef> reference;
  if (const auto& last = app.qso.last_reception)
    reference = qso_log::ReceptionRef{last->callsign, last->time, last->frequency};
  // Outside a pass the dialog gets an empty satellite name, and before a first reception an empty
  // reference.
  const std::string satellite = app.qso.pass_context ? app.qso.pass_context->satellite : std::string();
  qso_log::replace_dialog(app.log_job, app.log_sends,
                          qso_log::open_dialog(app.qso.current_contact, reference, satellite, working_frequency(app)));
}

}  // namespace quelmar::main
