// A UDP socket bound to a loopback address on a port the system picks, for tests that receive
// datagrams. Header only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace test_support {

// Receives datagrams on a loopback socket: the constructor creates and binds it, then asks the
// system which port it got, and receive() waits on it with a time limit. The port is set as the
// last step, so a failure before that leaves it 0 and ok() false. The object owns the descriptor
// and closes it on destruction, hence no copies.
class UdpListener {
 public:
  // `v6` binds ::1 instead of 127.0.0.1.
  explicit UdpListener(bool v6 = false) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and bind picks a free one.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *a;
    }
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0) return;
    // bind does not report the port it chose; this overwrites the storage with the real address.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return;
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  }
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;
  ~UdpListener() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }

  // The next datagram, whole, or nothing within `timeout`.
  std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    // Larger than a UDP length field can express, so recv cuts nothing off.
    std::string data(65536, '\0');
    const ssize_t n = ::recv(fd_, data.data(), data.size(), 0);
    if (n < 0) return std::nullopt;
    // An empty datagram gives an empty string, which differs from the nullopt of a timeout or
    // error.
    data.resize(static_cast<std::size_t>(n));
    return data;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace test_support
