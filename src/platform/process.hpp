// Starting other programs: always from an argument vector (posix_spawnp, PATH searched for
// argv[0]), never through a shell, so no text of a caller can become a command.
//
//   process::start({"xdg-open", path});                    // not waited for
//   auto out = process::run({"xclip", "-o", "-t", "TARGETS"});
//   if (out && out->status == 0) use(out->out);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// ---- a child that talks over pipes ----------------------------------------------------------------
//
//   auto child = process::Child::spawn({"helper", "--flag"}, {.env = {{"NAME", "1"}}});
//   auto in = child->take_input();    // the child's standard input
//   auto out = child->take_output();  // its standard output, read on a thread of the caller's
//   in->write_all("line\n");
//   // dropping the child ends it (terminate, close its input, wait)

// One end of a pipe to or from a child; closed when dropped.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(int fd) : fd_(fd) {}
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  Pipe(Pipe&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Pipe& operator=(Pipe&& other) noexcept;
  ~Pipe() { close(); }

  // Every byte, or the system's text (a child that has gone: "tube cassé …").
  core::Status write_all(std::string_view bytes);
  // What is there, at most `size` bytes, waiting for some; 0 at the end of the output.
  core::Result<std::size_t> read_some(char* buffer, std::size_t size);
  bool is_open() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

struct ChildOptions {
  Environment env;  // added to (or replacing in) the program's own environment
};

// A running program with its standard input and output as pipes; standard error goes to the null
// device. Dropping it ends the program: terminate, close its input, wait for it.
class Child {
 public:
  // argv[0] is searched on PATH unless it holds a "/". Fails with the system's text.
  static core::Result<Child> spawn(const std::vector<std::string>& argv, const ChildOptions& options = {});

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  // Each pipe is handed out once; nothing after.
  std::optional<Pipe> take_input();
  std::optional<Pipe> take_output();
  pid_t pid() const { return pid_; }
  // Exit status (or 128 + signal number) once the program has ended, without waiting.
  std::optional<int> try_wait();

 private:
  Child() = default;
  void end();
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::optional<Pipe> input_, output_;
};

// ---- the program that runs the radio bridge script ------------------------------------------------

// The script host's name as texts show it.
#ifdef _WIN32
inline constexpr std::string_view kBridgeHostName = "PowerShell";
#else
// No bridge exists here; texts still name the host the bridge needs.
inline constexpr std::string_view kBridgeHostName = "PowerShell";
#endif

// On Windows: powershell.exe by its full path under the system folder (a bare name could be found
// in the program's or the current folder first), created without a console window.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;
std::string bridge_host_path(std::string_view system_root);

// Starts the bridge host with these arguments and the extra variables, input and output piped.
// Where OmniRig cannot exist it fails at once with a French reason.
core::Result<Child> launch_bridge(const std::vector<std::string>& args, const Environment& env);

}  // namespace process
