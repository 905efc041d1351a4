/*
 * Turns numeric addresses into system socket structures and runs blocking TCP and UDP exchanges on
 * them, with failures returned as texts. A stream starts non-blocking so that poll can bound its
 * connect, then goes back to blocking mode, where the read and write limits come from socket
 * options. LineReader sits on read_some and keeps what follows a line for its next call, so
 * reading the stream directly in between would take bytes out of order. send_udp resolves a name
 * and opens a socket for one datagram, while UdpSocket keeps a bound one. In both socket classes a
 * descriptor of -1 means closed.
 */
#include "platform/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/file.hpp"

namespace net {

std::string IpAddress::to_string() const {
  // INET6_ADDRSTRLEN is the larger of the two families' limits and counts the final NUL, so one
  // buffer serves both.
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return text;
}

std::optional<IpAddress> parse_ip(std::string_view text) {
  // The constant (46) includes the NUL, so the longest text let through has 45 characters.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  if (text.find('\0') != std::string_view::npos) return std::nullopt;  // inet_pton would stop there
  const std::string s(text);
  IpAddress ip;
  if (::inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (::inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

IpAddress ipv4_loopback() { return IpAddress{false, {127, 0, 0, 1}}; }

namespace {

// A send or receive that runs past its SO_SNDTIMEO / SO_RCVTIMEO ends with EAGAIN: a time-out.
std::string transfer_error_text(int err) { return core::errno_text(err == EAGAIN ? ETIMEDOUT : err); }

// Returns the length that goes with the family, as connect, bind and sendto expect it. Clearing
// the storage first also leaves the IPv6 flow and scope fields at 0. The port goes from host to
// network byte order.
socklen_t fill_sockaddr(const SocketAddress& address, sockaddr_storage& storage) {
  std::memset(&storage, 0, sizeof storage);
  if (address.ip.v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(address.port);
    std::memcpy(&a->sin6_addr, address.ip.bytes.data(), 16);
    return sizeof(sockaddr_in6);
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&storage);
  a->sin_family = AF_INET;
  a->sin_port = htons(address.port);
  std::memcpy(&a->sin_addr, address.ip.bytes.data(), 4);
  return sizeof(sockaddr_in);
}

core::Status set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  // A zero timeval would mean waiting without limit, so zero and negative values become 1 ms. 1500
  // ms gives tv_sec 1 and tv_usec 500000.
  const auto ms = std::max<long long>(timeout.count(), 1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return core::fail(core::errno_text(errno));
  return {};
}

}  // namespace

TcpStream::TcpStream(TcpStream&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  // On a self-move, close() would drop the very descriptor about to be taken over.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TcpStream::~TcpStream() { close(); }

void TcpStream::close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 a second close does nothing, and it cannot hit another file that has since been given
  // the same number.
  fd_ = -1;
}

core::Result<TcpStream> TcpStream::connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
  sockaddr_storage storage;
  const socklen_t length = fill_sockaddr(address, storage);
  // SOCK_NONBLOCK lets connect return at once with EINPROGRESS. SOCK_CLOEXEC keeps the socket out
  // of programs this process starts.
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return core::fail(core::errno_text(errno));
  // The stream owns the descriptor from here, so each failing return below closes it.
  TcpStream stream(fd);

  if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    if (errno != EINPROGRESS) return core::fail(core::errno_text(errno));
    // The deadline is fixed once, so a wait restarted after EINTR gets only the time that is left,
    // not the full time-out again.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return core::fail(core::errno_text(ETIMEDOUT));
      pollfd p{fd, POLLOUT, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return core::fail(core::errno_text(errno));
      if (n == 0) return core::fail(core::errno_text(ETIMEDOUT));
      break;
    }
    // poll also reports POLLOUT when the connection attempt has failed; SO_ERROR holds the real
    // outcome, such as ECONNREFUSED.
    int err = 0;
    socklen_t err_len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) return core::fail(core::errno_text(errno));
    if (err != 0) return core::fail(core::errno_text(err));
  }

  // Back to blocking mode: otherwise a read with nothing waiting would give EAGAIN at once, and
  // transfer_error_text would call that a time-out.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return core::fail(core::errno_text(errno));
  // Short command lines: send each at once.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return stream;
}

core::Status TcpStream::set_read_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(fd_, SO_RCVTIMEO, timeout);
}

core::Status TcpStream::set_write_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(fd_, SO_SNDTIMEO, timeout);
}

core::Status TcpStream::write_all(std::string_view data) {
  if (fd_ < 0) return core::fail(core::errno_text(EBADF));
  // send may take only part of the data, so the loop drops what went out and goes on. The write
  // time-out bounds each send, not the whole loop, and after a failure some bytes may already have
  // left.
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that could end the program.
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(transfer_error_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

core::Result<std::size_t> TcpStream::read_some(char* buffer, std::size_t size) {
  if (fd_ < 0) return core::fail(core::errno_text(EBADF));
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return core::fail(transfer_error_text(errno));
  }
}

// The buffer has at least one byte: a read of size 0 would return 0, which read_line takes for a
// closed connection.
LineReader::LineReader(TcpStream& stream, std::size_t buffer_size)
    : stream_(&stream), buffer_(std::max<std::size_t>(buffer_size, 1)) {}

// Refills the buffer only once it is used up, and carries a line over several refills. With
// max_bytes 5 and "HELLO\n" waiting, the first call gives "HELLO" and the next one "\n".
core::Result<std::string> LineReader::read_line(std::size_t max_bytes) {
  std::string line;
  while (line.size() < max_bytes) {
    if (start_ == end_) {
      auto n = stream_->read_some(buffer_.data(), buffer_.size());
      // The part of the line gathered so far is lost with the error.
      if (!n) return core::fail(n.error());
      if (*n == 0) return line;  // closed by the peer
      start_ = 0;
      end_ = *n;
    }
    // The search for the line feed stops at the cap, so a line feed just past it stays buffered.
    const std::size_t room = std::min(end_ - start_, max_bytes - line.size());
    const char* begin = buffer_.data() + start_;
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', room));
    const std::size_t take = lf ? static_cast<std::size_t>(lf - begin) + 1 : room;
    line.append(begin, take);
    start_ += take;
    if (lf) return line;
  }
  return line;
}

std::string resolve_error_text(int code) {
  switch (code) {
    case EAI_NONAME: return "nom d’hôte inconnu";
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return "aucune adresse pour ce nom d’hôte";
    case EAI_AGAIN: return "échec temporaire de la résolution du nom";
    case EAI_FAIL: return "échec de la résolution du nom";
    case EAI_MEMORY: return "mémoire insuffisante";
    // The cause is in errno here, so the call must come right after the failed getaddrinfo, before
    // anything else can change errno.
    case EAI_SYSTEM: return core::errno_text(errno);
    default: return fmt::format("résolution du nom impossible (code {})", code);
  }
}

namespace {

struct AddrList {
  addrinfo* head = nullptr;
  ~AddrList() {
    if (head) ::freeaddrinfo(head);
  }
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

core::Status send_udp(std::string_view host, std::uint16_t port, std::string_view payload) {
  // getaddrinfo would stop at an embedded NUL and resolve another name.
  if (host.find('\0') != std::string_view::npos) return core::fail(resolve_error_text(EAI_NONAME));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // The service is always a decimal number, so no service name lookup is needed.
  hints.ai_flags = AI_NUMERICSERV;
  AddrList list;
  const std::string name(host);
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &list.head); rc != 0)
    return core::fail(resolve_error_text(rc));
  const addrinfo* target = nullptr;
  // The whole list is searched for IPv4 before IPv6 is considered, because the resolver may put
  // IPv6 addresses first.
  for (const addrinfo* a = list.head; a; a = a->ai_next)
    if (a->ai_family == AF_INET) {
      target = a;
      break;
    }
  if (!target)
    for (const addrinfo* a = list.head; a; a = a->ai_next)
      if (a->ai_family == AF_INET6) {
        target = a;
        break;
      }
  if (!target) return core::fail(resolve_error_text(EAI_ADDRFAMILY));

  Fd sock{::socket(target->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return core::fail(core::errno_text(errno));
  sockaddr_storage local{};
  socklen_t local_len = sizeof(sockaddr_in);
  local.ss_family = static_cast<sa_family_t>(target->ai_family);  // any address, port 0
  if (target->ai_family == AF_INET6) local_len = sizeof(sockaddr_in6);
  if (::bind(sock.fd, reinterpret_cast<const sockaddr*>(&local), local_len) != 0)
    return core::fail(core::errno_text(errno));
  for (;;) {
    const ssize_t n =
        ::sendto(sock.fd, payload.data(), payload.size(), MSG_NOSIGNAL, target->ai_addr, target->ai_addrlen);
    // A datagram goes out whole or not at all, so there is no rest to send. Success means the
    // system took it, not that it arrived.
    if (n >= 0) break;
    if (errno == EINTR) continue;
    return core::fail(core::errno_text(errno));
  }
  return {};
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

UdpSocket::~UdpSocket() { close(); }

void UdpSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

core::Result<UdpSocket> UdpSocket::bind(const SocketAddress& local) {
  sockaddr_storage storage;
  const socklen_t length = fill_sockaddr(local, storage);
  const int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return core::fail(core::errno_text(errno));
  UdpSocket sock(fd);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) return core::fail(core::errno_text(errno));
  return sock;
}

core::Result<std::uint16_t> UdpSocket::local_port() const {
  // No check of fd_ is needed: on a closed socket getsockname itself fails with EBADF.
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    return core::fail(core::errno_text(errno));
  if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

core::Status UdpSocket::set_read_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(fd_, SO_RCVTIMEO, timeout);
}

core::Status UdpSocket::send_to(const SocketAddress& to, std::string_view payload) {
  if (fd_ < 0) return core::fail(core::errno_text(EBADF));
  sockaddr_storage storage;
  const socklen_t length = fill_sockaddr(to, storage);
  for (;;) {
    const ssize_t n = ::sendto(fd_, payload.data(), payload.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&storage), length);
    if (n >= 0) return {};
    if (errno != EINTR) return core::fail(transfer_error_text(errno));
  }
}

core::Result<std::string> UdpSocket::receive(std::size_t max_bytes, SocketAddress* from) {
  if (fd_ < 0) return core::fail(core::errno_text(EBADF));
  // One byte at least, so a cap of 0 still takes a datagram off the queue and the resize below
  // empties it. Of a datagram longer than the buffer the system drops the rest: 100 bytes read
  // with a cap of 40 give 40, and the next call starts on the next datagram. An empty datagram is
  // a success with an empty string.
  std::string data(std::max<std::size_t>(max_bytes, 1), '\0');
  for (;;) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    const ssize_t n = ::recvfrom(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&storage), &length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(transfer_error_text(errno));
    }
    data.resize(std::min(static_cast<std::size_t>(n), max_bytes));
    if (from) {
      *from = {};
      if (storage.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
        from->ip.v6 = true;
        std::memcpy(from->ip.bytes.data(), &a->sin6_addr, 16);
        from->port = ntohs(a->sin6_port);
      } else {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
        std::memcpy(from->ip.bytes.data(), &a->sin_addr, 4);
        from->port = ntohs(a->sin_port);
      }
    }
    return data;
  }
}

// The order matters: "ab\r\n" gives "ab", while "ab\n\r" loses only its CR. The result points into
// the caller's text and lives no longer than it.
std::string_view strip_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace net
