// The frequency the shell shows as current.
#pragma once

#include <cstdint>

#include "profile/station.hpp"
#include "radio/rig_state.hpp"

namespace quelmar {
class StationApp;
}

namespace quelmar::main {

// The Doppler nominal while a pass is being recorded, otherwise the transceiver's last reading,
// otherwise the profile's frequency.
std::uint64_t working_frequency(const station::Station& station, const rig_state::RigPoll& poll, bool pass_context);

// The same for the application: its profile, its rig poll and whether the pass recorder holds a pass.
std::uint64_t working_frequency(const StationApp& app);

}  // namespace quelmar::main
