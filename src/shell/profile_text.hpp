// The stored profile text under "station-v1": read into a Station, and written back.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "profile/station.hpp"

namespace quelmar::profile_text {

inline constexpr const char* kStationKey = "station-v1";

// The reader's error text as it is on failure.
core::Result<station::Station> read(std::string_view text);
core::Result<std::string> write(const station::Station& profile);

}  // namespace quelmar::profile_text
