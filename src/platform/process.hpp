// Starting other programs: always from an argument vector (posix_spawnp, PATH searched for
// argv[0]), never through a shell, so no text of a caller can become a command.
//
//   process::start({"xdg-open", path});                    // not waited for
//   auto out = process::run({"xclip", "-o", "-t", "TARGETS"});
//   if (out && out->status == 0) use(out->out);
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace process {

// Starts the program and returns at once; the child is reaped in the background. Standard input
// is /dev/null, output and errors are inherited. Fails with the system's text when it cannot start.
core::Status start(const std::vector<std::string>& argv);
// The same with `folder` as the child's working folder (a relative argv[0] holding a '/' is then
// found from there).
core::Status start(const std::vector<std::string>& argv, const std::filesystem::path& folder);

struct Output {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output, when captured
  std::string err;  // standard error, when captured
};

struct RunOptions {
  std::string input;                                // written to standard input, which is then closed
  bool capture = true;                              // false: standard output goes to /dev/null (for programs that
                                                    // leave a child running with it, as xclip -i does)
  bool capture_errors = false;                      // true: standard error kept in Output::err
  std::size_t max_output = std::size_t{256} << 20;  // more (both outputs together) ends the program and fails
  std::chrono::milliseconds timeout{10000};         // then the program is killed and it fails;
                                                    // milliseconds::max(): waited for as long as it runs
};

// Runs the program to its end. Standard errors go to /dev/null unless captured.
core::Result<Output> run(const std::vector<std::string>& argv, const RunOptions& options = {});
// The same; `started` tells a failure to start the program from one while it ran.
core::Result<Output> run(const std::vector<std::string>& argv, const RunOptions& options, bool& started);

}  // namespace process
