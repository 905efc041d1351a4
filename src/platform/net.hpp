// TCP client connections over POSIX sockets: numeric addresses, connect with a time-out,
// read and write time-outs, and a buffered reader of capped lines. One-shot UDP datagrams.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace net {

// A numeric IPv4 or IPv6 address.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

  // Dotted quad for IPv4, the compressed form for IPv6 ("::1").
  std::string to_string() const;
  bool operator==(const IpAddress&) const = default;
};

// Reads a numeric address only: no host names, no brackets, no zone.
std::optional<IpAddress> parse_ip(std::string_view text);
IpAddress ipv4_loopback();

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;
  bool operator==(const SocketAddress&) const = default;
};

// One connected TCP socket; closed when dropped.
class TcpStream {
 public:
  TcpStream() = default;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  ~TcpStream();

  // Connects within `timeout`; the error is the system's text (core::errno_text).
  static core::Result<TcpStream> connect(const SocketAddress& address, std::chrono::milliseconds timeout);

  core::Status set_read_timeout(std::chrono::milliseconds timeout);
  core::Status set_write_timeout(std::chrono::milliseconds timeout);

  // Writes every byte or fails with the system's text (a time-out included).
  core::Status write_all(std::string_view data);
  // Reads what is there, at most `size` bytes; 0 means the peer closed the connection.
  core::Result<std::size_t> read_some(char* buffer, std::size_t size);

  bool is_open() const { return fd_ >= 0; }
  void close();

 private:
  explicit TcpStream(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A buffered reader over a stream it borrows. What follows a line stays buffered for the next read.
class LineReader {
 public:
  LineReader(TcpStream& stream, std::size_t buffer_size);

  // Bytes up to and including the first line feed, never more than `max_bytes` in all.
  // The result lacks the line feed when the cap was reached or the peer closed first
  // (empty when it closed before any byte). A read error gives the system's text.
  core::Result<std::string> read_line(std::size_t max_bytes);

  // Bytes already received and not yet handed out.
  std::size_t buffered() const { return end_ - start_; }

 private:
  TcpStream* stream_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// One UDP socket bound to a local address; closed when dropped.
//
//   auto sock = net::UdpSocket::bind({net::ipv4_loopback(), 0});   // a port the system picks
//   sock->send_to({net::ipv4_loopback(), 2237}, "{...}\n");
//   auto reply = sock->receive(65535);                             // after set_read_timeout
class UdpSocket {
 public:
  UdpSocket() = default;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  ~UdpSocket();

  // Binds without SO_REUSEADDR, so a port another socket holds is refused. Errors are the system's text.
  static core::Result<UdpSocket> bind(const SocketAddress& local);

  // The bound port (the one the system picked for port 0).
  core::Result<std::uint16_t> local_port() const;
  core::Status set_read_timeout(std::chrono::milliseconds timeout);
  core::Status send_to(const SocketAddress& to, std::string_view payload);
  // The next datagram, cut at `max_bytes`, with its sender; a time-out fails with the system's text.
  core::Result<std::string> receive(std::size_t max_bytes, SocketAddress* from = nullptr);

  bool is_open() const { return fd_ >= 0; }
  void close();

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Sends `payload` as one UDP datagram to `port` of `host`, a literal address or a name the system
// resolves, from a socket bound to any local address and a port the system picks. Of a name's
// addresses the first IPv4 one is used, an IPv6 one only when there is none. Failures are French
// texts of the system's error.
core::Status send_udp(std::string_view host, std::uint16_t port, std::string_view payload);

// The French text of a name-resolution failure code (getaddrinfo's EAI_*).
std::string resolve_error_text(int code);

// The line without its ending: a trailing LF and then a trailing CR are removed.
std::string_view strip_line_end(std::string_view line);

}  // namespace net
