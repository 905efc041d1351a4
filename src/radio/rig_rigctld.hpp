// Hamlib rigctld link: one TCP connection, one plain text line per command and per reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net.hpp"
#include "radio/rig.hpp"

namespace rig {

inline constexpr std::chrono::milliseconds kRigctldTimeout{2000};  // connect, each read, each write
inline constexpr std::size_t kRigctldBufferBytes = 8192;
inline constexpr std::size_t kRigctldMaxLine = 4096;

class Rigctld final : public Rig {
 public:
  // Connects with the 2 s time-out and sets the read and write time-outs; nothing is sent.
  static core::Result<RigBox> open(const net::SocketAddress& address);

  explicit Rigctld(net::TcpStream stream);
  Rigctld(const Rigctld&) = delete;
  Rigctld& operator=(const Rigctld&) = delete;

  core::Result<std::uint64_t> get_frequency() override;
  // Sent unchanged: this link makes no range check before sending.
  core::Status set_frequency(std::uint64_t hz) override;
  core::Status set_ptt(bool on) override;
  core::Status set_mode(RigMode mode) override;
  core::Result<float> read_smeter() override;

  net::TcpStream& stream() { return stream_; }
  net::LineReader& reader() { return reader_; }

 private:
  net::TcpStream stream_;
  net::LineReader reader_;  // borrows stream_
};

// One reply line, trimmed; at most 4096 bytes up to its line feed.
core::Result<std::string> rigctld_read_line(net::LineReader& reader);
// Sends the command and its line feed, then reads the reply line.
core::Result<std::string> rigctld_exchange(Rigctld& link, std::string_view command);
// An exchange whose reply must be exactly "RPRT 0".
core::Status rigctld_command(Rigctld& link, std::string_view command);

// A reply to "f": decimal, rounded half away from zero, within 10 kHz to 10 GHz.
core::Result<std::uint64_t> rigctld_parse_frequency(std::string_view reply);
// A reply to "l STRENGTH": dB relative to S9.
core::Result<float> rigctld_parse_strength(std::string_view reply);

}  // namespace rig
