// Element texts for the weather workshop's tests: OMM records of a Meteor-like sun-synchronous orbit
// (about 14.24 revolutions a day at 98.6°) under any NORAD number, at an epoch chosen by the test,
// so that passes can be predicted on today's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/time.hpp"

namespace meteor_elements {

// One OMM record; the epoch is written to the microsecond.
// `mean_anomaly` (degrees) moves the satellite along the same orbit.
inline std::string record(std::uint64_t norad, std::string_view name, std::chrono::system_clock::time_point epoch,
                          double mean_anomaly = 266.8849) {
  const core::DateTime at = core::to_utc(std::chrono::floor<std::chrono::microseconds>(epoch));
  const std::string stamp = fmt::format("{}.{:06}", core::format_time(at, "%Y-%m-%dT%H:%M:%S"), at.nanosecond / 1000);
  return fmt::format(
      R"({{"OBJECT_NAME":"{}","OBJECT_ID":"2023-091A","EPOCH":"{}","MEAN_MOTION":14.24003611,)"
      R"("ECCENTRICITY":0.0004263,"INCLINATION":98.6214,"RA_OF_ASC_NODE":100.4117,"ARG_OF_PERICENTER":93.2811,)"
      R"("MEAN_ANOMALY":{},"EPHEMERIS_TYPE":0,"CLASSIFICATION_TYPE":"U","NORAD_CAT_ID":{},)"
      R"("ELEMENT_SET_NO":999,"REV_AT_EPOCH":7123,"BSTAR":0.00010235,"MEAN_MOTION_DOT":2.1e-7,)"
      R"("MEAN_MOTION_DDOT":0}})",
      name, stamp, mean_anomaly, norad);
}

// A JSON array of records.
inline std::string array(std::initializer_list<std::string> records) {
  std::string text = "[";
  for (const auto& r : records) {
    if (text.size() > 1) text += ",";
    text += r;
  }
  return text + "]";
}

// Both Meteor satellites and another weather satellite, all at `epoch`.
inline std::string weather_group(std::chrono::system_clock::time_point epoch) {
  return array({record(33591, "NOAA 19", epoch), record(57166, "METEOR-M2 3", epoch),
                record(59051, "METEOR-M2 4", epoch, 86.8849)});
}

}  // namespace meteor_elements
