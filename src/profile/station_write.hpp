// Writing the profile as compact JSON text: 74 keys in their fixed order, no whitespace.
// Credential fields are always written as "": their values live in the protected storage only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "profile/station.hpp"

namespace station {

// Appends the profile's text. A float that is not finite is written as its field's default
// (a calibration entry as 0.0), so the text always reads back.
void write_station_json(const Station& station, std::string& out);
std::string station_json(const Station& station);

// Sub-record writers: the value only; the caller has written the separator, key and colon.
void write_choice_json(const Choice& choice, std::string& out);
void write_log_settings_json(const LogSettings& settings, std::string& out);
void write_udp_json(const Udp& udp, std::string& out);
void write_log_target_json(LogTarget target, std::string& out);

// Whether the enclosing object has a member yet (a comma is due before the next one).
struct MemberState {
  bool any = false;
};

// Member writers: separator when due, key, colon and value.
void write_armed_satellites_field(std::string_view key, const std::vector<ArmedSatellite>& list, MemberState& state,
                                  std::string& out);
void write_credentials_field(std::string_view key, const Credentials& credentials, MemberState& state,
                             std::string& out);

}  // namespace station
