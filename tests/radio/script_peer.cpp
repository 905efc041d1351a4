/*
 * Runs a small TCP server on loopback for tests. The constructor binds and listens, then starts a
 * thread that serves clients one after another. Received bytes are cut at line feeds, each line
 * goes to the script, and its reply returns on the same connection. One mutex guards the recorded
 * bytes and lines, so a test can read them while the thread works.
 */
#include "script_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace radio_test {

PeerReply reply(std::string bytes) { return PeerReply{std::move(bytes), false}; }

ScriptPeer::ScriptPeer(Script script, int max_connections)
    : script_(std::move(script)), max_connections_(max_connections) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname() then
  // reads it back for port().
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 8);
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptPeer::~ScriptPeer() {
  stop_ = true;
  // The join comes before the close because serve() may itself close listener_ and set it to -1.
  thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

std::string ScriptPeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> ScriptPeer::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void ScriptPeer::serve() {
  while (!stop_) {
    if (listener_ < 0) {
      ::usleep(5000);
      continue;
    }
    pollfd lp{listener_, POLLIN, 0};
    // Waiting 20 ms at a time bounds the delay before stop_ is noticed.
    if (::poll(&lp, 1, 20) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A limit of 0 matches no count, since the first connection already makes it 1.
    if (++connections_ == max_connections_) {
      ::close(listener_);
      listener_ = -1;
    }
    std::string pending;
    bool open = true;
    while (open && !stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[1024];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      {
        std::lock_guard lock(mutex_);
        received_.append(buf, static_cast<std::size_t>(n));
      }
      // One recv() may bring several lines or half of one; the rest stays in pending for the next.
      for (auto lf = pending.find('\n'); open && lf != std::string::npos; lf = pending.find('\n')) {
        const std::string line = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        {
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        }
        const PeerReply r = script_(line);
        if (!r.bytes.empty()) ::send(fd, r.bytes.data(), r.bytes.size(), MSG_NOSIGNAL);
        if (r.close) open = false;
      }
    }
    ::close(fd);
  }
}

}  // namespace radio_test
