/*
 * Starts child processes with posix_spawnp, each leading its own process group, and follows them
 * by polling waitpid. spawn returns a Process that owns the child, while run captures stdout
 * through a pipe until end of file or the deadline and then collects the exit status. Every wait
 * goes through Process::running, the one place that reaps the child and records its status. The
 * group set up in spawn_raw is what lets terminate reach the child's own children as well.
 */
#include "support/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace test_support {

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    // The child held so far is ended first, as overwriting its pid would lose it. Clearing o.pid
    // afterwards leaves a single owner, so the source's destructor does not kill the moved child.
    if (pid > 0) terminate();
    pid = o.pid;
    status_ = o.status_;
    o.pid = -1;
  }
  return *this;
}

Process::~Process() {
  if (pid > 0) terminate();
}

bool Process::running() {
  // Once reaped, a pid may be reused by the system, so a stored status ends all further waitpid
  // calls.
  if (pid <= 0 || status_) return false;
  int st = 0;
  const pid_t r = ::waitpid(pid, &st, WNOHANG);
  if (r == pid) {
    // A child killed by SIGKILL (9) is reported as 137, following the shell convention.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  // Zero means the child has not ended yet. An error from waitpid counts as not running and leaves
  // the status empty.
  return r == 0;
}

std::optional<int> Process::wait_for(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The child is checked before the clock, so a zero time-out still picks up one that has already
  // ended.
  while (running()) {
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void Process::terminate() {
  if (pid <= 0) return;
  // A negative pid signals the whole group, whose id equals the child's pid. wait_for also reaps
  // the child, so it does not stay a zombie.
  if (running()) {
    ::kill(-pid, SIGTERM);
    if (!wait_for(std::chrono::seconds(2))) {
      ::kill(-pid, SIGKILL);
      wait_for(std::chrono::seconds(2));
    }
  }
  pid = -1;
}

namespace {
std::vector<std::string> build_env(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    // Splitting at the first '=' keeps any later ones in the value. The map leaves one entry per
    // name, so the extra variables replace inherited ones.
    std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

// argv must hold at least the program name. The pointer arrays borrow from argv and env_strings,
// which both outlive the spawn call. Returns −1 when the child cannot be started.
pid_t spawn_raw(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int out_fd,
                int err_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto env_strings = build_env(env);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 lose the close-on-exec flag, so the child keeps 1 and 2 but not the
  // original descriptors. A negative descriptor leaves that stream inherited.
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group named after the child's pid, in place before the program runs.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}
}  // namespace

Process spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& log_path) {
  int fd = -1;
  if (!log_path.empty()) fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Process p;
  p.pid = spawn_raw(argv, env, fd, fd);
  if (fd >= 0) ::close(fd);
  return p;
}

RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              std::chrono::milliseconds timeout) {
  int fds[2];
  // The parent must close its write end after the spawn, or read would never report end of file.
  // The read end is made non-blocking so that the loop can watch the deadline while the child is
  // silent.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  Process p;
  p.pid = spawn_raw(argv, env, fds[1], -1);
  ::close(fds[1]);
  RunResult result;
  if (p.pid <= 0) {
    ::close(fds[0]);
    return result;
  }
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const auto end = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      result.out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // End of file comes only when every holder of the write end has closed it, including processes
    // the child started.
    if (n == 0) break;
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(fds[0]);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  // The wait gets only what is left of the time-out. If the child outlasts it, status is −1, out
  // keeps what was read, and p's destructor ends the group.
  auto st = p.wait_for(std::max(left, std::chrono::milliseconds(0)));
  result.status = st.value_or(-1);
  return result;
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    // At the last entry colon is npos, so substr takes the whole rest.
    const std::string dir(rest.substr(0, colon));
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

int free_tcp_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to choose a free port, which getsockname then reads back.
  addr.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

std::string make_temp_dir(const std::string& prefix) {
  // mkdtemp replaces the X characters in place, so templ ends up holding the real path.
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(templ.data())) return {};
  return templ;
}

}  // namespace test_support
