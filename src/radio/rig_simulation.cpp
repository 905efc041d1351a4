/*
 * Answers every rig call at once from one stored frequency and fixed replies; only keying fails,
 * returning kSimulationPttRefusal as its error text.
 */
#include "radio/rig_simulation.hpp"

#include <string>

namespace rig {

core::Result<std::uint64_t> Simulation::get_frequency() { return hz_; }

core::Status Simulation::set_frequency(std::uint64_t hz) {
  hz_ = hz;
  return {};
}

core::Status Simulation::set_ptt(bool) { return core::fail(std::string(kSimulationPttRefusal)); }

core::Status Simulation::set_mode(RigMode) { return {}; }

core::Result<float> Simulation::read_smeter() { return -12.0f; }  // S7

}  // namespace rig
