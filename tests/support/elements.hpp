// Orbital element sets for tests: the ISS's two-line set moved to a chosen epoch, so that a test
// running on today's clock has fresh elements.
#pragma once

#include <chrono>
#include <string>

namespace test_support {

// The element line with its column-69 checksum recomputed (digits, and "-" counting 1).
std::string with_checksum(std::string line);

// "ISS (ZARYA)" and its two element lines (a 2008 set) with the epoch replaced by `epoch`.
std::string iss_catalogue(std::chrono::system_clock::time_point epoch);

}  // namespace test_support
