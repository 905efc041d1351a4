// Two-line element sets: one set from an optional name and its two 69-character element lines.
//
// Faults read "TLE parse error: {what} {where} between characters {start} and {end}": {where} is
// "on TLE line 1", "on TLE line 2" or "(TLE lines mismatch)"; {start} and {end} are byte offsets
// into the line counted from 0, the field being [start, end) (so the NORAD number, columns 3 to 7,
// lies between characters 2 and 7).
#pragma once

#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "tracking/elements.hpp"

namespace tle {

// Checksum (digits plus one for each "-", modulo 10, in column 69), length, first characters
// "1" and "2", the fields and the blanks between them, the same NORAD number on both lines.
// Blank ephemeris type, element set and revolution numbers read 0; a blank designator is none.
core::Result<elements::OrbitalElements> read(std::optional<std::string_view> name, std::string_view line1,
                                             std::string_view line2);

}  // namespace tle
