// One orbital element set as the TLE and OMM readers give it: one value per OMM key, in the
// units the element service publishes (degrees, revolutions per day).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/time.hpp"

namespace elements {

enum class Classification { Unclassified, Classified, Secret };  // "U", "C", "S"

struct OrbitalElements {
  std::optional<std::string> object_name;  // OBJECT_NAME, or a TLE name line
  std::optional<std::string> object_id;    // OBJECT_ID: international designator ("1998-067A", TLE "98067A")
  std::uint64_t norad_id = 0;              // NORAD_CAT_ID
  Classification classification = Classification::Unclassified;
  core::TimePoint epoch{};           // EPOCH, UTC
  double mean_motion_dot = 0.0;      // MEAN_MOTION_DOT, rev/day² (half the first derivative)
  double mean_motion_ddot = 0.0;     // MEAN_MOTION_DDOT, rev/day³ (a sixth of the second derivative)
  double bstar = 0.0;                // BSTAR, 1/earth radii
  std::uint64_t element_set_no = 0;  // ELEMENT_SET_NO
  double inclination = 0.0;          // INCLINATION, degrees
  double ra_of_asc_node = 0.0;       // RA_OF_ASC_NODE, degrees
  double eccentricity = 0.0;         // ECCENTRICITY
  double arg_of_pericenter = 0.0;    // ARG_OF_PERICENTER, degrees
  double mean_anomaly = 0.0;         // MEAN_ANOMALY, degrees
  double mean_motion = 0.0;          // MEAN_MOTION, rev/day
  std::uint64_t rev_at_epoch = 0;    // REV_AT_EPOCH
  std::uint64_t ephemeris_type = 0;  // EPHEMERIS_TYPE
  bool operator==(const OrbitalElements&) const = default;
};

}  // namespace elements
