// The python3-sgp4 package as a test oracle: its interpreter, its folder (verification files)
// and a way to run a script with it.
#pragma once

#include <string>

namespace tracking_test {

// The first python3 on PATH that can import sgp4; empty when none can.
const std::string& oracle_python();
// The sgp4 package folder (SGP4-VER.TLE, tcppver.out, sample_omm.csv); empty when not found.
const std::string& oracle_folder();
// Runs `script` with the oracle interpreter, `input` on its standard input; gives the output.
std::string run_oracle(const std::string& script, const std::string& input);
std::string read_file(const std::string& path);
// The element line with its column-69 checksum recomputed (digits, and "-" counting 1).
std::string with_checksum(std::string line);

}  // namespace tracking_test
