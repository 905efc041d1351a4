// Serial ports of the computer: the port listing (libserialport) and the ports a rig link opens
// (termios on the tty devices). On Linux a port is named by its device path (the settings card
// still calls it "Port COM").
//
//   auto port = serial::open_port("/dev/ttyUSB0", {.baud = 19200});
//   (*port)->write(bytes);
//   auto byte = (*port)->read_byte();  // nothing after the 100 ms time-out
//
// Exchanges over a port take their clock and their pauses from a `Pacing`, so a test over a
// `MemoryPort` runs on the port's own simulated time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace serial {

// Names of the serial ports in the library's enumeration order, neither filtered nor sorted; empty
// when the computer has none. The error text says why the list could not be read.
core::Result<std::vector<std::string>> list_ports();

enum class StopBits : std::uint8_t { One, Two };

// Always 8 data bits, no parity, no flow control, DTR and RTS off once open.
struct PortSettings {
  std::uint32_t baud = 9600;
  StopBits stop_bits = StopBits::One;
  std::chrono::milliseconds timeout{100};  // each read and each write
};

// An open port, owned by one thread.
class Port {
 public:
  virtual ~Port() = default;
  // One byte; nothing when none came within the time-out. An error text for a failed read.
  virtual core::Result<std::optional<std::uint8_t>> read_byte() = 0;
  // The whole of `bytes`, or the error text.
  virtual core::Status write(std::span<const std::uint8_t> bytes) = 0;
  virtual core::Status set_rts(bool on) = 0;
};

using PortBox = std::unique_ptr<Port>;

// Opens the tty device with the settings. A line-control request that the device does not know
// (a pseudo-terminal has no DTR or RTS) is not an error.
core::Result<PortBox> open_port(const std::string& name, const PortSettings& settings);

// Clock and sleeper of the exchanges over a port.
struct Pacing {
  using Clock = std::chrono::steady_clock;
  std::function<Clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The steady clock and plain sleeps of the calling thread.
const Pacing& real_pacing();

// The far end of a `MemoryPort`: what the radio sends and what it was sent, on a simulated clock
// that a read without a byte moves on by the time-out, as a real port would.
struct MemoryLine {
  struct Pending {
    Pacing::Clock::time_point at;  // when the byte arrives
    std::uint8_t byte = 0;
  };
  Pacing::Clock::time_point now{};
  std::chrono::milliseconds timeout{100};
  std::deque<Pending> incoming;
  std::vector<std::uint8_t> written;
  std::vector<std::chrono::milliseconds> sleeps;
  std::size_t reads = 0;
  std::optional<bool> rts;
  std::optional<std::string> read_error;   // every read fails with it
  std::optional<std::string> write_error;  // every write fails with it
  // Called after each write with the bytes written; may queue the radio's answer.
  std::function<void(MemoryLine&, std::span<const std::uint8_t>)> on_write;

  // Bytes that arrive `delay` from now, after those already queued.
  void feed(std::span<const std::uint8_t> bytes, std::chrono::milliseconds delay = {});
  void feed(std::initializer_list<std::uint8_t> bytes, std::chrono::milliseconds delay = {});
  void feed_text(std::string_view text, std::chrono::milliseconds delay = {});
  // Now and sleeps on this line's clock; each sleep is recorded.
  Pacing pacing();
};

class MemoryPort final : public Port {
 public:
  explicit MemoryPort(std::shared_ptr<MemoryLine> line) : line_(std::move(line)) {}
  core::Result<std::optional<std::uint8_t>> read_byte() override;
  core::Status write(std::span<const std::uint8_t> bytes) override;
  core::Status set_rts(bool on) override;

 private:
  std::shared_ptr<MemoryLine> line_;
};

}  // namespace serial
