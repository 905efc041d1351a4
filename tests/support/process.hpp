// Child processes for tests: started from an argument vector, waited for with a time-out, killed by id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct Process {
  pid_t pid = -1;
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  Process(Process&& o) noexcept : pid(o.pid) { o.pid = -1; }
  Process& operator=(Process&& o) noexcept;
  ~Process();  // kills the process group if still running

  bool running();
  // Exit status (or 128 + signal) once ended within `timeout`; nothing on time-out.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  void terminate();  // SIGTERM, then SIGKILL after 2 s
 private:
  std::optional<int> status_;
};

// Starts argv[0] found on PATH in its own process group. Extra variables override the environment.
// stdout/stderr go to `log_path` when given, else are inherited.
Process spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
              const std::string& log_path = {});

// Runs to the end; returns exit status and captured stdout.
struct RunResult {
  int status = -1;
  std::string out;
};
RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(30));

bool on_path(const std::string& program);
// A TCP port on 127.0.0.1 that was free a moment ago.
int free_tcp_port();
// A new empty folder under the system's temporary folder.
std::string make_temp_dir(const std::string& prefix = "quelmar-test");

}  // namespace test_support
