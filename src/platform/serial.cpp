/*
 * Lists the serial ports and opens one as a raw termios device behind the Port interface. Opening
 * checks the baud rate, opens the device without blocking, sets the line format, drops DTR and
 * RTS, then hands the descriptor to a port object that closes it when destroyed. Since the
 * descriptor never blocks, reads and writes do their waiting in poll, bounded by the time-out of
 * the settings. System failures come back as French error texts.
 */
#include "platform/serial.hpp"

#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <thread>

#include "core/file.hpp"

namespace serial {

core::Result<std::vector<std::string>> list_ports() {
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    char* message = sp_last_error_message();
    std::string text = fmt::format("Ports série illisibles : {}", message ? message : "erreur inconnue");
    sp_free_error_message(message);
    return core::fail(std::move(text));
  }
  std::vector<std::string> names;
  // The library ends the array with a null pointer. Names are copied here because they belong to
  // the list freed below.
  for (sp_port** p = ports; *p; ++p) {
    if (const char* name = sp_get_port_name(*p)) names.emplace_back(name);
  }
  sp_free_port_list(ports);
  return names;
}

namespace {

// termios wants its own speed constants, not the plain number. A rate outside this table, such as
// 14400, gives nothing, and open_port then refuses it before touching the device.
std::optional<speed_t> speed_of(std::uint32_t baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return std::nullopt;
  }
}

// Virtual ports (pseudo-terminals, some USB bridges) have no modem lines.
bool no_modem_lines(int err) { return err == ENOTTY || err == EINVAL; }

class TtyPort final : public Port {
 public:
  TtyPort(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_ms_(static_cast<int>(timeout.count())) {}
  TtyPort(const TtyPort&) = delete;
  TtyPort& operator=(const TtyPort&) = delete;
  ~TtyPort() override { ::close(fd_); }

  // Waits in poll, then takes a single byte. An interrupted wait counts as no byte, so a signal
  // can end the call before the time-out.
  core::Result<std::optional<std::uint8_t>> read_byte() override {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms_);
    if (ready < 0) {
      if (errno == EINTR) return std::nullopt;
      return core::fail(read_error(errno));
    }
    if (ready == 0) return std::nullopt;
    std::uint8_t byte = 0;
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n == 1) return byte;
    // Readiness does not guarantee a byte: an empty read is reported like a time-out, not as an
    // error.
    if (n == 0 || errno == EAGAIN || errno == EINTR) return std::nullopt;
    return core::fail(read_error(errno));
  }

  // The driver may take only part of the bytes: if 4 of 10 go out, the span shrinks to the last 6
  // and the loop goes on. An empty span succeeds without a system call.
  core::Status write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return core::fail(write_error(errno));
      // The output queue is full. The time-out bounds each wait for room, not the whole write, so
      // a long message that keeps moving may take longer.
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, timeout_ms_);
      if (ready < 0 && errno != EINTR) return core::fail(write_error(errno));
      if (ready == 0) return core::fail("Écriture sur le port série : délai dépassé");
    }
    return {};
  }

  core::Status set_rts(bool on) override {
    int bits = TIOCM_RTS;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) != 0)
      return core::fail(fmt::format("Ligne RTS du port série : {}", core::errno_text(errno)));
    return {};
  }

 private:
  static std::string read_error(int err) {
    return fmt::format("Lecture sur le port série : {}", core::errno_text(err));
  }
  static std::string write_error(int err) {
    return fmt::format("Écriture sur le port série : {}", core::errno_text(err));
  }
  int fd_;
  int timeout_ms_;
};

}  // namespace

core::Result<PortBox> open_port(const std::string& name, const PortSettings& settings) {
  const auto speed = speed_of(settings.baud);
  if (!speed) return core::fail(fmt::format("débit de {} bauds non pris en charge", settings.baud));
  // Non-blocking, so that neither the open nor a read waits for a carrier line.
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return core::fail(core::errno_text(errno));
  // Every failure after the open must leave through here, or the descriptor leaks. Callers build
  // the text from errno first, since close may change it.
  const auto give_up = [fd](std::string text) {
    ::close(fd);
    return core::fail(std::move(text));
  };
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    if (errno == ENOTTY) return give_up("ce n’est pas un port série");
    return give_up(core::errno_text(errno));
  }
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  if (settings.stop_bits == StopBits::Two) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  // With both at zero a read returns at once with whatever is there, leaving the waiting to poll.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, *speed) != 0 || ::cfsetospeed(&t, *speed) != 0 || ::tcsetattr(fd, TCSANOW, &t) != 0)
    return give_up(core::errno_text(errno));
  // Linux normally raises both lines when a tty is opened, so they are dropped explicitly.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIC, &lines) != 0 && !no_modem_lines(errno)) return give_up(core::errno_text(errno));
  return PortBox(std::make_unique<TtyPort>(fd, settings.timeout));
}

const Pacing& real_pacing() {
  static const Pacing pacing{[] { return Pacing::Clock::now(); },
                             [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
  return pacing;
}

}  // namespace serial
