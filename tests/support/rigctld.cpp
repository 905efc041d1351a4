/*
 * Starts a rigctld process for a test, makes sure that this very process holds the listening port,
 * and talks to it in lines over TCP. Ownership of the port and the number of running client
 * threads are read from /proc, so the code depends on Linux. The server's own connection is opened
 * at the first ask(), which start() already makes, and is reused until stop().
 */
#include "support/rigctld.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace test_support {

namespace {

// Returns a connected descriptor that the caller must close, or -1.
int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Short commands go out at once instead of waiting for earlier data to be acknowledged.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Inode of the IPv4 socket listening on the port, from the kernel's table; 0 when none.
unsigned long listening_inode(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const auto colon = local.find(':');
    if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
    // The table writes ports in hexadecimal: 4532 appears as 11B4. The local address is not
    // compared.
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) return inode;
  }
  return 0;
}

// Two tests may be handed the same free port at once; only one daemon then gets it, and the
// other test must not take that daemon for its own.
bool owns_listener(pid_t pid, int port) {
  const unsigned long inode = listening_inode(port);
  if (inode == 0) return false;
  // The links in a process's fd folder read "socket:[inode]", which ties the table's entry to one
  // process.
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    // A descriptor may close between the listing and this read; its link then reads as empty and
    // does not match.
    std::error_code link_ec;
    if (std::filesystem::read_symlink(fd.path(), link_ec).string() == wanted) return true;
  }
  return false;
}

// Each entry in the task folder is one thread; a process that has gone gives 0.
std::size_t thread_count(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  // A range-based loop would throw if advancing failed while threads come and go; increment(ec)
  // ends the loop instead.
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

}  // namespace

std::optional<RigctldServer> RigctldServer::start(std::chrono::milliseconds timeout) {
  if (!on_path("rigctld")) return std::nullopt;
  // One deadline covers all attempts together.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The free port may be taken by someone else before rigctld binds it: try a few.
  for (int attempt = 0; attempt < 10 && std::chrono::steady_clock::now() < deadline; ++attempt) {
    const int port = free_tcp_port();
    Process p =
        spawn({"rigctld", "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", std::to_string(port)}, {}, "/dev/null");
    if (p.pid <= 0) return std::nullopt;
    while (p.running() && std::chrono::steady_clock::now() < deadline) {
      if (owns_listener(p.pid, port)) {
        RigctldServer server(std::move(p), port);
        // A listening socket alone is not enough: the daemon must also answer a command. The
        // connection opened for this stays with the returned server.
        if (!server.ask("f").empty()) return server;
        // Takes the process back from the local server, so that the terminate() after the loop
        // ends it before the next port is tried.
        p = std::move(server.process_);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    p.terminate();
  }
  return std::nullopt;
}

RigctldServer::RigctldServer(Process process, int port) : process_(std::move(process)), port_(port) {}
RigctldServer::RigctldServer(RigctldServer&&) noexcept = default;
RigctldServer& RigctldServer::operator=(RigctldServer&&) noexcept = default;
RigctldServer::~RigctldServer() { stop(); }

// The destructor calls this as well, so it runs a second time after a test has stopped the server
// itself.
void RigctldServer::stop() {
  observer_.reset();
  process_.terminate();
}

bool RigctldServer::wait_idle(std::size_t live, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // With one link held by the test and the observer open, 3 threads count as idle. A daemon that
  // has gone has 0 and also passes.
  const std::size_t busy = 1 + live + (observer_ ? 1 : 0);  // the main thread, one per open client
  while (thread_count(process_.pid) > busy) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string RigctldServer::ask(const std::string& command) const {
  if (!observer_) {
    observer_ = std::make_unique<RigctldClient>(port_);
    if (!observer_->connected()) {
      // Dropping the failed client lets the next call try to connect again.
      observer_.reset();
      return {};
    }
  }
  return observer_->ask(command);
}

RigctldClient::RigctldClient(int port) : fd_(connect_loopback(port)) {}

RigctldClient::~RigctldClient() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RigctldClient::ask(const std::string& command) {
  if (fd_ < 0) return {};
  const std::string line = command + "\n";
  // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end the
  // test program. A partial send counts as failure.
  if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return {};
  std::string reply = read_line();
  // Left unread, this line would be taken for the reply to the next command.
  if (command == "m") read_line();  // the passband follows the mode
  return reply;
}

std::string RigctldClient::read_line() {
  // The limit is for the whole line, so each poll() below gets only the time that is left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    const auto lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string reply = pending_.substr(0, lf);
      // Bytes after the line feed stay for the next call: "USB\n2400\n" received at once gives
      // "USB" now and "2400" next.
      pending_.erase(0, lf + 1);
      return reply;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buf[512];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Zero means that the daemon closed the connection; this and an error both give an empty
    // reply.
    if (n <= 0) return {};
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace test_support
