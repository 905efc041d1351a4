// The profile as a parsed JSON value tree, and back: the independent copy made while an armed pass runs.
// The tree is nlohmann::json with std::map objects, so members are unique and visited in ascending byte
// order of their keys; numbers keep their form (non-negative integer, negative integer, finite float).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "profile/station.hpp"

namespace station {

using Value = nlohmann::json;

// An object with the 74 keys. A float that is not finite is replaced by its field's default
// (a calibration entry by 0.0), so the tree always reads back.
Value station_to_value(const Station& station);
// Takes the tree over: an object by its keys, an array positionally; anything else is refused.
core::Result<Station> station_from_value(Value tree);

Value choice_to_value(const Choice& choice);
Value credentials_to_value(const Credentials& credentials);
Value armed_satellite_to_value(const ArmedSatellite& satellite);
Value armed_satellites_to_value(const std::vector<ArmedSatellite>& satellites);
Value log_settings_to_value(const LogSettings& settings);
Value udp_to_value(const Udp& udp);
Value log_target_to_value(LogTarget target);
Value log_targets_to_value(const std::vector<LogTarget>& targets);
Value clock_calibrations_to_value(const std::map<std::string, double>& table);

// Sub-record readers: an object by its keys (absent keys from the record's own default),
// an array positionally, anything else "invalid type: …, expected struct …".
core::Result<Choice> read_choice_value(Value node);
core::Result<Udp> read_udp_value(Value node);
core::Result<LogSettings> read_log_settings_value(Value node);
core::Result<Credentials> read_credentials_value(Value node);
core::Result<ArmedSatellite> read_armed_satellite_value(Value node);

core::Result<std::vector<ArmedSatellite>> read_armed_satellites_value(Value node);
core::Result<std::vector<LogTarget>> read_log_targets_value(Value node);
core::Result<LogTarget> read_log_target_value(Value node);
// The exact, case-sensitive name, or "unknown variant `{}`, expected one of …" listing the thirteen.
core::Result<LogTarget> log_target_from_name(std::string_view name);
core::Result<std::map<std::string, double>> read_clock_calibrations_value(Value node);
core::Result<std::optional<std::uint8_t>> read_optional_vis_value(Value node);
core::Result<std::array<std::int64_t, 2>> read_orbit_fetch_value_seq(Value node);

}  // namespace station
