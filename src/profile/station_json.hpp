// Reading the stored profile from its JSON text: object and positional forms at every level,
// absent keys from the record's own default, exact error texts with their position.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json_text.hpp"
#include "core/result.hpp"
#include "profile/station.hpp"

namespace station {

// The whole stored text: one Station, then nothing but whitespace. Credential fields are taken
// as written; `CredentialVault::load_into` fills the empty ones afterwards.
core::Result<Station> read_station_json(std::string_view text);

// One record at the reader's position, "{" for the object form, "[" for the positional form.
core::Result<Choice> read_choice_json(core::json::Reader& reader);
core::Result<LogSettings> read_log_settings_json(core::json::Reader& reader);
core::Result<Udp> read_udp_json(core::json::Reader& reader);
core::Result<Credentials> read_credentials_json(core::json::Reader& reader);
core::Result<ArmedSatellite> read_armed_satellite_json(core::json::Reader& reader);

// One element of `selected`: a name, or an object whose one key is the name and whose value is null.
core::Result<LogTarget> read_log_target_json(core::json::Reader& reader);
// The two lists, once the caller has taken "["; the caller closes with "]".
core::Result<std::vector<ArmedSatellite>> read_armed_satellites_json(core::json::Reader& reader);
core::Result<std::vector<LogTarget>> read_log_targets_json(core::json::Reader& reader);
// null gives no code, else an unsigned 8-bit integer.
core::Result<std::optional<std::uint8_t>> read_optional_vis_json(core::json::Reader& reader);

}  // namespace station
