/*
 * Runs other programs through posix_spawnp in three ways: start leaves one to itself, run feeds it
 * input and gathers its output under a time limit, and Child::spawn hands the two pipes to the
 * caller. The pipes are opened close-on-exec and the child gets only the copies made by dup2, so
 * that a pipe ends once its last writer is gone. A started program has to be waited for or it
 * stays a zombie: start gives that to a detached thread, run does it itself, and a Child does it
 * in try_wait or end.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/system.hpp"
#include "core/thread.hpp"

extern char** environ;

namespace process {
namespace {

// The pointers lead into the strings of the argument, which must outlive the result and stay
// unchanged. The closing null marks the end of the list for the spawn call. Child::spawn uses it
// for the environment too.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// The child starts with no signal blocked and SIGPIPE at its default.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // A child inherits the signal mask of the thread that starts it, and run blocks SIGPIPE before
    // it spawns. Without this the child would start with SIGPIPE blocked.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these flags the mask and the default set above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// The actions are carried out in the child in the order they were added. The destructor frees them
// on each way out of the caller.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// An exit code is passed on as it is; death by a signal gives 128 plus its number, so SIGKILL (9)
// reads 137. A program that itself exits with 137 looks the same.
int decode_status(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

}  // namespace

core::Status start(const std::vector<std::string>& argv) { return start(argv, {}); }

core::Status start(const std::vector<std::string>& argv, const std::filesystem::path& folder) {
  if (argv.empty() || argv[0].empty()) return core::fail("Aucun programme à lancer");
  FileActions actions;
  // The child reads an empty input instead of sharing this program's. Its output and error streams
  // are inherited.
  posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions.fa, folder.c_str());
  SpawnAttr attr;
  auto args = c_argv(argv);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so rc is turned into text here and errno is not.
  const int rc = ::posix_spawnp(&pid, args[0], &actions.fa, &attr.attr, args.data(), environ);
  if (rc != 0) return core::fail(core::errno_text(rc));
  // The program runs either way; without a reaper it stays a zombie until this process ends.
  (void)core::spawn_detached([pid] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  });
  return {};
}

core::Result<Output> run(const std::vector<std::string>& argv, const RunOptions& options) {
  bool started = false;
  return run(argv, options, started);
}

core::Result<Output> run(const std::vector<std::string>& argv, const RunOptions& options, bool& started) {
  // Stays false when the program could not be launched, and is true for a failure after the
  // launch, such as a time-out.
  started = false;
  if (argv.empty() || argv[0].empty()) return core::fail("Aucun programme à lancer");
  int in_pipe[2], out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return core::fail(core::errno_text(errno));
  // These owners close the pipe ends on each early return below.
  Fd in_read{in_pipe[0]}, in_write{in_pipe[1]}, out_read, out_write, err_read, err_write;
  if (options.capture) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return core::fail(core::errno_text(errno));
    out_read.fd = out_pipe[0];
    out_write.fd = out_pipe[1];
  }
  if (options.capture_errors) {
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return core::fail(core::errno_text(errno));
    err_read.fd = err_pipe[0];
    err_write.fd = err_pipe[1];
  }
  FileActions actions;
  posix_spawn_file_actions_adddup2(&actions.fa, in_read.fd, 0);
  if (options.capture) {
    posix_spawn_file_actions_adddup2(&actions.fa, out_write.fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions.fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (options.capture_errors) {
    posix_spawn_file_actions_adddup2(&actions.fa, err_write.fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions.fa, 2, "/dev/null", O_WRONLY, 0);
  }
  SpawnAttr attr;
  auto args = c_argv(argv);

  // A child that stops reading must not kill us through SIGPIPE: blocked on this thread, and a
  // pending one is taken back before returning.
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  struct Restore {
    sigset_t set, old;
    ~Restore() {
      timespec zero{0, 0};
      // Drained while SIGPIPE is still blocked: restoring the mask first would deliver a pending
      // one.
      while (sigtimedwait(&set, nullptr, &zero) > 0) {
      }
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
  } restore{pipe_set, old_mask};

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions.fa, &attr.attr, args.data(), environ);
  if (rc != 0) return core::fail(core::errno_text(rc));
  started = true;
  // The child's ends must be closed here. While this process held a write end of the output pipe,
  // read would never report its end; while it held the read end of the input pipe, writing to a
  // dead child would never give EPIPE.
  in_read.reset();
  out_write.reset();
  err_write.reset();

  Output result;
  std::size_t written = 0;
  // With no input the child sees the end of its standard input at once.
  if (options.input.empty()) in_write.reset();
  // A blocking write of a large input could wait for a child that is itself waiting for its full
  // output pipe to be read, and neither would move.
  if (in_write.fd >= 0) ::fcntl(in_write.fd, F_SETFL, O_NONBLOCK);
  const bool unlimited = options.timeout == std::chrono::milliseconds::max();
  // Adding milliseconds::max() to the current time would overflow, so no limit becomes the latest
  // time point.
  const auto deadline =
      unlimited ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::now() + options.timeout;
  std::string failure;
  char buffer[65536];
  // Goes on until the input is sent or refused and both outputs have ended. A process the child
  // leaves behind with an inherited output pipe keeps the loop waiting as well.
  while (in_write.fd >= 0 || out_read.fd >= 0 || err_read.fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failure = fmt::format("{} ne répond pas", argv[0]);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (in_write.fd >= 0) fds[n++] = {in_write.fd, POLLOUT, 0};
    if (out_read.fd >= 0) fds[n++] = {out_read.fd, POLLIN, 0};
    if (err_read.fd >= 0) fds[n++] = {err_read.fd, POLLIN, 0};
    // poll takes an int, so a wait of more than about 24 days is done in several rounds.
    const int wait_ms = unlimited ? -1 : static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
    const int ready = ::poll(fds, n, wait_ms);
    if (ready < 0 && errno != EINTR) {
      failure = core::errno_text(errno);
      break;
    }
    // After an interrupted poll, ready is -1 and the results are not looked at; the outer loop
    // works out the time left again.
    for (int i = 0; i < n && ready > 0; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_write.fd) {
        const ssize_t w = ::write(in_write.fd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A child that stops reading (EPIPE) is not a failure: the input is closed and the output
        // is still gathered. Closing after the last byte tells the child that its input is
        // complete.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) in_write.reset();
      } else {
        Fd& source = fds[i].fd == out_read.fd ? out_read : err_read;
        std::string& sink = fds[i].fd == out_read.fd ? result.out : result.err;
        const ssize_t r = ::read(source.fd, buffer, sizeof buffer);
        if (r > 0) {
          sink.append(buffer, static_cast<std::size_t>(r));
          // The limit covers both streams together: with max_output 10, 6 bytes of output and 4 of
          // errors pass, and one more byte fails the run.
          if (result.out.size() + result.err.size() > options.max_output)
            failure = fmt::format("Sortie de {} trop longue", argv[0]);
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
          source.reset();
        }
      }
    }
    if (!failure.empty()) break;
  }
  in_write.reset();
  out_read.reset();
  err_read.reset();
  int st = 0;
  if (!failure.empty()) {
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait is short, and it leaves no zombie. Only the program
    // itself is killed, not processes it started.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return core::fail(failure);
  }
  // Output is closed; the program may still be finishing.
  while (true) {
    // With a time limit WNOHANG returns 0 while the program still runs, and the loop looks again
    // every 2 ms. Without one the call simply blocks.
    const pid_t r = ::waitpid(pid, &st, unlimited ? 0 : WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return core::fail(core::errno_text(errno));
    // Checked after waitpid, so a program that has just ended is not reported as late.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      return core::fail(fmt::format("{} ne répond pas", argv[0]));
    }
    if (!unlimited) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.status = decode_status(st);
  return result;
}

// ---- a child that talks over pipes ----------------------------------------------------------------

namespace {

// The program's environment with the extra variables put in (a name already there is replaced).
std::vector<std::string> merged_environment(const Environment& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    // Whole names are compared, case included: an extra PATH replaces "PATH=/bin" but not
    // "PATHEXT=x".
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; });
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Pipe::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

core::Status Pipe::write_all(std::string_view bytes) {
  if (fd_ < 0) return core::fail(core::errno_text(EBADF));
  // A child that has gone must give EPIPE here, not end this program through SIGPIPE: blocked on
  // this thread for the write, and a pending one taken back.
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  // The result is held until the signal mask is back, so a failed write restores it too.
  const core::Status written = core::write_all(fd_, bytes);
  timespec zero{0, 0};
  while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return written;
}

core::Result<std::size_t> Pipe::read_some(char* buffer, std::size_t size) {
  if (fd_ < 0) return core::fail(core::errno_text(EBADF));
  while (true) {
    const ssize_t n = ::read(fd_, buffer, size);
    // 0 means that no writer is left on the pipe, usually because the child has ended.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return core::fail(core::errno_text(errno));
  }
}

core::Result<Child> Child::spawn(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty() || argv[0].empty()) return core::fail("Aucun programme à lancer");
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return core::fail(core::errno_text(errno));
  Fd in_read{in_pipe[0]}, in_write{in_pipe[1]};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return core::fail(core::errno_text(errno));
  Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};

  FileActions actions;
  posix_spawn_file_actions_adddup2(&actions.fa, in_read.fd, 0);
  posix_spawn_file_actions_adddup2(&actions.fa, out_write.fd, 1);
  // Error output is discarded: only standard input and output are connected to the caller.
  posix_spawn_file_actions_addopen(&actions.fa, 2, "/dev/null", O_WRONLY, 0);
  SpawnAttr attr;
  auto args = c_argv(argv);
  // Kept in a named variable because envp points into its strings until the spawn call is done.
  const std::vector<std::string> env = merged_environment(options.env);
  auto envp = c_argv(env);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions.fa, &attr.attr, args.data(), envp.data());
  if (rc != 0) return core::fail(core::errno_text(rc));

  Child child;
  child.pid_ = pid;
  // Leaving -1 behind keeps the local owners from closing descriptors that the pipes now hold. The
  // child's two ends are closed when this function returns.
  child.input_.emplace(std::exchange(in_write.fd, -1));
  child.output_.emplace(std::exchange(out_read.fd, -1));
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)) {
  // A moved-from optional still holds a value, so it is emptied here; otherwise take_input on the
  // old object would hand out a Pipe.
  other.input_.reset();
  other.output_.reset();
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before the other one is taken over.
    end();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
    other.input_.reset();
    other.output_.reset();
  }
  return *this;
}

Child::~Child() { end(); }

// Kills a child not yet known to have ended, then reaps it. Once status_ is set the pid is left
// alone, because the system may have given it to another process. pid_ becomes -1, so a second
// call has nothing to kill. A pipe already taken stays open with its holder.
void Child::end() {
  if (pid_ > 0 && !status_) (void)::kill(pid_, SIGKILL);  // a failure (already gone) is of no concern
  input_.reset();
  if (pid_ > 0 && !status_) {
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = decode_status(st);
  }
  output_.reset();
  pid_ = -1;
}

// The pipe now belongs to the caller, and end no longer closes it. A second call gives nothing.
std::optional<Pipe> Child::take_input() { return std::exchange(input_, std::nullopt); }
std::optional<Pipe> Child::take_output() { return std::exchange(output_, std::nullopt); }

std::optional<int> Child::try_wait() {
  // A child can be reaped only once, so its status is kept and returned again by later calls.
  if (status_ || pid_ <= 0) return status_;
  int st = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &st, WNOHANG)) < 0 && errno == EINTR) {
  }
  // waitpid gives 0 while the child runs, and the result then stays empty.
  if (r == pid_) status_ = decode_status(st);
  return status_;
}

// ---- the program that runs the radio bridge script ------------------------------------------------

std::string bridge_host_path(std::string_view system_root) {
  std::string root(system_root);
  while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  // Trailing separators are gone by now, so the roots "C:\Windows" and "C:\Windows\" give the same
  // path.
  return root + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
}

core::Result<Child> launch_bridge(const std::vector<std::string>&, const Environment&) {
  // OmniRig is a Windows automation server; the Windows process layer starts bridge_host_path()
  // with kCreateNoWindow.
  return core::fail(fmt::format("OmniRig n’existe pas sous {}", core::kSystemName));
}

}  // namespace process
