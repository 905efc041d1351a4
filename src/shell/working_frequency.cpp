#include "shell/working_frequency.hpp"

#include "shell/station_app.hpp"

namespace quelmar::main {

std::uint64_t working_frequency(const station::Station& station, const rig_state::RigPoll& poll, bool pass_context) {
  if (pass_context) return station.doppler_nominal;
  if (poll.last_frequency) return *poll.last_frequency;
  return station.frequency;
}

std::uint64_t working_frequency(const StationApp& app) {
  // The pass recorder's context joins here once the recorder is part of the application.
  return working_frequency(app.station, app.rig.poll, false);
}

void open_qso_log(StationApp& app) {
  std::optional<qso_log::ReceptionRef> reference;
  if (const auto& last = app.qso.last_reception)
    reference = qso_log::ReceptionRef{last->callsign, last->time, last->frequency};
  const std::string satellite = app.qso.pass_context ? app.qso.pass_context->satellite : std::string();
  qso_log::replace_dialog(app.log_job, app.log_sends,
                          qso_log::open_dialog(app.qso.current_contact, reference, satellite, working_frequency(app)));
}

}  // namespace quelmar::main
