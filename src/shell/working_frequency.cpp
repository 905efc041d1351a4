/*
 * The application overload reduces its state to three inputs and passes them to the other one, so
 * the order of precedence is decided once.
 */
#include "shell/working_frequency.hpp"

#include "shell/station_app.hpp"

namespace quelmar::main {

std::uint64_t working_frequency(const station::Station& station, const rig_state::RigPoll& poll, bool pass_context) {
  if (pass_context) return station.doppler_nominal;
  if (poll.last_frequency) return *poll.last_frequency;
  return station.frequency;
}

std::uint64_t working_frequency(const StationApp& app) {
  return working_frequency(app.station, app.rig.poll, app.passes.pass_context.has_value());
}

}  // namespace quelmar::main
