/*
 * Finds Python interpreters that have the needed packages and runs scripts with them for the
 * tracking tests. Each search is done once per process and its result kept, an empty string
 * meaning that nothing was found. A script gets its input as the path of a file in a fresh
 * temporary folder, which is removed after the run, and its output is returned as text.
 */
#include "tracking/oracle.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include <gtest/gtest.h>

#include "support/elements.hpp"
#include "support/process.hpp"

namespace tracking_test {

namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

namespace {

// The first python3 on PATH that imports `module`. A version-manager shim may come first on PATH
// without the Debian package: try each python3.
std::string python_with(const std::string& module) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    // Empty PATH entries are skipped; the last entry has no colon after it and ends the loop.
    const auto colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    if (!dir.empty()) {
      const std::string candidate = dir + "/python3";
      if (::access(candidate.c_str(), X_OK) == 0) {
        // A failed import becomes exit status 1, which sends the search on to the next folder.
        const auto r = test_support::run(
            {candidate, "-c", "try:\n import " + module + "\nexcept ImportError:\n raise SystemExit(1)"});
        if (r.status == 0) return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::string();
}

}  // namespace

const std::string& oracle_python() {
  static const std::string found = python_with("sgp4");
  return found;
}

const std::string& skyfield_python() {
  static const std::string found = python_with("skyfield");
  return found;
}

const std::string& oracle_folder() {
  static const std::string found = [] {
    // Without an interpreter there is no program to start, so the folder is empty too.
    if (oracle_python().empty()) return std::string();
    const auto r = test_support::run(
        {oracle_python(), "-c", "import os, sgp4; print(os.path.dirname(os.path.abspath(sgp4.__file__)))"});
    return r.status == 0 ? trimmed(r.out) : std::string();
  }();
  return found;
}

std::string read_file(const std::string& path) {
  // Binary mode keeps line endings as they are; a file that cannot be opened gives an empty
  // string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string run_oracle(const std::string& script, const std::string& input) {
  const std::string dir = test_support::make_temp_dir("quelmar-sgp4");
  {
    // These unnamed streams close at the end of their statements, so both files are complete
    // before the interpreter reads them.
    std::ofstream(dir + "/oracle.py") << script;
    std::ofstream(dir + "/input.txt") << input;
  }
  const auto r =
      test_support::run({oracle_python(), dir + "/oracle.py", dir + "/input.txt"}, {}, std::chrono::seconds(120));
  // A failure is recorded without leaving the function, so the clean-up below still runs.
  EXPECT_EQ(r.status, 0) << "the oracle script failed";
  // The files go first because rmdir removes only an empty folder.
  std::remove((dir + "/oracle.py").c_str());
  std::remove((dir + "/input.txt").c_str());
  ::rmdir(dir.c_str());
  return r.out;
}

std::string run_python(const std::string& python, const std::string& script, const std::string& input) {
  const std::string dir = test_support::make_temp_dir("quelmar-python");
  std::ofstream(dir + "/input.txt") << input;
  // The script runs from its own path; only the input is written to the temporary folder.
  const auto r = test_support::run({python, script, dir + "/input.txt"}, {}, std::chrono::seconds(120));
  EXPECT_EQ(r.status, 0) << script << " failed";
  std::remove((dir + "/input.txt").c_str());
  ::rmdir(dir.c_str());
  return r.out;
}

std::string with_checksum(std::string line) { return test_support::with_checksum(std::move(line)); }

}  // namespace tracking_test
