// The python3-sgp4 and python3-skyfield packages as test oracles: their interpreter, the sgp4
// folder (verification files) and a way to run a script with them.
#pragma once

#include <string>

namespace tracking_test {

// The first python3 on PATH that can import sgp4; empty when none can.
const std::string& oracle_python();
// The first python3 on PATH that can import skyfield; empty when none can.
const std::string& skyfield_python();
// The sgp4 package folder (SGP4-VER.TLE, tcppver.out, sample_omm.csv); empty when not found.
const std::string& oracle_folder();
// Runs `script` with the oracle interpreter, `input` on its standard input; gives the output.
std::string run_oracle(const std::string& script, const std::string& input);
// Runs the script file `script` with `python`, the path of a file holding `input` as its
// argument; gives the output.
std::string run_python(const std::string& python, const std::string& script, const std::string& input);
std::string read_file(const std::string& path);
// The element line with its column-69 checksum recomputed (digits, and "-" counting 1).
std::string with_checksum(std::string line);

}  // namespace tracking_test
